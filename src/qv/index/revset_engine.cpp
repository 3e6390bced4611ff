/*
 * Evaluates a tree of set expressions and predicates over the commit index into one set or
 * predicate of positions. The evaluator keeps its own stack of frames instead of recursing, so a
 * deep tree does not use up the call stack. Each step looks at the top frame, which either asks
 * for its next operand or gives its finished value to the frame below. Some nodes give lazy walks
 * and others collect a list, which is kept in descending position order because later steps search
 * and merge on that order. The functions at the end run the evaluator and wrap the result with an
 * index that is either borrowed or owned.
 */
#include "qv/index/revset_engine.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/overloaded.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/composite.h"
#include "qv/index/rev_walk.h"
#include "qv/index/revset_impl.h"
#include "qv/index/revset_predicates.h"
#include "qv/store/store.h"

namespace qv {

namespace {

using Pos = GlobalCommitPosition;
using SetPtr = std::unique_ptr<PositionRevset>;
using PredicatePtr = std::unique_ptr<PositionPredicate>;
using E = IndexExpression;
using P = IndexPredicate;

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Being marked as never returning lets callers go on as if the bad case were gone: `commits`
// dereferences its position after the check, and `has_size` ends without a return value.
[[noreturn]] void fail(std::string message) {
  throw RevsetEvaluationError::other(std::make_exception_ptr(Error(std::move(message))));
}

struct GenerationBounds {
  std::uint32_t start;
  std::uint32_t end;
};

// Narrows a 64-bit range to the 32 bits the walks take. A large end can be clamped, so {3, 2^40}
// becomes {3, 4294967295}, but clamping a large start would select other commits, so that is an
// error.
GenerationBounds generation_bounds(GenerationRange range) {
  if (range.start > kMaxU32) {
    fail("Lower bound of generation (" + std::to_string(range.start) + ") is too large");
  }
  return {static_cast<std::uint32_t>(range.start),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(range.end, kMaxU32))};
}

// Each call starts a new walk and runs it to the end, so the set itself is not used up and the
// result takes memory for every member.
PositionList collect(const PositionRevset& set, const CompositeIndex& index) {
  std::unique_ptr<PositionWalk> walk = set.positions();
  return collect_positions(*walk, index);
}

// The members of `set` that are not in `excluded` (descending).
PositionList collect_without(const PositionRevset& set, const PositionList& excluded,
                             const CompositeIndex& index) {
  // The temporary EagerRevset is destroyed when this statement ends, so this relies on its walk
  // keeping hold of the list by itself.
  std::unique_ptr<PositionWalk> walk =
      difference_walk(set.positions(), EagerRevset(excluded).positions());
  return collect_positions(*walk, index);
}

SetPtr eager(PositionList positions) { return std::make_unique<EagerRevset>(std::move(positions)); }

// The descendant walks produce ascending positions while sets are stored descending: {2, 4, 5}
// becomes {5, 4, 2}.
SetPtr eager_from_ascending(std::vector<Pos> positions) {
  std::reverse(positions.begin(), positions.end());
  return eager(std::move(positions));
}

// Keeps walks from nesting without bound: an operand that is already as deep as allowed is
// collected into a list.
SetPtr bounded(SetPtr set, const CompositeIndex& index) {
  // Collecting costs a full walk right away, so a set stays lazy until its depth reaches the
  // limit.
  if (set->walk_depth() < kMaxWalkDepth) return set;
  return eager(collect(*set, index));
}

// Holds references to the context and its index, and the frames point into the caller's tree. All
// of these must stay alive while `run` works.
class Evaluator {
 public:
  explicit Evaluator(const EngineContext& context) : context_(context), index_(context.index) {}

  using Node = std::variant<const IndexExpression*, const IndexPredicate*>;
  using Value = std::variant<SetPtr, PredicatePtr>;

  // For a union of two commit lists, the union frame asks for its first operand, whose frame is
  // pushed, finishes and is popped, with its value appended to `done`. The second operand goes the
  // same way, and the third visit to the union frame builds the result.
  Value run(Node root) {
    std::vector<Frame> stack;
    stack.emplace_back(root);
    while (true) {
      std::variant<Node, Value> step = advance(stack.back());
      if (Node* child = std::get_if<Node>(&step)) {
        // Pushing may move the frames to new memory, so no reference to a frame is kept from one
        // round to the next.
        stack.emplace_back(*child);
        continue;
      }
      Value value = std::move(std::get<Value>(step));
      stack.pop_back();
      if (stack.empty()) return value;
      stack.back().done.push_back(std::move(value));
    }
  }

