/*
 * Evaluates set expressions over commit positions in two ways: as walks that yield positions one
 * at a time, and as callables that answer whether one position belongs to the set. positions()
 * builds a tree of walks in which each merge pulls from its two operands, while
 * make_predicate_fn() turns a predicate tree into a callable that FilterWalk asks about each
 * candidate. Both ways rely on positions running from high to low: merges compare only the heads
 * of their operands, and list membership moves a cursor forward only. Walks and callables carry
 * their own progress, so each evaluation needs new ones.
 */
#include "qv/index/position_revset.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qv/core/error.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/composite.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;
using Op = PositionPredicate::Op;

// A tree of combined callables as one program: nodes in an array, evaluated with an explicit
// stack so that the depth of the tree costs no native stack.
class PredicateProgramFn final : public PositionPredicateFn {
 public:
  // Node 0 is the root. Operands are named by index into the same array, so a node stays valid
  // wherever the array is moved.
  struct Node {
    Op op = Op::Leaf;
    // Leaf: the index into `leaves`; otherwise the first operand's node.
    std::uint32_t first = 0;
    // Second operand's node for Or, And and AndNot; left 0 and not read for Leaf and Not.
    std::uint32_t second = 0;
  };

  PredicateProgramFn(std::vector<Node> nodes,
                     std::vector<std::unique_ptr<PositionPredicateFn>> leaves)
      : nodes_(std::move(nodes)), leaves_(std::move(leaves)) {}

  // Runs the tree depth first, with `value` carrying the answer of the operand finished last up to
  // its parent. For And(A, Not(B)) with A true and B false: A sets true, the And goes on to its
  // second operand, B sets false, Not flips it to true, and the And leaves that as the result.
  bool test(const CompositeIndex& index, Pos pos) override {
    // (node, how many operands have answered)
    stack_.clear();
    stack_.push_back({0, 0});
    bool value = false;
    while (!stack_.empty()) {
      // Node and stage are copied out because the push_back calls below may reallocate the stack.
      const std::uint32_t n = stack_.back().first;
      const std::uint8_t stage = stack_.back().second;
      const Node& node = nodes_[n];
      if (node.op == Op::Leaf) {
        value = leaves_[node.first]->test(index, pos);
        stack_.pop_back();
        continue;
      }
      if (stage == 0) {
        stack_.back().second = 1;
        stack_.push_back({node.first, 0});
        continue;
      }
      // The first operand has answered. When it decides the result, `value` already is that result
      // (true for Or, false for And and AndNot), so the second operand is not tested for this
      // position.
      if (stage == 1 && node.op != Op::Not) {
        // Or stops at true; And and AndNot stop at false.
        const bool decided = node.op == Op::Or ? value : !value;
        if (!decided) {
          stack_.back().second = 2;
          stack_.push_back({node.second, 0});
          continue;
        }
        stack_.pop_back();
        continue;
      }
      // Reached with the last operand's answer. Or got here with a false first operand, And with a
      // true one, so the second answer stands as it is; AndNot needs it negated, and Not negates
      // its only operand.
      if (node.op == Op::Not || node.op == Op::AndNot) value = !value;
      stack_.pop_back();
    }
    return value;
  }

 private:
  std::vector<Node> nodes_;
  std::vector<std::unique_ptr<PositionPredicateFn>> leaves_;
  // A member rather than a local so that its capacity is reused from one test to the next.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> stack_;
};

// Yields the list in its stored order. Sharing ownership of the list lets the walk outlive the
// revset that made it.
class EagerWalk final : public PositionWalk {
 public:
  explicit EagerWalk(std::shared_ptr<const PositionList> list) : list_(std::move(list)) {}
  std::optional<PositionItem> next(const CompositeIndex&) override {
    if (next_ >= list_->size()) return std::nullopt;
    return PositionItem::position((*list_)[next_++]);
  }

 private:
  std::shared_ptr<const PositionList> list_;
  std::size_t next_ = 0;
};

