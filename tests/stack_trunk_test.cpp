// Which bookmark the stack commands take for the trunk when several sit on the trunk commit (after
// a fast-forward merge the merged bookmark does, beside the trunk's own), and what `stack sync`
// says when there is nothing to fetch for the trunk. Run as a user runs the program: the real
// program, bare Git remotes and the fake GitHub (submit_harness.h); what it did is read back with
// git and the fake forge's records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

bool includes_text(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class StackTrunkTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

// Sets `trunk()` for the user in place of the harness's 'main': the built-in one when `definition`
// is none.
void set_trunk_alias(StackWorkspace& ws, const std::optional<std::string>& definition) {
  const fs::path file = ws.home() / ".qvconfig.toml";
  std::string text = read_file(file);
  const std::string line = "revset-aliases.'trunk()' = 'main'\n";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, line.size());
  if (definition) text += "revset-aliases.'trunk()' = '" + *definition + "'\n";
  write_file(file, text);
}

// a-fix was merged by a fast-forward: it sits on the trunk commit beside main, and so does its
// branch on origin, which nobody deleted. a-fix sorts before main.
void merge_a_fix(SubmitHarness& h) {
  h.remote_git({"update-ref", "refs/heads/a-fix", "main"});
  const CommitId trunk = h.workspace().stack().trunk;
  h.workspace().repo().record_operation("merged a-fix",
                                        [&](View& view) { set_bookmark(view, "a-fix", trunk); });
  h.track_on_remote({"main", "a-fix"});
}

std::string git_in(StackWorkspace& ws, std::vector<std::string> args) {
  args.insert(args.begin(), "--git-dir=" + ws.git_dir().string());
  return trim_newline(run_git(ws.git_dir(), args));
}

TEST_F(StackTrunkTest, TheTrunkOnTheRemoteIsDrawnAsTheTrunk) {
  struct Case {
    const char* name;
    bool by_commit_id;  // trunk() names the commit, no bookmark: only the remote's HEAD tells
    bool origin_head;   // origin's HEAD names main, as `git clone` leaves it
    const char* drawn;
  };
  const std::vector<Case> cases = {
      {"the built-in trunk() names main@origin", false, false, "\u25c6 main"},
      {"origin's default branch", true, true, "\u25c6 main"},
      {"nothing tells: the first in name order", true, false, "\u25c6 a-fix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    StackWorkspace& ws = h.workspace();
    merge_a_fix(h);
    set_trunk_alias(ws, c.by_commit_id ? std::optional(ws.stack().trunk.hex()) : std::nullopt);
    if (c.origin_head) {
      git_in(ws, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    }
    const ProgramRun log = h.run({"stack", "log"});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(includes_text(log.out, std::string(c.drawn) + "\n")) << log.out;
  }
}

// With the built-in trunk(): the bottom change request is based on main, and `stack sync
// --restack` fetches main, moves it, and puts the stack on it.
TEST_F(StackTrunkTest, SubmitAndSyncWorkOnTheTrunkOfTheRemote) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  StackWorkspace& ws = h.workspace();
  merge_a_fix(h);
  set_trunk_alias(ws, std::nullopt);

  const ProgramRun submit =
      h.run({"stack", "submit", "--auto-track-bookmarks", "--auto-accept", "--no-draft"});
  ASSERT_EQ(submit.status, 0) << submit.err;
  const auto by_branch = h.change_requests_by_branch();
  ASSERT_TRUE(by_branch.contains("stack-1")) << submit.err;
  EXPECT_EQ(h.target_of(by_branch.at("stack-1").front()), "main");

  const std::string moved = h.advance_remote_main("upstream", "moved on\n");
  const ProgramRun sync = h.run({"stack", "sync", "--restack"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_FALSE(includes_text(sync.err, "Nothing to fetch")) << sync.err;
  const View view = ws.repo().load()->view();
  const CommitId* main = ref_target_single_id(view_local_bookmark(view, RefName("main")));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->hex(), moved);
  const CommitId* one = ref_target_single_id(view_local_bookmark(view, RefName("stack-1")));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(git_in(ws, {"rev-parse", one->hex() + "^"}), moved);
}

TEST_F(StackTrunkTest, NothingToFetchForTheTrunkIsSaid) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const std::string warning =
      "Warning: Nothing to fetch for the trunk: main tracks no remote "
      "bookmark\n";
  // On no remote at all.
  ProgramRun r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(includes_text(r.err, warning)) << r.err;
  EXPECT_FALSE(includes_text(r.err, "qv bookmark track")) << r.err;

  // On origin, not tracked: how to track it.
  const CommitId trunk = h.workspace().stack().trunk;
  h.workspace().repo().record_operation("main on origin", [&](View& view) {
    set_remote_bookmark(view, "origin", "main", trunk, RemoteRefState::New);
  });
  h.workspace().init_working_copy();
  r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      includes_text(r.err, warning + "Hint: Run `qv bookmark track main --remote=origin` to fetch "
                                     "it from origin\n"))
      << r.err;

  // Tracked, it is fetched, and nothing is said of it.
  h.track_on_remote({"main"});
  r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(includes_text(r.err, "Nothing to fetch")) << r.err;
}

}  // namespace
}  // namespace qv::testing
