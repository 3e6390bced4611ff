/*
 * Rewrites a revision-set tree into an equivalent one with fewer, more specific nodes.
 * optimize_expression runs a fixed sequence of passes once each; a pass returns null when it
 * changed nothing, and the previous tree then stays in use. Differences and ranges are first
 * broken up into intersections and negations, which are simplified, chained to the left and
 * ordered, and the later passes fold the result into heads ranges, ranges and differences. The
 * passes share rewrite_tree, a bottom-up walk on its own stack, so deep trees do not deepen the
 * call stack. Input nodes are not modified: changed paths are rebuilt and untouched subtrees
 * shared.
 */
#include "qv/revset/revset_optimizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace qv {

namespace {

// As the end of a generation range this value means unbounded, which is why sums saturate here
// instead of wrapping.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Compares against the remaining room before adding, so the test itself cannot overflow. Adding to
// an unbounded end leaves it unbounded.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax64 - b ? kMax64 : a + b;
}

// Matching and building helpers shared by the passes, written once for both tree states. The
// matchers hand out pointers into the nodes they are given, so those nodes must stay alive while a
// result is in use.
template <class State>
struct Shapes {
  using Node = RevsetNode<State>;
  using Ptr = RevsetNodePtr<State>;

  // Null when the node is of another kind. The node pointer itself must not be null, as it is
  // dereferenced unchecked.
  template <class V>
  static const V* as(const Ptr& node) {
    return std::get_if<V>(&node->kind());
  }
  template <class V>
  static bool is(const Ptr& node) {
    return as<V>(node) != nullptr;
  }

  static Ptr none() { return new_none_node<State>(); }
  static Ptr all() { return new_revset_node<State>(typename Node::All{}); }
  static Ptr vhor() { return new_revset_node<State>(typename Node::VisibleHeadsOrReferenced{}); }
  static Ptr ancestors(Ptr heads, GenerationRange g, ParentsRange p) {
    return new_revset_node<State>(typename Node::Ancestors{std::move(heads), g, p});
  }
  static Ptr open_ancestors(Ptr heads) {
    return ancestors(std::move(heads), kUnboundedGenerations, kAllParents);
  }
  static Ptr intersect(Ptr a, Ptr b) {
    return new_intersection_node<State>(std::move(a), std::move(b));
  }
  static Ptr unite(Ptr a, Ptr b) { return new_union_node<State>(std::move(a), std::move(b)); }
  static Ptr negate(Ptr a) { return new_not_in_node<State>(std::move(a)); }
  static Ptr as_filter(Ptr a) {
    return new_revset_node<State>(typename Node::AsFilter{std::move(a)});
  }
  static Ptr range(Ptr roots, Ptr heads, GenerationRange g, ParentsRange p) {
    return new_revset_node<State>(typename Node::Range{std::move(roots), std::move(heads), g, p});
  }

  static bool is_filter_node(const Ptr& node) {
    return is<typename Node::Filter>(node) || is<typename Node::AsFilter>(node);
  }
  // The filter operand of a node: a Filter itself, or an AsFilter's child.
  static const Ptr* unwrap_filter(const Ptr& node) {
    // Returns the address of the caller's own pointer, not a copy. Stripping the AsFilter lets
    // gather_filters put one wrapper around a combined filter instead of nesting wrappers.
    if (is<typename Node::Filter>(node)) return &node;
    if (auto* f = as<typename Node::AsFilter>(node)) return &f->set;
    return nullptr;
  }

  // All ancestors of some heads: the heads (materialised only when asked) and the parents range.
  struct OpenHeads {
    // Borrowed from the Ancestors node that was matched.
    const Ptr* heads;
    std::uint64_t start;
    ParentsRange parents_range;

