#include "vanto/cli/stack_sync_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/process.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_repo_test_util.h"

namespace vanto {
namespace {

// The conflicted commits of every stack against `git rev-list <bookmark> ^<trunk>` on the same
// history: each conflicted commit between the trunk and a bookmark, with the first bookmark in the
// graph's order that takes it in, oldest first. The history: merges and several roots, the trunk
// at 150; stacks of commits above it, above older and newer commits, a fork off a stack and a
// merge of two stacks; one commit in five conflicted.
TEST(ConflictedStackCommitsTest, AgreeWithGitRevList) {
  qv::testing::TestGraph graph = qv::testing::random_test_graph(200, 9);
  constexpr std::uint32_t kTrunk = 150;
  std::map<std::string, std::uint32_t> bookmarks = {{"main", kTrunk}};
  std::vector<std::uint32_t> tops;
  for (const std::uint32_t base : {kTrunk, kTrunk, 120u, 199u, 140u}) {
    std::uint32_t below = base;
    for (int k = 0; k < 4; ++k) {
      graph.push_back({below});
      below = static_cast<std::uint32_t>(graph.size() - 1);
      if (k % 2 == 1) {
        bookmarks["s" + std::to_string(tops.size()) + "-" + std::to_string(k)] = below;
      }
    }
    tops.push_back(below);
  }
  graph.push_back({tops[0] - 2});
  bookmarks["fork"] = static_cast<std::uint32_t>(graph.size() - 1);
  graph.push_back({tops[1], tops[2]});
  bookmarks["merged"] = static_cast<std::uint32_t>(graph.size() - 1);
  for (const std::uint32_t history : {170u, 190u})
    bookmarks["h" + std::to_string(history)] = history;

  std::mt19937 rng(4);
  std::vector<qv::testing::TestCommitFields> fields(graph.size());
  for (auto& f : fields) f.conflicted = rng() % 5 == 0;
  const std::unique_ptr<qv::testing::TestRepo> repo = qv::testing::make_test_repo(graph, fields);
  qv::testing::TempDir dir;
  const std::vector<qv::CommitId> git_ids = qv::testing::write_git_graph(dir.path() / "g", graph);
  std::map<qv::CommitId, std::uint32_t> number_of;
  for (std::uint32_t i = 0; i < graph.size(); ++i) number_of[git_ids[i]] = i;

  qv::View view;
  std::set<std::uint32_t> has_child;
  for (const auto& parents : graph) has_child.insert(parents.begin(), parents.end());
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    if (!has_child.contains(i)) view.head_ids.insert(repo->ids[i]);
  }
  for (const auto& [name, commit] : bookmarks) {
    qv::view_set_local_bookmark(view, qv::RefName(name), qv::RefTarget::normal(repo->ids[commit]));
  }
  const qv::testing::ViewRepo access(*repo, std::move(view));
  const BookmarkGraph bookmark_graph = bookmark_graph_all_bookmarks(access, repo->ids[kTrunk]);
  ASSERT_GE(bookmark_graph.nodes.size(), 10u);

  std::vector<std::pair<std::string, std::uint32_t>> expected;
  std::set<std::uint32_t> seen;
  for (const BookmarkNode* node : bookmark_graph_topological_order(bookmark_graph)) {
    const std::uint32_t top = bookmarks.at(node->name);
    qv::ProcessSpec spec;
    spec.argv = {"git", "rev-list", git_ids[top].hex(), "^" + git_ids[kTrunk].hex()};
    spec.cwd = dir.path() / "g";
    const qv::ProcessOutput out = qv::run_process(spec);
    ASSERT_TRUE(out.success()) << out.stderr_data;
    std::vector<std::uint32_t> own;
    std::istringstream lines(out.stdout_data);
    for (std::string line; std::getline(lines, line);) {
      const std::uint32_t commit = number_of.at(qv::object_id_from_hex<qv::CommitId>(line));
      if (seen.insert(commit).second) own.push_back(commit);
    }
    // The index holds the commits in graph order: the lowest number is the oldest.
    std::sort(own.begin(), own.end());
    for (const std::uint32_t commit : own) {
      if (fields[commit].conflicted) expected.emplace_back(node->name, commit);
    }
  }
  ASSERT_GE(expected.size(), 3u);

  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const ConflictedCommit& c :
       conflicted_stack_commits(access, bookmark_graph, repo->ids[kTrunk])) {
    const auto at = std::find(repo->ids.begin(), repo->ids.end(), c.commit);
    got.emplace_back(c.bookmark, static_cast<std::uint32_t>(at - repo->ids.begin()));
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(conflicted_stack_commits(access, BookmarkGraph{}, repo->ids[kTrunk]).empty());
}

}  // namespace
}  // namespace vanto
