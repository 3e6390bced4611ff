/*
 * Translates a resolved revset tree into the expressions and predicates that the index evaluates.
 * A node can be lowered in two ways, as a set of commits or as a test on one commit, and each step
 * carries the visibility context that applies to it. `lower` walks the tree with its own stack
 * instead of recursion, so a deep tree does not use up the call stack. For each node `plan` names
 * the operands to lower first, and `build` then combines their results by position. The two must
 * therefore agree on number, order and form of the operands for every kind of node.
 */
#include "qv/revset/index_lowering.h"

#include <cstdlib>
#include <deque>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

namespace {

using N = ResolvedRevsetNode;
using ExprPtr = IndexExpression::Ptr;
using PredPtr = IndexPredicate::Ptr;
using IE = IndexExpression;
using IP = IndexPredicate;

// The lowered tree owns its ids, so it stays valid after the context they came from is gone.
std::vector<CommitId> copy_ids(std::span<const CommitId> ids) { return {ids.begin(), ids.end()}; }

// An id that is both named and a visible head is listed twice; nothing here removes duplicates.
std::vector<CommitId> named_and_visible(const VisibilityContext& c) {
  std::vector<CommitId> ids;
  ids.reserve(c.named_commits.size() + c.visible_heads.size());
  ids.insert(ids.end(), c.named_commits.begin(), c.named_commits.end());
  ids.insert(ids.end(), c.visible_heads.begin(), c.visible_heads.end());
  return ids;
}

// Only the node's own kind counts: a union of two filters answers false and is lowered as a set.
bool is_filter_node(const ResolvedRevsetNodePtr& node) {
  return std::holds_alternative<N::Filter>(node->kind()) ||
         std::holds_alternative<N::AsFilter>(node->kind());
}

// One node to lower, as a set or as a per-commit predicate, under a context.
struct Task {
  // Borrowed from the tree being lowered, which must stay alive until `lower` returns; the same
  // holds for `context`.
  const N* node;
  bool predicate;
  const VisibilityContext* context;
};

using Lowered = std::variant<ExprPtr, PredPtr>;

// `results` fills in the order of `children`, so its size is also the position of the next operand
// to lower. `planned` is needed because a leaf has no children and would otherwise look like a
// frame that is not planned yet.
struct Frame {
  Task task;
  std::vector<Task> children;
  std::vector<Lowered> results;
  bool planned = false;
};

// Being noreturn, it lets the visitor branches that call it go without a return value.
[[noreturn]] void unresolved_node() {
  // The resolved state makes these variants uninhabited.
  std::abort();
}

// The operands a node's lowering needs, in order. Scope nodes give their candidates a context of
// their own, kept in `contexts` (stable addresses) until the lowering ends.
std::vector<Task> plan(const Task& task, std::deque<VisibilityContext>& contexts) {
  const VisibilityContext* c = task.context;
  auto expr = [&](const ResolvedRevsetNodePtr& n) { return Task{n.get(), false, c}; };
  auto pred = [&](const ResolvedRevsetNodePtr& n) { return Task{n.get(), true, c}; };
  return std::visit(
      [&](const auto& v) -> std::vector<Task> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, N::CommitRef> || std::is_same_v<V, N::AtOperation>) {
          unresolved_node();
        } else if (task.predicate) {
          // These two are tests on a commit by nature and need no operand.
          if constexpr (std::is_same_v<V, N::Filter> || std::is_same_v<V, N::Divergent>) {
            return {};
          } else if constexpr (std::is_same_v<V, N::AsFilter> || std::is_same_v<V, N::Present> ||
                               std::is_same_v<V, N::NotIn>) {
            // The predicate form is passed down, so a filter below these nodes is tested per
            // commit instead of being expanded to a set first.
            return {pred(v.set)};
          } else if constexpr (std::is_same_v<V, N::Union> || std::is_same_v<V, N::Intersection> ||
                               std::is_same_v<V, N::Difference>) {
            return {pred(v.first), pred(v.second)};
          } else {
            // Other kinds have no predicate form of their own. The same node is asked for again as
            // a set, and `build` wraps the answer in a membership test.
            return {Task{task.node, false, c}};
          }
        } else if constexpr (std::is_same_v<V, N::Ancestors>) {
          return {expr(v.heads)};
        } else if constexpr (std::is_same_v<V, N::Descendants>) {
          return {expr(v.roots)};
        } else if constexpr (std::is_same_v<V, N::Range> || std::is_same_v<V, N::DagRange>) {
          return {expr(v.roots), expr(v.heads)};
        } else if constexpr (std::is_same_v<V, N::Reachable>) {
          return {expr(v.sources), expr(v.domain)};
        } else if constexpr (std::is_same_v<V, N::HeadsRange>) {
          // A filter that accepts everything is left out. `build` notices the missing third result
          // and passes a null filter, which spares a test on each commit.
          if (std::holds_alternative<N::All>(v.filter->kind()))
            return {expr(v.roots), expr(v.heads)};
          return {expr(v.roots), expr(v.heads), pred(v.filter)};
        } else if constexpr (std::is_same_v<V, N::Heads> || std::is_same_v<V, N::Roots> ||
                             std::is_same_v<V, N::ForkPoint> || std::is_same_v<V, N::Bisect> ||
                             std::is_same_v<V, N::Present> || std::is_same_v<V, N::NotIn>) {
          return {expr(v.set)};
        } else if constexpr (std::is_same_v<V, N::HasSize> || std::is_same_v<V, N::Latest>) {
          return {expr(v.candidates)};
        } else if constexpr (std::is_same_v<V, N::Filter> || std::is_same_v<V, N::AsFilter>) {
          // The reverse handover, from set to predicate. The two cannot alternate forever, since
          // predicate mode handles both of these kinds itself.
          return {Task{task.node, true, c}};
        } else if constexpr (std::is_same_v<V, N::WithinReference>) {
          // A copy of the context in force with only the named commits replaced, so an enclosing
          // visibility scope still applies inside. The copy leaves the siblings of this node with
          // the old context.
          VisibilityContext& inner = contexts.emplace_back(*c);
          inner.named_commits = v.commits;
          return {Task{v.candidates.get(), false, &inner}};
        } else if constexpr (std::is_same_v<V, N::WithinVisibility>) {
          VisibilityContext& inner = contexts.emplace_back(*c);
          // Here the visible heads change and the named commits stay, so nested scopes of both
          // kinds add up.
          inner.visible_heads = v.visible_heads;
          return {Task{v.candidates.get(), false, &inner}};
        } else if constexpr (std::is_same_v<V, N::Intersection>) {
          // A filter on the right becomes a test on the commits of the left side, which avoids
          // producing all visible commits that pass it. A filter on the left gets no such
          // treatment.
          return {expr(v.first), is_filter_node(v.second) ? pred(v.second) : expr(v.second)};
        } else if constexpr (std::is_same_v<V, N::Coalesce> || std::is_same_v<V, N::Union> ||
                             std::is_same_v<V, N::Difference>) {
          return {expr(v.first), expr(v.second)};
        } else {
          // The remaining kinds are leaves, built from the node and the context alone. A new kind
          // with operands must get a branch above, or it would be planned without them.
          return {};
        }
      },
      task.node->kind());
}