    Ptr materialize() const {
      // Turns a start offset into heads: ancestors of h from generation 3 upwards equal the full
      // ancestors of `h, 3..4`. With start 0 the heads serve as they are, and the parents range
      // does not matter because no step is taken.
      if (start == 0) return *heads;
      return ancestors(*heads, GenerationRange{start, saturating_add(start, 1)}, parents_range);
    }
  };
  static std::optional<OpenHeads> open_ancestors_heads(const Ptr& node) {
    auto* a = as<typename Node::Ancestors>(node);
    // Any bounded end is refused: `x-` with 1..2 is a single step, not an open set of ancestors.
    if (a == nullptr || a->generation.end != kMax64) return std::nullopt;
    return OpenHeads{&a->heads, a->generation.start, a->parents_range};
  }
  // Also demands that all parents are followed. Callers that rebuild the set with open_ancestors
  // or use it as range roots have no place to keep a narrower parents range.
  static std::optional<OpenHeads> full_heads(const Ptr& node) {
    auto heads = open_ancestors_heads(node);
    if (heads && heads->parents_range != kAllParents) return std::nullopt;
    return heads;
  }
};

// Children in visiting order; for_each_child visits the fields in that order for every variant.
template <class State>
std::vector<const RevsetNodePtr<State>*> children_of(const RevsetNode<State>& node) {
  // The pointers lead into `node`, which must outlive the list.
  std::vector<const RevsetNodePtr<State>*> out;
  RevsetNode<State>::for_each_child(node.kind(), [&](const auto& child) { out.push_back(&child); });
  return out;
}

// A copy of `node` with the non-null entries of `replacements` in place of its children.
template <class State>
RevsetNodePtr<State> rebuild(const RevsetNode<State>& node,
                             const std::vector<RevsetNodePtr<State>>& replacements) {
  return std::visit(
      [&](const auto& value) -> RevsetNodePtr<State> {
        // Copies the value, which shares its children, and then swaps children in the copy, so the
        // original node stays as it was.
        auto copy = value;
        std::size_t index = 0;
        typename RevsetNode<State>::Kind kind(std::in_place_type<std::decay_t<decltype(value)>>,
                                              std::move(copy));
        RevsetNode<State>::for_each_child(kind, [&](RevsetNodePtr<State>& child) {
          // A null entry means the child is unchanged. `replacements` needs one entry per child,
          // in the order children_of gave them, or the index would pair the wrong children.
          if (replacements[index]) child = replacements[index];
          ++index;
        });
        return new_revset_node<State>(std::move(kind));
      },
      node.kind());
}

}  // namespace

// Combines two nested walks into one half-open range. One step after one step, 1..2 and 1..2,
// gives start 2 and end 2 + 1 = 3, so 2..3. If either end is unbounded, the sum saturates and
// stays unbounded.
GenerationRange add_generations(GenerationRange outer, GenerationRange inner) {
  // An empty range on either side makes the result empty; this also keeps `inner.end - 1` below
  // from wrapping at zero.
  if (outer.start >= outer.end || inner.start >= inner.end) return GenerationRange{0, 0};
  return GenerationRange{saturating_add(outer.start, inner.start),
                         saturating_add(outer.end, inner.end - 1)};
}

template <class State>
RevsetNodePtr<State> rewrite_tree(const RevsetNodePtr<State>& tree,
                                  const RevsetRewriteRules<State>& rules) {
  using Ptr = RevsetNodePtr<State>;
  // One node being visited. The length of `results` doubles as the index of the next child, so
  // unchanged children must still add a null entry.
  struct Frame {
    const Ptr* node;
    std::vector<const Ptr*> children;
    std::vector<Ptr> results;
    bool changed = false;
    bool started = false;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&tree, {}, {}});
  Ptr delivered;
  for (;;) {
    Frame& frame = stack.back();
    bool done = false;
    if (!frame.started) {
      frame.started = true;
      if (rules.pre_rule) {
        // The pre-rule has three answers: no value descends as usual, a null pointer skips the
        // subtree unchanged, and a node replaces it. In the last two cases neither the children
        // nor the post-rule are run for this node.
        if (auto stopped = rules.pre_rule(*frame.node)) {
          delivered = std::move(*stopped);
          done = true;
        }
      }
      if (!done) frame.children = children_of(**frame.node);
    }
    if (!done) {
      if (frame.results.size() < frame.children.size()) {
        const Ptr* child = frame.children[frame.results.size()];
        // push_back may move the frames, so `frame` must not be touched afterwards; the loop
        // starts over and fetches the top again. `child` points into the tree, not into the frame,
        // and stays valid.
        stack.push_back(Frame{child, {}, {}});
        continue;
      }
      if (!frame.changed) {
        delivered = rules.post_rule(*frame.node);
      } else {
        // The post-rule sees the node with its rewritten children, so one pass can cascade
        // upwards. If it declines, the rebuilt node is still delivered, or the changes below would
        // be lost.
        Ptr rebuilt = rebuild(**frame.node, frame.results);
        Ptr replaced = rules.post_rule(rebuilt);
        delivered = replaced ? std::move(replaced) : std::move(rebuilt);
      }
    }
    stack.pop_back();
    if (stack.empty()) return delivered;
    // Fetched after the pop, because `frame` referred to the removed entry.
    Frame& parent = stack.back();
    if (delivered) parent.changed = true;
    parent.results.push_back(std::move(delivered));
    delivered = nullptr;
  }
}