// Membership by one forward pass over a descending list. Positions must be asked in strictly
// descending order: entries above the asked position are skipped for good, and a matched entry is
// used up, so asking for it again gives false. Gaps between the asked positions are fine.
class EagerMembershipFn final : public PositionPredicateFn {
 public:
  explicit EagerMembershipFn(std::shared_ptr<const PositionList> list) : list_(std::move(list)) {}

  bool test(const CompositeIndex&, Pos pos) override {
    Pos found;
    // The held entry is the highest one not yet passed, so a position at or above it needs no list
    // access. With the list 9, 5, 2, asking 7 skips 9 and holds 5; asking 6 compares with 5 again;
    // asking 5 matches and clears it; asking 2 then reads on from the cursor.
    if (held_ && pos >= *held_) {
      found = *held_;
    } else {
      held_.reset();
      const PositionList& list = *list_;
      while (cursor_ < list.size() && list[cursor_] > pos) ++cursor_;
      if (cursor_ == list.size()) return false;
      found = list[cursor_++];
    }
    if (found == pos) {
      held_.reset();
      return true;
    }
    // The entry lies below the asked position and the cursor is already past it, so it must be
    // kept or a later test for it would miss.
    held_ = found;
    return false;
  }

 private:
  std::shared_ptr<const PositionList> list_;
  std::size_t cursor_ = 0;
  std::optional<Pos> held_;
};

// Adapts a walk that returns bare positions to the item interface; it makes no error items, so an
// exception from the walk passes straight through.
template <class Walk>
class RevWalkPositions final : public PositionWalk {
 public:
  explicit RevWalkPositions(Walk walk) : walk_(std::move(walk)) {}
  std::optional<PositionItem> next(const CompositeIndex& index) override {
    std::optional<Pos> pos = walk_.next(index);
    if (!pos) return std::nullopt;
    return PositionItem::position(*pos);
  }

 private:
  Walk walk_;
};

template <class Walk>
class RevWalkMembershipFn final : public PositionPredicateFn {
 public:
  explicit RevWalkMembershipFn(Walk walk) : walk_(std::move(walk)) {}
  bool test(const CompositeIndex& index, Pos pos) override { return walk_.contains(index, pos); }

 private:
  PeekableWalk<Walk> walk_;
};

// One operand of a merge with its look-ahead item.
class Slot {
 public:
  explicit Slot(std::unique_ptr<PositionWalk> walk) : walk_(std::move(walk)) {}

  // Steps the walk when the slot is empty; false when the operand has ended.
  bool refill(const CompositeIndex& index) {
    // `ended_` keeps a finished walk from being stepped again, since the merges refill both slots
    // on every call.
    if (!item_ && !ended_) {
      item_ = walk_->next(index);
      ended_ = !item_;
    }
    return item_.has_value();
  }
  // This and the two readers below need a filled slot, that is, a refill that returned true with
  // no take or drop since.
  const PositionItem& item() const { return *item_; }
  bool is_error() const { return item_->is_error(); }
  Pos pos() const { return item_->position(); }
  PositionItem take() {
    PositionItem out = std::move(*item_);
    // Moving the value out leaves the optional engaged, so without the reset refill would not step
    // the walk.
    item_.reset();
    return out;
  }
  void drop() { item_.reset(); }

 private:
  std::unique_ptr<PositionWalk> walk_;
  std::optional<PositionItem> item_;
  bool ended_ = false;
};

// Merges two descending walks into one without duplicates: 9, 5 and 7, 5 give 9, 7, 5. The smaller
// head stays in its slot for the next call.
class UnionWalk final : public PositionWalk {
 public:
  UnionWalk(std::unique_ptr<PositionWalk> a, std::unique_ptr<PositionWalk> b)
      : s1_(std::move(a)), s2_(std::move(b)) {}
  std::optional<PositionItem> next(const CompositeIndex& index) override {
    const bool has1 = s1_.refill(index);
    const bool has2 = s2_.refill(index);
    if (!has1) {
      if (!has2) return std::nullopt;
      return s2_.take();
    }
    if (!has2) return s1_.take();
    // Errors are handed out before heads are compared, because an error item has no position to
    // compare.
    if (s1_.is_error()) return s1_.take();
    if (s2_.is_error()) return s2_.take();
    if (s1_.pos() < s2_.pos()) return s2_.take();
    // Both operands hold this position; dropping one copy keeps it from coming out twice.
    if (s1_.pos() == s2_.pos()) s2_.drop();
    return s1_.take();
  }

