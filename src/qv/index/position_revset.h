// Evaluated revision sets over index positions, and the predicates that filter them.
//
// A PositionRevset produces its members as a walk of strictly descending positions, lazily, and
// also serves as a membership test. Set operations merge the descending walks of their operands
// one item at a time and never materialise them; eager results (sorted lists) and revision walks
// (rev_walk.h) are the leaves. A walk item is a position or an evaluation error (a predicate that
// failed on one commit); errors travel through the merges as items, so a caller can report one and
// go on.
//
// A PositionPredicate is a test over positions; every PositionRevset is one (membership). Its
// callable (`make_predicate_fn`) takes the index and a position, answers or throws a
// RevsetEvaluationError, and may keep state between calls. Membership callables must be asked
// about strictly descending positions: the cursor-based ones consume what they pass, so a position
// asked twice, or a higher one after a lower one, answers false.
//
// Combinators (union, intersection, difference, filter, negation) combine their operands'
// callables with short-circuit rules: a union does not ask its second operand when the first says
// true, an intersection or difference not when the first says false. The callable of a tree of
// combinators is one flat program run without recursion, so chains of any length are safe; debug
// printing and destruction are iterative too. Walks nest one level per set combinator; the
// evaluator keeps that depth bounded (kMaxWalkDepth).
//
// Every set and predicate is immutable once built; walks and callables copy (or share, when
// immutable) what they need, so a set can be walked any number of times, also concurrently
// through separate walks on one thread.
//
// Threading: one thread; nothing here is synchronised.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/expr/tree_debug.h"
#include "qv/index/entry.h"
#include "qv/index/rev_walk.h"

namespace qv {

class CompositeIndex;

// A position, or the error (a RevsetEvaluationError) met while producing one.
class PositionItem {
 public:
  static PositionItem position(GlobalCommitPosition pos) { return PositionItem(pos, nullptr); }
  static PositionItem error(std::exception_ptr error) {
    return PositionItem(GlobalCommitPosition{}, std::move(error));
  }

  bool is_error() const { return static_cast<bool>(error_); }
  // Position items only.
  GlobalCommitPosition position() const { return pos_; }
  const std::exception_ptr& error() const { return error_; }
  // The position, or the error thrown.
  GlobalCommitPosition position_or_throw() const {
    if (error_) std::rethrow_exception(error_);
    return pos_;
  }

 private:
  PositionItem(GlobalCommitPosition pos, std::exception_ptr error)
      : pos_(pos), error_(std::move(error)) {}

  GlobalCommitPosition pos_;
  std::exception_ptr error_;
};

// The members of a set, highest first. A walk that has ended keeps giving nothing.
class PositionWalk {
 public:
  virtual ~PositionWalk() = default;
  virtual std::optional<PositionItem> next(const CompositeIndex& index) = 0;
};

class PositionPredicateFn {
 public:
  virtual ~PositionPredicateFn() = default;
  // Throws RevsetEvaluationError.
  virtual bool test(const CompositeIndex& index, GlobalCommitPosition pos) = 0;
};

class PositionPredicate;
using PositionDebugPieces = TreeDebugPieces<PositionPredicate>;

class PositionPredicate {
 public:
  // How a combinator combines its operands' answers: Or (the first, else the second), And (the
  // first, then the second), AndNot (the first, then not the second), Not (not the first).
  enum class Op { Leaf, Or, And, AndNot, Not };
  struct Shape {
    Op op = Op::Leaf;
    const PositionPredicate* first = nullptr;
    const PositionPredicate* second = nullptr;
  };

  PositionPredicate() = default;
  PositionPredicate(const PositionPredicate&) = delete;
  PositionPredicate& operator=(const PositionPredicate&) = delete;
  virtual ~PositionPredicate() = default;

  // A new callable; it must not outlive this object.
  std::unique_ptr<PositionPredicateFn> make_predicate_fn() const;
  // `TypeName { field: ..., ... }`, written without recursion.
  std::string debug_string() const;