namespace {

template <class State>
RevsetNodePtr<State> rewrite_post(
    const RevsetNodePtr<State>& tree,
    std::function<RevsetNodePtr<State>(const RevsetNodePtr<State>&)> post) {
  RevsetRewriteRules<State> rules;
  rules.post_rule = std::move(post);
  return rewrite_tree(tree, rules);
}

// Collects commit ids into `direct` from Commits nodes and into `nested` from inner scopes. Take
// Commits[a] united with a WithinVisibility over Commits[b] with visible head h: direct becomes
// [a], nested [h, b], and the inner candidates get a WithinReference of their own holding [b].
template <class State>
RevsetNodePtr<State> wrap_referenced_commits_into(const RevsetNodePtr<State>& tree,
                                                  std::vector<CommitId>& direct,
                                                  std::vector<CommitId>& nested) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  using Ptr = RevsetNodePtr<State>;
  RevsetRewriteRules<State> rules;
  rules.pre_rule = [&](const Ptr& node) -> std::optional<Ptr> {
    if (auto* r = S::template as<typename Node::WithinReference>(node)) {
      // The subtree already has its wrapper, so its recorded commits are taken over and the walk
      // stops there.
      nested.insert(nested.end(), r->commits.begin(), r->commits.end());
      return Ptr{};
    }
    if (auto* v = S::template as<typename Node::WithinVisibility>(node)) {
      nested.insert(nested.end(), v->visible_heads.begin(), v->visible_heads.end());
      Ptr wrapped = wrap_referenced_commits(v->candidates);
      // A null `wrapped` means the candidates did not change, yet they may already be a
      // WithinReference, whose commits must still be passed up to the outer scope.
      const Ptr& candidates = wrapped ? wrapped : v->candidates;
      if (auto* r = S::template as<typename Node::WithinReference>(candidates)) {
        nested.insert(nested.end(), r->commits.begin(), r->commits.end());
      }
      if (!wrapped) return Ptr{};
      return new_revset_node<State>(typename Node::WithinVisibility{wrapped, v->visible_heads});
    }
    return std::nullopt;
  };
  // Collects and replaces nothing, so the walk returns a new tree just when a WithinVisibility
  // node was rewritten.
  rules.post_rule = [&](const Ptr& node) -> Ptr {
    if (auto* c = S::template as<typename Node::Commits>(node)) {
      direct.insert(direct.end(), c->ids.begin(), c->ids.end());
    }
    return nullptr;
  };
  return rewrite_tree(tree, rules);
}

}  // namespace

template <class State>
RevsetNodePtr<State> wrap_referenced_commits(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  // Makes a second run a no-op instead of adding another layer.
  if (S::template is<typename Node::WithinReference>(tree)) return nullptr;
  std::vector<CommitId> direct;
  std::vector<CommitId> nested;
  RevsetNodePtr<State> walked = wrap_referenced_commits_into(tree, direct, nested);
  if (direct.empty() && nested.empty()) return walked;
  // Direct ids come first, then nested ones; duplicates are kept.
  direct.insert(direct.end(), std::make_move_iterator(nested.begin()),
                std::make_move_iterator(nested.end()));
  return new_revset_node<State>(
      typename Node::WithinReference{walked ? walked : tree, std::move(direct)});
}

