// The demo of the program's main job: a sample workspace with a stack of three bookmarks, a bare
// Git remote and the fake GitHub (the harness of the tests, submit_harness.h), then the program's
// `stack submit` and `stack log` as a user would run them, and what the forge now holds.
// Runs inside the forge test namespace (scripts/demo.sh starts it there).
//
//   submit_demo <path of qv-vanto>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_forge.h"
#include "support/submit_harness.h"

namespace {

using qv::testing::FakeForge;
using qv::testing::ForgeKind;
using qv::testing::ProgramRun;
using qv::testing::SubmitHarness;

int show(SubmitHarness& harness, const std::vector<std::string>& args) {
  std::string line = "$ qv-vanto";
  for (const std::string& arg : args) line += " " + arg;
  std::printf("\n%s\n", line.c_str());
  std::fflush(stdout);
  // Both streams as a terminal shows them: each line where the program wrote it.
  const ProgramRun run = harness.run_interleaved(args);
  std::fputs(run.out.c_str(), stdout);
  if (run.status != 0) std::printf("(exit status %d)\n", run.status);
  return run.status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of qv-vanto>\n", argv[0]);
    return 2;
  }
  try {
    if (auto why = FakeForge::unavailable_reason()) {
      std::fprintf(stderr, "submit_demo: %s\n", why->c_str());
      return 2;
    }
    FakeForge forge;
    SubmitHarness harness(forge, ForgeKind::GitHub, std::filesystem::absolute(argv[1]));
    std::printf("A workspace with the bookmarks main (trunk), stack-1, stack-2 and stack-3 in %s;\n"
                "origin is %s, pushed to a bare Git repository, reviewed on a fake GitHub.\n",
                harness.workspace().root().c_str(), harness.origin_url().c_str());
    int status = show(harness, {"stack", "submit", "--auto-track-bookmarks", "--auto-accept",
                                "--no-draft"});
    status |= show(harness, {"stack", "log"});

    std::printf("\nThe remote's branches (git for-each-ref):\n");
    for (const auto& [branch, id] : harness.remote_branches()) {
      std::printf("  %s %s\n", id.c_str(), branch.c_str());
    }
    std::printf("\nThe pull requests on the fake GitHub:\n");
    for (const auto& [branch, numbers] : harness.change_requests_by_branch()) {
      for (std::uint64_t number : numbers) {
        std::printf("  #%llu %s -> %s\n", static_cast<unsigned long long>(number), branch.c_str(),
                    harness.target_of(number).c_str());
      }
    }
    const auto comments = harness.comments_on(2);
    if (!comments.empty()) {
      std::printf("\nThe stack comment on #2:\n%s\n", comments.front().c_str());
    }
    return status == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "submit_demo: %s\n", e.what());
    return 1;
  }
}