 private:
  // One node being evaluated: its operands evaluated so far, in the order asked, and lists the
  // node collected between two operands.
  struct Frame {
    explicit Frame(Node n) : node(n) {}
    Node node;
    // The size of this list is the stage a node has reached. Taking an operand out leaves an empty
    // pointer in its place and does not shrink the list, so the stage stays right and later
    // indexes do not shift.
    std::vector<Value> done;
    // Holds the collected roots for a range or heads-of-range node, and the domain for a reachable
    // node.
    PositionList list;
    PositionList heads;
    // Runs parallel to `list`: groups[i] is the group of list[i].
    std::vector<std::uint32_t> groups;
  };

  using Step = std::variant<Node, Value>;

  static Step need(const IndexExpression& e) { return Node(&e); }
  static Step need(const IndexPredicate& p) { return Node(&p); }
  // A finished set (kept as a set, also where a predicate is expected) or predicate.
  template <class T>
  static Step give(std::unique_ptr<T> value) {
    // A set also converts to a predicate pointer, so the type is tested for being a set first.
    // Otherwise sets would be stored as plain predicates and `take_set` could not get them back.
    if constexpr (std::is_base_of_v<PositionRevset, T>) {
      return Value(SetPtr(std::move(value)));
    } else {
      return Value(PredicatePtr(std::move(value)));
    }
  }

  // An operand can be taken once, since this moves it out of the frame. Nodes that need it again
  // later read it in place or collect it into a frame list.
  SetPtr take_set(Frame& frame, std::size_t i) {
    return std::move(std::get<SetPtr>(frame.done[i]));
  }
  PredicatePtr take_predicate(Frame& frame, std::size_t i) {
    Value& value = frame.done[i];
    if (SetPtr* set = std::get_if<SetPtr>(&value)) return std::move(*set);
    return std::move(std::get<PredicatePtr>(value));
  }

