/*
 * Reads an evaluated position set in the forms callers ask for: ids, id pairs, graph nodes,
 * emptiness, a count and a containment test. Each call starts its own walk with
 * inner_->positions(), and positions become ids one at a time as the caller steps. The iterators
 * and the containment callable keep a plain pointer to the index, which must outlive them.
 * Failures arrive as items of the walk and are thrown when the item is read, except in
 * is_empty_set().
 */
#include "qv/index/revset_impl.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "qv/core/error.h"
#include "qv/index/composite.h"
#include "qv/index/revset_graph_iterator.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;

// Each item of the walk, converted by `convert(entry)`.
template <class T, class Convert>
class PositionConvertingIterator final : public RevsetIterator<T> {
 public:
  PositionConvertingIterator(std::unique_ptr<PositionWalk> walk, const CompositeIndex& index,
                             Convert convert)
      : walk_(std::move(walk)), index_(&index), convert_(std::move(convert)) {}

  std::optional<T> next() override {
    std::optional<PositionItem> item = walk_->next(*index_);
    if (!item) return std::nullopt;
    // The walk has already moved past a failed item when this throws, so the next call continues
    // with the item after it.
    return convert_(index_->commit_entry_at(item->position_or_throw()));
  }

 private:
  std::unique_ptr<PositionWalk> walk_;
  const CompositeIndex* index_;
  Convert convert_;
};

template <class T, class Convert>
std::unique_ptr<RevsetIterator<T>> converting_iterator(std::unique_ptr<PositionWalk> walk,
                                                       const CompositeIndex& index,
                                                       Convert convert) {
  return std::make_unique<PositionConvertingIterator<T, Convert>>(std::move(walk), index,
                                                                  std::move(convert));
}

class GraphNodeIterator final : public RevsetIterator<RevsetGraphNode> {
 public:
  GraphNodeIterator(std::unique_ptr<PositionWalk> walk, const CompositeIndex& index)
      : graph_(std::move(walk)), index_(&index) {}
  std::optional<RevsetGraphNode> next() override { return graph_.next(*index_); }

 private:
  RevsetGraphIterator graph_;
  const CompositeIndex* index_;
};

// The containment callable's state: the positions taken from the walk so far (descending).
struct ContainmentState {
  std::unique_ptr<PositionWalk> walk;
  std::vector<Pos> cache;
  bool borrowed = false;
};

}  // namespace

std::string RevsetImpl::debug_string() const {
  return "RevsetImpl { inner: " + inner_->debug_string() + ", .. }";
}

std::unique_ptr<RevsetIterator<CommitId>> RevsetImpl::iter_commit_ids() const {
  return converting_iterator<CommitId>(inner_->positions(), *index_,
                                       [](const CommitIndexEntry& e) { return e.commit_id(); });
}

std::unique_ptr<RevsetIterator<std::pair<CommitId, ChangeId>>> RevsetImpl::iter_commit_change_ids()
    const {
  return converting_iterator<std::pair<CommitId, ChangeId>>(
      inner_->positions(), *index_, [](const CommitIndexEntry& e) {
        return std::pair{e.commit_id(), e.change_id()};
      });
}

std::unique_ptr<RevsetIterator<RevsetGraphNode>> RevsetImpl::graph_nodes() const {
  return std::make_unique<GraphNodeIterator>(inner_->positions(), *index_);
}

// Takes a single step. A failed first item also has a value, so the set then counts as not empty
// and the failure is not thrown.
bool RevsetImpl::is_empty_set() const { return !inner_->positions()->next(*index_).has_value(); }

// The whole set is walked, so the count is exact and fills both halves of the pair.
std::pair<std::size_t, std::optional<std::size_t>> RevsetImpl::count_estimate_pair() const {
  std::unique_ptr<PositionWalk> walk = inner_->positions();
  std::size_t count = 0;
  while (std::optional<PositionItem> item = walk->next(*index_)) {
    if (item->is_error()) std::rethrow_exception(item->error());
    ++count;
  }
  return {count, count};
}

RevsetContainmentFn RevsetImpl::containment_fn() const {
  // Shared so that copies of the callable use one walk and one cache.
  auto state = std::make_shared<ContainmentState>();
  state->walk = inner_->positions();
  return [state, index = index_](const CommitId& id) {
    const std::optional<Pos> pos = index->commit_id_to_pos(id);
    if (!pos) return false;
    QV_ASSERT(!state->borrowed, "containment callable called from inside itself");
    state->borrowed = true;
    // Clears the flag also when the walk throws, so the callable stays usable after a failure.
    struct Release {
      ContainmentState& state;
      ~Release() { state.borrowed = false; }
    } release{*state};
    std::vector<Pos>& cache = state->cache;
    // `cache.back()` is the lowest position taken so far; for anything at or above it the cache
    // already decides. With members 9, 7 and 5, asking for 7 takes 9 and 7 and stops, and asking
    // for 8 afterwards takes nothing more.
    if (cache.empty() || *pos < cache.back()) {
      while (std::optional<PositionItem> item = state->walk->next(*index)) {
        const Pos next = item->position_or_throw();
        cache.push_back(next);
        if (next <= *pos) break;
      }
    }
    return std::binary_search(cache.begin(), cache.end(), *pos, std::greater<>());
  };
}

}  // namespace qv