  virtual Shape shape() const { return {}; }
  // The callable of a leaf (shape() Leaf).
  virtual std::unique_ptr<PositionPredicateFn> make_leaf_fn() const;
  // Appends this node's debug form: texts, with operands as nodes.
  virtual void debug_pieces(PositionDebugPieces& pieces) const = 0;
  // Moves the operands out, for destruction without recursion.
  virtual void release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) { (void)out; }

 protected:
  // For combinators' destructors: destroys the operands, and theirs, one node at a time.
  void drop_operands();
};

class PositionRevset : public PositionPredicate {
 public:
  // A fresh walk over the members, from the highest position down.
  virtual std::unique_ptr<PositionWalk> positions() const = 0;
  // How many walks nest inside this set's walk (1 for a leaf).
  virtual std::uint32_t walk_depth() const { return 1; }
};

// The deepest nesting of walks the evaluator builds; deeper operands are collected into lists.
inline constexpr std::uint32_t kMaxWalkDepth = 128;

using PositionList = std::vector<GlobalCommitPosition>;

// A sorted list of positions (descending, distinct), shared by its walks and callables.
class EagerRevset final : public PositionRevset {
 public:
  explicit EagerRevset(PositionList positions)
      : positions_(std::make_shared<const PositionList>(std::move(positions))) {}
  static std::unique_ptr<EagerRevset> empty() {
    return std::make_unique<EagerRevset>(PositionList{});
  }

  const PositionList& list() const { return *positions_; }

  std::unique_ptr<PositionWalk> positions() const override;
  std::unique_ptr<PositionPredicateFn> make_leaf_fn() const override;
  void debug_pieces(PositionDebugPieces& pieces) const override;

 private:
  std::shared_ptr<const PositionList> positions_;
};

// The positions of an ancestors walk; each walk of the set starts from a copy.
class RevWalkRevset final : public PositionRevset {
 public:
  using Walk = std::variant<AncestorsWalk, AncestorsGenerationWalk>;
  explicit RevWalkRevset(Walk walk) : walk_(std::move(walk)) {}

  std::unique_ptr<PositionWalk> positions() const override;
  std::unique_ptr<PositionPredicateFn> make_leaf_fn() const override;
  void debug_pieces(PositionDebugPieces& pieces) const override;

 private:
  Walk walk_;
};

// `Name { set1: ..., set2: ... }`.
void debug_set_pair(const char* name, const PositionPredicate& set1, const PositionPredicate& set2,
                    PositionDebugPieces& pieces);

// Two sets merged by one of the set operations.
class BinaryRevset : public PositionRevset {
 public:
  ~BinaryRevset() override { drop_operands(); }

  const PositionRevset& set1() const { return *set1_; }
  const PositionRevset& set2() const { return *set2_; }

  std::uint32_t walk_depth() const override { return depth_; }
  void release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) override;

 protected:
  BinaryRevset(std::unique_ptr<PositionRevset> set1, std::unique_ptr<PositionRevset> set2);
  void debug_fields(const char* name, PositionDebugPieces& pieces) const;

  std::unique_ptr<PositionRevset> set1_;
  std::unique_ptr<PositionRevset> set2_;
  std::uint32_t depth_;
};

class UnionRevset final : public BinaryRevset {
 public:
  UnionRevset(std::unique_ptr<PositionRevset> set1, std::unique_ptr<PositionRevset> set2)
      : BinaryRevset(std::move(set1), std::move(set2)) {}
  std::unique_ptr<PositionWalk> positions() const override;
  Shape shape() const override { return {Op::Or, set1_.get(), set2_.get()}; }
  void debug_pieces(PositionDebugPieces& pieces) const override {
    debug_fields("UnionRevset", pieces);
  }
};

class IntersectionRevset final : public BinaryRevset {
 public:
  IntersectionRevset(std::unique_ptr<PositionRevset> set1, std::unique_ptr<PositionRevset> set2)
      : BinaryRevset(std::move(set1), std::move(set2)) {}
  std::unique_ptr<PositionWalk> positions() const override;
  Shape shape() const override { return {Op::And, set1_.get(), set2_.get()}; }
  void debug_pieces(PositionDebugPieces& pieces) const override {
    debug_fields("IntersectionRevset", pieces);
  }
};

