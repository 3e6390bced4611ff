#include "vanto/forge/bookmark_graph.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv/expr/revset_evaluation_error.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/view.h"
#include "qv/revset/revset_repo_test_util.h"

namespace vanto {
namespace {

using qv::CommitId;
using qv::RefTarget;
using qv::RemoteRef;
using qv::RemoteRefState;
using qv::testing::TestGraph;
using qv::testing::ViewRepo;

struct Placed {
  std::string name;
  int commit;
};

// A remote ref: (bookmark, remote, commit or -1 for a two-sided conflict, tracked).
struct RemotePlaced {
  std::string name;
  std::string remote;
  int commit;
  bool tracked;
};

RefTarget conflicted(const std::vector<CommitId>& ids) {
  return RefTarget::from_merge(RefTarget::Merge::from_terms({ids[1], ids[0], ids[2]}));
}

// A test repository (commit i at index position i) with a view whose heads are the commits no
// other commit names as parent, and the given bookmarks.
struct Workspace {
  std::unique_ptr<qv::testing::TestRepo> repo;
  std::optional<ViewRepo> access;

  Workspace(TestGraph graph, const std::vector<Placed>& local,
            const std::vector<RemotePlaced>& remote = {}) {
    repo = qv::testing::make_test_repo(graph, {});
    qv::View view;
    std::set<std::uint32_t> parents;
    for (const auto& p : graph) parents.insert(p.begin(), p.end());
    for (std::uint32_t i = 0; i < graph.size(); ++i) {
      if (!parents.contains(i)) view.head_ids.insert(repo->ids[i]);
    }
    for (const Placed& b : local) {
      RefTarget target = b.commit < 0 ? conflicted(repo->ids) : RefTarget::normal(id(b.commit));
      qv::view_set_local_bookmark(view, qv::RefName(b.name), std::move(target));
    }
    for (const RemotePlaced& r : remote) {
      RefTarget target = r.commit < 0 ? conflicted(repo->ids) : RefTarget::normal(id(r.commit));
      qv::view_set_remote_bookmark(
          view, qv::RemoteRefSymbol{qv::RefName(r.name), qv::RemoteName(r.remote)},
          RemoteRef{std::move(target), r.tracked ? RemoteRefState::Tracked : RemoteRefState::New});
    }
    access.emplace(*repo, std::move(view));
  }

