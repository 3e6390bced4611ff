// Helpers for the commit index tests: made-up ids, random commit graphs, indexes built from them in
// chosen segments, and the same graph written into a Git repository with `git fast-import`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/index/changed_path.h"
#include "qv/index/commit_tree_diff.h"
#include "qv/index/composite.h"
#include "qv/index/mutable.h"
#include "qv/index/segment_bytes.h"
#include "support/temp_dir.h"

namespace qv::testing {

// A little-endian u32 as the index files write it.
inline std::string le32(std::uint32_t v) {
  std::string out;
  append_le32(out, v);
  return out;
}

// Ids whose bytes look random but are fixed by `n` (and `salt`, to make a second family).
inline std::vector<std::uint8_t> test_id_bytes(std::uint64_t n, std::size_t len,
                                               std::uint64_t salt) {
  std::vector<std::uint8_t> bytes(len);
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull + salt;
  for (std::size_t i = 0; i < len; ++i) {
    if (i % 8 == 0) {
      x += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      x = z ^ (z >> 31);
    }
    bytes[i] = static_cast<std::uint8_t>(x >> (8 * (i % 8)));
  }
  return bytes;
}
inline CommitId test_commit_id(std::uint64_t n) { return CommitId(test_id_bytes(n, 20, 1)); }
inline ChangeId test_change_id(std::uint64_t n) { return ChangeId(test_id_bytes(n, 16, 2)); }

// A small commit segment (merges, shared change ids) saved in `dir`; its file name.
inline std::string save_small_commit_segment(const std::filesystem::path& dir) {
  MutableCommitIndexSegment segment(20, 16);
  for (std::uint32_t i = 0; i < 6; ++i) {
    std::vector<CommitId> parents;
    if (i > 0) parents.push_back(test_commit_id(i - 1));
    if (i > 2) parents.push_back(test_commit_id(i - 3));
    segment.push_commit_entry(test_commit_id(i), test_change_id(i % 4), parents);
  }
  return serialize_mutable_segment(std::move(segment), dir)->id().hex();
}

// A small changed-path segment saved in `dir`; its file name.
inline std::string save_small_changed_path_segment(const std::filesystem::path& dir) {
  CompositeChangedPathIndex index = changed_path_index_starting_at(GlobalCommitPosition{0});
  index.ensure_mutable_changed_path_segment();
  for (const char* path : {"docs/a", "docs/b", "src/main.c"}) {
    index.changed_path_add_commit({repo_path_from_internal_string(path)});
  }
  index.save_changed_path_segment(dir);
  return index.readonly_segments()[0]->id().hex();
}

// Commit i's parents as indexes below i, in parent order.
using TestGraph = std::vector<std::vector<std::uint32_t>>;

// `n` commits: a few roots, mostly one parent among the recent commits, some merges of two to
// four parents (criss-cross merges included).
inline TestGraph random_test_graph(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  TestGraph graph(n);
  for (std::uint32_t i = 1; i < n; ++i) {
    const std::uint32_t roll = rng() % 100;
    if (roll < 3) continue;  // another root
    std::uint32_t count = roll < 80 ? 1 : (roll < 95 ? 2 : 2 + rng() % 3);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t span = std::min<std::uint32_t>(i, k == 0 ? 4 : 40);
      const std::uint32_t parent = i - 1 - rng() % span;
      if (std::find(graph[i].begin(), graph[i].end(), parent) == graph[i].end()) {
        graph[i].push_back(parent);
      }
    }
  }
  return graph;
}

// Adds the commits [first, end) of `graph` (ids from `ids`, change ids test_change_id(change[i]))
// to the mutable top of `index`.
inline void add_test_commits(CompositeIndex& index, const TestGraph& graph,
                             const std::vector<CommitId>& ids,
                             const std::vector<std::uint64_t>& changes, std::size_t first,
                             std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    std::vector<CommitId> parents;
    for (std::uint32_t p : graph[i]) parents.push_back(ids[p]);
    index.index_add_commit_entry(ids[i], test_change_id(changes[i]), parents);
  }
}

