/*
 * Prints symbols and revset trees in their diagnostic form and destroys the trees with a worklist.
 * Children are shared pointers, so the destructor has to tell nodes that it alone keeps alive from
 * nodes still used elsewhere, and it empties only the former. The printer passes text and child
 * nodes to write_tree_debug in output order. Destructor and printer are templates over the tree's
 * state, and the explicit instantiations at the end provide them for the user and the resolved
 * state.
 */
#include "qv/expr/revset_node.h"

#include "qv/core/held_error.h"
#include "qv/core/overloaded.h"
#include "qv/expr/commit_ids_debug.h"
#include "qv/expr/tree_debug.h"

namespace qv {

namespace {

// Any present state other than New prints as Some(Tracked), so a further state would need its own
// case here.
std::string state_debug(const std::optional<RemoteRefState>& state) {
  if (!state) return "None";
  return *state == RemoteRefState::New ? "Some(New)" : "Some(Tracked)";
}

// Serves both RemoteBookmarks and RemoteTags, whose fields are the same. Without a state the
// result ends in "remote_ref_state: None }".
std::string remote_refs_debug(const char* name, const RemoteRefSymbolExpression& symbol,
                              const std::optional<RemoteRefState>& state) {
  return std::string(name) + " { symbol: " + debug_string(symbol) +
         ", remote_ref_state: " + state_debug(state) + " }";
}

}  // namespace

std::string debug_string(const RemoteRefSymbolExpression& expression) {
  return "RemoteRefSymbolExpression { name: " + expression.name.debug_string() +
         ", remote: " + expression.remote.debug_string() + " }";
}

std::string debug_string(const RevsetSymbolRef& symbol) {
  using S = RevsetSymbolRef;
  // std::visit needs the same return type from every lambda. The variants without a payload
  // therefore build a std::string explicitly, as a bare literal would return const char* and fail
  // to compile.
  return std::visit(
      Overloaded{
          [](const S::WorkingCopy& s) { return "WorkingCopy(" + debug_string(s.name) + ")"; },
          [](const S::WorkingCopies&) { return std::string("WorkingCopies"); },
          [](const S::Symbol& s) { return "Symbol(" + debug_text(s.name) + ")"; },
          [](const S::RemoteSymbol& s) { return "RemoteSymbol(" + debug_string(s.symbol) + ")"; },
          [](const S::ChangeId& s) { return "ChangeId(" + debug_string(s.prefix) + ")"; },
          [](const S::CommitId& s) { return "CommitId(" + debug_string(s.prefix) + ")"; },
          [](const S::Bookmarks& s) { return "Bookmarks(" + s.pattern.debug_string() + ")"; },
          [](const S::RemoteBookmarks& s) {
            return remote_refs_debug("RemoteBookmarks", s.symbol, s.remote_ref_state);
          },
          [](const S::Tags& s) { return "Tags(" + s.pattern.debug_string() + ")"; },
          [](const S::RemoteTags& s) {
            return remote_refs_debug("RemoteTags", s.symbol, s.remote_ref_state);
          },
          [](const S::GitRefs&) { return std::string("GitRefs"); },
          [](const S::GitHead&) { return std::string("GitHead"); },
      },
      symbol.kind);
}

template <class State>
RevsetNode<State>::~RevsetNode() {
  // Children whose last reference this node holds are detached before they are released, one at
  // a time, so that dropping a deep tree does not recurse once per level. A node still shared
  // elsewhere is left whole.
  std::vector<Ptr> pending;
  // Moving the pointer out hands this node's reference over to `pending` without raising the
  // count, which the use_count test below depends on.
  auto take = [&](Ptr& child) {
    if (child) pending.push_back(std::move(child));
  };
  // No count is tested for this node, because its destructor runs only once its last owner is
  // gone.
  for_each_child(kind_, take);
  while (!pending.empty()) {
    Ptr node = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means the local pointer is the last owner, so the children are taken before the
    // node is released at the end of the turn. With a higher count only this one reference is
    // dropped. When new_connected_node has put x in both fields, `pending` is [x, x]: the first
    // pop sees a count of 2 and leaves x whole, the second sees 1 and detaches its children.
    if (node.use_count() == 1) for_each_child(const_cast<RevsetNode&>(*node).kind_, take);
  }
}

template <class State>
std::string debug_string(const RevsetNode<State>& root) {
  using N = RevsetNode<State>;
  return write_tree_debug<N>(root, [](const N& node, auto& out) {
    // The closing parenthesis is handed over after the child, so the child's whole text has to
    // come out between the two pieces: Heads(Root) is "Heads(", the Root node, then ")".
    auto tuple = [&](const char* name, const typename N::Ptr& child) {
      out.text(std::string(name) + "(");
      out.node(*child);
      out.text(")");
    };
    auto pair = [&](const char* name, const typename N::Ptr& a, const typename N::Ptr& b) {
      out.text(std::string(name) + "(");
      out.node(*a);
      out.text(", ");
      out.node(*b);
      out.text(")");
    };
    auto field = [&](const std::string& text, const typename N::Ptr& child) {
      out.text(text);
      out.node(*child);
    };
    // There is one lambda for each alternative and no catch-all, so adding a variant to Kind
    // without a printed form stops the build.
    std::visit(
        Overloaded{
            [&](const typename N::None&) { out.text("None"); },
            [&](const typename N::All&) { out.text("All"); },
            [&](const typename N::VisibleHeads&) { out.text("VisibleHeads"); },
            [&](const typename N::VisibleHeadsOrReferenced&) {
              out.text("VisibleHeadsOrReferenced");
            },
            [&](const typename N::Root&) { out.text("Root"); },
            [&](const typename N::Commits& v) {
              out.text("Commits(" + commit_ids_debug(v.ids) + ")");
            },
            [&](const typename N::CommitRef& v) {
              // The lambda must exist for both states, because the variant lists CommitRef in
              // both. In a resolved tree the payload is Uninhabited, with nothing to print, so the
              // body is compiled for the user state only.
              if constexpr (std::is_same_v<State, UserRevsetState>) {
                out.text("CommitRef(" + debug_string(v.symbol) + ")");
              }
            },
            [&](const typename N::Ancestors& v) {
              field("Ancestors { heads: ", v.heads);
              out.text(", generation: " + debug_string(v.generation) +
                       ", parents_range: " + debug_string(v.parents_range) + " }");
            },
            [&](const typename N::Descendants& v) {
              // new_children_node over the root, for example, prints as "Descendants { roots:
              // Root, generation: 1..2 }".
              field("Descendants { roots: ", v.roots);
              out.text(", generation: " + debug_string(v.generation) + " }");
            },
            [&](const typename N::Range& v) {
              field("Range { roots: ", v.roots);
              field(", heads: ", v.heads);
              out.text(", generation: " + debug_string(v.generation) +
                       ", parents_range: " + debug_string(v.parents_range) + " }");
            },
            [&](const typename N::DagRange& v) {
              // There is no generation to print here; the index expression's DagRange has a
              // generation_from_roots field, this one does not.
              field("DagRange { roots: ", v.roots);
              field(", heads: ", v.heads);
              out.text(" }");
            },
            [&](const typename N::Reachable& v) {
              field("Reachable { sources: ", v.sources);
              field(", domain: ", v.domain);
              out.text(" }");
            },
            [&](const typename N::Heads& v) { tuple("Heads", v.set); },
            [&](const typename N::HeadsRange& v) {
              field("HeadsRange { roots: ", v.roots);
              field(", heads: ", v.heads);
              out.text(", parents_range: " + debug_string(v.parents_range));
              // The filter must be set, since field dereferences it. The Some and None forms
              // belong to the index expression, where the filter is optional.
              field(", filter: ", v.filter);
              out.text(" }");
            },
            [&](const typename N::Roots& v) { tuple("Roots", v.set); },
            [&](const typename N::ForkPoint& v) { tuple("ForkPoint", v.set); },
            [&](const typename N::Bisect& v) { tuple("Bisect", v.set); },
            [&](const typename N::HasSize& v) {
              field("HasSize { candidates: ", v.candidates);
              out.text(", count: " + std::to_string(v.count) + " }");
            },
            [&](const typename N::Latest& v) {
              field("Latest { candidates: ", v.candidates);
              out.text(", count: " + std::to_string(v.count) + " }");
            },
            [&](const typename N::Filter& v) {
              out.text("Filter(" + debug_string(v.predicate) + ")");
            },
            [&](const typename N::AsFilter& v) { tuple("AsFilter", v.set); },
            [&](const typename N::Divergent&) { out.text("Divergent"); },
            [&](const typename N::AtOperation& v) {
              // Split by state like CommitRef: the operation is text in a user tree and
              // Uninhabited in a resolved one.
              if constexpr (std::is_same_v<State, UserRevsetState>) {
                field("AtOperation { operation: " + debug_text(v.operation) + ", candidates: ",
                      v.candidates);
                out.text(" }");
              }
            },
            [&](const typename N::WithinReference& v) {
              field("WithinReference { candidates: ", v.candidates);
              out.text(", commits: " + commit_ids_debug(v.commits) + " }");
            },
            [&](const typename N::WithinVisibility& v) {
              field("WithinVisibility { candidates: ", v.candidates);
              out.text(", visible_heads: " + commit_ids_debug(v.visible_heads) + " }");
            },
            [&](const typename N::Coalesce& v) { pair("Coalesce", v.first, v.second); },
            [&](const typename N::Present& v) { tuple("Present", v.set); },
            [&](const typename N::NotIn& v) { tuple("NotIn", v.set); },
            [&](const typename N::Union& v) { pair("Union", v.first, v.second); },
            [&](const typename N::Intersection& v) { pair("Intersection", v.first, v.second); },
            [&](const typename N::Difference& v) { pair("Difference", v.first, v.second); },
        },
        node.kind());
  });
}

// The header declares these instantiations extern, so code that includes it relies on the ones
// made here. A further state would need its lines in both places.
template class RevsetNode<UserRevsetState>;
template class RevsetNode<ResolvedRevsetState>;
// The printer is a free function template, which instantiating the class does not cover, so it is
// listed separately for each state.
template std::string debug_string(const UserRevsetNode&);
template std::string debug_string(const ResolvedRevsetNode&);

}  // namespace qv
