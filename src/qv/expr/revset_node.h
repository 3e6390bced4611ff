// The revision-set expression tree, from the lowering of a revset text to its evaluation.
//
// This folder (expr/) holds the expression values that the revset layer (revset/) builds and the
// commit index's evaluator (index/) consumes: this tree, the per-commit predicates and their
// payloads (string patterns, date patterns, file sets), the index's own expression form and the
// evaluation error. It depends only on core/ and op/, so in the layer order it sits between op/
// and index/, and index/ includes it without reaching above itself.
//
// A tree is made of immutable nodes held by shared, atomically counted pointers; a child may be
// shared by several parents (new_connected_node puts one child in both fields). Transformations
// build new nodes and reuse the pointers of unchanged subtrees; nothing is changed in place.
//
// The node type has two states. A user tree (UserRevsetNode) comes from lowering and may hold
// CommitRef (an unresolved symbol) and AtOperation (a set at another operation); symbol
// resolution turns it into a resolved tree (ResolvedRevsetNode), in which those two variants have
// an uninhabited payload and so cannot occur. All other variants are the same in both states.
//
// Depth: a chain of left-associative operators (a & b & c ..., x----) nests once per operator
// along the first child of each node, so trees can be as deep as the text is long along first
// children; elsewhere their depth is bounded by the parsers' nesting limit. Destroying and
// printing a tree never recurse; passes over trees must walk first-child chains with a loop.
//
// Threading: nodes are immutable and may be shared and read by any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/expr/half_open_range.h"
#include "qv/expr/revset_predicate.h"
#include "qv/op/ref_target.h"

namespace qv {

// Which remote refs a remote-bookmark or remote-tag reference selects.
struct RemoteRefSymbolExpression {
  StringExpression name;
  StringExpression remote;
};

std::string debug_string(const RemoteRefSymbolExpression& expression);

// A name in a user tree that resolution turns into commits.
struct RevsetSymbolRef {
  // name@, or @ (the current workspace).
  struct WorkingCopy {
    WorkspaceNameBuf name;
  };
  struct WorkingCopies {};
  // A bare name or string: a commit or change id prefix, bookmark, tag or Git ref name.
  struct Symbol {
    std::string name;
  };
  // name@remote.
  struct RemoteSymbol {
    RemoteRefSymbolBuf symbol;
  };
  struct ChangeId {
    HexPrefix prefix;
  };
  struct CommitId {
    HexPrefix prefix;
  };
  struct Bookmarks {
    StringExpression pattern;
  };
  // An absent state selects remote refs in any state.
  struct RemoteBookmarks {
    RemoteRefSymbolExpression symbol;
    std::optional<RemoteRefState> remote_ref_state;
  };
  struct Tags {
    StringExpression pattern;
  };
  struct RemoteTags {
    RemoteRefSymbolExpression symbol;
    std::optional<RemoteRefState> remote_ref_state;
  };
  struct GitRefs {};
  struct GitHead {};

  using Kind = std::variant<WorkingCopy, WorkingCopies, Symbol, RemoteSymbol, ChangeId, CommitId,
                            Bookmarks, RemoteBookmarks, Tags, RemoteTags, GitRefs, GitHead>;

  Kind kind;
};

std::string debug_string(const RevsetSymbolRef& symbol);

// A type with no values: the payloads of CommitRef and AtOperation in a resolved tree.
struct Uninhabited {
  Uninhabited() = delete;
};

struct UserRevsetState {
  using CommitRefPayload = RevsetSymbolRef;
  // The operation expression as written.
  using OperationPayload = std::string;
};

struct ResolvedRevsetState {
  using CommitRefPayload = Uninhabited;
  using OperationPayload = Uninhabited;
};

template <class State>
class RevsetNode {
 public:
  using Ptr = std::shared_ptr<const RevsetNode>;

  struct None {};
  // Every visible commit, with the ancestors of the commits the expression refers to.
  struct All {};
  struct VisibleHeads {};
  // The visible heads and the commits the expression refers to.
  struct VisibleHeadsOrReferenced {};
  struct Root {};
  struct Commits {
    std::vector<qv::CommitId> ids;
  };
  struct CommitRef {
    typename State::CommitRefPayload symbol;
  };
  struct Ancestors {
    Ptr heads;
    GenerationRange generation;
    ParentsRange parents_range;
  };
  struct Descendants {
    Ptr roots;
    GenerationRange generation;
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
    Ptr filter;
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
  struct Filter {
    RevsetPredicate predicate;
  };
  struct AsFilter {
    Ptr set;
  };
  struct Divergent {};
  struct AtOperation {
    typename State::OperationPayload operation;
    Ptr candidates;
  };
  struct WithinReference {
    Ptr candidates;
    std::vector<qv::CommitId> commits;
  };
  struct WithinVisibility {
    Ptr candidates;
    std::vector<qv::CommitId> visible_heads;
  };
  struct Coalesce {
    Ptr first;
    Ptr second;
  };
  struct Present {
    Ptr set;
  };
  struct NotIn {
    Ptr set;
  };
  struct Union {
    Ptr first;
    Ptr second;
  };
  struct Intersection {
    Ptr first;
    Ptr second;
  };
  struct Difference {
    Ptr first;
    Ptr second;
  };