 private:
  Slot s1_;
  Slot s2_;
};

// Yields the positions common to two descending walks, and ends as soon as either operand does.
// For 9, 5, 2 and 7, 5 it drops 9, drops 7, yields 5, then stops without yielding 2.
class IntersectionWalk final : public PositionWalk {
 public:
  IntersectionWalk(std::unique_ptr<PositionWalk> a, std::unique_ptr<PositionWalk> b)
      : s1_(std::move(a)), s2_(std::move(b)) {}
  std::optional<PositionItem> next(const CompositeIndex& index) override {
    while (true) {
      const bool has1 = s1_.refill(index);
      const bool has2 = s2_.refill(index);
      if (!has1 || !has2) return std::nullopt;
      if (s1_.is_error()) return s1_.take();
      if (s2_.is_error()) return s2_.take();
      // The higher head cannot turn up later in the other walk, whose remaining positions are
      // lower still, so it is dropped.
      if (s1_.pos() > s2_.pos()) {
        s1_.drop();
      } else if (s1_.pos() < s2_.pos()) {
        s2_.drop();
      } else {
        s2_.drop();
        return s1_.take();
      }
    }
  }

 private:
  Slot s1_;
  Slot s2_;
};

// Yields the positions of the first walk that the second lacks: 9, 7, 5 without 7, 2 gives 9
// (above 7), loses 7 on both sides, then gives 5 (above 2).
class DifferenceWalk final : public PositionWalk {
 public:
  DifferenceWalk(std::unique_ptr<PositionWalk> a, std::unique_ptr<PositionWalk> b)
      : s1_(std::move(a)), s2_(std::move(b)) {}
  std::optional<PositionItem> next(const CompositeIndex& index) override {
    while (true) {
      // The first operand is checked before the second is stepped, so nothing more is read from
      // the second once the first has ended. When only the second has ended, the rest of the first
      // passes through, errors included.
      if (!s1_.refill(index)) return std::nullopt;
      if (!s2_.refill(index)) return s1_.take();
      if (s1_.is_error()) return s1_.take();
      if (s2_.is_error()) return s2_.take();
      // The second walk's head is already lower, so it can no longer contain this position.
      if (s1_.pos() > s2_.pos()) return s1_.take();
      if (s1_.pos() < s2_.pos()) {
        s2_.drop();
      } else {
        s1_.drop();
        s2_.drop();
      }
    }
  }

 private:
  Slot s1_;
  Slot s2_;
};

