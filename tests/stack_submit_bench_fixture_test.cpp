// Not a test: the workspace and the fake forge that bench/stack_submit_bench.sh times `stack
// submit` against. Disabled, so the test suite never runs it; the script runs it inside the forge
// namespace. Through the end-to-end harness (submit_harness.h) it makes a stack of
// QV_BENCH_BOOKMARKS bookmarks (default 20) on the trunk, submits it once (pushed, one pull
// request and one stack comment each), then submits it again with nothing to change and keeps
// the forge requests of that second run. Into the directory $QV_BENCH_READY_DIR it writes:
//   workspace    the workspace root, the HOME of the program, the backing Git directory and
//                the git wrapper that sends origin to the bare remote (one per line);
//   push         the arguments of `git push` that pushes every bookmark where it already is, as
//                the program's own push does (one per line);
//   requests     one line "<method> <url> <body file>" per forge request of the second run, in
//                the order the forge received them, the bodies beside it as body-<n>;
//   ready        written last ("ready").
// Then it serves until $QV_BENCH_READY_DIR/done exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

TEST(StackSubmitBenchFixture, DISABLED_ServeSubmittedStack) {
  QV_REQUIRE_FAKE_FORGE();
  const char* ready_dir = std::getenv("QV_BENCH_READY_DIR");
  ASSERT_NE(ready_dir, nullptr);
  const fs::path out(ready_dir);
  const char* count_text = std::getenv("QV_BENCH_BOOKMARKS");
  const int count = count_text ? std::atoi(count_text) : 20;
  ASSERT_GE(count, 3);

  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  // stack-1 .. stack-3 of the sample stack, then the others in a line above them.
  TestWorkspace& repo = h.workspace().repo();
  std::vector<std::pair<std::string, CommitId>> more;
  CommitId below = h.workspace().stack().s3;
  for (int i = 4; i <= count; ++i) {
    const std::string n = std::to_string(i);
    below = repo.write_commit({below}, {{"file-" + n, n + "\n"}}, "stack " + n + "\n").id;
    more.emplace_back("stack-" + n, below);
  }
  repo.record_operation("more bookmarks", [&](View& view) {
    for (const auto& [name, id] : more) set_bookmark(view, name, id);
  });
  h.workspace().init_working_copy();

  const std::vector<std::string> submit = {"stack", "submit", "--auto-track-bookmarks",
                                           "--auto-accept", "--no-draft"};
  const ProgramRun first = h.run(submit);
  ASSERT_EQ(first.status, 0) << first.err;
  forge.clear_requests();
  const ProgramRun again = h.run(submit);
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(again.out, "");

  std::string push = "push\n--porcelain\n--no-verify\n";
  std::string refspecs;
  for (const auto& [branch, id] : h.remote_branches()) {
    if (branch == "main") continue;
    push += "--force-with-lease=refs/heads/" + branch + ":" + id + "\n";
    refspecs += id + ":refs/heads/" + branch + "\n";
  }
  write_file(out / "push", push + "--\norigin\n" + refspecs);

  std::string requests;
  int n = 0;
  for (const RecordedRequest& request : forge.requests()) {
    const std::string body_file = (out / ("body-" + std::to_string(++n))).string();
    write_file(body_file, request.body);
    requests += request.method + " https://" + request.host + request.target + " " + body_file +
                "\n";
  }
  write_file(out / "requests", requests);
  write_file(out / "workspace", h.workspace().root().string() + "\n" +
                                    h.workspace().home().string() + "\n" +
                                    h.workspace().git_dir().string() + "\n" +
                                    (h.workspace().home() / "bin" / "git-redirect").string() +
                                    "\n");
  write_file(out / "ready", "ready\n");
  while (!fs::exists(out / "done")) ::usleep(50'000);
}

}  // namespace
}  // namespace qv::testing