  const CommitId& id(int i) const { return repo->ids.at(static_cast<std::size_t>(i)); }
};

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string edges_text(const BookmarkEdgeMap& map) {
  std::string out;
  for (const auto& [name, edges] : map) {
    std::vector<std::string> targets;
    for (const BookmarkEdge& e : edges) {
      EXPECT_EQ(e.kind, qv::dag::GraphEdgeKind::Direct);
      targets.push_back(e.target);
    }
    out += (out.empty() ? "" : " ") + name + ":" + join(targets);
  }
  return out;
}

// The whole graph in one line: roots, heads, parents, children, topological order.
std::string shape(const BookmarkGraph& graph) {
  std::vector<std::string> order;
  for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
    order.push_back(node->name);
  }
  for (const auto& [name, node] : graph.nodes) {
    std::vector<std::string> from_edges;
    for (const BookmarkEdge& e : bookmark_graph_parent_edges(graph, name)) {
      from_edges.push_back(e.target);
    }
    EXPECT_EQ(node.parent_names, from_edges) << name;
    EXPECT_TRUE(graph.parents.contains(name)) << name;
  }
  return "roots=" + join(graph.root_names) + " heads=" + join(graph.head_names) +
         " parents=" + edges_text(graph.parents) + " children=" + edges_text(graph.children) +
         " order=" + join(order);
}

enum class Build { Stack, Head, AllBookmarks };

TEST(BookmarkGraphTest, ShapesOfStacks) {
  struct Case {
    const char* name;
    TestGraph graph;
    std::vector<Placed> bookmarks;
    int trunk;
    int head;
    Build build;
    std::string expected;
  };
  const Case cases[] = {
      // 0 <- 1 (trunk) <- 2 a <- 3 <- 4 b <- 5 c; bookmarks on the trunk and below it stay out.
      {"linear stack",
       {{}, {0}, {1}, {2}, {3}, {4}},
       {{"a", 2}, {"b", 4}, {"c", 5}, {"main", 1}, {"old", 0}},
       1,
       5,
       Build::Stack,
       "roots=a heads=c parents=a: b:a c:b children=a:b b:c order=a,b,c"},
      {"linear stack from the head",
       {{}, {0}, {1}, {2}, {3}, {4}},
       {{"a", 2}, {"b", 4}, {"c", 5}, {"main", 1}, {"old", 0}},
       1,
       5,
       Build::Head,
       "roots=a heads=c parents=a: b:a c:b children=a:b b:c order=a,b,c"},
      // x and y share a commit above a; z on its child has both as parents, y found first
      // (pushed last, popped first); x and y both get a as parent, and are never linked.
      {"two bookmarks on one commit",
       {{}, {0}, {1}, {2}},
       {{"a", 1}, {"x", 2}, {"y", 2}, {"z", 3}},
       0,
       3,
       Build::Stack,
       "roots=a heads=z parents=a: x:a y:a z:y,x children=a:x,y x:z y:z order=a,x,y,z"},
      // With a bare commit between them the commit is expanded on its first visit only (from
      // y), so x's name stops there and x is a head.
      {"two bookmarks on one commit, a bare commit above",
       {{}, {0}, {1}, {2}},
       {{"x", 1}, {"y", 1}, {"z", 3}},
       0,
       3,
       Build::Stack,
       "roots=x,y heads=x,z parents=x: y: z:y children=y:z order=y,z,x"},
      // A merge above two bookmarked branches has both as parents, in discovery order: the
      // later start commit (b's) is popped first.
      {"merge of two branches",
       {{}, {0}, {0}, {1, 2}},
       {{"a", 1}, {"b", 2}, {"m", 3}},
       0,
       3,
       Build::Head,
       "roots=a,b heads=m parents=a: b: m:b,a children=a:m b:m order=a,b,m"},
      // A side branch forking off the middle of the stack is in the stack's graph as a head.
      {"fork off the stack",
       {{}, {0}, {1}, {2}, {1}},
       {{"a", 1}, {"b", 2}, {"c", 3}, {"side", 4}},
       0,
       3,
       Build::Stack,
       "roots=a heads=c,side parents=a: b:a c:b side:a children=a:b,side b:c "
       "order=a,side,b,c"},
      // Without the descendants of the stack's bottom, the side branch is not in trunk..head.
      {"fork off the stack, head only",
       {{}, {0}, {1}, {2}, {1}},
       {{"a", 1}, {"b", 2}, {"c", 3}, {"side", 4}},
       0,
       3,
       Build::Head,
       "roots=a heads=c parents=a: b:a c:b children=a:b b:c order=a,b,c"},
      // Two stacks: the last head in name order is ordered first.
      {"two stacks",
       {{}, {0}, {1}, {0}, {3}},
       {{"a1", 1}, {"a2", 2}, {"b1", 3}, {"b2", 4}},
       0,
       0,
       Build::AllBookmarks,
       "roots=a1,b1 heads=a2,b2 parents=a1: a2:a1 b1: b2:b1 children=a1:a2 b1:b2 "
       "order=b1,b2,a1,a2"},
      {"all bookmarks leaves the trunk's out",
       {{}, {0}, {1}, {0}},
       {{"a", 2}, {"main", 1}, {"side", 3}},
       1,
       0,
       Build::AllBookmarks,
       "roots=a,side heads=a,side parents=a: side: children= order=side,a"},
      {"head is the trunk",
       {{}, {0}, {1}},
       {{"a", 2}, {"t", 1}},
       1,
       1,
       Build::Stack,
       "roots= heads= parents= children= order="},
      {"head below the trunk",
       {{}, {0}, {1}},
       {{"a", 2}, {"t", 1}},
       1,
       0,
       Build::Head,
       "roots= heads= parents= children= order="},
  };
  for (const Case& c : cases) {
    Workspace ws(c.graph, c.bookmarks);
    BookmarkGraph graph;
    switch (c.build) {
      case Build::Stack:
        graph = build_bookmark_graph(*ws.access, ws.id(c.trunk), ws.id(c.head));
        break;
      case Build::Head:
        graph = bookmark_graph_from_head(*ws.access, ws.id(c.trunk), ws.id(c.head));
        break;
      case Build::AllBookmarks:
        graph = bookmark_graph_all_bookmarks(*ws.access, ws.id(c.trunk));
        break;
    }
    EXPECT_EQ(shape(graph), c.expected) << c.name;
    for (const auto& [name, node] : graph.nodes) {
      const Placed* placed = nullptr;
      for (const Placed& b : c.bookmarks) {
        if (b.name == name) placed = &b;
      }
      ASSERT_NE(placed, nullptr) << c.name;
      EXPECT_EQ(node.commit_ids, std::vector<CommitId>{ws.id(placed->commit)}) << c.name;
    }
  }
}

TEST(BookmarkGraphTest, RemoteTargetsPlaceBookmarksTheLocalOneCannot) {
  // 0 <- 1 <- 2 <- 3. "conflicted" is conflicted locally but resolved on "upstream" (listed after
  // "origin", whose ref is conflicted too); "gone" is conflicted everywhere; "remote-only" has no
  // local bookmark.
  Workspace ws({{}, {0}, {1}, {2}}, {{"conflicted", -1}, {"gone", -1}, {"local", 1}},
               {{"conflicted", "origin", -1, true},
                {"conflicted", "upstream", 2, false},
                {"gone", "origin", -1, true},
                {"local", "origin", 3, true},
                {"remote-only", "origin", 3, false}});
  const BookmarkGraph graph = bookmark_graph_all_bookmarks(*ws.access, ws.id(0));
  EXPECT_EQ(shape(graph),
            "roots=local heads=remote-only parents=conflicted:local local: remote-only:conflicted "
            "children=conflicted:remote-only local:conflicted order=local,conflicted,remote-only");

  const BookmarkNode* node = bookmark_graph_node(graph, "conflicted");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->commit_ids, std::vector<CommitId>{ws.id(2)});
  EXPECT_TRUE(node->target.local_target->has_conflict());
  ASSERT_EQ(node->target.remote_refs.size(), 2u);
  EXPECT_EQ(node->target.remote_refs[0].first, "origin");
  EXPECT_EQ(node->target.remote_refs[1].first, "upstream");
  EXPECT_EQ(*qv::ref_target_single_id(node->target.remote_refs[1].second->target), ws.id(2));
  using Remotes = std::vector<std::pair<std::string, RemoteRefState>>;
  EXPECT_EQ(node->remotes,
            (Remotes{{"origin", RemoteRefState::Tracked}, {"upstream", RemoteRefState::New}}));