  using Kind = std::variant<None, All, VisibleHeads, VisibleHeadsOrReferenced, Root, Commits,
                            CommitRef, Ancestors, Descendants, Range, DagRange, Reachable, Heads,
                            HeadsRange, Roots, ForkPoint, Bisect, HasSize, Latest, Filter, AsFilter,
                            Divergent, AtOperation, WithinReference, WithinVisibility, Coalesce,
                            Present, NotIn, Union, Intersection, Difference>;

  explicit RevsetNode(Kind kind) : kind_(std::move(kind)) {}
  RevsetNode(const RevsetNode&) = delete;
  RevsetNode& operator=(const RevsetNode&) = delete;
  ~RevsetNode();

  const Kind& kind() const { return kind_; }

  // Calls f(ptr) for each child pointer of a node's variant, in field order.
  template <class K, class F>
  static void for_each_child(K& variant_value, F&& f);

 private:
  Kind kind_;
};

using UserRevsetNode = RevsetNode<UserRevsetState>;
using ResolvedRevsetNode = RevsetNode<ResolvedRevsetState>;
template <class State>
using RevsetNodePtr = std::shared_ptr<const RevsetNode<State>>;
using UserRevsetNodePtr = RevsetNodePtr<UserRevsetState>;
using ResolvedRevsetNodePtr = RevsetNodePtr<ResolvedRevsetState>;

template <class State>
template <class K, class F>
void RevsetNode<State>::for_each_child(K& variant_value, F&& f) {
  std::visit(
      [&](auto& v) {
        if constexpr (requires { v.roots; }) f(v.roots);
        if constexpr (requires { v.heads; }) f(v.heads);
        if constexpr (requires { v.sources; }) f(v.sources);
        if constexpr (requires { v.domain; }) f(v.domain);
        if constexpr (requires { v.set; }) f(v.set);
        if constexpr (requires { v.candidates; }) f(v.candidates);
        if constexpr (requires { v.first; }) f(v.first);
        if constexpr (requires { v.second; }) f(v.second);
        if constexpr (requires { v.filter; }) f(v.filter);
      },
      variant_value);
}

// --- constructors --------------------------------------------------------------------------------
// Each allocates one node; node arguments are shared, not copied. None inspects its arguments.
// The state of leaf constructors defaults to the resolved one, which code outside the revset layer
// builds.

template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_revset_node(typename RevsetNode<State>::Kind kind) {
  // The node itself is not const: its destructor detaches the children of nodes it solely owns.
  return std::make_shared<RevsetNode<State>>(std::move(kind));
}

template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_none_node() {
  return new_revset_node<State>(typename RevsetNode<State>::None{});
}
template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_visible_heads_node() {
  return new_revset_node<State>(typename RevsetNode<State>::VisibleHeads{});
}
template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_root_node() {
  return new_revset_node<State>(typename RevsetNode<State>::Root{});
}
template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_commits_node(std::vector<CommitId> ids) {
  return new_revset_node<State>(typename RevsetNode<State>::Commits{std::move(ids)});
}
template <class State = ResolvedRevsetState>
RevsetNodePtr<State> new_commit_node(CommitId id) {
  std::vector<CommitId> ids;
  ids.push_back(std::move(id));
  return new_commits_node<State>(std::move(ids));
}

template <class State>
RevsetNodePtr<State> new_ancestors_range_node(RevsetNodePtr<State> heads,
                                              GenerationRange generation) {
  return new_revset_node<State>(
      typename RevsetNode<State>::Ancestors{std::move(heads), generation, kAllParents});
}
template <class State>
RevsetNodePtr<State> new_ancestors_node(RevsetNodePtr<State> heads) {
  return new_ancestors_range_node(std::move(heads), kUnboundedGenerations);
}
template <class State>
RevsetNodePtr<State> new_parents_node(RevsetNodePtr<State> heads) {
  return new_ancestors_range_node(std::move(heads), GenerationRange{1, 2});
}
template <class State>
RevsetNodePtr<State> new_descendants_range_node(RevsetNodePtr<State> roots,
                                                GenerationRange generation) {
  return new_revset_node<State>(
      typename RevsetNode<State>::Descendants{std::move(roots), generation});
}
template <class State>
RevsetNodePtr<State> new_descendants_node(RevsetNodePtr<State> roots) {
  return new_descendants_range_node(std::move(roots), kUnboundedGenerations);
}
template <class State>
RevsetNodePtr<State> new_children_node(RevsetNodePtr<State> roots) {
  return new_descendants_range_node(std::move(roots), GenerationRange{1, 2});
}
template <class State>
RevsetNodePtr<State> new_dag_range_node(RevsetNodePtr<State> roots, RevsetNodePtr<State> heads) {
  return new_revset_node<State>(
      typename RevsetNode<State>::DagRange{std::move(roots), std::move(heads)});
}
// The same node as both ends.
template <class State>
RevsetNodePtr<State> new_connected_node(RevsetNodePtr<State> set) {
  RevsetNodePtr<State> copy = set;
  return new_dag_range_node(std::move(copy), std::move(set));
}
template <class State>
RevsetNodePtr<State> new_range_node(RevsetNodePtr<State> roots, RevsetNodePtr<State> heads) {
  return new_revset_node<State>(typename RevsetNode<State>::Range{
      std::move(roots), std::move(heads), kUnboundedGenerations, kAllParents});
}
template <class State>
RevsetNodePtr<State> new_heads_node(RevsetNodePtr<State> set) {
  return new_revset_node<State>(typename RevsetNode<State>::Heads{std::move(set)});
}
template <class State>
RevsetNodePtr<State> new_roots_node(RevsetNodePtr<State> set) {
  return new_revset_node<State>(typename RevsetNode<State>::Roots{std::move(set)});
}
template <class State>
RevsetNodePtr<State> new_bisect_node(RevsetNodePtr<State> set) {
  return new_revset_node<State>(typename RevsetNode<State>::Bisect{std::move(set)});
}
template <class State>
RevsetNodePtr<State> new_latest_node(RevsetNodePtr<State> candidates, std::uint64_t count) {
  return new_revset_node<State>(typename RevsetNode<State>::Latest{std::move(candidates), count});
}
template <class State>
RevsetNodePtr<State> new_not_in_node(RevsetNodePtr<State> set) {
  return new_revset_node<State>(typename RevsetNode<State>::NotIn{std::move(set)});
}
template <class State>
RevsetNodePtr<State> new_union_node(RevsetNodePtr<State> a, RevsetNodePtr<State> b) {
  return new_revset_node<State>(typename RevsetNode<State>::Union{std::move(a), std::move(b)});
}
template <class State>
RevsetNodePtr<State> new_intersection_node(RevsetNodePtr<State> a, RevsetNodePtr<State> b) {
  return new_revset_node<State>(
      typename RevsetNode<State>::Intersection{std::move(a), std::move(b)});
}
template <class State>
RevsetNodePtr<State> new_difference_node(RevsetNodePtr<State> a, RevsetNodePtr<State> b) {
  return new_revset_node<State>(typename RevsetNode<State>::Difference{std::move(a), std::move(b)});
}
// Intersection(set, Filter(predicate)).
template <class State>
RevsetNodePtr<State> new_filter_intersection_node(RevsetNodePtr<State> set,
                                                  RevsetPredicate predicate) {
  return new_intersection_node(
      std::move(set),
      new_revset_node<State>(typename RevsetNode<State>::Filter{std::move(predicate)}));
}

namespace detail {

template <class State, class Make>
RevsetNodePtr<State> balanced(const std::vector<RevsetNodePtr<State>>& nodes, std::size_t begin,
                              std::size_t end, Make& make) {
  if (end - begin == 1) return nodes[begin];
  std::size_t mid = begin + (end - begin) / 2;
  auto first = balanced<State>(nodes, begin, mid, make);
  auto second = balanced<State>(nodes, mid, end, make);
  return make(std::move(first), std::move(second));
}

}  // namespace detail

// None for no node, the node itself for one, else Union(first half, rest) with the first half
// of floor(n/2) nodes: left-to-right order kept, depth ceil(log2 n).
template <class State>
RevsetNodePtr<State> new_balanced_union(const std::vector<RevsetNodePtr<State>>& nodes) {
  if (nodes.empty()) return new_none_node<State>();
  auto make = [](RevsetNodePtr<State> a, RevsetNodePtr<State> b) {
    return new_union_node(std::move(a), std::move(b));
  };
  return detail::balanced<State>(nodes, 0, nodes.size(), make);
}

// The same with Coalesce nodes.
template <class State>
RevsetNodePtr<State> new_balanced_coalesce(const std::vector<RevsetNodePtr<State>>& nodes) {
  if (nodes.empty()) return new_none_node<State>();
  auto make = [](RevsetNodePtr<State> a, RevsetNodePtr<State> b) {
    return new_revset_node<State>(typename RevsetNode<State>::Coalesce{std::move(a), std::move(b)});
  };
  return detail::balanced<State>(nodes, 0, nodes.size(), make);
}

// The diagnostic form: unit variants bare (None), tuple variants with their payloads in
// parentheses (Heads(Root)), variants with named fields in braces
// (Ancestors { heads: Root, generation: 0..18446744073709551615, parents_range: 0..4294967295 }).
template <class State>
std::string debug_string(const RevsetNode<State>& node);

extern template class RevsetNode<UserRevsetState>;
extern template class RevsetNode<ResolvedRevsetState>;
extern template std::string debug_string(const UserRevsetNode&);
extern template std::string debug_string(const ResolvedRevsetNode&);

}  // namespace qv
