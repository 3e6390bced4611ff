// Not a test: the workspace, bare remote and fake forge that bench/stack_sync_bench.sh times
// `stack sync --restack` against. Disabled, so the test suite never runs it; the script runs it
// inside the forge namespace. It builds a stack of QV_BENCH_STACK commits (default 100) on the
// trunk, each adding a file, with a bookmark on every tenth and the working-copy commit on top;
// tracks the trunk and the bookmarks on origin, each bookmark with a pull request the fake GitHub
// serves and a stored record; moves origin's trunk on by one commit; mirrors the stack's top as
// the Git branch "bench-stack" (for the git peer); writes the workspace root, the Git directory,
// the home directory, the bare remote, the old trunk and the stack's top to $QV_BENCH_READY; and
// serves until $QV_BENCH_DONE exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/op/view.h"
#include "support/forge_fixture.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "vanto/forge/change_request_store.h"

namespace {

namespace fs = std::filesystem;

class StackSyncBenchFixture : public qv::testing::ForgeTest {};

TEST_F(StackSyncBenchFixture, DISABLED_ServeStackBehindTrunk) {
  const char* ready = std::getenv("QV_BENCH_READY");
  const char* done = std::getenv("QV_BENCH_DONE");
  ASSERT_TRUE(ready && done);
  const char* size = std::getenv("QV_BENCH_STACK");
  const int commits = size ? std::atoi(size) : 100;

  qv::testing::SubmitHarness h(forge(), qv::testing::ForgeKind::GitHub, QV_VANTO_BINARY);
  qv::testing::StackWorkspace& ws = h.workspace();
  qv::testing::TestWorkspace& repo = ws.repo();
  const qv::CommitId trunk = ws.stack().trunk;

  std::map<std::string, std::string> files = {{"README", "trunk\n"}};
  std::vector<std::pair<std::string, qv::CommitId>> bookmarks;
  qv::CommitId top = trunk;
  for (int i = 0; i < commits; ++i) {
    files["f" + std::to_string(i)] = std::to_string(i) + "\n";
    top = repo.write_commit({top}, files, "commit " + std::to_string(i) + "\n").id;
    if (i % 10 == 9) bookmarks.emplace_back("b" + std::to_string(i / 10), top);
  }
  const qv::CommitId wc = repo.write_commit({top}, files, "").id;
  std::vector<std::string> tracked = {"main"};
  repo.record_operation("stack behind trunk", [&](qv::View& view) {
    for (const char* name : {"stack-1", "stack-2", "stack-3", "side"}) {
      qv::testing::set_bookmark(view, name, std::nullopt);
    }
    for (const auto& [name, id] : bookmarks) {
      qv::testing::set_bookmark(view, name, id);
      tracked.push_back(name);
    }
    view.wc_commit_ids.insert_or_assign(qv::WorkspaceNameBuf("default"), wc);
  });
  h.track_on_remote(tracked);

  vanto::ChangeRequests records;
  std::string base = "main";
  for (const auto& [name, id] : bookmarks) {
    const std::uint64_t number =
        forge().add_pull_request(h.host(), qv::testing::SubmitHarness::kProject,
                                 {.title = name, .head_ref = name, .base_ref = base});
    records[name] = vanto::GitHubMeta{.number = number,
                                      .source_branch = name,
                                      .target_branch = base,
                                      .source_repo = qv::testing::SubmitHarness::kProject,
                                      .target_repo = qv::testing::SubmitHarness::kProject};
    base = name;
  }
  vanto::save_change_requests(vanto::ensure_store_dir(repo.repo_path()), records);
  h.advance_remote_main("upstream", "moved on\n");
  qv::testing::run_git(ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "update-ref",
                                      "refs/heads/bench-stack", top.hex()});

  qv::testing::write_file(ready, ws.root().string() + "\n" + ws.git_dir().string() + "\n" +
                                     ws.home().string() + "\n" + h.remote_dir().string() + "\n" +
                                     trunk.hex() + "\n" + top.hex() + "\n");
  while (!fs::exists(done)) ::usleep(50'000);
}

}  // namespace
