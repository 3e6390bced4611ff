// The composite commit index: the whole chain of commit segments, reached through its newest
// segment, with the changed-path index beside it; and every query over it.
//
// Building blocks (see entry.h for positions and segments):
//   CommitSegments      the top of the chain: a shared read-only segment, or an owned mutable one
//   CompositeIndex      CommitSegments + CompositeChangedPathIndex; implements IndexQueries
//
// Queries of CompositeIndex, grouped by what they take and give:
//   ids and positions   index_commit_count, contains_commit, commit_id_to_pos, index_generation_of,
//                       commit_entry_at, commit_ids_to_positions, positions_to_commit_ids,
//                       position_edges_to_id_edges, min_generation_at_positions
//   ancestry (ids)      is_ancestor_of, is_ancestor_of_each, each_is_ancestor_of,
//                       common_ancestor_heads, heads_of, all_heads_for_gc
//   ancestry (positions, for revset evaluation)
//                       is_ancestor_position, is_ancestor_of_each_position,
//                       each_is_ancestor_position, common_ancestors_by_position, heads_by_position,
//                       heads_of_range, heads_of_range_filtered, all_heads_iterator
//   prefixes            lookup_commit_id_prefix, shortest_unique_prefix_length,
//                       resolve_change_prefix_all_segments, shortest_unique_change_prefix
//   changed paths       changed_paths_of_commit
//   revision sets       evaluate_to_revset (revset_engine.h)
//   adding commits      index_add_commit_entry (mutable top only)
// Change-id lookups bound to a set of heads are in change_id_lookup.h.
//
// Position lists handed in and out are in descending order (newest first) unless said otherwise;
// the positions of one change, as resolve_change_prefix_all_segments gives them, run segment by
// segment from the newest down, ascending inside each segment. Walks take the largest pending
// position first, prune by generation number where the answer allows it, and never read a commit
// from the store. Ids given to the ancestry queries must be indexed: callers pass commits of the
// repository's views, so a missing one is a broken invariant that stops the program. The lookups
// (`contains_commit`, `commit_id_to_pos`, `changed_paths_of_commit`) answer false or none instead.
//
// Threading: a CompositeIndex does not change while it is queried; queries only read, and
// read-only segments are shared between threads. Copying shares read-only segments and deep-copies
// a mutable one; a copy answers exactly as the original.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/dag/graph_edge.h"
#include "qv/expr/half_open_range.h"
#include "qv/index/bit_set.h"
#include "qv/index/changed_path.h"
#include "qv/index/entry.h"
#include "qv/index/index_queries.h"
#include "qv/index/mutable.h"
#include "qv/index/readonly.h"

namespace qv {

class CommitSegments {
 public:
  explicit CommitSegments(ReadonlySegmentPtr top);
  explicit CommitSegments(MutableCommitIndexSegment top);

  bool is_readonly() const { return std::holds_alternative<ReadonlySegmentPtr>(top_); }
  const CommitIndexSegment& top() const;
  // Stop the program with "must have readonly" / "must have mutable" for the other kind.
  const ReadonlySegmentPtr& readonly_segment() const;
  const MutableCommitIndexSegment& mutable_segment() const;
  MutableCommitIndexSegment& mutable_segment();

 private:
  std::variant<ReadonlySegmentPtr, MutableCommitIndexSegment> top_;
};

// Filters of heads_of_range_filtered; a failure (a RevsetEvaluationError) is thrown and ends the
// query.
using PositionFilter = std::function<bool(const CompositeIndex&, GlobalCommitPosition)>;

// The heads of a whole index, oldest first, as commit ids.
class AllHeadsIterator final : public CommitIdIterator {
 public:
  explicit AllHeadsIterator(const CompositeIndex& index);
  std::optional<CommitId> next() override;
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override;

 private:
  const CompositeIndex* index_;
  // Positions that are some indexed commit's parent; held apart so that `heads_`, which reads
  // it, stays valid when the iterator moves.
  std::unique_ptr<PositionsBitSet> parents_;
  PositionsBitSet::ClearPositions heads_;
};

struct IndexLevelStats {
  std::uint32_t num_commits = 0;
  std::string name;
  friend bool operator==(const IndexLevelStats&, const IndexLevelStats&) = default;
};

// Figures of a read-only index for diagnostic output.
struct IndexStats {
  std::uint32_t num_commits = 0;
  std::uint32_t num_merges = 0;
  std::uint32_t max_generation_number = 0;
  std::uint32_t num_heads = 0;
  std::uint32_t num_changes = 0;
  // One per commit segment, from the base segment up to the newest.
  std::vector<IndexLevelStats> levels;
  ChangedPathIndexStats changed_path_stats;
};

class CompositeIndex final : public IndexQueries {
 public:
  CompositeIndex(CommitSegments commits, CompositeChangedPathIndex changed_paths);

  const CommitSegments& commits() const { return commits_; }
  CommitSegments& commits() { return commits_; }
  const CompositeChangedPathIndex& changed_paths() const { return changed_paths_; }
  CompositeChangedPathIndex& changed_paths() { return changed_paths_; }

