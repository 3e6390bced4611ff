/*
 * Turns a descending stream of member positions into graph nodes, looking ahead only as far as
 * each node's parents. next() converts the result of next_positions(), which takes the highest
 * pulled member, or else the walk's next one, and gets its edges from member_edges(). Pulled
 * members wait in a deque that doubles as the membership test, so pull_input_until() for a parent
 * must come before is_member() on it. Non-member parents go through graph_node_edges(), which
 * fills the cache that later nodes and the pruning read. All of this rests on parents having lower
 * positions than their children.
 */
#include "qv/index/revset_graph_iterator.h"

#include <algorithm>
#include <limits>

#include "qv/core/error.h"
#include "qv/index/bit_set.h"
#include "qv/index/composite.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;
using Kind = dag::GraphEdgeKind;

// An empty list counts too, since all_of over nothing is true: a root outside the set has no
// edges.
bool reaches_no_member(const std::vector<RevsetGraphIterator::Edge>& edges) {
  return std::all_of(edges.begin(), edges.end(),
                     [](const RevsetGraphIterator::Edge& e) { return e.kind == Kind::Missing; });
}

RevsetGraphIterator::EdgeList share(std::vector<RevsetGraphIterator::Edge> edges) {
  return std::make_shared<const std::vector<RevsetGraphIterator::Edge>>(std::move(edges));
}

}  // namespace

std::optional<RevsetGraphNode> RevsetGraphIterator::next(const CompositeIndex& index) {
  std::optional<std::pair<Pos, EdgeList>> node = next_positions(index);
  if (!node) return std::nullopt;
  RevsetGraphNode out{index.commit_entry_at(node->first).commit_id(), {}};
  out.edges.reserve(node->second->size());
  for (const Edge& edge : *node->second) {
    out.edges.push_back({index.commit_entry_at(edge.target).commit_id(), edge.kind});
  }
  return out;
}

std::optional<std::pair<Pos, RevsetGraphIterator::EdgeList>> RevsetGraphIterator::next_positions(
    const CompositeIndex& index) {
  Pos pos;
  if (!pulled_positions_.empty()) {
    pos = pulled_positions_.back();
    pulled_positions_.pop_back();
  } else {
    std::optional<PositionItem> item = input_ended_ ? std::nullopt : input_walk_->next(index);
    if (!item) {
      input_ended_ = true;
      return std::nullopt;
    }
    pos = item->position_or_throw();
  }
  // Entries above `pos` can go, because the members still to come and the parents walked from them
  // lie lower. With entries 7 and 4 and `pos` 5, entry 7 is erased and entry 4 stays for reuse.
  while (!edge_cache_.empty()) {
    auto last = std::prev(edge_cache_.end());
    if (last->first < pos.value) break;
    if (last->first == pos.value) {
      EdgeList edges = std::move(last->second);
      edge_cache_.erase(last);
      return std::pair{pos, std::move(edges)};
    }
    edge_cache_.erase(last);
  }
  return std::pair{pos, member_edges(index, pos)};
}

// On normal return `lowest_pulled_` is at or below `target` or the walk has ended, so is_member()
// can answer for `target`. An error item throws before anything is stored.
void RevsetGraphIterator::pull_input_until(const CompositeIndex& index, Pos target) {
  while (target < lowest_pulled_ && !input_ended_) {
    std::optional<PositionItem> item = input_walk_->next(index);
    if (!item) {
      input_ended_ = true;
      return;
    }
    const Pos pos = item->position_or_throw();
    pulled_positions_.push_front(pos);
    lowest_pulled_ = pos;
  }
}

bool RevsetGraphIterator::is_member(Pos pos) const {
  return std::binary_search(pulled_positions_.begin(), pulled_positions_.end(), pos);
}

const RevsetGraphIterator::EdgeList* RevsetGraphIterator::cached(Pos pos) const {
  auto it = edge_cache_.find(pos.value);
  return it == edge_cache_.end() ? nullptr : &it->second;
}

void RevsetGraphIterator::inherit_edges(Pos parent, const EdgeList& parent_edges,
                                        PositionsBitSet& seen, std::vector<Edge>& out) {
  if (reaches_no_member(*parent_edges)) {
    out.push_back(Edge::missing(parent));
    return;
  }
  for (const Edge& edge : *parent_edges) {
    if (!seen.test_and_set(edge.target)) out.push_back(edge);
  }
}

RevsetGraphIterator::EdgeList RevsetGraphIterator::member_edges(const CompositeIndex& index,
                                                                Pos pos) {
  const ParentPositions parents = index.commit_entry_at(pos).parent_positions();
  if (parents.size() == 1) {
    const Pos parent = parents[0];
    pull_input_until(index, parent);
    if (is_member(parent)) return share({Edge::direct(parent)});
    const EdgeList& parent_edges = graph_node_edges(index, parent);
    // The parent's list holds only Indirect and Missing edges, which are right for this node as
    // they stand, so the list is shared, not rebuilt.
    if (!reaches_no_member(*parent_edges)) return parent_edges;
    return share({Edge::missing(parent)});
  }
  std::vector<Edge> edges;
  PositionsBitSet seen = PositionsBitSet::with_max_pos(pos);
  for (Pos parent : parents) {
    pull_input_until(index, parent);
    if (is_member(parent)) {
      edges.push_back(Edge::direct(parent));
    } else {
      // Copied: computing another parent's list may add to the cache.
      const EdgeList parent_edges = graph_node_edges(index, parent);
      inherit_edges(parent, parent_edges, seen, edges);
    }
  }
  if (prune_transitive_edges_) prune_transitive_edge_list(index, edges);
  return share(std::move(edges));
}