  // Called again for the same frame after each operand arrives. The stage picks the part that has
  // not run yet, so work done between two operands is not repeated.
  Step advance(Frame& frame) {
    if (const IndexPredicate* const* p = std::get_if<const IndexPredicate*>(&frame.node)) {
      return advance_predicate(frame, **p);
    }
    const IndexExpression& e = *std::get<const IndexExpression*>(frame.node);
    const std::size_t stage = frame.done.size();
    return std::visit(
        Overloaded{
            [&](const E::Commits& x) -> Step { return give(commits(x.ids)); },
            [&](const E::Ancestors& x) -> Step {
              if (stage == 0) return need(*x.heads);
              RevWalkBuilder builder(index_);
              builder.set_wanted(collect(*take_set(frame, 0), index_));
              return give(ancestors(std::move(builder), x.generation, x.parents_range));
            },
            [&](const E::Range& x) -> Step {
              if (stage == 0) return need(*x.roots);
              if (stage == 1) {
                frame.list = collect(*std::get<SetPtr>(frame.done[0]), index_);
                return need(*x.heads);
              }
              RevWalkBuilder builder(index_);
              // Heads that are also roots are removed first, since the walk would exclude them
              // anyway: heads {5, 2} with root 2 leave 5 as wanted. This must come before the next
              // statement, which moves the root list away.
              builder.set_wanted(collect_without(*take_set(frame, 1), frame.list, index_));
              builder.set_unwanted(std::move(frame.list));
              return give(ancestors(std::move(builder), x.generation, x.parents_range));
            },
            [&](const E::DagRange& x) -> Step {
              if (stage == 0) return need(*x.roots);
              if (stage == 1) return need(*x.heads);
              return give(
                  dag_range(*take_set(frame, 0), *take_set(frame, 1), x.generation_from_roots));
            },
            [&](const E::Reachable& x) -> Step {
              if (stage == 0) return need(*x.domain);
              if (stage == 1) {
                frame.list = collect(*std::get<SetPtr>(frame.done[0]), index_);
                // The groups depend on the domain alone, so they are computed before the sources
                // are asked for.
                frame.groups = connected_groups(frame.list);
                return need(*x.sources);
              }
              return give(reachable(frame.list, frame.groups, *take_set(frame, 1)));
            },
            [&](const E::Heads& x) -> Step {
              if (stage == 0) return need(*x.set);
              return give(eager(index_.heads_by_position(collect(*take_set(frame, 0), index_))));
            },
            [&](const E::HeadsRange& x) -> Step {
              if (stage == 0) return need(*x.roots);
              if (stage == 1) {
                frame.list = collect(*std::get<SetPtr>(frame.done[0]), index_);
                return need(*x.heads);
              }
              if (stage == 2) {
                frame.heads = collect_without(*take_set(frame, 1), frame.list, index_);
                if (!x.filter) return give(eager(index_.heads_of_range(frame.list, frame.heads)));
                return need(*x.filter);
              }
              // Shared ownership lets the callback below be copied, with all copies using the same
              // predicate function. The predicate taken from the frame ends with this statement,
              // and the function lives on.
              std::shared_ptr<PositionPredicateFn> fn =
                  take_predicate(frame, 2)->make_predicate_fn();
              return give(eager(index_.heads_of_range_filtered(
                  frame.list, frame.heads, x.parents_range,
                  [fn](const CompositeIndex& index, Pos pos) { return fn->test(index, pos); })));
            },
            [&](const E::Roots& x) -> Step {
              if (stage == 0) return need(*x.set);
              return give(roots(collect(*take_set(frame, 0), index_)));
            },
            [&](const E::ForkPoint& x) -> Step {
              if (stage == 0) return need(*x.set);
              return give(fork_point(*take_set(frame, 0)));
            },
            [&](const E::Bisect& x) -> Step {
              if (stage == 0) return need(*x.set);
              PositionList list = collect(*take_set(frame, 0), index_);
              // Without this check, the line below would index an empty list.
              if (list.empty()) return give(EagerRevset::empty());
              // Picks the middle by position, not by graph distance. {9, 7, 5, 2} gives 5, {9, 7,
              // 5} gives 7, and a single member gives itself.
              return give(eager({list[list.size() / 2]}));
            },
            [&](const E::HasSize& x) -> Step {
              if (stage == 0) return need(*x.candidates);
              return give(has_size(*take_set(frame, 0), x.count));
            },
            [&](const E::Latest& x) -> Step {
              if (stage == 0) return need(*x.candidates);
              return give(latest(*take_set(frame, 0), x.count));
            },
            [&](const E::Coalesce& x) -> Step {
              if (stage == 0) return need(*x.first);
              if (stage == 1) {
                // One step is enough to tell whether the first set has a member, and the second
                // operand is not evaluated when it does. An item that carries a failure counts as
                // a member too, because its position is not asked for here. The set handed on
                // stays lazy and starts its own walk later.
                std::unique_ptr<PositionWalk> walk = std::get<SetPtr>(frame.done[0])->positions();
                if (walk->next(index_)) return give(take_set(frame, 0));
                return need(*x.second);
              }
              return give(take_set(frame, 1));
            },
            [&](const E::Union& x) -> Step {
              if (stage == 0) return need(*x.first);
              if (stage == 1) return need(*x.second);
              return give(std::make_unique<UnionRevset>(operand(frame, 0), operand(frame, 1)));
            },
            [&](const E::FilterWithin& x) -> Step {
              if (stage == 0) return need(*x.candidates);
              if (stage == 1) return need(*x.predicate);
              // Only the candidates go through the depth limit here. The predicate is passed on as
              // it is.
              return give(
                  std::make_unique<FilterRevset>(operand(frame, 0), take_predicate(frame, 1)));
            },
            [&](const E::Intersection& x) -> Step {
              if (stage == 0) return need(*x.first);
              if (stage == 1) return need(*x.second);
              return give(
                  std::make_unique<IntersectionRevset>(operand(frame, 0), operand(frame, 1)));
            },
            [&](const E::Difference& x) -> Step {
              if (stage == 0) return need(*x.first);
              if (stage == 1) return need(*x.second);
              return give(std::make_unique<DifferenceRevset>(operand(frame, 0), operand(frame, 1)));
            },
        },
        e.kind);
  }