template <class State>
RevsetNodePtr<State> expand_differences_and_ranges(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    // `a ~ b` becomes `a & ~b`, so the intersection passes can move and combine both operands.
    // form_differences_and_ranges folds what remains.
    if (auto* d = S::template as<typename Node::Difference>(node)) {
      return S::intersect(d->first, S::negate(d->second));
    }
    if (auto* r = S::template as<typename Node::Range>(node)) {
      // The range's generation and parents limits apply to the heads side alone; the roots exclude
      // their full ancestors.
      return S::intersect(S::ancestors(r->heads, r->generation, r->parents_range),
                          S::negate(S::open_ancestors(r->roots)));
    }
    return nullptr;
  });
}

template <class State>
RevsetNodePtr<State> drop_trivial_operands(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  using None = typename Node::None;
  using All = typename Node::All;
  // Children are simplified before their parents, so effects climb within one pass: in `~(x &
  // none)` the intersection becomes none and then the negation becomes all. An empty commit list
  // turns into None first for the same reason.
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    if (auto* c = S::template as<typename Node::Commits>(node)) {
      return c->ids.empty() ? S::none() : nullptr;
    }
    if (auto* n = S::template as<typename Node::NotIn>(node)) {
      if (S::template is<None>(n->set)) return S::all();
      if (S::template is<All>(n->set)) return S::none();
      if (auto* inner = S::template as<typename Node::NotIn>(n->set)) return inner->set;
      return nullptr;
    }
    if (auto* u = S::template as<typename Node::Union>(node)) {
      if (S::template is<None>(u->second)) return u->first;
      if (S::template is<None>(u->first)) return u->second;
      if (S::template is<All>(u->first) || S::template is<All>(u->second)) return S::all();
      return nullptr;
    }
    if (auto* i = S::template as<typename Node::Intersection>(node)) {
      // Tested before All, so `all & none` gives none.
      if (S::template is<None>(i->first) || S::template is<None>(i->second)) return S::none();
      if (S::template is<All>(i->second)) return i->first;
      if (S::template is<All>(i->first)) return i->second;
      return nullptr;
    }
    return nullptr;
  });
}

template <class State>
RevsetNodePtr<State> merge_nested_generations(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    if (auto* outer = S::template as<typename Node::Ancestors>(node)) {
      auto* inner = S::template as<typename Node::Ancestors>(outer->heads);
      // A single node can hold just one parents range, so layers that differ in it stay separate.
      // Since inner nodes are merged first, `x---` collapses in one pass: 1..2, then 2..3, then
      // 3..4.
      if (inner == nullptr || inner->parents_range != outer->parents_range) return nullptr;
      return S::ancestors(inner->heads, add_generations(outer->generation, inner->generation),
                          outer->parents_range);
    }
    if (auto* outer = S::template as<typename Node::Descendants>(node)) {
      auto* inner = S::template as<typename Node::Descendants>(outer->roots);
      if (inner == nullptr) return nullptr;
      return new_descendants_range_node<State>(
          inner->roots, add_generations(outer->generation, inner->generation));
    }
    return nullptr;
  });
}

