// Graph algorithms: the topologically grouped graph iterator. A children-first graph that leaves
// the index in position order interleaves unrelated branches; this iterator yields the same items,
// still children-first, but follows one branch down to its fork point and emits the other branches
// that fork there before it continues below. Chosen nodes' branches can be asked to come first.
//
// It is lazy: it reads an input item only when the node whose turn has come has not been read yet,
// or when it has nothing else to do, and keeps only the nodes read or named and not yet emitted.
// The output depends only on the input and the prioritized ids, never on hash-set iteration order.
//
// The input must keep its contract: every node yielded once, after every node that points to it,
// and every non-`Missing` edge target and prioritized id yielded at some point. A broken contract
// stops the program as an internal failure.
//
// Threading: one consumer owns the iterator and calls it from one thread.
#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/dag/graph_edge.h"
#include "qv/dag/node_result.h"
#include "qv/dag/walk_ids.h"

namespace qv::dag {

namespace detail {

// The GraphItem type that an input's next() yields, with or without Fallible around it.
template <class Input>
struct InputItem {
  using yielded = typename std::remove_cvref_t<decltype(std::declval<Input&>().next())>::value_type;
  using type = typename NodeOf<yielded>::type;
};

template <class Item>
struct GraphItemParts;
template <class N, class T>
struct GraphItemParts<GraphItem<N, T>> {
  using node = N;
  using id = T;
};

}  // namespace detail

// `Input` is an object whose `next()` returns an optional `GraphItem<N, T>` or an optional
// `Fallible` of one; `NodeIdFn` gives a node value's id.
template <class Input, class NodeIdFn>
class GroupedGraphIterator {
 public:
  using Item = typename detail::InputItem<Input>::type;
  using N = typename detail::GraphItemParts<Item>::node;
  using T = typename detail::GraphItemParts<Item>::id;

  GroupedGraphIterator(Input input, NodeIdFn node_id)
      : input_(std::move(input)), node_id_(std::move(node_id)) {}

  // Asks for the branch of `id` to come first. Call before the first next(), once per node, in
  // order of preference, with ids that the input will yield.
  void prioritize(const T& id) {
    if (!nodes_.contains(id)) nodes_.emplace(id, GroupedNode{});
    pending_heads_.push_back(id);
  }

  // The next item with all its edges, an error that the input yielded (the state is kept, and the
  // caller may ask again), or none at the end.
  std::optional<Fallible<Item>> next() {
    for (;;) {
      if (!emit_stack_.empty()) {
        auto it = nodes_.find(emit_stack_.back());
        if (it == nodes_.end()) {
          // Stacked twice and emitted already.
          emit_stack_.pop_back();
          continue;
        }
        if (!it->second.children.empty()) {
          // Children of the node were read after it was stacked; it waits for them.
          blocked_.insert(std::move(emit_stack_.back()));
          emit_stack_.pop_back();
          continue;
        }
        if (!it->second.item) {
          Fill fill = this->fill();
          if (fill.error) return Fallible<Item>::failed(fill.error);
          if (!fill.read) invariant_failed("parent or prioritized node should exist");
          continue;
        }
        return emit(it);
      }
      if (!pending_heads_.empty()) {
        release_head();
        continue;
      }
      Fill fill = this->fill();
      if (fill.error) return Fallible<Item>::failed(fill.error);
      if (fill.read) continue;
      QV_ASSERT(nodes_.empty(), "all nodes should have been emitted");
      return std::nullopt;
    }
  }

 private:
  struct GroupedNode {
    // Nodes read and not yet emitted whose non-Missing edges point here.
    detail::IdSet<T> children;
    std::optional<Item> item;
  };
  using Nodes = detail::IdMap<T, GroupedNode>;

  struct Fill {
    bool read = false;
    std::exception_ptr error;
  };

  Fill fill() {
    auto yielded = input_.next();
    if (!yielded) return {};
    if constexpr (detail::IsFallible<std::remove_cvref_t<decltype(*yielded)>>::value) {
      if (!yielded->ok()) return {false, yielded->error()};
      take(std::move(*yielded).value());
    } else {
      take(std::move(*yielded));
    }
    return {true, nullptr};
  }