// Tests the candidates in the order they arrive, which is what gives the callable the descending
// positions that list membership needs.
class FilterWalk final : public PositionWalk {
 public:
  FilterWalk(std::unique_ptr<PositionWalk> candidates, std::unique_ptr<PositionPredicateFn> fn)
      : candidates_(std::move(candidates)), fn_(std::move(fn)) {}
  std::optional<PositionItem> next(const CompositeIndex& index) override {
    while (std::optional<PositionItem> item = candidates_->next(index)) {
      if (item->is_error()) return item;
      try {
        // An evaluation error becomes an item in the stream with its exception kept; a further
        // call goes on with the candidate after it. Exceptions of other types leave next().
        if (fn_->test(index, item->position())) return item;
      } catch (const RevsetEvaluationError&) {
        return PositionItem::error(std::current_exception());
      }
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<PositionWalk> candidates_;
  std::unique_ptr<PositionPredicateFn> fn_;
};

class PureFn final : public PositionPredicateFn {
 public:
  explicit PureFn(PurePredicateFn::Test test) : test_(std::move(test)) {}
  bool test(const CompositeIndex& index, Pos pos) override { return test_(index, pos); }

 private:
  PurePredicateFn::Test test_;
};

}  // namespace

// Flattens the tree with a work list instead of recursion. A slot is reserved for each operand
// before it is visited, so the parent can record its index at once. And(A, Not(B)) puts And in 0,
// A in 1, Not in 2 and B in 3; as the last work entry is taken first, B becomes leaf 0 and A leaf
// 1.
std::unique_ptr<PositionPredicateFn> PositionPredicate::make_predicate_fn() const {
  if (shape().op == Op::Leaf) return make_leaf_fn();
  // Slot 0 is set aside for the root, where PredicateProgramFn::test starts.
  std::vector<PredicateProgramFn::Node> nodes(1);
  std::vector<std::unique_ptr<PositionPredicateFn>> leaves;
  std::vector<std::pair<const PositionPredicate*, std::uint32_t>> work = {{this, 0}};
  while (!work.empty()) {
    auto [predicate, slot] = work.back();
    work.pop_back();
    const Shape shape = predicate->shape();
    if (shape.op == Op::Leaf) {
      nodes[slot] = {Op::Leaf, static_cast<std::uint32_t>(leaves.size()), 0};
      leaves.push_back(predicate->make_leaf_fn());
      continue;
    }
    const auto first = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    work.emplace_back(shape.first, first);
    std::uint32_t second = 0;
    if (shape.op != Op::Not) {
      second = static_cast<std::uint32_t>(nodes.size());
      nodes.emplace_back();
      work.emplace_back(shape.second, second);
    }
    nodes[slot] = {shape.op, first, second};
  }
  return std::make_unique<PredicateProgramFn>(std::move(nodes), std::move(leaves));
}

// Base version for predicates with operands. make_predicate_fn calls it only where shape() reports
// Leaf, so a class reporting Leaf has to override it.
std::unique_ptr<PositionPredicateFn> PositionPredicate::make_leaf_fn() const {
  invariant_failed("combined predicates have no leaf callable");
}

std::string PositionPredicate::debug_string() const {
  return write_tree_debug<PositionPredicate>(
      *this,
      [](const PositionPredicate& p, PositionDebugPieces& pieces) { p.debug_pieces(pieces); });
}

// Takes the tree apart iteratively: each node gives up its operands to the stack before it is
// destroyed, so a deep tree is not destroyed by nested destructor calls.
void PositionPredicate::drop_operands() {
  std::vector<std::unique_ptr<PositionPredicate>> stack;
  release_operands(stack);
  while (!stack.empty()) {
    std::unique_ptr<PositionPredicate> node = std::move(stack.back());
    stack.pop_back();
    // A node whose operands were already released pushes null pointers, which are skipped here.
    if (node) node->release_operands(stack);
  }
}

std::unique_ptr<PositionWalk> EagerRevset::positions() const {
  return std::make_unique<EagerWalk>(positions_);
}

std::unique_ptr<PositionPredicateFn> EagerRevset::make_leaf_fn() const {
  return std::make_unique<EagerMembershipFn>(positions_);
}

void EagerRevset::debug_pieces(PositionDebugPieces& pieces) const {
  std::string text = "EagerRevset { positions: [";
  for (std::size_t i = 0; i < positions_->size(); ++i) {
    if (i > 0) text += ", ";
    // Qualified because the member debug_string hides the free function of that name.
    text += qv::debug_string((*positions_)[i]);
  }
  pieces.text(text + "] }");
}

// Each call copies the stored walk, so evaluations start from the same state and do not advance
// one another.
std::unique_ptr<PositionWalk> RevWalkRevset::positions() const {
  return std::visit(
      [](const auto& walk) -> std::unique_ptr<PositionWalk> {
        return std::make_unique<RevWalkPositions<std::decay_t<decltype(walk)>>>(walk);
      },
      walk_);
}

std::unique_ptr<PositionPredicateFn> RevWalkRevset::make_leaf_fn() const {
  return std::visit(
      [](const auto& walk) -> std::unique_ptr<PositionPredicateFn> {
        return std::make_unique<RevWalkMembershipFn<std::decay_t<decltype(walk)>>>(walk);
      },
      walk_);
}

void RevWalkRevset::debug_pieces(PositionDebugPieces& pieces) const {
  pieces.text("RevWalkRevset { .. }");
}

// Both sets must be non-null. The depth is one more than the deeper operand's (depths 1 and 3 give
// 4), as each merge calls next() on its operands' walks. It reads the members because the
// parameters have been moved from.
BinaryRevset::BinaryRevset(std::unique_ptr<PositionRevset> set1,
                           std::unique_ptr<PositionRevset> set2)
    : set1_(std::move(set1)),
      set2_(std::move(set2)),
      depth_(1 + std::max(set1_->walk_depth(), set2_->walk_depth())) {}

void BinaryRevset::release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) {
  out.push_back(std::move(set1_));
  out.push_back(std::move(set2_));
}