namespace {

template <class State>
using OperandList = std::vector<const RevsetNodePtr<State>*>;

// The leftmost operand of intersection chain `chain`; `seconds` receives the second operands of
// its links from the top down.
template <class State>
const RevsetNodePtr<State>* leftmost_operand(const RevsetNodePtr<State>& chain,
                                             OperandList<State>& seconds) {
  using S = Shapes<State>;
  // For `(a & b) & c` this returns `a` and leaves [c, b] in `seconds`. A node that is not an
  // intersection is its own leftmost operand and adds nothing.
  const RevsetNodePtr<State>* spine = &chain;
  while (auto* i = S::template as<typename RevsetNode<State>::Intersection>(*spine)) {
    seconds.push_back(&i->second);
    spine = &i->first;
  }
  return spine;
}

// `first` intersected with `seconds` (top-down, as leftmost_operand gives them) from the bottom up.
template <class State>
RevsetNodePtr<State> relink_chain(RevsetNodePtr<State> first, const OperandList<State>& seconds) {
  // Walks backwards because the list is top-down: [c, b] with first `a` gives `a & b`, then `(a &
  // b) & c`.
  for (auto it = seconds.rbegin(); it != seconds.rend(); ++it) {
    first = Shapes<State>::intersect(std::move(first), **it);
  }
  return first;
}

// a placed at the left end of the left spine of chain b, the spine rebuilt.
template <class State>
RevsetNodePtr<State> prepend_to_intersection_chain(const RevsetNodePtr<State>& a,
                                                   const RevsetNodePtr<State>& b) {
  // `a & ((b & c) & d)` becomes `((a & b) & c) & d`, keeping the operand order. If `a` is a chain
  // itself, it stays whole at the bottom left.
  OperandList<State> seconds;
  const RevsetNodePtr<State>* leftmost = leftmost_operand<State>(b, seconds);
  return relink_chain<State>(Shapes<State>::intersect(a, *leftmost), seconds);
}

// Sort key for chain operands, low ranks to the left: 0 for negated full ancestors, 1 for open
// ancestors, 2 for other sets, 3 for other negations. This brings range roots to the leftmost
// place, where split_heads_range_parts looks for them, with the heads next.
template <class State>
int intersection_rank(const RevsetNodePtr<State>& node) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  if (auto* n = S::template as<typename Node::NotIn>(node)) {
    if (auto heads = S::open_ancestors_heads(n->set);
        heads && heads->parents_range == kAllParents) {
      return 0;
    }
    return 3;
  }
  if (S::open_ancestors_heads(node)) return 1;
  return 2;
}

// e moved left past the operands of chain `base` whose rank is above k; null when it stays put.
template <class State>
RevsetNodePtr<State> insert_by_rank(const RevsetNodePtr<State>& base, const RevsetNodePtr<State>& e,
                                    int k) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  // One step of an insertion sort; `base` has to be ordered already. With a of rank 2, b of rank 3
  // and e of rank 1, `(a & b) & e` passes b and then a, giving `(e & a) & b`. The strict
  // comparison keeps operands of equal rank in their order.
  OperandList<State> passed;
  const RevsetNodePtr<State>* cur = &base;
  const typename Node::Intersection* i;
  while ((i = S::template as<typename Node::Intersection>(*cur)) != nullptr &&
         k < intersection_rank<State>(i->second)) {
    passed.push_back(&i->second);
    cur = &i->first;
  }
  RevsetNodePtr<State> result;
  // A null `i` means the loop reached the leftmost operand, which has no link of its own and needs
  // this separate comparison. Otherwise `e` goes directly after the operand that stopped it.
  if (i == nullptr && k < intersection_rank<State>(*cur)) {
    result = S::intersect(e, *cur);
  } else if (!passed.empty()) {
    result = S::intersect(*cur, e);
  } else {
    return nullptr;
  }
  return relink_chain<State>(std::move(result), passed);
}

}  // namespace

template <class State>
RevsetNodePtr<State> left_chain_intersections(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    auto* i = S::template as<typename Node::Intersection>(node);
    // Both children are left chains by now, so flattening the second operand into the first is
    // enough to keep the whole chain leaning left.
    if (i == nullptr || !S::template is<typename Node::Intersection>(i->second)) return nullptr;
    return prepend_to_intersection_chain<State>(i->first, i->second);
  });
}

template <class State>
RevsetNodePtr<State> order_intersection_operands(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    auto* i = S::template as<typename Node::Intersection>(node);
    if (i == nullptr) return nullptr;
    // Relies on left_chain_intersections having run: the second operand is then a single operand,
    // and the first is a chain this pass has already sorted.
    return insert_by_rank<State>(i->first, i->second, intersection_rank<State>(i->second));
  });
}

namespace {

// `::a | ::b` becomes `::(a | b)`. If a's side starts at generation 2, its heads are materialised
// as `a, 2..3` before the union. Either side with a bounded end or a narrower parents range
// prevents the merge.
template <class State>
RevsetNodePtr<State> union_of_open_ancestors(const RevsetNodePtr<State>& a,
                                             const RevsetNodePtr<State>& b) {
  using S = Shapes<State>;
  auto ha = S::full_heads(a);
  if (!ha) return nullptr;
  auto hb = S::full_heads(b);
  if (!hb) return nullptr;
  return S::open_ancestors(S::unite(ha->materialize(), hb->materialize()));
}

}  // namespace

