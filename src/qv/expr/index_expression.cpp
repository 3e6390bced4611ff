/*
 * Destroys and prints the index's expression and predicate trees. Nodes of the two types can own
 * one another, so both jobs work across the pair: teardown keeps detached nodes of either type in
 * one worklist, and one printing visitor accepts either node type. The destructors are defined
 * here, where both classes are complete, and they empty a node of its children before its variant
 * is destroyed. The printer passes text and child nodes to write_tree_debug in output order.
 */
#include "qv/expr/index_expression.h"

#include "qv/core/overloaded.h"
#include "qv/expr/commit_ids_debug.h"
#include "qv/expr/tree_debug.h"

namespace qv {

namespace {

using Owned = std::variant<IndexExpression::Ptr, IndexPredicate::Ptr>;

// Moves every child of a node into `out`; the node is left without children.
template <class Kind>
void detach_children(Kind& kind, std::vector<Owned>& out) {
  // Null turns up for an absent HeadsRange filter and for the children of a moved-from node. It
  // must stay out of the list, because destroy_iteratively dereferences each entry. Moving the
  // unique_ptr leaves the field itself null.
  auto take = [&](auto& child) {
    if (child) out.emplace_back(std::move(child));
  };
  std::visit(
      [&](auto& v) {
        // Children are found by field name. A new variant whose child field has a name not tested
        // here would still compile, but its subtree would be left in place and be destroyed
        // through nested destructor calls.
        if constexpr (requires { v.roots; }) take(v.roots);
        if constexpr (requires { v.heads; }) take(v.heads);
        if constexpr (requires { v.sources; }) take(v.sources);
        if constexpr (requires { v.domain; }) take(v.domain);
        if constexpr (requires { v.set; }) take(v.set);
        if constexpr (requires { v.candidates; }) take(v.candidates);
        if constexpr (requires { v.first; }) take(v.first);
        if constexpr (requires { v.second; }) take(v.second);
        if constexpr (requires { v.filter; }) take(v.filter);
        // A field of this name is an owned child in FilterWithin and NotIn, but a plain
        // RevsetPredicate value in Filter. Asking for get() tells the pointer from the value.
        if constexpr (requires { v.predicate.get(); }) take(v.predicate);
        if constexpr (requires { v.expression; }) take(v.expression);
      },
      kind);
}

// Drops a tree one node at a time, so that its depth does not become recursion depth.
template <class Kind>
void destroy_iteratively(Kind& kind) {
  std::vector<Owned> pending;
  detach_children(kind, pending);
  while (!pending.empty()) {
    // The children move into `pending` before `node` is released at the end of the turn, so the
    // destructor this triggers finds nothing left to detach and the nesting stays constant. For
    // Union(a, b) the list is [a, b]: b is popped, its children are appended and b is freed, and a
    // waits until those are gone.
    Owned node = std::move(pending.back());
    pending.pop_back();
    std::visit([&](auto& ptr) { detach_children(ptr->kind, pending); }, node);
  }
}

template <class Root>
std::string write_debug(const Root& root) {
  using E = IndexExpression;
  using P = IndexPredicate;
  // The visitor is generic because the walk crosses between the types, for example from
  // FilterWithin into a predicate and through Set back into an expression.
  return write_tree_debug<E, P>(root, [](const auto& node, auto& out) {
    // The child is `auto` because it may be either pointer type: Heads passes an expression,
    // Some(...) a predicate. It must not be null, since it is dereferenced.
    auto tuple = [&](const char* name, const auto& child) {
      out.text(std::string(name) + "(");
      out.node(*child);
      out.text(")");
    };
    auto pair = [&](const char* name, const auto& a, const auto& b) {
      out.text(std::string(name) + "(");
      out.node(*a);
      out.text(", ");
      out.node(*b);
      out.text(")");
    };
    auto field = [&](const std::string& text, const auto& child) {
      out.text(text);
      out.node(*child);
    };
    // The two variants share alternative names such as Union and Intersection, so the node type
    // has to be settled at compile time before the matching set of lambdas is chosen.
    if constexpr (std::is_same_v<std::decay_t<decltype(node)>, IndexExpression>) {
      std::visit(
          Overloaded{
              [&](const E::Commits& v) { out.text("Commits(" + commit_ids_debug(v.ids) + ")"); },
              [&](const E::Ancestors& v) {
                field("Ancestors { heads: ", v.heads);
                out.text(", generation: " + debug_string(v.generation) +
                         ", parents_range: " + debug_string(v.parents_range) + " }");
              },
              [&](const E::Range& v) {
                field("Range { roots: ", v.roots);
                field(", heads: ", v.heads);
                out.text(", generation: " + debug_string(v.generation) +
                         ", parents_range: " + debug_string(v.parents_range) + " }");
              },
              [&](const E::DagRange& v) {
                field("DagRange { roots: ", v.roots);
                field(", heads: ", v.heads);
                out.text(", generation_from_roots: " + debug_string(v.generation_from_roots) +
                         " }");
              },
              [&](const E::Reachable& v) {
                field("Reachable { sources: ", v.sources);
                field(", domain: ", v.domain);
                out.text(" }");
              },
              [&](const E::Heads& v) { tuple("Heads", v.set); },
              [&](const E::HeadsRange& v) {
                field("HeadsRange { roots: ", v.roots);
                field(", heads: ", v.heads);
                out.text(", parents_range: " + debug_string(v.parents_range) + ", filter: ");
                // This is the one child that may be null, so it is tested before tuple would
                // dereference it.
                if (v.filter) {
                  tuple("Some", v.filter);
                } else {
                  out.text("None");
                }
                out.text(" }");
              },
              [&](const E::Roots& v) { tuple("Roots", v.set); },
              [&](const E::ForkPoint& v) { tuple("ForkPoint", v.set); },
              [&](const E::Bisect& v) { tuple("Bisect", v.set); },
              [&](const E::HasSize& v) {
                field("HasSize { candidates: ", v.candidates);
                out.text(", count: " + std::to_string(v.count) + " }");
              },
              [&](const E::Latest& v) {
                field("Latest { candidates: ", v.candidates);
                out.text(", count: " + std::to_string(v.count) + " }");
              },
              [&](const E::Coalesce& v) { pair("Coalesce", v.first, v.second); },
              [&](const E::Union& v) { pair("Union", v.first, v.second); },
              [&](const E::FilterWithin& v) {
                field("FilterWithin { candidates: ", v.candidates);
                field(", predicate: ", v.predicate);
                out.text(" }");
              },
              [&](const E::Intersection& v) { pair("Intersection", v.first, v.second); },
              [&](const E::Difference& v) { pair("Difference", v.first, v.second); },
          },
          node.kind);
    } else {
      std::visit(
          Overloaded{
              [&](const P::Filter& v) { out.text("Filter(" + debug_string(v.predicate) + ")"); },
              [&](const P::Divergent& v) {
                out.text("Divergent { visible_heads: " + commit_ids_debug(v.visible_heads) + " }");
              },
              [&](const P::Set& v) { tuple("Set", v.expression); },
              [&](const P::NotIn& v) { tuple("NotIn", v.predicate); },
              [&](const P::Union& v) { pair("Union", v.first, v.second); },
              [&](const P::Intersection& v) { pair("Intersection", v.first, v.second); },
          },
          node.kind);
    }
  });
}

}  // namespace

// A destructor body runs before the members are destroyed, so the variant is left with only null
// child pointers when its own turn comes.
IndexExpression::~IndexExpression() { destroy_iteratively(kind); }
// The worklist may free expressions too, since a Set predicate owns one.
IndexPredicate::~IndexPredicate() { destroy_iteratively(kind); }

std::string debug_string(const IndexExpression& expression) { return write_debug(expression); }
std::string debug_string(const IndexPredicate& predicate) { return write_debug(predicate); }

}  // namespace qv