// Consumes `results`: each entry is moved out, so a branch may read a position only once.
Lowered build(const Task& task, std::vector<Lowered>& results) {
  const VisibilityContext& c = *task.context;
  // std::get throws std::bad_variant_access if `plan` asked for this operand in the other form.
  auto e = [&](std::size_t i) { return std::get<ExprPtr>(std::move(results[i])); };
  auto p = [&](std::size_t i) { return std::get<PredPtr>(std::move(results[i])); };
  return std::visit(
      [&](const auto& v) -> Lowered {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, N::CommitRef> || std::is_same_v<V, N::AtOperation>) {
          unresolved_node();
        } else if (task.predicate) {
          if constexpr (std::is_same_v<V, N::Filter>) {
            return make_index_predicate(IP::Filter{v.predicate});
          } else if constexpr (std::is_same_v<V, N::AsFilter> || std::is_same_v<V, N::Present>) {
            return p(0);
          } else if constexpr (std::is_same_v<V, N::Divergent>) {
            return make_index_predicate(IP::Divergent{copy_ids(c.visible_heads)});
          } else if constexpr (std::is_same_v<V, N::NotIn>) {
            return make_index_predicate(IP::NotIn{p(0)});
          } else if constexpr (std::is_same_v<V, N::Union>) {
            return make_index_predicate(IP::Union{p(0), p(1)});
          } else if constexpr (std::is_same_v<V, N::Intersection>) {
            return make_index_predicate(IP::Intersection{p(0), p(1)});
          } else if constexpr (std::is_same_v<V, N::Difference>) {
            // A difference is expressed as "in the first and not in the second".
            return make_index_predicate(
                IP::Intersection{p(0), make_index_predicate(IP::NotIn{p(1)})});
          } else {
            return make_index_predicate(IP::Set{e(0)});
          }
        } else if constexpr (std::is_same_v<V, N::None>) {
          return make_index_expression(IE::Commits{});
        } else if constexpr (std::is_same_v<V, N::All>) {
          return all_visible_expression(c);
        } else if constexpr (std::is_same_v<V, N::VisibleHeads>) {
          return make_index_expression(IE::Commits{copy_ids(c.visible_heads)});
        } else if constexpr (std::is_same_v<V, N::VisibleHeadsOrReferenced>) {
          return make_index_expression(IE::Commits{named_and_visible(c)});
        } else if constexpr (std::is_same_v<V, N::Root>) {
          return make_index_expression(IE::Commits{{c.root}});
        } else if constexpr (std::is_same_v<V, N::Commits>) {
          return make_index_expression(IE::Commits{v.ids});
        } else if constexpr (std::is_same_v<V, N::Ancestors>) {
          return make_index_expression(IE::Ancestors{e(0), v.generation, v.parents_range});
        } else if constexpr (std::is_same_v<V, N::Descendants>) {
          // Descendants are the commits between the roots and the named or visible heads. A child
          // of a root that leads to none of those heads is therefore not found.
          return make_index_expression(IE::DagRange{
              e(0), make_index_expression(IE::Commits{named_and_visible(c)}), v.generation});
        } else if constexpr (std::is_same_v<V, N::Range>) {
          return make_index_expression(IE::Range{e(0), e(1), v.generation, v.parents_range});
        } else if constexpr (std::is_same_v<V, N::DagRange>) {
          return make_index_expression(IE::DagRange{e(0), e(1), kUnboundedGenerations});
        } else if constexpr (std::is_same_v<V, N::Reachable>) {
          return make_index_expression(IE::Reachable{e(0), e(1)});
        } else if constexpr (std::is_same_v<V, N::Heads>) {
          return make_index_expression(IE::Heads{e(0)});
        } else if constexpr (std::is_same_v<V, N::HeadsRange>) {
          // Two results mean that `plan` dropped a filter accepting everything.
          PredPtr filter = results.size() > 2 ? p(2) : nullptr;
          return make_index_expression(
              IE::HeadsRange{e(0), e(1), v.parents_range, std::move(filter)});
        } else if constexpr (std::is_same_v<V, N::Roots>) {
          return make_index_expression(IE::Roots{e(0)});
        } else if constexpr (std::is_same_v<V, N::ForkPoint>) {
          return make_index_expression(IE::ForkPoint{e(0)});
        } else if constexpr (std::is_same_v<V, N::Bisect>) {
          return make_index_expression(IE::Bisect{e(0)});
        } else if constexpr (std::is_same_v<V, N::HasSize>) {
          return make_index_expression(IE::HasSize{e(0), v.count});
        } else if constexpr (std::is_same_v<V, N::Latest>) {
          return make_index_expression(IE::Latest{e(0), v.count});
        } else if constexpr (std::is_same_v<V, N::Filter> || std::is_same_v<V, N::AsFilter>) {
          // A predicate alone yields no commits, so as a set it needs candidates: everything
          // visible in this context.
          return make_index_expression(IE::FilterWithin{all_visible_expression(c), p(0)});
        } else if constexpr (std::is_same_v<V, N::Divergent>) {
          // Planned as a leaf even as a set, so the predicate is made here and not taken from a
          // result.
          return make_index_expression(
              IE::FilterWithin{all_visible_expression(c),
                               make_index_predicate(IP::Divergent{copy_ids(c.visible_heads)})});
        } else if constexpr (std::is_same_v<V, N::WithinReference> ||
                             std::is_same_v<V, N::WithinVisibility> ||
                             std::is_same_v<V, N::Present>) {
          // The scope has already had its effect through the context its candidates were lowered
          // under, so nothing of it remains in the output.
          return e(0);
        } else if constexpr (std::is_same_v<V, N::NotIn>) {
          // The complement is taken within the visible commits, which include the named ones and
          // their ancestors.
          return make_index_expression(IE::Difference{all_visible_expression(c), e(0)});
        } else if constexpr (std::is_same_v<V, N::Coalesce>) {
          return make_index_expression(IE::Coalesce{e(0), e(1)});
        } else if constexpr (std::is_same_v<V, N::Union>) {
          return make_index_expression(IE::Union{e(0), e(1)});
        } else if constexpr (std::is_same_v<V, N::Difference>) {
          return make_index_expression(IE::Difference{e(0), e(1)});
        } else {
          // A kind added to the variant without a branch above stops compilation here.
          static_assert(std::is_same_v<V, N::Intersection>);
          // Follows the form `plan` chose for the second operand. For x & filter the results are a
          // set and a predicate, giving FilterWithin; for x & y they are two sets.
          if (std::holds_alternative<PredPtr>(results[1])) {
            return make_index_expression(IE::FilterWithin{e(0), p(1)});
          }
          return make_index_expression(IE::Intersection{e(0), e(1)});
        }
      },
      task.node->kind());
}