  Step advance_predicate(Frame& frame, const IndexPredicate& p) {
    const std::size_t stage = frame.done.size();
    return std::visit(Overloaded{
                          [&](const P::Filter& x) -> Step {
                            return give(build_filter_predicate(context_, x.predicate));
                          },
                          [&](const P::Divergent& x) -> Step {
                            return give(build_divergent_predicate(context_, x.visible_heads));
                          },
                          [&](const P::Set& x) -> Step {
                            if (stage == 0) return need(*x.expression);
                            // The set is passed on as a predicate pointer, so nodes above test
                            // membership in it instead of walking it.
                            return give(take_predicate(frame, 0));
                          },
                          [&](const P::NotIn& x) -> Step {
                            if (stage == 0) return need(*x.predicate);
                            return give(std::make_unique<NotInPredicate>(take_predicate(frame, 0)));
                          },
                          [&](const P::Union& x) -> Step {
                            if (stage == 0) return need(*x.first);
                            if (stage == 1) return need(*x.second);
                            return give(std::make_unique<UnionPredicate>(take_predicate(frame, 0),
                                                                         take_predicate(frame, 1)));
                          },
                          [&](const P::Intersection& x) -> Step {
                            if (stage == 0) return need(*x.first);
                            if (stage == 1) return need(*x.second);
                            return give(std::make_unique<IntersectionPredicate>(
                                take_predicate(frame, 0), take_predicate(frame, 1)));
                          },
                      },
                      p.kind);
  }

  // For operands of nodes that build a walk on top of other walks, where a long chain would
  // otherwise add one level of nesting per node.
  SetPtr operand(Frame& frame, std::size_t i) { return bounded(take_set(frame, i), index_); }

  SetPtr commits(const std::vector<CommitId>& ids) {
    PositionList positions;
    positions.reserve(ids.size());
    for (const CommitId& id : ids) {
      const std::optional<Pos> pos = index_.commit_id_to_pos(id);
      if (!pos) {
        // An unknown id stops the whole evaluation instead of being left out of the set.
        fail("Commit ID " + id.hex() + " not found in index (index or view might be corrupted)");
      }
      positions.push_back(*pos);
    }
    // Sorting has to come first, because `unique` drops equal neighbours only. Positions 3, 8, 3
    // become 8, 3, 3 and then 8, 3.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return eager(std::move(positions));
  }

  SetPtr ancestors(RevWalkBuilder builder, GenerationRange generation, ParentsRange parents_range) {
    builder.set_wanted_parents_range(parents_range);
    // An unbounded range takes the plain walk, which needs no distances. It also avoids the bounds
    // conversion and its possible error.
    if (generation == kUnboundedGenerations) {
      return std::make_unique<RevWalkRevset>(std::move(builder).ancestors());
    }
    const GenerationBounds bounds = generation_bounds(generation);
    return std::make_unique<RevWalkRevset>(
        std::move(builder).ancestors_in_generation_range(bounds.start, bounds.end));
  }

  SetPtr dag_range(const PositionRevset& roots_set, const PositionRevset& heads_set,
                   GenerationRange generation) {
    RevWalkBuilder builder(index_);
    builder.set_wanted(collect(heads_set, index_));
    PositionList roots = collect(roots_set, index_);
    // The range 1..2 means the children of the roots. It is answered lazily by filtering the
    // heads' ancestors for commits with a parent among the roots: with 5 having parents 4 and 1,
    // and 2 having parent 1, root 1 gives 5 and 2. The walk must be built before `roots` is moved
    // into the predicate.
    if (generation == GenerationRange{1, 2}) {
      auto candidates =
          std::make_unique<RevWalkRevset>(std::move(builder).ancestors_down_to_roots(roots));
      return std::make_unique<FilterRevset>(std::move(candidates),
                                            parent_in_set_predicate(std::move(roots)));
    }
    // From here on the walks run upwards from the roots, so their results are collected and
    // reversed and are not lazy.
    if (generation == kUnboundedGenerations) {
      return eager_from_ascending(
          std::move(builder).descendants_of(roots).collect_ascending(index_));
    }
    const GenerationBounds bounds = generation_bounds(generation);
    return eager_from_ascending(
        std::move(builder)
            .descendants_in_generation_range(roots, bounds.start, bounds.end)
            .collect_ascending(index_));
  }

