// Debug forms of expression trees written without recursion, so that a tree of any depth (a chain
// of a hundred thousand operators is a tree that deep) prints without exhausting the stack.
//
// A tree type supplies, for each node, the pieces of its form in order: texts, and child nodes
// whose own forms go in their place. Several node types may be mixed (an expression whose nodes
// hold predicates whose nodes hold expressions).
//
// Threading: stateless.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

template <class... Nodes>
class TreeDebugPieces {
 public:
  using Piece = std::variant<std::string, const Nodes*...>;

  void text(std::string text) { pieces_.emplace_back(std::move(text)); }
  template <class Node>
  void node(const Node& node) {
    pieces_.emplace_back(&node);
  }

  std::vector<Piece>& pieces() { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

// `describe(node, pieces)` must be callable for each node type and append the node's pieces.
template <class... Nodes, class Root, class Describe>
std::string write_tree_debug(const Root& root, Describe&& describe) {
  using Pieces = TreeDebugPieces<Nodes...>;
  using Piece = typename Pieces::Piece;
  std::string out;
  std::vector<Piece> stack;
  stack.emplace_back(&root);
  while (!stack.empty()) {
    Piece piece = std::move(stack.back());
    stack.pop_back();
    if (auto* text = std::get_if<std::string>(&piece)) {
      out += *text;
      continue;
    }
    Pieces pieces;
    std::visit(
        [&](const auto& p) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::string>)
            describe(*p, pieces);
        },
        piece);
    auto& list = pieces.pieces();
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

}  // namespace qv