  // The local target wins over a remote that points elsewhere.
  node = bookmark_graph_node(graph, "local");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->commit_ids, std::vector<CommitId>{ws.id(1)});

  node = bookmark_graph_node(graph, "remote-only");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->target.local_target->is_absent());
  EXPECT_EQ(node->remotes, (Remotes{{"origin", RemoteRefState::New}}));

  EXPECT_EQ(bookmark_graph_node(graph, "gone"), nullptr);
}

// Forwards to a repository and counts how often the commit index is asked for.
class CountingRepo final : public qv::RepoAccess {
 public:
  explicit CountingRepo(const qv::RepoAccess& inner) : inner_(inner) {}
  int index_calls = 0;

  const qv::ReadonlyRepo& base_repository() const override { return inner_.base_repository(); }
  const std::shared_ptr<qv::Store>& store() const override { return inner_.store(); }
  const std::shared_ptr<const qv::OpStore>& operation_store() const override {
    return inner_.operation_store();
  }
  const qv::IndexQueries& commit_index() const override {
    ++const_cast<CountingRepo*>(this)->index_calls;
    return inner_.commit_index();
  }
  const qv::View& current_view() const override { return inner_.current_view(); }
  const std::shared_ptr<const qv::SubmoduleStore>& submodule_storage() const override {
    return inner_.submodule_storage();
  }
  qv::IdPrefixMatch<std::vector<qv::ChangeCommit>> lookup_change_id_prefix(
      const qv::HexPrefix& prefix) const override {
    return inner_.lookup_change_id_prefix(prefix);
  }
  std::size_t shortest_change_id_prefix_len(const qv::ChangeId& id) const override {
    return inner_.shortest_change_id_prefix_len(id);
  }

 private:
  const qv::RepoAccess& inner_;
};

TEST(BookmarkGraphTest, NoUsableBookmarkGivesAnEmptyGraphWithoutEvaluating) {
  Workspace ws({{}, {0}, {1}}, {{"gone", -1}}, {{"gone", "origin", -1, true}});
  CountingRepo counting(*ws.access);
  const BookmarkGraph graph = bookmark_graph_all_bookmarks(counting, ws.id(0));
  EXPECT_EQ(counting.index_calls, 0);
  EXPECT_EQ(shape(graph), "roots= heads= parents= children= order=");
  EXPECT_TRUE(graph.nodes.empty());

  // With a bookmark the set is evaluated.
  Workspace one({{}, {0}, {1}}, {{"a", 2}});
  CountingRepo counted(*one.access);
  EXPECT_EQ(bookmark_graph_all_bookmarks(counted, one.id(0)).head_names,
            std::vector<std::string>{"a"});
  EXPECT_GT(counted.index_calls, 0);
}

