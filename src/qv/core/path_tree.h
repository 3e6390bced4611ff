// A tree of path components with one value per node, on which the path matchers are built.
//
// The root node stands for the root path; each node's entries are its children, one per next
// component. Nodes created on the way to an inserted path hold a default value. Entries are kept
// sorted by component so that walks and debug output are deterministic.
//
// Threading: a tree is built on one thread and then only read, from any number of threads.
#pragma once

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/repo_path.h"

namespace qv {

template <class V>
class PathTree {
 public:
  using Entries = std::map<std::string, std::unique_ptr<PathTree>, std::less<>>;

  PathTree() = default;
  PathTree(const PathTree&) = delete;
  PathTree& operator=(const PathTree&) = delete;
  PathTree(PathTree&&) noexcept = default;
  PathTree& operator=(PathTree&&) noexcept = default;
  // Paths may be very deep; tear the tree down without recursing once per level.
  ~PathTree() {
    std::vector<std::unique_ptr<PathTree>> pending;
    auto take_children = [&](PathTree& node) {
      for (auto& [name, child] : node.entries) pending.push_back(std::move(child));
      node.entries.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
      std::unique_ptr<PathTree> node = std::move(pending.back());
      pending.pop_back();
      take_children(*node);
    }
  }

  const PathTree* child(std::string_view component) const {
    auto it = entries.find(component);
    return it == entries.end() ? nullptr : it->second.get();
  }

  Entries entries;
  V value{};
};

// The node of `path`, creating missing nodes on the way; the root path gives the root node.
template <class V>
PathTree<V>& path_tree_insert(PathTree<V>& tree, RepoPathView path) {
  PathTree<V>* node = &tree;
  for (RepoPathComponentView component : path.components()) {
    auto name = component.as_string();
    auto it = node->entries.find(name);
    if (it == node->entries.end()) {
      it = node->entries.emplace(std::string(name), std::make_unique<PathTree<V>>()).first;
    }
    node = it->second.get();
  }
  return *node;
}

// The node of exactly `path`, or nullptr.
template <class V>
const PathTree<V>* path_tree_get(const PathTree<V>& tree, RepoPathView path) {
  const PathTree<V>* node = &tree;
  for (RepoPathComponentView component : path.components()) {
    node = node->child(component.as_string());
    if (!node) return nullptr;
  }
  return node;
}

// The nodes from the root down along a path, each with the rest of the path below it: first the
// root with the whole path, then each existing node on the way, ending at the first missing
// component or at the node of the full path.
template <class V>
class PathTreeWalk {
 public:
  struct Step {
    const PathTree<V>& node;
    RepoPathView rest;
  };

  class iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    Step operator*() const { return {*node_, rest_}; }
    iterator& operator++() {
      std::string_view text = rest_.as_internal_string();
      if (text.empty()) {
        node_ = nullptr;
        return *this;
      }
      std::size_t slash = text.find('/');
      std::string_view name = text.substr(0, slash);
      node_ = node_->child(name);
      rest_ = slash == std::string_view::npos
                  ? RepoPathView()
                  : detail::unchecked_repo_path_view(text.substr(slash + 1));
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return !a.node_; }

   private:
    friend class PathTreeWalk;
    iterator(const PathTree<V>* node, RepoPathView rest) : node_(node), rest_(rest) {}

    const PathTree<V>* node_ = nullptr;
    RepoPathView rest_;
  };

  PathTreeWalk(const PathTree<V>& tree, RepoPathView path) : tree_(&tree), path_(path) {}
  iterator begin() const { return iterator(tree_, path_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const PathTree<V>* tree_;
  RepoPathView path_;
};

template <class V>
PathTreeWalk<V> path_tree_walk_to(const PathTree<V>& tree, RepoPathView path) {
  return PathTreeWalk<V>(tree, path);
}
template <class V>
PathTreeWalk<V> path_tree_walk_to(const PathTree<V>& tree, RepoPath&& path) = delete;

}  // namespace qv
