/*
 * Implements file-set trees and turns them into path matchers. Copying and destroying use explicit
 * work lists in place of recursion, because a chain of operators nests once per link. Matcher
 * building starts at node_matcher(), which views a node as a list; list_matcher() groups that
 * list's patterns by form and sends operators to chain_matcher(), which flattens a chain and calls
 * node_matcher() for each operand. The functions thus recurse into one another by the nesting of
 * unions and second operands, not by chain length.
 */
#include "qv/expr/fileset_node.h"

#include <utility>

#include "qv/core/debug_string.h"
#include "qv/core/held_error.h"
#include "qv/core/overloaded.h"
#include "qv/expr/tree_debug.h"

namespace qv {

namespace {

// Moves the children of a node out into `out`, leaving the node without any.
void take_children(FilesetNode::Kind& kind, std::vector<FilesetNode>& out) {
  auto take_pair = [&](auto& pair) {
    // A moved-from node still holds its alternative, but with null pointers, so each child is
    // tested before use.
    if (pair.first) out.push_back(std::move(*pair.first));
    if (pair.second) out.push_back(std::move(*pair.second));
    pair.first.reset();
    pair.second.reset();
  };
  // The remaining kinds None, All and Pattern have no children and are left as they are.
  if (auto* u = std::get_if<FilesetNode::UnionAll>(&kind)) {
    for (auto& item : u->items) out.push_back(std::move(item));
    u->items.clear();
  } else if (auto* i = std::get_if<FilesetNode::Intersection>(&kind)) {
    take_pair(*i);
  } else if (auto* d = std::get_if<FilesetNode::Difference>(&kind)) {
    take_pair(*d);
  }
}

}  // namespace

std::string PathPattern::debug_string() const {
  // Dereferences glob_, which is set just for the two glob kinds, so the path kinds must not call
  // this.
  auto glob_text = [&] {
    return debug_tuple(glob_->options().case_insensitive ? "GlobI" : "Glob", glob_->source());
  };
  switch (kind_) {
    case Kind::FilePath:
      // The qualification is needed: inside the class, the member debug_string() hides the free
      // functions of that name.
      return "FilePath(" + qv::debug_string(path_.view()) + ")";
    case Kind::PrefixPath:
      return "PrefixPath(" + qv::debug_string(path_.view()) + ")";
    case Kind::FileGlob:
      return "FileGlob { dir: " + qv::debug_string(path_.view()) + ", pattern: " + glob_text() +
             " }";
    case Kind::PrefixGlob:
      return "PrefixGlob { dir: " + qv::debug_string(path_.view()) + ", pattern: " + glob_text() +
             " }";
  }
  return {};
}

FilesetNode::FilesetNode(const FilesetNode& other) {
  // Node by node with an explicit stack: the source may be deeper than the call stack allows.
  std::vector<std::pair<const FilesetNode*, FilesetNode*>> stack{{&other, this}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    auto copy_pair = [&](const auto& pair) {
      using Pair = std::decay_t<decltype(pair)>;
      // Both children are created empty first, so that their addresses can go on the stack. The
      // source must own both of its children, since their pointers are followed later without a
      // test.
      dst->kind_ = Pair{std::make_unique<FilesetNode>(), std::make_unique<FilesetNode>()};
      auto& made = std::get<Pair>(dst->kind_);
      stack.emplace_back(pair.second.get(), made.second.get());
      stack.emplace_back(pair.first.get(), made.first.get());
    };
    std::visit(Overloaded{
                   [&](const None&) { dst->kind_ = None{}; },
                   [&](const All&) { dst->kind_ = All{}; },
                   [&](const Pattern& p) { dst->kind_ = p; },
                   [&](const UnionAll& u) {
                     // The vector gets its full size at once. Growing it later could move the
                     // items and invalidate the destination pointers already on the stack.
                     dst->kind_ = UnionAll{std::vector<FilesetNode>(u.items.size())};
                     auto& items = std::get<UnionAll>(dst->kind_).items;
                     // Pushed from the last item to the first, so that the first is copied first;
                     // the result does not depend on this order.
                     for (std::size_t i = items.size(); i > 0; --i) {
                       stack.emplace_back(&u.items[i - 1], &items[i - 1]);
                     }
                   },
                   [&](const Intersection& x) { copy_pair(x); },
                   [&](const Difference& x) { copy_pair(x); },
               },
               src->kind_);
  }
}

FilesetNode& FilesetNode::operator=(const FilesetNode& other) {
  // The copy is complete before the old tree is given up, so an exception while copying leaves
  // this node unchanged, and `other` may even be a node inside this tree.
  if (this != &other) *this = FilesetNode(other);
  return *this;
}

FilesetNode::~FilesetNode() {
  // Children are detached and dropped one by one, so a deep tree is not destroyed recursively.
  std::vector<FilesetNode> pending;
  take_children(kind_, pending);
  while (!pending.empty()) {
    // The node's children move to `pending` before it goes out of scope, so its own destructor
    // finds none and the nesting of destructor calls stays constant. For (a & b) & c the list
    // holds a & b and c, then after c is dropped a and b.
    FilesetNode node = std::move(pending.back());
    pending.pop_back();
    take_children(node.kind_, pending);
  }
}

FilesetNode fileset_none() { return FilesetNode(FilesetNode::None{}); }
FilesetNode fileset_all() { return FilesetNode(FilesetNode::All{}); }
FilesetNode fileset_pattern(PathPattern pattern) {
  return FilesetNode(FilesetNode::Pattern{std::move(pattern)});
}

FilesetNode fileset_union_list(std::vector<FilesetNode> items) {
  if (items.empty()) return fileset_none();
  // front() is an lvalue, so without the move the whole subtree would be copied.
  if (items.size() == 1) return std::move(items.front());
  return FilesetNode(FilesetNode::UnionAll{std::move(items)});
}

FilesetNode fileset_intersection(FilesetNode first, FilesetNode second) {
  return FilesetNode(FilesetNode::Intersection{std::make_unique<FilesetNode>(std::move(first)),
                                               std::make_unique<FilesetNode>(std::move(second))});
}

FilesetNode fileset_difference(FilesetNode first, FilesetNode second) {
  return FilesetNode(FilesetNode::Difference{std::make_unique<FilesetNode>(std::move(first)),
                                             std::make_unique<FilesetNode>(std::move(second))});
}

// --- matchers ------------------------------------------------------------------------------------

namespace {

using MatcherList = std::vector<std::unique_ptr<Matcher>>;

// The list's matchers combined pairwise as a balanced tree: the first half, rounded down, and the
// rest. Each matcher is used exactly once.
template <class Combinator>
std::unique_ptr<Matcher> combine_balanced(MatcherList& list, std::size_t begin, std::size_t end) {
  // The range must not be empty: it would never shrink to one element, and the recursion would not
  // end. Moving the matcher out leaves a null entry in the list.
  if (end - begin == 1) return std::move(list[begin]);
  // Five matchers split into two and three, and the three into one and two, so the depth grows
  // with the logarithm of the count.
  std::size_t mid = begin + (end - begin) / 2;
  auto first = combine_balanced<Combinator>(list, begin, mid);
  auto second = combine_balanced<Combinator>(list, mid, end);
  return std::make_unique<Combinator>(std::move(first), std::move(second));
}

template <class Combinator>
std::unique_ptr<Matcher> combine_all(MatcherList list) {
  // Matching nothing is right for an empty union. An intersection does not get here with an empty
  // list, because chain_matcher() puts the chain's innermost operand in first.
  if (list.empty()) return std::make_unique<NothingMatcher>();
  return combine_balanced<Combinator>(list, 0, list.size());
}

// Declared ahead because node_matcher() and list_matcher() call each other.
std::unique_ptr<Matcher> list_matcher(const std::vector<const FilesetNode*>& list);

// A node seen as a list: the items of a union, nothing for None, else the node alone.
std::unique_ptr<Matcher> node_matcher(const FilesetNode& node) {
  // None leaves the list empty, which list_matcher() ends up turning into a NothingMatcher.
  std::vector<const FilesetNode*> list;
  if (auto* u = std::get_if<FilesetNode::UnionAll>(&node.kind())) {
    for (const auto& item : u->items) list.push_back(&item);
  } else if (!std::holds_alternative<FilesetNode::None>(node.kind())) {
    list.push_back(&node);
  }
  return list_matcher(list);
}

// A chain of intersections and differences along first operands, s0 op1 s1 op2 s2 ..., is the
// paths of s0 and of every intersected operand, less those of any subtracted operand. Built that
// way its matcher is balanced however long the chain is; a single operator gives the plain
// IntersectionMatcher or DifferenceMatcher of its two operands.
std::unique_ptr<Matcher> chain_matcher(const FilesetNode& top) {
  std::vector<std::pair<bool, const FilesetNode*>> links;  // (subtracted, second operand)
  // Follows first operands from the outermost operator inward, in a loop so that a long chain uses
  // no call stack. It stops at the first node that is neither an intersection nor a difference,
  // which is s0.
  const FilesetNode* node = &top;
  while (true) {
    if (auto* i = std::get_if<FilesetNode::Intersection>(&node->kind())) {
      links.emplace_back(false, i->second.get());
      node = i->first.get();
    } else if (auto* d = std::get_if<FilesetNode::Difference>(&node->kind())) {
      links.emplace_back(true, d->second.get());
      node = d->first.get();
    } else {
      break;
    }
  }
  MatcherList wanted, unwanted;
  wanted.push_back(node_matcher(*node));
  // The links were gathered from the outside in, so walking them backwards restores the written
  // order. For ((a & b) ~ c) & d they are d, c, b; `wanted` becomes a, b, d and `unwanted` becomes
  // c.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    (it->first ? unwanted : wanted).push_back(node_matcher(*it->second));
  }
  auto result = combine_all<IntersectionMatcher>(std::move(wanted));
  if (unwanted.empty()) return result;
  return std::make_unique<DifferenceMatcher>(std::move(result),
                                             combine_all<UnionMatcher>(std::move(unwanted)));
}

// Builds the union of the listed nodes. Patterns are collected by form and become at most four
// matchers, appended after those of the other nodes. A union nested in the list gets a matcher of
// its own, so its patterns are not merged with those of the outer level. Reordering the operands
// is harmless because a union does not depend on their order.
std::unique_ptr<Matcher> list_matcher(const std::vector<const FilesetNode*>& list) {
  MatcherList matchers;
  std::vector<RepoPath> file_paths, prefix_paths;
  GlobsMatcherInput file_globs, prefix_globs;
  // This flag alone separates the two glob inputs: with it, paths below a matching path match too.
  prefix_globs.matches_prefix_paths = true;
  for (const FilesetNode* node : list) {
    std::visit(
        Overloaded{
            [&](const FilesetNode::None&) {
              matchers.push_back(std::make_unique<NothingMatcher>());
            },
            [&](const FilesetNode::All&) {
              matchers.push_back(std::make_unique<EverythingMatcher>());
            },
            [&](const FilesetNode::Pattern& p) {
              const PathPattern& pattern = p.pattern;
              switch (pattern.kind()) {
                case PathPattern::Kind::FilePath:
                  file_paths.push_back(pattern.path());
                  break;
                case PathPattern::Kind::PrefixPath:
                  prefix_paths.push_back(pattern.path());
                  break;
                case PathPattern::Kind::FileGlob:
                  add_glob(file_globs, pattern.path(), *pattern.glob());
                  break;
                case PathPattern::Kind::PrefixGlob:
                  add_glob(prefix_globs, pattern.path(), *pattern.glob());
                  break;
              }
            },
            [&](const FilesetNode::UnionAll&) { matchers.push_back(node_matcher(*node)); },
            [&](const FilesetNode::Intersection&) { matchers.push_back(chain_matcher(*node)); },
            [&](const FilesetNode::Difference&) { matchers.push_back(chain_matcher(*node)); },
        },
        node->kind());
  }
  // Empty groups are skipped, so a list holding just one prefix gives a plain PrefixMatcher with
  // no union around it.
  if (!file_paths.empty()) matchers.push_back(std::make_unique<FilesMatcher>(file_paths));
  if (!prefix_paths.empty()) matchers.push_back(std::make_unique<PrefixMatcher>(prefix_paths));
  if (!file_globs.globs.empty()) {
    matchers.push_back(std::make_unique<GlobsMatcher>(build_globs_matcher(std::move(file_globs))));
  }
  if (!prefix_globs.globs.empty()) {
    matchers.push_back(
        std::make_unique<GlobsMatcher>(build_globs_matcher(std::move(prefix_globs))));
  }
  return combine_all<UnionMatcher>(std::move(matchers));
}

}  // namespace

