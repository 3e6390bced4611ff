// The bookmarks of a set of commits as a graph: bookmark P is a parent of bookmark C when P is the
// nearest bookmark below C on a path of commits inside the set. The stack commands work on this
// graph instead of on commits: submit and sync walk it parents first so that each change request
// can be based on its parent bookmark's, and the log draws it.
//
// Building a graph places every bookmark of the view on one commit (its local target, or the first
// remote's target when the local one is absent or conflicted), evaluates a revision set, and walks
// the set's commits upwards from its bottom commits, carrying the name of the last bookmark passed.
// The walk's orders are part of what users see (prompts, stack comments, the log), so they are
// fixed here: a last-in first-out stack, a commit expanded on its first visit only (a name that
// arrives later is registered at that commit's bookmarks but travels no further), and bookmarks on
// one commit taken in name order. Two bookmarks on one commit are never linked to each other.
//
// A graph borrows the bookmark targets of the repository view it was built from and must not
// outlive that repository. It is read-only once built.
//
// Threading: built and read on one thread.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/dag/graph_edge.h"
#include "qv/expr/revset_node.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/revset/repo_access.h"

namespace vanto {

// A bookmark's local target (the shared absent target when it exists only on remotes) and its
// remote refs in the view's remote order; both point into the view.
struct BookmarkTarget {
  const qv::RefTarget* local_target = nullptr;
  std::vector<std::pair<std::string, const qv::RemoteRef*>> remote_refs;
};

struct BookmarkNode {
  std::string name;
  BookmarkTarget target;
  // One entry per remote ref, same order.
  std::vector<std::pair<std::string, qv::RemoteRefState>> remotes;
  // The bookmarks below this one, in the order the walk found them, without duplicates.
  std::vector<std::string> parent_names;
  // The commit the bookmark was placed on (a list, as the walk meets it).
  std::vector<qv::CommitId> commit_ids;
};

struct BookmarkEdge {
  std::string target;
  qv::dag::GraphEdgeKind kind = qv::dag::GraphEdgeKind::Direct;

  bool operator==(const BookmarkEdge&) const = default;
};

using BookmarkEdgeMap = std::map<std::string, std::vector<BookmarkEdge>>;

struct BookmarkGraph {
  // Bookmarks that are no other bookmark's parent, ascending by bytes.
  std::vector<std::string> head_names;
  // Bookmarks without a parent, ascending by name.
  std::vector<std::string> root_names;
  std::map<std::string, BookmarkNode> nodes;
  // Every node has a key; the parents in discovery order.
  BookmarkEdgeMap parents;
  // Only bookmarks with a child have a key; the children in discovery order.
  BookmarkEdgeMap children;
};

enum class BookmarkGraphErrorKind { RevsetEvaluation, NoRootCommit, Cycle };

class BookmarkGraphError : public qv::VariantError<BookmarkGraphErrorKind> {
 public:
  using Kind = BookmarkGraphErrorKind;

  // "revset evaluation failed", caused by the RevsetEvaluationError.
  static BookmarkGraphError revset_evaluation(std::exception_ptr evaluation_error);
  // "no root commit found in branch"
  static BookmarkGraphError no_root_commit();
  // "cycle detected in bookmark graph"
  static BookmarkGraphError cycle();

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

// Every constructor throws BookmarkGraphError (RevsetEvaluation). A failure while walking the
// evaluated set (a commit that cannot be read) is reported the same way, its cause the walk's
// error; the walk itself cannot meet a cycle.

// The stack between trunk and head together with every branch forking off it: the descendants of
// the bottom commits of trunk..head.
BookmarkGraph build_bookmark_graph(const qv::RepoAccess& repository, const qv::CommitId& trunk,
                                   const qv::CommitId& head);
// The commits of an already resolved expression, evaluated unchanged.
BookmarkGraph bookmark_graph_from_revset(const qv::RepoAccess& repository,
                                         qv::ResolvedRevsetNodePtr expression);
// trunk..heads.
BookmarkGraph bookmark_graph_from_heads(const qv::RepoAccess& repository, const qv::CommitId& trunk,
                                        qv::ResolvedRevsetNodePtr heads);
BookmarkGraph bookmark_graph_from_head(const qv::RepoAccess& repository, const qv::CommitId& trunk,
                                       const qv::CommitId& head);
// trunk..(every bookmark); the empty graph, without evaluating anything, when no bookmark has a
// usable target.
BookmarkGraph bookmark_graph_all_bookmarks(const qv::RepoAccess& repository,
                                           const qv::CommitId& trunk);

// Every bookmark after all of its parents. Throws BookmarkGraphError (Cycle).
std::vector<const BookmarkNode*> bookmark_graph_topological_order(const BookmarkGraph& graph);
// Copies of the name's lists; empty when the name has none.
std::vector<BookmarkEdge> bookmark_graph_parent_edges(const BookmarkGraph& graph,
                                                      std::string_view name);
std::vector<BookmarkEdge> bookmark_graph_child_edges(const BookmarkGraph& graph,
                                                     std::string_view name);
const BookmarkNode* bookmark_graph_node(const BookmarkGraph& graph, std::string_view name);

// The commit a bookmark of the view stands at: its local target's when that is one present
// commit, else that of the first remote ref (view order) that is; nullptr when there is none.
const qv::CommitId* bookmark_placement(const qv::LocalAndRemoteRefs& bookmark);

}  // namespace vanto