class DifferenceRevset final : public BinaryRevset {
 public:
  DifferenceRevset(std::unique_ptr<PositionRevset> set1, std::unique_ptr<PositionRevset> set2)
      : BinaryRevset(std::move(set1), std::move(set2)) {}
  std::unique_ptr<PositionWalk> positions() const override;
  Shape shape() const override { return {Op::AndNot, set1_.get(), set2_.get()}; }
  void debug_pieces(PositionDebugPieces& pieces) const override {
    debug_fields("DifferenceRevset", pieces);
  }
};

// The candidates that the predicate accepts.
class FilterRevset final : public PositionRevset {
 public:
  FilterRevset(std::unique_ptr<PositionRevset> candidates,
               std::unique_ptr<PositionPredicate> predicate);
  ~FilterRevset() override { drop_operands(); }

  std::unique_ptr<PositionWalk> positions() const override;
  std::uint32_t walk_depth() const override { return depth_; }
  Shape shape() const override { return {Op::And, candidates_.get(), predicate_.get()}; }
  void debug_pieces(PositionDebugPieces& pieces) const override;
  void release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) override;

 private:
  std::unique_ptr<PositionRevset> candidates_;
  std::unique_ptr<PositionPredicate> predicate_;
  std::uint32_t depth_;
};

// The union (Or) or intersection (And) of two predicates that are not sets; printed as the set
// forms.
template <PositionPredicate::Op kOp>
class BinaryPredicate final : public PositionPredicate {
  static_assert(kOp == Op::Or || kOp == Op::And);

 public:
  BinaryPredicate(std::unique_ptr<PositionPredicate> first,
                  std::unique_ptr<PositionPredicate> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  ~BinaryPredicate() override { drop_operands(); }
  Shape shape() const override { return {kOp, first_.get(), second_.get()}; }
  void debug_pieces(PositionDebugPieces& pieces) const override {
    debug_set_pair(kOp == Op::Or ? "UnionRevset" : "IntersectionRevset", *first_, *second_, pieces);
  }
  void release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) override {
    out.push_back(std::move(first_));
    out.push_back(std::move(second_));
  }

 private:
  std::unique_ptr<PositionPredicate> first_;
  std::unique_ptr<PositionPredicate> second_;
};

using UnionPredicate = BinaryPredicate<PositionPredicate::Op::Or>;
using IntersectionPredicate = BinaryPredicate<PositionPredicate::Op::And>;

class NotInPredicate final : public PositionPredicate {
 public:
  explicit NotInPredicate(std::unique_ptr<PositionPredicate> inner) : inner_(std::move(inner)) {}
  ~NotInPredicate() override { drop_operands(); }
  Shape shape() const override { return {Op::Not, inner_.get(), nullptr}; }
  void debug_pieces(PositionDebugPieces& pieces) const override;
  void release_operands(std::vector<std::unique_ptr<PositionPredicate>>& out) override;

 private:
  std::unique_ptr<PositionPredicate> inner_;
};

// A per-commit test with the values it captured. Every callable made from it holds a copy of the
// test, which shares (never deep-copies) the captured handles.
class PurePredicateFn final : public PositionPredicate {
 public:
  using Test = std::function<bool(const CompositeIndex&, GlobalCommitPosition)>;
  explicit PurePredicateFn(Test test) : test_(std::move(test)) {}

  std::unique_ptr<PositionPredicateFn> make_leaf_fn() const override;
  void debug_pieces(PositionDebugPieces& pieces) const override { pieces.text("PurePredicateFn"); }

 private:
  Test test_;
};

// Steps `walk` to its end; the first error item is thrown.
PositionList collect_positions(PositionWalk& walk, const CompositeIndex& index);
// At most `limit` positions (never reserving room for `limit`).
PositionList collect_positions(PositionWalk& walk, const CompositeIndex& index,
                               std::uint64_t limit);

// The positions of walk1 that walk2 does not yield, by the difference merge.
std::unique_ptr<PositionWalk> difference_walk(std::unique_ptr<PositionWalk> walk1,
                                              std::unique_ptr<PositionWalk> walk2);

}  // namespace qv