// Iterative post-order walk: a commit stays on the stack until its non-member parents have cached
// lists, then is visited again and finished. For the chain 3, 2, 1, 0 with members 3 and 0, the
// call for 2 pushes 1, caches `0 indirect` for 1, and then gives 2 the same list.
const RevsetGraphIterator::EdgeList& RevsetGraphIterator::graph_node_edges(
    const CompositeIndex& index, Pos pos) {
  std::vector<Pos> stack = {pos};
  while (!stack.empty()) {
    const Pos top = stack.back();
    if (cached(top)) {
      stack.pop_back();
      continue;
    }
    const ParentPositions parents = index.commit_entry_at(top).parent_positions();
    EdgeList edges;
    if (parents.size() == 1) {
      const Pos parent = parents[0];
      pull_input_until(index, parent);
      if (is_member(parent)) {
        edges = share({Edge::indirect(parent)});
      } else if (const EdgeList* parent_edges = cached(parent)) {
        edges = reaches_no_member(**parent_edges) ? share({Edge::missing(parent)}) : *parent_edges;
      } else if (parent >= lowest_pulled_) {
        stack.push_back(parent);
        continue;
      } else {
        // After the pull, a parent below `lowest_pulled_` means the walk ended with no member at
        // or below it, so the line is cut here without going down to the root.
        edges = share({Edge::missing(parent)});
      }
    } else {
      std::vector<Edge> list;
      PositionsBitSet seen = PositionsBitSet::with_max_pos(top);
      bool incomplete = false;
      for (Pos parent : parents) {
        pull_input_until(index, parent);
        if (is_member(parent)) {
          list.push_back(Edge::indirect(parent));
        } else if (const EdgeList* parent_edges = cached(parent)) {
          inherit_edges(parent, *parent_edges, seen, list);
        } else if (parent >= lowest_pulled_) {
          stack.push_back(parent);
          incomplete = true;
        } else {
          list.push_back(Edge::missing(parent));
        }
      }
      // The partial list is dropped; the next visit rebuilds it in the order of the parents.
      if (incomplete) continue;
      if (prune_transitive_edges_) prune_transitive_edge_list(index, list);
      edges = share(std::move(list));
    }
    stack.pop_back();
    edge_cache_[top.value] = std::move(edges);
  }
  return *cached(pos);
}

// Walks down from the successors of the targets and marks what it meets; a marked target is
// implied by another edge. For `1 direct, 0 indirect` with 0 the parent of 1, the walk from 1
// marks 0 and only `1 direct` stays.
void RevsetGraphIterator::prune_transitive_edge_list(const CompositeIndex& index,
                                                     std::vector<Edge>& edges) const {
  // With only Direct and Missing edges nothing is removed, so a merge of member parents keeps them
  // even when one is the other's ancestor.
  if (std::none_of(edges.begin(), edges.end(),
                   [](const Edge& e) { return e.kind == Kind::Indirect; })) {
    return;
  }
  Pos low = kNoPosition;
  Pos high{0};
  for (const Edge& edge : edges) {
    if (edge.kind == Kind::Missing) continue;
    low = std::min(low, edge.target);
    high = std::max(high, edge.target);
  }
  PositionsBitSet initial = PositionsBitSet::with_max_pos(high);
  PositionsBitSet visited = PositionsBitSet::with_max_pos(high);
  std::vector<Pos> stack;
  auto push_successors = [&](Pos pos) {
    // A cached list jumps over a run of non-members, which loses no target because targets are
    // members.
    if (const EdgeList* list = cached(pos)) {
      for (const Edge& edge : **list) {
        if (edge.kind != Kind::Missing && edge.target >= low) stack.push_back(edge.target);
      }
      return;
    }
    for (Pos parent : index.commit_entry_at(pos).parent_positions()) {
      if (parent >= low) stack.push_back(parent);
    }
  };
  std::uint32_t min_generation = std::numeric_limits<std::uint32_t>::max();
  for (const Edge& edge : edges) {
    if (edge.kind == Kind::Missing) continue;
    initial.set(edge.target);
    min_generation =
        std::min(min_generation, index.commit_entry_at(edge.target).generation_number());
    push_successors(edge.target);
  }
  while (!stack.empty()) {
    const Pos pos = stack.back();
    stack.pop_back();
    if (visited.test_and_set(pos)) continue;
    // The successors of a target were pushed before this loop, so marking it is enough.
    if (initial.get(pos)) continue;
    // A commit's generation is above those of its ancestors, so below the lowest target generation
    // no target can follow.
    if (index.commit_entry_at(pos).generation_number() >= min_generation) push_successors(pos);
  }
  std::erase_if(edges,
                [&](const Edge& e) { return e.kind != Kind::Missing && visited.get(e.target); });
}

}  // namespace qv