  // Ids and positions.
  std::uint32_t index_commit_count() const;
  std::optional<GlobalCommitPosition> commit_id_to_pos(const CommitId& id) const;
  std::optional<std::uint32_t> index_generation_of(const CommitId& id) const;
  // `pos` must be below index_commit_count().
  CommitIndexEntry commit_entry_at(GlobalCommitPosition pos) const;
  // Each id must be indexed.
  std::vector<GlobalCommitPosition> commit_ids_to_positions(std::span<const CommitId> ids) const;
  std::vector<CommitId> positions_to_commit_ids(std::span<const GlobalCommitPosition> pos) const;
  std::vector<dag::GraphNodeEdge<CommitId>> position_edges_to_id_edges(
      std::span<const dag::GraphNodeEdge<GlobalCommitPosition>> edges) const;
  // The smallest of `start` and the generation numbers at `positions`.
  std::uint32_t min_generation_at_positions(std::span<const GlobalCommitPosition> positions,
                                            std::uint32_t start) const;

  // Ancestry over positions. Lists are descending; results too.
  // Whether `ancestor` is `descendant` or one of its ancestors.
  bool is_ancestor_position(GlobalCommitPosition ancestor, GlobalCommitPosition descendant) const;
  // For each of `descendants` (any order), whether `ancestor` is it or one of its ancestors: one
  // walk down from all of them together, then back up through what it passed.
  std::vector<bool> is_ancestor_of_each_position(
      GlobalCommitPosition ancestor, std::span<const GlobalCommitPosition> descendants) const;
  // For each of `ancestors` (any order), whether it is `descendant` or one of its ancestors: one
  // walk down from `descendant`, no lower than the lowest of them, ending when all are found.
  std::vector<bool> each_is_ancestor_position(std::span<const GlobalCommitPosition> ancestors,
                                              GlobalCommitPosition descendant) const;
  // The heads of the commits that are ancestors of (or equal to) a position of each list; the
  // lists may be in any order.
  std::vector<GlobalCommitPosition> common_ancestors_by_position(
      std::span<const GlobalCommitPosition> set1, std::span<const GlobalCommitPosition> set2) const;
  // The candidates (descending, distinct) that are not ancestors of another candidate.
  std::vector<GlobalCommitPosition> heads_by_position(
      std::span<const GlobalCommitPosition> candidates) const;
  // The heads of (ancestors of `heads`) minus (ancestors of `roots`); either list in any order.
  std::vector<GlobalCommitPosition> heads_of_range(
      std::span<const GlobalCommitPosition> roots,
      std::span<const GlobalCommitPosition> heads) const;
  // The same, except that a commit `filter` rejects is replaced by its parents whose indexes lie
  // in `parents` (clamped to its parent count; its other parents are not followed); a failure of
  // the filter is thrown.
  std::vector<GlobalCommitPosition> heads_of_range_filtered(
      std::span<const GlobalCommitPosition> roots, std::span<const GlobalCommitPosition> heads,
      ParentsRange parents, const PositionFilter& filter) const;
  AllHeadsIterator all_heads_iterator() const;

  // Prefixes.
  // A unique match carries the change id and the positions of its commits: segment by segment
  // from the newest, ascending inside each segment.
  IdPrefixMatch<std::pair<ChangeId, std::vector<GlobalCommitPosition>>>
  resolve_change_prefix_all_segments(const HexPrefix& prefix) const;
  // Hex digits needed to tell `id` from every other change id of the index (0 without others).
  std::size_t shortest_unique_change_prefix(const ChangeId& id) const;

  // Adds a commit to the mutable top segment (see MutableCommitIndexSegment::push_commit_entry).
  void index_add_commit_entry(const CommitId& id, const ChangeId& change_id,
                              std::span<const CommitId> parent_ids);

  // IndexQueries.
  std::size_t shortest_unique_prefix_length(const CommitId& id) const override;
  IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix& prefix) const override;
  bool contains_commit(const CommitId& id) const override;
  bool is_ancestor_of(const CommitId& ancestor, const CommitId& descendant) const override;
  std::vector<bool> is_ancestor_of_each(const CommitId& ancestor,
                                        std::span<const CommitId> descendants) const override;
  std::vector<bool> each_is_ancestor_of(std::span<const CommitId> ancestors,
                                        const CommitId& descendant) const override;
  std::vector<CommitId> common_ancestor_heads(std::span<const CommitId> set1,
                                              std::span<const CommitId> set2) const override;
  std::unique_ptr<CommitIdIterator> all_heads_for_gc() const override;
  std::vector<CommitId> heads_of(std::span<const CommitId> candidates) const override;
  std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId& id) const override;
  // Evaluated by the engine of revset_engine.h with the installed tree comparison
  // (commit_tree_diff.h).
  std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression& expression,
                                             std::shared_ptr<Store> store) const override;

 private:
  GlobalCommitPosition required_position(const CommitId& id) const;

  CommitSegments commits_;
  CompositeChangedPathIndex changed_paths_;
};

// `CompositeIndex { commits: Readonly(...) | Mutable(...), changed_paths: ... }`.
std::string debug_string(const CompositeIndex& index);

// A mutable index without parent segment and with an empty changed-path part.
CompositeIndex new_empty_mutable_index(std::size_t commit_id_len, std::size_t change_id_len);
// A mutable index on top of a read-only one; the changed-path part is carried over and prepared
// for new commits. Stops the program with "must have readonly" for a mutable `index`.
CompositeIndex mutable_index_on_readonly(const CompositeIndex& index);
// The mutable top segment of a mutable index and its changed-path part, taken out for saving.
// Stops the program with "must have mutable" for a read-only index.
std::pair<MutableCommitIndexSegment, CompositeChangedPathIndex> mutable_segment_of_index(
    CompositeIndex index);

IndexStats index_stats(const CompositeIndex& index);

}  // namespace qv