std::unique_ptr<Matcher> fileset_node_matcher(const FilesetNode& node) {
  return node_matcher(node);
}

std::string debug_string(const FilesetNode& root) {
  // Children are handed to out.node() instead of being printed by a nested debug_string() call,
  // which would recurse once per link of a chain.
  return write_tree_debug<FilesetNode>(root, [](const FilesetNode& node, auto& out) {
    auto pair = [&](const char* name, const auto& p) {
      out.text(std::string(name) + "(");
      out.node(*p.first);
      out.text(", ");
      out.node(*p.second);
      out.text(")");
    };
    std::visit(Overloaded{
                   [&](const FilesetNode::None&) { out.text("None"); },
                   [&](const FilesetNode::All&) { out.text("All"); },
                   [&](const FilesetNode::Pattern& p) {
                     out.text("Pattern(" + p.pattern.debug_string() + ")");
                   },
                   [&](const FilesetNode::UnionAll& u) {
                     out.text("UnionAll([");
                     for (std::size_t i = 0; i < u.items.size(); ++i) {
                       if (i > 0) out.text(", ");
                       out.node(u.items[i]);
                     }
                     out.text("])");
                   },
                   [&](const FilesetNode::Intersection& x) { pair("Intersection", x); },
                   [&](const FilesetNode::Difference& x) { pair("Difference", x); },
               },
               node.kind());
  });
}

}  // namespace qv
