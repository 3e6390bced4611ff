// An evaluated set listed as a graph for log output: each member, newest first, with edges to the
// members below it. Members are often not adjacent in the history, so an edge is one of
//   Direct    a parent that is a member
//   Indirect  a member reached from the node only through non-members
//   Missing   a parent from which no member is reached (the line leaves the set)
// (the kinds of dag::GraphEdgeKind).
//
// The iterator pulls members from the set's walk only as far as the membership of the current
// parents needs. It caches the edge lists of the non-members it walks through (shared, immutable
// lists; a commit with one non-member parent shares that parent's list) and drops cache entries
// above each emitted member. By default it removes an edge whose target another edge of the same
// node already reaches. Walks through non-members use an explicit stack, never recursion.
//
// Threading: one thread; the index must not change while the iterator lives.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "qv/dag/graph_edge.h"
#include "qv/index/entry.h"
#include "qv/index/position_revset.h"
#include "qv/index/revset.h"

namespace qv {

class CompositeIndex;

class RevsetGraphIterator {
 public:
  using Edge = dag::GraphNodeEdge<GlobalCommitPosition>;
  using EdgeList = std::shared_ptr<const std::vector<Edge>>;

  explicit RevsetGraphIterator(std::unique_ptr<PositionWalk> input_walk,
                               bool prune_transitive_edges = true)
      : input_walk_(std::move(input_walk)), prune_transitive_edges_(prune_transitive_edges) {}

  // The next member with its edges (targets in the order of the parents), or nothing at the end.
  // Throws the RevsetEvaluationError the set's walk met; the member being computed is then
  // skipped and the next call goes on with the one after it.
  std::optional<RevsetGraphNode> next(const CompositeIndex& index);
  // The same in position form.
  std::optional<std::pair<GlobalCommitPosition, EdgeList>> next_positions(
      const CompositeIndex& index);

 private:
  void pull_input_until(const CompositeIndex& index, GlobalCommitPosition target);
  bool is_member(GlobalCommitPosition pos) const;
  EdgeList member_edges(const CompositeIndex& index, GlobalCommitPosition pos);
  const EdgeList& graph_node_edges(const CompositeIndex& index, GlobalCommitPosition pos);
  void prune_transitive_edge_list(const CompositeIndex& index, std::vector<Edge>& edges) const;
  const EdgeList* cached(GlobalCommitPosition pos) const;
  // Appends the edges inherited from non-member `parent` (whose list is `parent_edges`): the
  // parent itself as Missing when none of its edges reaches a member, else its edges whose
  // targets `seen` has not had yet.
  static void inherit_edges(GlobalCommitPosition parent, const EdgeList& parent_edges,
                            PositionsBitSet& seen, std::vector<Edge>& out);

  std::unique_ptr<PositionWalk> input_walk_;
  bool input_ended_ = false;
  // Pulled members not emitted yet, ascending from front to back.
  std::deque<GlobalCommitPosition> pulled_positions_;
  GlobalCommitPosition lowest_pulled_ = kNoPosition;
  std::map<std::uint32_t, EdgeList> edge_cache_;
  bool prune_transitive_edges_;
};

}  // namespace qv