  void take(Item item) {
    T id = node_id_(std::as_const(item.node));
    for (const T& target : non_missing_targets(item.edges)) nodes_[target].children.insert(id);
    if (auto it = nodes_.find(id); it != nodes_.end()) {
      QV_ASSERT(!it->second.item, "assertion failed: current_node.item.is_none()");
      it->second.item.emplace(std::move(item));
    } else {
      // No node read so far points to it: a head.
      nodes_.emplace(id, GroupedNode{{}, std::move(item)});
      pending_heads_.push_back(std::move(id));
    }
  }

  Fallible<Item> emit(typename Nodes::iterator it) {
    Item item = std::move(*it->second.item);
    T id = std::move(emit_stack_.back());
    emit_stack_.pop_back();
    nodes_.erase(it);
    for (const T& target : non_missing_targets(item.edges)) {
      auto parent = nodes_.find(target);
      QV_ASSERT(parent != nodes_.end(), "parent of an emitted node must be known");
      parent->second.children.erase(id);
      if (parent->second.children.empty()) {
        if (auto waiting = blocked_.extract(target); !waiting.empty()) {
          emit_stack_.push_back(std::move(waiting.value()));
        } else {
          emit_stack_.push_back(target);
        }
      } else {
        blocked_.insert(target);
      }
    }
    return item;
  }

  void release_head() {
    if (blocked_.empty() || pending_heads_.size() == 1) {
      emit_stack_.push_back(std::move(pending_heads_.front()));
      pending_heads_.pop_front();
      blocked_.clear();
      return;
    }

    // Mark the blocked nodes and everything that descends from them.
    detail::IdSet<T> marked;
    std::vector<T> stack;
    for (const T& id : blocked_) {
      if (marked.insert(id).second) stack.push_back(id);
    }
    while (!stack.empty()) {
      T id = std::move(stack.back());
      stack.pop_back();
      auto node = nodes_.find(id);
      QV_ASSERT(node != nodes_.end(), "blocked node must be known");
      for (const T& child : node->second.children) {
        if (marked.insert(child).second) stack.push_back(child);
      }
    }

    // The first pending head that descends from a waiting fork point unblocks it.
    auto chosen = std::find_if(pending_heads_.begin(), pending_heads_.end(),
                               [&](const T& id) { return marked.contains(id); });
    if (chosen == pending_heads_.end()) invariant_failed("blocking head should exist");
    T head = std::move(*chosen);
    pending_heads_.erase(chosen);

    // Blocked nodes that the chosen head reaches through marked nodes stop waiting.
    marked.erase(head);
    stack.push_back(head);
    while (!stack.empty()) {
      T id = std::move(stack.back());
      stack.pop_back();
      auto node = nodes_.find(id);
      QV_ASSERT(node != nodes_.end(), "node below a pending head must be known");
      if (!node->second.item) continue;
      for (const T& target : non_missing_targets(node->second.item->edges)) {
        if (marked.erase(target) > 0) stack.push_back(target);
      }
    }
    std::erase_if(blocked_, [&](const T& id) { return !marked.contains(id); });

    emit_stack_.push_back(std::move(head));
  }

  Input input_;
  NodeIdFn node_id_;
  Nodes nodes_;
  // Ids whose turn may have come; may hold an id twice or one emitted already.
  std::vector<T> emit_stack_;
  // Heads in the order found, prioritized ids first.
  std::deque<T> pending_heads_;
  // Nodes met while some of their children were unemitted.
  detail::IdSet<T> blocked_;
};

template <class Input, class NodeIdFn>
GroupedGraphIterator<Input, NodeIdFn> grouped_graph_new(Input input, NodeIdFn node_id) {
  return GroupedGraphIterator<Input, NodeIdFn>(std::move(input), std::move(node_id));
}

template <class Input, class NodeIdFn>
void grouped_graph_prioritize(GroupedGraphIterator<Input, NodeIdFn>& iter,
                              const typename GroupedGraphIterator<Input, NodeIdFn>::T& id) {
  iter.prioritize(id);
}

template <class Input, class NodeIdFn>
auto grouped_graph_next(GroupedGraphIterator<Input, NodeIdFn>& iter) {
  return iter.next();
}

}  // namespace qv::dag
