/*
 * Exercises insertion, exact lookup and the downward walk on one small tree, then the teardown of
 * a tree 200001 levels deep. Nodes are compared by address, which shows that insert, get and walk
 * reach the same objects, not equal copies.
 */
#include "qv/core/path_tree.h"

#include <gtest/gtest.h>

namespace qv {
namespace path_tree_test {

RepoPath p(std::string_view text) { return repo_path_from_internal_string(std::string(text)); }

TEST(PathTreeTest, InsertGetAndWalk) {
  PathTree<int> tree;
  EXPECT_EQ(&path_tree_insert(tree, p("")), &tree);
  // Creates "a" on the way, so the insert of "a" below must find that node and leave the root with
  // one entry.
  path_tree_insert(tree, p("a/b")).value = 2;
  PathTree<int>& a = path_tree_insert(tree, p("a"));
  EXPECT_EQ(&a, path_tree_get(tree, p("a")));
  EXPECT_EQ(tree.entries.size(), 1u);
  EXPECT_EQ(a.value, 0);  // created on the way: default value
  EXPECT_EQ(path_tree_get(tree, p("a/b"))->value, 2);
  EXPECT_EQ(path_tree_get(tree, p("a/c")), nullptr);
  EXPECT_EQ(path_tree_get(tree, p("a/b/c")), nullptr);

  struct Step {
    const PathTree<int>* node;
    std::string rest;
    bool operator==(const Step&) const = default;
  };
  auto walk = [&](std::string_view path) {
    std::vector<Step> steps;
    // Must outlive the loop: the walk keeps only a view of the path.
    RepoPath owned = p(path);
    for (auto step : path_tree_walk_to(tree, owned)) {
      steps.push_back({&step.node, std::string(step.rest.as_internal_string())});
    }
    return steps;
  };
  const auto* b = path_tree_get(tree, p("a/b"));
  EXPECT_EQ(walk("a/b/c/d"), (std::vector<Step>{{&tree, "a/b/c/d"}, {&a, "b/c/d"}, {b, "c/d"}}));
  EXPECT_EQ(walk("a/b"), (std::vector<Step>{{&tree, "a/b"}, {&a, "b"}, {b, ""}}));
  EXPECT_EQ(walk(""), (std::vector<Step>{{&tree, ""}}));
  EXPECT_EQ(walk("x/a"), (std::vector<Step>{{&tree, "x/a"}}));
}

TEST(PathTreeTest, VeryDeepTreeIsTornDownWithoutRecursion) {
  std::string deep = "d";
  for (int i = 0; i < 200000; ++i) deep += "/d";
  auto tree = std::make_unique<PathTree<bool>>();
  path_tree_insert(*tree, p(deep)).value = true;
  EXPECT_TRUE(path_tree_get(*tree, p(deep))->value);
  // The step under test: recursion would nest one destructor call per level.
  tree.reset();
}

}  // namespace path_tree_test
}  // namespace qv