// An index of `graph` whose read-only segments end after the commit counts in `segment_ends`
// (ascending, saved in `dir` without absorbing), with the remaining commits in a mutable top
// segment when `mutable_top`, else saved as one more read-only segment.
inline CompositeIndex build_test_index(const std::filesystem::path& dir, const TestGraph& graph,
                                       const std::vector<CommitId>& ids,
                                       const std::vector<std::uint64_t>& changes,
                                       const std::vector<std::size_t>& segment_ends,
                                       bool mutable_top) {
  CompositeIndex index = new_empty_mutable_index(ids.front().size(), 16);
  std::size_t done = 0;
  auto save = [&] {
    auto [segment, paths] = mutable_segment_of_index(std::move(index));
    ReadonlySegmentPtr saved = serialize_mutable_segment(std::move(segment), dir);
    index = mutable_index_on_readonly(CompositeIndex(CommitSegments(saved), std::move(paths)));
  };
  for (std::size_t end : segment_ends) {
    add_test_commits(index, graph, ids, changes, done, end);
    done = end;
    save();
  }
  add_test_commits(index, graph, ids, changes, done, graph.size());
  if (mutable_top) return index;
  auto [segment, paths] = mutable_segment_of_index(std::move(index));
  return CompositeIndex(CommitSegments(serialize_mutable_segment(std::move(segment), dir)),
                        std::move(paths));
}

// Writes `graph` into a new Git repository at `repo` with `git fast-import` (empty trees, one
// distinct message per commit) and returns the commit ids in graph order.
inline std::vector<CommitId> write_git_graph(const std::filesystem::path& repo,
                                             const TestGraph& graph) {
  run_ok(repo.parent_path(), {"git", "init", "-q", repo.string()});
  std::string stream;
  for (std::size_t i = 0; i < graph.size(); ++i) {
    stream += "reset refs/heads/build\ncommit refs/heads/build\nmark :" + std::to_string(i + 1) +
              "\ncommitter Dev <dev@example.com> 1700000000 +0000\n";
    const std::string message = "commit " + std::to_string(i);
    stream += "data " + std::to_string(message.size()) + "\n" + message + "\n";
    for (std::size_t k = 0; k < graph[i].size(); ++k) {
      stream += (k == 0 ? "from :" : "merge :") + std::to_string(graph[i][k] + 1) + "\n";
    }
  }
  const std::filesystem::path marks = repo.parent_path() / "marks";
  ProcessSpec spec;
  spec.argv = {"git", "fast-import", "--quiet", "--export-marks=" + marks.string()};
  spec.cwd = repo;
  // Without a top pad, fast-import grows and trims the heap by a page per object; thousands of
  // such system calls take seconds on a busy machine.
  spec.env["MALLOC_TOP_PAD_"] = "134217728";
  const ProcessOutput out = run_process(spec, stream);
  EXPECT_TRUE(out.success()) << out.stderr_data;
  std::vector<CommitId> ids(graph.size());
  std::string text = read_file(marks);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t space = line.find(' ');
    const std::size_t mark = std::stoul(line.substr(1, space - 1));
    ids[mark - 1] = object_id_from_hex<CommitId>(line.substr(space + 1));
  }
  return ids;
}

// A tree comparison that only lists changed paths, through `list`; the tests that use it do not
// evaluate path predicates, so the other questions fail the test.
class ListingTreeDiff final : public CommitTreeDiff {
 public:
  using List =
      std::function<std::vector<RepoPath>(const CompositeIndex& index, const StoreCommit& commit,
                                          std::span<const StoreCommit> parents)>;

  static std::shared_ptr<const CommitTreeDiff> make(List list) {
    return std::make_shared<const ListingTreeDiff>(std::move(list));
  }
  explicit ListingTreeDiff(List list) : list_(std::move(list)) {}

  bool modifies_matching_paths(const CompositeIndex&, const StoreCommit&,
                               std::span<const StoreCommit>, const Matcher&) const override {
    ADD_FAILURE() << "unexpected path comparison";
    return false;
  }
  bool diff_matches_lines(const CompositeIndex&, const StoreCommit&, std::span<const StoreCommit>,
                          const Matcher&, const StringPatternMatcher&) const override {
    ADD_FAILURE() << "unexpected line comparison";
    return false;
  }
  std::vector<RepoPath> changed_paths(const CompositeIndex& index, const StoreCommit& commit,
                                      std::span<const StoreCommit> parents) const override {
    return list_(index, commit, parents);
  }

 private:
  List list_;
};

}  // namespace qv::testing