  // The group of each member of `domain` (by index into it): members linked by parent edges
  // inside the domain share a group.
  std::vector<std::uint32_t> connected_groups(const PositionList& domain) {
    // A union-find over indexes into `domain`. Take domain {5, 4, 2, 0} with edges 5 to 4, 4 to 2
    // and 2 to 1. Index 1 joins 0, then index 2 joins 0, and index 3 stays alone because 1 is
    // outside the domain. The result is {0, 0, 0, 3}.
    const auto n = static_cast<std::uint32_t>(domain.size());
    std::vector<std::uint32_t> parent(n);
    std::vector<std::uint32_t> size(n, 1);
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
    auto find = [&](std::uint32_t i) {
      std::uint32_t root = i;
      while (parent[root] != root) root = parent[root];
      // A second pass points every slot on the path straight at the root, which keeps later
      // lookups short.
      while (parent[i] != root) {
        const std::uint32_t up = parent[i];
        parent[i] = root;
        i = up;
      }
      return root;
    };
    auto slot_of = [&](Pos pos) -> std::optional<std::uint32_t> {
      // The binary search needs `domain` to be descending, which is why the comparison is
      // `greater`.
      auto it = std::lower_bound(domain.begin(), domain.end(), pos, std::greater<>());
      if (it == domain.end() || *it != pos) return std::nullopt;
      return static_cast<std::uint32_t>(it - domain.begin());
    };
    for (std::uint32_t i = 0; i < n; ++i) {
      for (Pos parent_pos : index_.commit_entry_at(domain[i]).parent_positions()) {
        const std::optional<std::uint32_t> j = slot_of(parent_pos);
        // A parent outside the domain links nothing, so two members joined only through such a
        // commit stay in separate groups.
        if (!j) continue;
        const std::uint32_t a = find(i);
        const std::uint32_t b = find(*j);
        // Two members can be linked by more than one path. Joining a group with itself would count
        // its size twice.
        if (a == b) continue;
        // The larger group's root stays; a tie keeps the child's.
        const auto [root, other] = size[b] > size[a] ? std::pair{b, a} : std::pair{a, b};
        parent[other] = root;
        size[root] += size[other];
      }
    }
    // Leaves each entry holding its final root, so callers can compare groups without another
    // lookup.
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = find(i);
    return parent;
  }

  SetPtr reachable(const PositionList& domain, const std::vector<std::uint32_t>& groups,
                   const PositionRevset& sources) {
    std::unique_ptr<PositionPredicateFn> is_source = sources.make_predicate_fn();
    std::vector<bool> reached(domain.size(), false);
    for (std::size_t i = 0; i < domain.size(); ++i) {
      // One source is enough for a whole group, so its other members are not tested. With groups
      // {0, 0, 0, 3}, a source at index 1 brings in indexes 0 to 2.
      if (reached[groups[i]]) continue;
      if (is_source->test(index_, domain[i])) reached[groups[i]] = true;
    }
    PositionList out;
    for (std::size_t i = 0; i < domain.size(); ++i) {
      if (reached[groups[i]]) out.push_back(domain[i]);
    }
    return eager(std::move(out));
  }

  // A candidate is kept when none of its parents is a candidate or lies on a path up from a lower
  // one. Take candidates 4 and 1, where 4 has parent 2 and 2 has parent 1. Position 2 is reached
  // from 1, so 4 is dropped even though 2 is not a candidate, and 1 is kept.
  SetPtr roots(PositionList candidates) {
    RevWalkBuilder builder(index_);
    builder.set_wanted(candidates);
    const PositionsBitSet connected =
        std::move(builder).descendants_of(candidates).into_reached(index_);
    PositionList out;
    for (Pos pos : candidates) {
      const ParentPositions parents = index_.commit_entry_at(pos).parent_positions();
      if (std::none_of(parents.begin(), parents.end(),
                       [&](Pos parent) { return connected.get(parent); })) {
        out.push_back(pos);
      }
    }
    return eager(std::move(out));
  }

  // Starts from the first member and narrows the common ancestors with each further one. A single
  // member gives itself and an empty set gives the empty set. Every member is read, so a failed
  // item throws wherever it stands.
  SetPtr fork_point(const PositionRevset& set) {
    std::unique_ptr<PositionWalk> walk = set.positions();
    std::optional<PositionItem> first = walk->next(index_);
    if (!first) return EagerRevset::empty();
    PositionList common = {first->position_or_throw()};
    while (std::optional<PositionItem> item = walk->next(index_)) {
      const Pos pos = item->position_or_throw();
      common = index_.common_ancestors_by_position(common, std::span<const Pos>(&pos, 1));
    }
    return eager(std::move(common));
  }