void debug_set_pair(const char* name, const PositionPredicate& set1, const PositionPredicate& set2,
                    PositionDebugPieces& pieces) {
  pieces.text(std::string(name) + " { set1: ");
  pieces.node<PositionPredicate>(set1);
  pieces.text(", set2: ");
  pieces.node<PositionPredicate>(set2);
  pieces.text(" }");
}

void BinaryRevset::debug_fields(const char* name, PositionDebugPieces& pieces) const {
  debug_set_pair(name, *set1_, *set2_, pieces);
}

std::unique_ptr<PositionWalk> UnionRevset::positions() const {
  return std::make_unique<UnionWalk>(set1_->positions(), set2_->positions());
}

std::unique_ptr<PositionWalk> IntersectionRevset::positions() const {
  return std::make_unique<IntersectionWalk>(set1_->positions(), set2_->positions());
}

std::unique_ptr<PositionWalk> DifferenceRevset::positions() const {
  return difference_walk(set1_->positions(), set2_->positions());
}

// Only the candidates count towards the depth: the predicate's tree is run by PredicateProgramFn
// on its own stack, not by nested walks.
FilterRevset::FilterRevset(std::unique_ptr<PositionRevset> candidates,
                           std::unique_ptr<PositionPredicate> predicate)
    : candidates_(std::move(candidates)),
      predicate_(std::move(predicate)),
      depth_(1 + candidates_->walk_depth()) {}

std::unique_ptr<PositionWalk> FilterRevset::positions() const {
  return std::make_unique<FilterWalk>(candidates_->positions(), predicate_->make_predicate_fn());
}

void FilterRevset::debug_pieces(PositionDebugPieces& pieces) const {
  pieces.text("FilterRevset { candidates: ");
  pieces.node<PositionPredicate>(*candidates_);
  pieces.text(", predicate: ");
  pieces.node<PositionPredicate>(*predicate_);
  pieces.text(" }");
}

void FilterRevset::release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) {
  out.push_back(std::move(candidates_));
  out.push_back(std::move(predicate_));
}

void NotInPredicate::debug_pieces(PositionDebugPieces& pieces) const {
  pieces.text("NotInPredicate(");
  pieces.node<PositionPredicate>(*inner_);
  pieces.text(")");
}

void NotInPredicate::release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) {
  out.push_back(std::move(inner_));
}

// The callable gets its own copy of the test function, so it does not depend on this predicate's
// lifetime.
std::unique_ptr<PositionPredicateFn> PurePredicateFn::make_leaf_fn() const {
  return std::make_unique<PureFn>(test_);
}

PositionList collect_positions(PositionWalk& walk, const CompositeIndex& index) {
  return collect_positions(walk, index, std::numeric_limits<std::uint64_t>::max());
}

// The limit is checked before each step, so the walk is never advanced beyond the last position
// returned, and a limit of 0 does not touch it.
PositionList collect_positions(PositionWalk& walk, const CompositeIndex& index,
                               std::uint64_t limit) {
  PositionList out;
  while (out.size() < limit) {
    std::optional<PositionItem> item = walk.next(index);
    if (!item) break;
    // An error item throws here, and the positions gathered so far are lost with it.
    out.push_back(item->position_or_throw());
  }
  return out;
}

std::unique_ptr<PositionWalk> difference_walk(std::unique_ptr<PositionWalk> walk1,
                                              std::unique_ptr<PositionWalk> walk2) {
  return std::make_unique<DifferenceWalk>(std::move(walk1), std::move(walk2));
}

}  // namespace qv