template <class State>
RevsetNodePtr<State> merge_ancestors_unions(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    if (auto* u = S::template as<typename Node::Union>(node)) {
      return union_of_open_ancestors<State>(u->first, u->second);
    }
    if (auto* i = S::template as<typename Node::Intersection>(node)) {
      // `~::a & ~::b` equals `~::(a | b)`. Ordering has placed such operands side by side at the
      // left, so a run of them shrinks to one, which can then serve as the roots of a range.
      auto* a = S::template as<typename Node::NotIn>(i->first);
      auto* b = S::template as<typename Node::NotIn>(i->second);
      if (a == nullptr || b == nullptr) return nullptr;
      auto merged = union_of_open_ancestors<State>(a->set, b->set);
      return merged ? S::negate(std::move(merged)) : nullptr;
    }
    return nullptr;
  });
}

template <class State>
RevsetNodePtr<State> gather_filters(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  using Ptr = RevsetNodePtr<State>;
  // Moves filters to the right end of each chain and joins them, leaving the plain sets on the
  // left. When a node is reached, its children have this form already, so a left chain holds at
  // most one filter, as its last operand.
  return rewrite_post<State>(tree, [](const Ptr& node) -> Ptr {
    if (auto* p = S::template as<typename Node::Present>(node)) {
      const Ptr* f = S::unwrap_filter(p->set);
      return f ? S::as_filter(new_revset_node<State>(typename Node::Present{*f})) : nullptr;
    }
    if (auto* n = S::template as<typename Node::NotIn>(node)) {
      const Ptr* f = S::unwrap_filter(n->set);
      return f ? S::as_filter(S::negate(*f)) : nullptr;
    }
    if (auto* u = S::template as<typename Node::Union>(node)) {
      const Ptr* fa = S::unwrap_filter(u->first);
      const Ptr* fb = S::unwrap_filter(u->second);
      if (fa == nullptr && fb == nullptr) return nullptr;
      // One filter side is enough to make the whole union a filter; the other side goes in as a
      // plain set.
      return S::as_filter(S::unite(fa ? *fa : u->first, fb ? *fb : u->second));
    }
    if (auto* i = S::template as<typename Node::Intersection>(node)) {
      const Ptr* f1 = S::unwrap_filter(i->first);
      const Ptr* f2 = S::unwrap_filter(i->second);
      if (f1 && f2) return S::as_filter(S::intersect(*f1, *f2));
      // A lone filter on the left swaps places with the set on its right.
      if (f1) return S::intersect(i->second, i->first);
      auto* left = S::template as<typename Node::Intersection>(i->first);
      if (left == nullptr) return nullptr;
      if (f2) {
        const Ptr* f12 = S::unwrap_filter(left->second);
        if (f12 == nullptr) return nullptr;
        // `(a & f) & g` with filters f and g becomes `a & (f & g)`, the pair wrapped as one
        // filter.
        return S::intersect(left->first, S::as_filter(S::intersect(*f12, *f2)));
      }
      if (!S::is_filter_node(left->second)) return nullptr;
      // `(a & f) & b` becomes `(a & b) & f`, so the filter stays last when another set joins the
      // chain.
      return S::intersect(S::intersect(left->first, i->second), left->second);
    }
    return nullptr;
  });
}