TEST(BookmarkGraphTest, ExpressionsAreEvaluatedUnchanged) {
  Workspace ws({{}, {0}, {1}, {2}}, {{"a", 1}, {"b", 2}, {"c", 3}});
  // Only b's and c's commits: a is not in the set, so b has no parent.
  auto expression = qv::new_commits_node<qv::ResolvedRevsetState>({ws.id(2), ws.id(3)});
  EXPECT_EQ(shape(bookmark_graph_from_revset(*ws.access, expression)),
            "roots=b heads=c parents=b: c:b children=b:c order=b,c");
  // Commits with a gap between them are linked through the set's indirect edge.
  expression = qv::new_commits_node<qv::ResolvedRevsetState>({ws.id(1), ws.id(3)});
  EXPECT_EQ(shape(bookmark_graph_from_revset(*ws.access, expression)),
            "roots=a heads=c parents=a: c:a children=a:c order=a,c");
}

TEST(BookmarkGraphTest, EvaluationFailureIsRevsetEvaluation) {
  Workspace ws({{}, {0}}, {{"a", 1}});
  const CommitId unknown = qv::testing::test_commit_id(424242);
  for (int which = 0; which < 2; ++which) {
    try {
      if (which == 0) {
        bookmark_graph_from_revset(*ws.access,
                                   qv::new_commits_node<qv::ResolvedRevsetState>({unknown}));
      } else {
        build_bookmark_graph(*ws.access, ws.id(0), unknown);
      }
      ADD_FAILURE() << "no error";
    } catch (const BookmarkGraphError& e) {
      EXPECT_EQ(e.kind(), BookmarkGraphErrorKind::RevsetEvaluation);
      EXPECT_STREQ(e.what(), "revset evaluation failed");
      EXPECT_TRUE(e.cause());
      EXPECT_EQ(e.debug_string().rfind("RevsetEvaluation(", 0), 0u) << e.debug_string();
    }
  }
}

TEST(BookmarkGraphTest, TopologicalOrderFindsCycles) {
  auto node = [](const char* name) {
    BookmarkNode n;
    n.name = name;
    return std::pair<const std::string, BookmarkNode>(name, std::move(n));
  };
  BookmarkGraph graph;
  graph.nodes = {node("a"), node("b"), node("c")};
  graph.head_names = {"c"};
  graph.parents = {{"a", {{"b"}}}, {"b", {{"a"}}}, {"c", {{"a"}}}};
  try {
    bookmark_graph_topological_order(graph);
    ADD_FAILURE() << "no error";
  } catch (const BookmarkGraphError& e) {
    EXPECT_EQ(e.kind(), BookmarkGraphErrorKind::Cycle);
    EXPECT_STREQ(e.what(), "cycle detected in bookmark graph");
    EXPECT_EQ(e.debug_string(), "Cycle");
  }
  // A diamond is no cycle: d is reached twice but ordered once.
  graph.nodes = {node("a"), node("b"), node("c"), node("d")};
  graph.head_names = {"d"};
  graph.parents = {{"a", {}}, {"b", {{"a"}}}, {"c", {{"a"}}}, {"d", {{"b"}, {"c"}}}};
  std::vector<std::string> order;
  for (const BookmarkNode* n : bookmark_graph_topological_order(graph)) order.push_back(n->name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b", "d"}));

  EXPECT_STREQ(BookmarkGraphError::no_root_commit().what(), "no root commit found in branch");
}

TEST(BookmarkGraphTest, LookupsOfUnknownNamesAreEmpty) {
  Workspace ws({{}, {0}, {1}}, {{"a", 1}, {"b", 2}});
  const BookmarkGraph graph = build_bookmark_graph(*ws.access, ws.id(0), ws.id(2));
  EXPECT_EQ(bookmark_graph_child_edges(graph, "a"), (std::vector<BookmarkEdge>{{"b"}}));
  EXPECT_EQ(bookmark_graph_parent_edges(graph, "b"), (std::vector<BookmarkEdge>{{"a"}}));
  EXPECT_TRUE(bookmark_graph_child_edges(graph, "b").empty());
  EXPECT_TRUE(bookmark_graph_parent_edges(graph, "a").empty());
  EXPECT_TRUE(bookmark_graph_parent_edges(graph, "zz").empty());
  EXPECT_TRUE(bookmark_graph_child_edges(graph, "zz").empty());
  EXPECT_EQ(bookmark_graph_node(graph, "zz"), nullptr);
}

}  // namespace
}  // namespace vanto