  SetPtr has_size(const PositionRevset& candidates, std::uint64_t count) {
    // One item beyond the expected count already proves that there are too many, so a check for 1
    // stops after 2 items. The largest count is left as it is, since adding one would wrap to
    // zero.
    const std::uint64_t limit =
        count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1;
    std::unique_ptr<PositionWalk> walk = candidates.positions();
    PositionList found = collect_positions(*walk, index_, limit);
    if (found.size() == count) return eager(std::move(found));
    fail(std::string("The revset has ") + (found.size() > count ? "more" : "fewer") +
         " than the expected " + std::to_string(count) + " revisions");
  }

  SetPtr latest(const PositionRevset& candidates, std::uint64_t count) {
    // With a count of zero the loop would look at the front of an empty heap.
    if (count == 0) return EagerRevset::empty();
    using Entry = std::pair<MillisSinceEpoch, Pos>;
    // A min-heap: the smallest (oldest, then lowest) entry at the front.
    std::vector<Entry> heap;
    std::unique_ptr<PositionWalk> walk = candidates.positions();
    while (std::optional<PositionItem> item = walk->next(index_)) {
      const Pos pos = item->position_or_throw();
      const StoreCommit commit = read_commit_at(*context_.store, index_, pos);
      const Entry entry{commit.data->committer.timestamp.timestamp, pos};
      if (heap.size() < count) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      } else if (entry > heap.front()) {
        // Moves the smallest entry to the back, where it is overwritten before the heap order is
        // restored.
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.back() = entry;
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      }
      QV_ASSERT(heap.size() <= count, "latest heap holds more than the count");
    }
    PositionList out;
    out.reserve(heap.size());
    for (const Entry& entry : heap) out.push_back(entry.second);
    // The heap is ordered by age, but a set must be descending by position.
    std::sort(out.begin(), out.end(), std::greater<>());
    return eager(std::move(out));
  }

  const EngineContext& context_;
  const CompositeIndex& index_;
};

}  // namespace

// Every expression node gives a set, so reading the result as one cannot fail. Evaluation errors
// pass through to the caller.
std::unique_ptr<PositionRevset> evaluate_expression(const EngineContext& context,
                                                    const IndexExpression& expression) {
  Evaluator evaluator(context);
  return std::get<SetPtr>(evaluator.run(&expression));
}

std::unique_ptr<PositionPredicate> evaluate_predicate_expression(
    const EngineContext& context, const PredicateExpression& expression) {
  Evaluator evaluator(context);
  Evaluator::Value value = evaluator.run(&expression);
  if (SetPtr* set = std::get_if<SetPtr>(&value)) return std::move(*set);
  return std::move(std::get<PredicatePtr>(value));
}

std::unique_ptr<Revset> evaluate_to_revset(const CompositeIndex& index,
                                           const IndexExpression& expression,
                                           std::shared_ptr<Store> store,
                                           std::shared_ptr<const CommitTreeDiff> tree_diff) {
  // The context ends with this function, so nothing in the returned set may refer to it. The index
  // is borrowed and must outlive the result.
  EngineContext context{std::move(store), index, std::move(tree_diff)};
  std::unique_ptr<PositionRevset> inner = evaluate_expression(context, expression);
  return std::make_unique<RevsetImpl>(std::move(inner), index);
}

std::unique_ptr<Revset> evaluate_to_owning_revset(CompositeIndex index,
                                                  const IndexExpression& expression,
                                                  std::shared_ptr<Store> store,
                                                  std::shared_ptr<const CommitTreeDiff> tree_diff) {
  // The set keeps referring to the index, so the index is put on the heap first. Moving the owning
  // pointer into the result later does not change its address.
  auto owned = std::make_unique<const CompositeIndex>(std::move(index));
  EngineContext context{std::move(store), *owned, std::move(tree_diff)};
  std::unique_ptr<PositionRevset> inner = evaluate_expression(context, expression);
  return std::make_unique<RevsetImpl>(std::move(inner), std::move(owned));
}

std::unique_ptr<Revset> CompositeIndex::evaluate_to_revset(const IndexExpression& expression,
                                                           std::shared_ptr<Store> store) const {
  // The namespace has to be spelled out, because the member of the same name hides the free
  // function here.
  return qv::evaluate_to_revset(*this, expression, std::move(store), installed_commit_tree_diff());
}

}  // namespace qv
