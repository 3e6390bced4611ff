// Not a test: the workspace and the fake forge that bench/stack_commands_bench.sh times the program
// against. Disabled, so the test suite never runs it; the script runs it inside the forge
// namespace. It builds a linear history of QV_BENCH_COMMITS commits with main at its top and
// QV_BENCH_BOOKMARKS bookmarks above main, in stacks of ten, each tracked with a pull request the
// fake GitHub serves; mirrors every bookmark as a Git branch (for the git peers); writes the
// workspace root and the Git directory to $QV_BENCH_READY; and serves until $QV_BENCH_DONE exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/forge_fixture.h"
#include "support/repo_fixture.h"
#include "support/stack_workspace.h"
#include "vanto/forge/change_request_store.h"

namespace {

namespace fs = std::filesystem;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

class StackBenchFixture : public qv::testing::ForgeTest {};

TEST_F(StackBenchFixture, DISABLED_ServeLargeWorkspace) {
  const char* ready = std::getenv("QV_BENCH_READY");
  const char* done = std::getenv("QV_BENCH_DONE");
  ASSERT_TRUE(ready && done);
  const int commits = env_int("QV_BENCH_COMMITS", 10000);
  const int bookmarks = env_int("QV_BENCH_BOOKMARKS", 100);

  forge().set_token("github.com", "gh-token");
  std::vector<std::string> branches = {"main"};
  for (int i = 0; i < bookmarks; ++i) branches.push_back("b" + std::to_string(i));
  forge().add_github_repo("github.com", "owner/repo", branches);

  qv::testing::StackWorkspace ws(QV_VANTO_BINARY);
  qv::testing::TestWorkspace& repo = ws.repo();
  qv::CommitId top = repo.store()->root_commit_id();
  for (int i = 0; i < commits; ++i) {
    top = repo.write_commit({top}, {}, "commit " + std::to_string(i) + "\n").id;
  }
  std::vector<std::pair<std::string, qv::CommitId>> placed;
  qv::CommitId below = top;
  for (int i = 0; i < bookmarks; ++i) {
    if (i % 10 == 0) below = top;
    below = repo.write_commit({below}, {}, "b" + std::to_string(i) + "\n").id;
    placed.emplace_back("b" + std::to_string(i), below);
  }
  repo.record_operation("large history", [&](qv::View& view) {
    for (const char* name : {"stack-1", "stack-2", "stack-3", "side"}) {
      qv::testing::set_bookmark(view, name, std::nullopt);
    }
    qv::testing::set_bookmark(view, "main", top);
    for (const auto& [name, id] : placed) qv::testing::set_bookmark(view, name, id);
    view.wc_commit_ids.insert_or_assign(qv::WorkspaceNameBuf("default"), placed.back().second);
  });
  ws.init_working_copy();

  vanto::ChangeRequests records;
  for (const auto& [name, id] : placed) {
    qv::testing::FakePullRequest pr;
    pr.title = name;
    pr.head_ref = name;
    const std::uint64_t number = forge().add_pull_request("github.com", "owner/repo", pr);
    records[name] = vanto::GitHubMeta{.number = number,
                                      .source_branch = name,
                                      .target_branch = "main",
                                      .source_repo = "owner/repo",
                                      .target_repo = "owner/repo"};
    qv::testing::run_ok(ws.git_dir(), {"git", "--git-dir", ws.git_dir().string(), "update-ref",
                                       "refs/heads/" + name, id.hex()});
  }
  qv::testing::run_ok(ws.git_dir(), {"git", "--git-dir", ws.git_dir().string(), "update-ref",
                                     "refs/heads/main", top.hex()});
  vanto::save_change_requests(vanto::ensure_store_dir(repo.repo_path()), records);

  qv::testing::write_file(ready, ws.root().string() + "\n" + ws.git_dir().string() + "\n" +
                                     ws.home().string() + "\n");
  while (!fs::exists(done)) ::usleep(50'000);
}

}  // namespace