Lowered lower(const Task& root) {
  // Dies with this call, so nothing that `build` returns may point into it.
  std::deque<VisibilityContext> contexts;
  std::vector<Frame> stack;
  stack.push_back(Frame{root, {}, {}});
  for (;;) {
    // The reference is valid only until the next push_back, which may move the frames. This is why
    // the loop starts over after pushing a child.
    Frame& frame = stack.back();
    if (!frame.planned) {
      frame.planned = true;
      frame.children = plan(frame.task, contexts);
      frame.results.reserve(frame.children.size());
    }
    if (frame.results.size() < frame.children.size()) {
      // Copied out before the push, because `frame` may dangle afterwards.
      Task child = frame.children[frame.results.size()];
      stack.push_back(Frame{child, {}, {}});
      continue;
    }
    // Built while the frame is still on the stack, since `build` reads its task and results; only
    // then is it popped.
    Lowered result = build(frame.task, frame.results);
    stack.pop_back();
    if (stack.empty()) return result;
    // Depth first, one operand at a time: for a union the first operand is complete and stored at
    // 0 before the second is started.
    stack.back().results.push_back(std::move(result));
  }
}

}  // namespace

// What "all" means under a context: the named commits, the visible heads and their ancestors
// through all parents. A hidden commit thus counts as soon as it is named.
IndexExpression::Ptr all_visible_expression(const VisibilityContext& context) {
  return make_index_expression(
      IE::Ancestors{make_index_expression(IE::Commits{named_and_visible(context)}),
                    kUnboundedGenerations, kAllParents});
}

// Set mode ends in an expression for each kind of node, so the std::get holds. The node and
// context are needed only during the call.
IndexExpression::Ptr lower_to_index_expression(const ResolvedRevsetNode& node,
                                               const VisibilityContext& context) {
  return std::get<ExprPtr>(lower(Task{&node, false, &context}));
}

// For a node without a predicate form, such as a range, the result is a membership test on its
// lowered set.
IndexPredicate::Ptr lower_predicate(const ResolvedRevsetNode& node,
                                    const VisibilityContext& context) {
  return std::get<PredPtr>(lower(Task{&node, true, &context}));
}

}  // namespace qv