namespace {

template <class State>
struct HeadsRangeParts {
  // None here means nothing is excluded, All in `filter` means nothing is filtered, and empty
  // `heads` means no open ancestors operand has been found yet.
  RevsetNodePtr<State> roots;
  RevsetNodePtr<State> filter;
  std::optional<std::pair<RevsetNodePtr<State>, ParentsRange>> heads;
};

template <class State>
void add_range_filter(HeadsRangeParts<State>& parts, const RevsetNodePtr<State>& e) {
  using S = Shapes<State>;
  // Replaces the initial All, so the filter does not start with a useless `all & e`.
  if (S::template is<typename RevsetNode<State>::All>(parts.filter)) {
    parts.filter = e;
  } else {
    parts.filter = S::intersect(std::move(parts.filter), e);
  }
}

// The chain's operands are split left to right: roots only from the leftmost one, heads from the
// first open ancestors operand, the rest into the filter.
template <class State>
std::optional<HeadsRangeParts<State>> split_heads_range_parts(const RevsetNodePtr<State>& x) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  // For `(~::r & ::h) & f` the leftmost operand gives roots r, then `::h` gives the heads and f
  // the filter. The relative order of the operands that end up in the filter is kept.
  OperandList<State> seconds;
  const RevsetNodePtr<State>* leftmost = leftmost_operand<State>(x, seconds);
  HeadsRangeParts<State> parts;
  if (auto heads = S::open_ancestors_heads(*leftmost)) {
    parts = {S::none(), S::all(), std::pair{heads->materialize(), heads->parents_range}};
  } else if (S::template is<typename Node::All>(*leftmost) || S::is_filter_node(*leftmost)) {
    parts = {S::none(), *leftmost, std::nullopt};
  } else if (auto* n = S::template as<typename Node::NotIn>(*leftmost)) {
    if (auto roots = S::full_heads(n->set)) {
      parts = {roots->materialize(), S::all(), std::nullopt};
    } else {
      parts = {S::none(), *leftmost, std::nullopt};
    }
  } else {
    // A plain set at the left end offers neither roots nor heads and is no filter, so the caller
    // leaves its node alone.
    return std::nullopt;
  }
  for (auto it = seconds.rbegin(); it != seconds.rend(); ++it) {
    // Once heads are known, further open ancestors operands fall through to the filter, as a heads
    // range has room for one heads set.
    if (!parts.heads) {
      if (auto heads = S::open_ancestors_heads(**it)) {
        parts.heads = std::pair{heads->materialize(), heads->parents_range};
        continue;
      }
    }
    add_range_filter(parts, **it);
  }
  return parts;
}

template <class State>
RevsetNodePtr<State> build_heads_range(const RevsetNodePtr<State>& x) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  auto parts = split_heads_range_parts<State>(x);
  if (!parts) return nullptr;
  // Without a heads operand the range starts from VisibleHeadsOrReferenced and follows all
  // parents.
  auto [heads, parents_range] =
      parts->heads ? std::move(*parts->heads) : std::pair{S::vhor(), kAllParents};
  return new_revset_node<State>(typename Node::HeadsRange{std::move(parts->roots), std::move(heads),
                                                          parents_range, std::move(parts->filter)});
}

}  // namespace

template <class State>
RevsetNodePtr<State> form_heads_ranges(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    if (auto* h = S::template as<typename Node::Heads>(node))
      return build_heads_range<State>(h->set);
    if (auto* a = S::template as<typename Node::Ancestors>(node)) {
      // The full ancestors of a set equal the full ancestors of its heads, so the inner set may
      // shrink to a heads range. A bounded walk such as 1..2 would lose the parents of commits
      // that are not heads.
      if (a->generation != kUnboundedGenerations || a->parents_range != kAllParents) return nullptr;
      auto range = build_heads_range<State>(a->heads);
      return range ? S::open_ancestors(std::move(range)) : nullptr;
    }
    return nullptr;
  });
}

namespace {

template <class State>
RevsetNodePtr<State> difference_as_range(const RevsetNodePtr<State>& base,
                                         const RevsetNodePtr<State>& complement) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  // The base may have any generation and parents limits, because a Range node carries both for its
  // heads. The complement must be full ancestors, since a Range has no limits for its roots.
  auto* a = S::template as<typename Node::Ancestors>(base);
  if (a == nullptr) return nullptr;
  auto roots = S::full_heads(complement);
  if (!roots) return nullptr;
  return S::range(roots->materialize(), a->heads, a->generation, a->parents_range);
}

}  // namespace

template <class State>
RevsetNodePtr<State> form_differences_and_ranges(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    auto* i = S::template as<typename Node::Intersection>(node);
    // A filter on the right keeps its intersection form, even when the left side is a negation.
    if (i == nullptr || S::is_filter_node(i->second)) return nullptr;
    const RevsetNodePtr<State>* base;
    const RevsetNodePtr<State>* complement;
    // The negation on the right is preferred, so `~a & ~b` becomes `~a` minus b. With it on the
    // left the operands swap roles: `~::x & ::y` has base `::y` and turns into the range x..y.
    if (auto* n = S::template as<typename Node::NotIn>(i->second)) {
      base = &i->first;
      complement = &n->set;
    } else if (auto* m = S::template as<typename Node::NotIn>(i->first)) {
      base = &i->second;
      complement = &m->set;
    } else {
      return nullptr;
    }
    if (auto range = difference_as_range<State>(*base, *complement)) return range;
    return new_difference_node<State>(*base, *complement);
  });
}

