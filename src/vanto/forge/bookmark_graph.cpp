/*
 * Builds the bookmark graph and answers questions about it. The public constructors differ only in
 * the revision expression they form; all that evaluate one meet in graph_of_expression(), which
 * tables the view's bookmarks by commit, evaluates the set, turns its edges from child to parent
 * into parent to child, and lets walk_upwards() link the bookmarks. Both evaluating the set and
 * reading its commits can fail, and each failure leaves as a BookmarkGraphError. The finished
 * graph is then only read, by name lookups or in parents-first order.
 */
#include "vanto/forge/bookmark_graph.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "qv/dag/graph_edge.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/revset.h"
#include "qv/revset/revset_evaluation.h"

namespace vanto {

using qv::CommitId;
using qv::dag::GraphEdgeKind;

// Call it from inside a handler with std::current_exception(), so that the original error is kept
// as the cause.
BookmarkGraphError BookmarkGraphError::revset_evaluation(std::exception_ptr evaluation_error) {
  return BookmarkGraphError(Kind::RevsetEvaluation, "revset evaluation failed",
                            std::move(evaluation_error));
}

BookmarkGraphError BookmarkGraphError::no_root_commit() {
  return BookmarkGraphError(Kind::NoRootCommit, "no root commit found in branch");
}

BookmarkGraphError BookmarkGraphError::cycle() {
  return BookmarkGraphError(Kind::Cycle, "cycle detected in bookmark graph");
}

std::string BookmarkGraphError::debug_string() const {
  // Indexed by the enumerator's number, so the names must stay in the order of
  // BookmarkGraphErrorKind.
  static constexpr std::string_view kNames[] = {"RevsetEvaluation", "NoRootCommit", "Cycle"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

const CommitId* bookmark_placement(const qv::LocalAndRemoteRefs& bookmark) {
  if (const CommitId* id = qv::ref_target_single_id(bookmark.local_target)) return id;
  for (const auto& [remote, ref] : bookmark.remote_refs) {
    if (const CommitId* id = qv::ref_target_single_id(ref->target)) return id;
  }
  return nullptr;
}

namespace {

struct ViewBookmark {
  std::string name;
  BookmarkTarget target;
  std::vector<std::pair<std::string, qv::RemoteRefState>> remotes;
};

// Commit to the bookmarks placed on it, in name order (the view is walked in name order).
using BookmarksByCommit = std::unordered_map<CommitId, std::vector<std::shared_ptr<ViewBookmark>>>;

BookmarksByCommit bookmarks_by_commit(const qv::View& view) {
  BookmarksByCommit table;
  for (const qv::LocalAndRemoteRefs& refs : qv::view_bookmarks(view)) {
    const CommitId* id = bookmark_placement(refs);
    // A bookmark with no single target, locally or on a remote, has no place among the commits and
    // is left out of the graph.
    if (!id) continue;
    auto bookmark = std::make_shared<ViewBookmark>();
    bookmark->name = std::string(refs.name.as_str());
    bookmark->target.local_target = &refs.local_target;
    for (const auto& [remote, ref] : refs.remote_refs) {
      bookmark->target.remote_refs.emplace_back(std::string(remote.as_str()), ref);
      bookmark->remotes.emplace_back(std::string(remote.as_str()), ref->state);
    }
    table[*id].push_back(std::move(bookmark));
  }
  return table;
}

template <class T>
void push_unique(std::vector<T>& list, const T& value) {
  // A linear search instead of a set, because the lists must keep the order in which the walk
  // found their entries.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

bool has_edge_to(const std::vector<BookmarkEdge>& edges, const std::string& name) {
  return std::any_of(edges.begin(), edges.end(),
                     [&](const BookmarkEdge& edge) { return edge.target == name; });
}

// The set's commits parents first, each with edges to its children in the set.
std::vector<qv::RevsetGraphNode> commits_parents_first(const qv::Revset& revset) {
  // Reading the nodes can fail even after the evaluation succeeded, so this step needs its own
  // handler.
  try {
    auto nodes = revset.graph_nodes();
    return qv::dag::invert_graph<CommitId, CommitId>(*nodes, [](const CommitId& id) { return id; });
  } catch (const qv::RevsetEvaluationError&) {
    throw BookmarkGraphError::revset_evaluation(std::current_exception());
  }
}

// For commits A, B, C in a line, with bookmark a on A and c on C, the walk starts at A with no
// name, registers a, and carries "a" through the bare commit B to C. There c gets the parent a,
// and a gets the child c. Afterwards c is the only head and a the only root.
BookmarkGraph walk_upwards(const std::vector<qv::RevsetGraphNode>& commits,
                           const BookmarksByCommit& by_commit) {
  std::unordered_map<CommitId, const qv::RevsetGraphNode*> index;
  // Edges point to children by now, so a commit that is no edge's target has no parent inside the
  // set. Those bottom commits are where the walk starts.
  std::unordered_set<CommitId> has_parent;
  for (const qv::RevsetGraphNode& node : commits) {
    index.emplace(node.node, &node);
    for (const auto& edge : node.edges) has_parent.insert(edge.target);
  }

  // `carried` is the nearest bookmark passed on the way up; it is empty until the first one is
  // met.
  struct Item {
    const CommitId* commit;
    std::optional<std::string> carried;
  };
  std::vector<Item> stack;
  for (const qv::RevsetGraphNode& node : commits) {
    if (!has_parent.contains(node.node)) stack.push_back(Item{&node.node, std::nullopt});
  }

  BookmarkGraph graph;
  std::unordered_set<CommitId> visited;
  static const std::vector<std::shared_ptr<ViewBookmark>> kNoBookmarks;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const bool first_visit = visited.insert(*item.commit).second;

    auto found = by_commit.find(*item.commit);
    const auto& here = found == by_commit.end() ? kNoBookmarks : found->second;
    // This runs on repeated visits too. A bookmarked merge commit above bookmarks p and q is
    // reached once with each name and so gets both as parents.
    for (const std::shared_ptr<ViewBookmark>& bookmark : here) {
      // A later visit finds the existing node and only adds to its lists; name, target and remotes
      // are filled in once.
      auto [node_it, created] = graph.nodes.try_emplace(bookmark->name);
      BookmarkNode& node = node_it->second;
      if (created) {
        node.name = bookmark->name;
        node.target = bookmark->target;
        node.remotes = bookmark->remotes;
      }
      push_unique(node.commit_ids, *item.commit);
      if (item.carried) push_unique(node.parent_names, *item.carried);
      // The lookup creates the entry even when there is no parent. The head search below goes
      // through these keys, so a bookmark standing alone would otherwise not be listed as a head.
      std::vector<BookmarkEdge>& parents = graph.parents[bookmark->name];
      // The two edge lists are extended together under one check, which keeps them mirror images
      // of each other and free of duplicates.
      if (item.carried && *item.carried != bookmark->name && !has_edge_to(parents, *item.carried)) {
        parents.push_back(BookmarkEdge{*item.carried, GraphEdgeKind::Direct});
        graph.children[*item.carried].push_back(
            BookmarkEdge{bookmark->name, GraphEdgeKind::Direct});
      }
    }

    // Expanding a commit once keeps the work bounded where branches fork and merge repeatedly.
    if (!first_visit) continue;
    auto commit_it = index.find(*item.commit);
    if (commit_it == index.end()) continue;
    const auto& child_edges = commit_it->second->edges;
    if (here.empty()) {
      for (const auto& edge : child_edges) stack.push_back(Item{&edge.target, item.carried});
    } else {
      // With bookmarks x and y on this commit, its child is pushed with x and then with y, and y
      // is popped first. A bookmark on the child gets the parents y, x in that order. A child
      // without bookmarks is expanded on that first visit, so only y travels further up.
      for (const std::shared_ptr<ViewBookmark>& bookmark : here) {
        for (const auto& edge : child_edges) stack.push_back(Item{&edge.target, bookmark->name});
      }
    }
  }

  // A bookmark is a head when no edge names it as a parent, so all targets are collected before
  // any name is judged.
  std::unordered_set<std::string> parent_targets;
  for (const auto& [name, edges] : graph.parents) {
    for (const BookmarkEdge& edge : edges) parent_targets.insert(edge.target);
  }
  for (const auto& [name, edges] : graph.parents) {
    if (!parent_targets.contains(name)) graph.head_names.push_back(name);
  }
  std::sort(graph.head_names.begin(), graph.head_names.end());
  // The map is walked in ascending name order, so the roots need no sorting.
  for (const auto& [name, node] : graph.nodes) {
    if (node.parent_names.empty()) graph.root_names.push_back(name);
  }
  return graph;
}

BookmarkGraph graph_of_expression(const qv::RepoAccess& repository,
                                  qv::ResolvedRevsetNodePtr expression) {
  // The table covers the bookmarks of the whole view; the walk picks out those whose commits lie
  // in the evaluated set.
  const BookmarksByCommit by_commit = bookmarks_by_commit(repository.current_view());
  std::unique_ptr<qv::Revset> revset;
  try {
    revset = qv::optimize_and_evaluate(std::move(expression), repository);
  } catch (const qv::RevsetEvaluationError&) {
    throw BookmarkGraphError::revset_evaluation(std::current_exception());
  }
  return walk_upwards(commits_parents_first(*revset), by_commit);
}

qv::ResolvedRevsetNodePtr commits_node(std::vector<CommitId> ids) {
  return qv::new_commits_node<qv::ResolvedRevsetState>(std::move(ids));
}

}  // namespace

BookmarkGraph build_bookmark_graph(const qv::RepoAccess& repository, const CommitId& trunk,
                                   const CommitId& head) {
  // Suppose A and B lie between trunk and head, with head at B, and C forks off A. The range holds
  // A and B, its root is A, and the descendants of A add C, which the range alone would miss.
  auto range = qv::new_range_node(commits_node({trunk}), commits_node({head}));
  auto expression = qv::new_descendants_node(qv::new_roots_node(std::move(range)));
  return graph_of_expression(repository, std::move(expression));
}

BookmarkGraph bookmark_graph_from_revset(const qv::RepoAccess& repository,
                                         qv::ResolvedRevsetNodePtr expression) {
  return graph_of_expression(repository, std::move(expression));
}

BookmarkGraph bookmark_graph_from_heads(const qv::RepoAccess& repository, const CommitId& trunk,
                                        qv::ResolvedRevsetNodePtr heads) {
  return graph_of_expression(repository,
                             qv::new_range_node(commits_node({trunk}), std::move(heads)));
}

BookmarkGraph bookmark_graph_from_head(const qv::RepoAccess& repository, const CommitId& trunk,
                                       const CommitId& head) {
  return bookmark_graph_from_heads(repository, trunk, commits_node({head}));
}

BookmarkGraph bookmark_graph_all_bookmarks(const qv::RepoAccess& repository,
                                           const CommitId& trunk) {
  std::vector<CommitId> heads;
  // The table has one entry per commit, so a commit with several bookmarks is listed as a head
  // just once.
  for (const auto& [id, bookmarks] : bookmarks_by_commit(repository.current_view())) {
    heads.push_back(id);
  }
  if (heads.empty()) return BookmarkGraph{};
  // Sorted only so that the expression (and its debug form) does not depend on hashing.
  std::sort(heads.begin(), heads.end());
  return bookmark_graph_from_heads(repository, trunk, commits_node(std::move(heads)));
}

// Depth-first search with an explicit stack, on which a node appears first unexpanded and then as
// a marker below its parents. For c with parent a: c is opened, its marker and a are pushed, a is
// finished and output, then the marker outputs c. Being last-in first-out, the search finishes the
// branch of the last head name first.
std::vector<const BookmarkNode*> bookmark_graph_topological_order(const BookmarkGraph& graph) {
  auto node_of = [&](const std::string& name) -> const BookmarkNode* {
    auto it = graph.nodes.find(name);
    // Each edge target must be a key of `nodes`; a graph that breaks this is a programming error,
    // not a condition to report to the user.
    if (it == graph.nodes.end()) qv::invariant_failed("bookmark graph edge names no node");
    return &it->second;
  };
  struct Item {
    const BookmarkNode* node;
    bool expanded;
  };
  std::vector<Item> stack;
  for (const std::string& head : graph.head_names) stack.push_back(Item{node_of(head), false});
  // The views refer to names stored in the graph's nodes, not in the popped items, so they stay
  // valid while the stack changes.
  std::unordered_set<std::string_view> visited;
  std::unordered_set<std::string_view> in_progress;
  std::vector<const BookmarkNode*> out;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const std::string_view name = item.node->name;
    // A parent shared by several children is pushed once for each; after its first output the
    // other entries are dropped here.
    if (visited.contains(name)) continue;
    if (item.expanded) {
      in_progress.erase(name);
      visited.insert(name);
      out.push_back(item.node);
      continue;
    }
    // The name was opened but its marker has not been popped yet, so the search has come back to
    // it through its own parents. The check for finished names above has to run first, or a shared
    // parent reached twice would be mistaken for a cycle.
    if (!in_progress.insert(name).second) throw BookmarkGraphError::cycle();
    stack.push_back(Item{item.node, true});
    if (auto parents = graph.parents.find(item.node->name); parents != graph.parents.end()) {
      for (const BookmarkEdge& edge : parents->second) {
        stack.push_back(Item{node_of(edge.target), false});
      }
    }
  }
  return out;
}

namespace {

std::vector<BookmarkEdge> edges_of(const BookmarkEdgeMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  // An unknown name and a bookmark without edges look the same to the caller: both give an empty
  // list.
  return it == map.end() ? std::vector<BookmarkEdge>{} : it->second;
}

}  // namespace

std::vector<BookmarkEdge> bookmark_graph_parent_edges(const BookmarkGraph& graph,
                                                      std::string_view name) {
  return edges_of(graph.parents, name);
}

std::vector<BookmarkEdge> bookmark_graph_child_edges(const BookmarkGraph& graph,
                                                     std::string_view name) {
  return edges_of(graph.children, name);
}

// The pointer refers into the graph and is valid only as long as the graph is; an unknown name
// gives nullptr.
const BookmarkNode* bookmark_graph_node(const BookmarkGraph& graph, std::string_view name) {
  auto it = graph.nodes.find(std::string(name));
  return it == graph.nodes.end() ? nullptr : &it->second;
}

}  // namespace vanto
