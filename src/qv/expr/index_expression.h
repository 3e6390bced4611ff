// The commit index's own form of a revision set: what the revset layer lowers a resolved tree into
// and the index's evaluator evaluates. Every notion the index does not know (visible commits, the
// root, other operations, complements) is spelled out with explicit commit lists; per-commit tests
// are IndexPredicates.
//
// Children are owned exclusively (never null where a field is not marked optional). Trees may be
// deep along first children, as revset trees are (revset_node.h); destroying and printing them
// never recurse.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/expr/half_open_range.h"
#include "qv/expr/revset_predicate.h"

namespace qv {

class IndexPredicate;

class IndexExpression {
 public:
  using Ptr = std::unique_ptr<IndexExpression>;
  using PredicatePtr = std::unique_ptr<IndexPredicate>;

  struct Commits {
    std::vector<CommitId> ids;
  };
  struct Ancestors {
    Ptr heads;
    GenerationRange generation;
    ParentsRange parents_range;
  };
  struct Range {
    Ptr roots;
    Ptr heads;
    GenerationRange generation;
    ParentsRange parents_range;
  };
  struct DagRange {
    Ptr roots;
    Ptr heads;
    GenerationRange generation_from_roots;
  };
  struct Reachable {
    Ptr sources;
    Ptr domain;
  };
  struct Heads {
    Ptr set;
  };
  struct HeadsRange {
    Ptr roots;
    Ptr heads;
    ParentsRange parents_range;
    PredicatePtr filter;  // optional
  };
  struct Roots {
    Ptr set;
  };
  struct ForkPoint {
    Ptr set;
  };
  struct Bisect {
    Ptr set;
  };
  struct HasSize {
    Ptr candidates;
    std::uint64_t count;
  };
  struct Latest {
    Ptr candidates;
    std::uint64_t count;
  };
  struct Coalesce {
    Ptr first;
    Ptr second;
  };
  struct Union {
    Ptr first;
    Ptr second;
  };
  struct FilterWithin {
    Ptr candidates;
    PredicatePtr predicate;
  };
  struct Intersection {
    Ptr first;
    Ptr second;
  };
  struct Difference {
    Ptr first;
    Ptr second;
  };

  using Kind = std::variant<Commits, Ancestors, Range, DagRange, Reachable, Heads, HeadsRange,
                            Roots, ForkPoint, Bisect, HasSize, Latest, Coalesce, Union,
                            FilterWithin, Intersection, Difference>;

  explicit IndexExpression(Kind k) : kind(std::move(k)) {}
  IndexExpression(IndexExpression&&) noexcept = default;
  IndexExpression& operator=(IndexExpression&&) noexcept = default;
  ~IndexExpression();

  Kind kind;
};

// A condition tested commit by commit.
class IndexPredicate {
 public:
  using Ptr = std::unique_ptr<IndexPredicate>;

  struct Filter {
    RevsetPredicate predicate;
  };
  // Commits whose change has more than one commit among these heads and their ancestors.
  struct Divergent {
    std::vector<CommitId> visible_heads;
  };
  // Membership in the evaluated set.
  struct Set {
    IndexExpression::Ptr expression;
  };
  struct NotIn {
    Ptr predicate;
  };
  struct Union {
    Ptr first;
    Ptr second;
  };
  struct Intersection {
    Ptr first;
    Ptr second;
  };

  using Kind = std::variant<Filter, Divergent, Set, NotIn, Union, Intersection>;

  explicit IndexPredicate(Kind k) : kind(std::move(k)) {}
  IndexPredicate(IndexPredicate&&) noexcept = default;
  IndexPredicate& operator=(IndexPredicate&&) noexcept = default;
  ~IndexPredicate();

  Kind kind;
};

// The evaluator's name for the same type.
using PredicateExpression = IndexPredicate;

template <class... Args>
IndexExpression::Ptr make_index_expression(Args&&... args) {
  return std::make_unique<IndexExpression>(IndexExpression::Kind(std::forward<Args>(args)...));
}
template <class... Args>
IndexPredicate::Ptr make_index_predicate(Args&&... args) {
  return std::make_unique<IndexPredicate>(IndexPredicate::Kind(std::forward<Args>(args)...));
}

// The same form as revset trees: Commits([...]), Union(a, b),
// Ancestors { heads: ..., generation: 0..2, parents_range: 0..4294967295 }; an absent filter is
// None.
std::string debug_string(const IndexExpression& expression);
std::string debug_string(const IndexPredicate& predicate);

}  // namespace qv