template <class State>
RevsetNodePtr<State> negated_ancestors_to_ranges(const RevsetNodePtr<State>& tree) {
  using S = Shapes<State>;
  using Node = RevsetNode<State>;
  // Handles negations that found no partner: a lone `~::x` becomes a range from x to the visible
  // or referenced heads. Running it before form_differences_and_ranges would consume the negations
  // that pass needs.
  return rewrite_post<State>(tree, [](const RevsetNodePtr<State>& node) -> RevsetNodePtr<State> {
    auto* n = S::template as<typename Node::NotIn>(node);
    if (n == nullptr) return nullptr;
    auto roots = S::full_heads(n->set);
    if (!roots) return nullptr;
    return S::range(roots->materialize(), S::vhor(), kUnboundedGenerations, kAllParents);
  });
}

template <class State>
RevsetNodePtr<State> optimize_expression(RevsetNodePtr<State> tree) {
  using Step = RevsetNodePtr<State> (*)(const RevsetNodePtr<State>&);
  // The order matters. Wrapping comes first, so commit ids in operands that are dropped later are
  // still recorded. Chaining precedes ordering, ordering precedes the merging of negated
  // ancestors, and filters are gathered before heads ranges are split off. There is no repetition
  // until stable, so a pass must not rely on a later one to prepare its input.
  static constexpr std::array<Step, 11> kSteps = {
      &wrap_referenced_commits<State>,     &expand_differences_and_ranges<State>,
      &drop_trivial_operands<State>,       &merge_nested_generations<State>,
      &left_chain_intersections<State>,    &order_intersection_operands<State>,
      &merge_ancestors_unions<State>,      &gather_filters<State>,
      &form_heads_ranges<State>,           &form_differences_and_ranges<State>,
      &negated_ancestors_to_ranges<State>,
  };
  for (Step step : kSteps) {
    if (auto next = step(tree)) tree = std::move(next);
  }
  return tree;
}

// The templates are defined in this source file, so other files can link just the instantiations
// listed here. A new pass that is called from elsewhere needs its own line.
#define QV_INSTANTIATE_OPTIMIZER(S)                                                              \
  template RevsetNodePtr<S> rewrite_tree(const RevsetNodePtr<S>&, const RevsetRewriteRules<S>&); \
  template RevsetNodePtr<S> optimize_expression(RevsetNodePtr<S>);                               \
  template RevsetNodePtr<S> wrap_referenced_commits(const RevsetNodePtr<S>&);                    \
  template RevsetNodePtr<S> expand_differences_and_ranges(const RevsetNodePtr<S>&);              \
  template RevsetNodePtr<S> drop_trivial_operands(const RevsetNodePtr<S>&);                      \
  template RevsetNodePtr<S> merge_nested_generations(const RevsetNodePtr<S>&);                   \
  template RevsetNodePtr<S> left_chain_intersections(const RevsetNodePtr<S>&);                   \
  template RevsetNodePtr<S> order_intersection_operands(const RevsetNodePtr<S>&);                \
  template RevsetNodePtr<S> merge_ancestors_unions(const RevsetNodePtr<S>&);                     \
  template RevsetNodePtr<S> gather_filters(const RevsetNodePtr<S>&);                             \
  template RevsetNodePtr<S> form_heads_ranges(const RevsetNodePtr<S>&);                          \
  template RevsetNodePtr<S> form_differences_and_ranges(const RevsetNodePtr<S>&);                \
  template RevsetNodePtr<S> negated_ancestors_to_ranges(const RevsetNodePtr<S>&);

QV_INSTANTIATE_OPTIMIZER(UserRevsetState)
QV_INSTANTIATE_OPTIMIZER(ResolvedRevsetState)

#undef QV_INSTANTIATE_OPTIMIZER

}  // namespace qv
