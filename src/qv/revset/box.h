// An owned, never-null heap value that copies deeply: the child link of expression trees, which
// alias expansion copies as a whole.
//
// Threading: like the value it holds.
#pragma once

#include <memory>
#include <utility>

#include "qv/core/error.h"

namespace qv {

template <class T>
class Box {
 public:
  // Implicit, so that a tree is built by passing children by value.
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const Box& other) : ptr_(std::make_unique<T>(*other)) {}
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other);
    return *this;
  }
  Box(Box&&) noexcept = default;
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() const {
    QV_ASSERT(ptr_ != nullptr, "use of a moved-from tree node");
    return *ptr_;
  }
  T* operator->() const { return &**this; }

  // The held value, leaving this box in the moved-from state (a node being destroyed detaches
  // its children this way).
  std::unique_ptr<T> take() { return std::move(ptr_); }

 private:
  std::unique_ptr<T> ptr_;
};

// Trees whose nodes hang their first operand off an operator chain (expression_depth.h) are copied
// and dropped along that chain with a loop, so that a long chain never becomes deep recursion.
// `chain_box(node)` gives the box of a node's chain operand, or nullptr for a node that is no
// chain link; `copy_link(node)` copies a chain link's kind with a placeholder chain operand. Other
// children are copied and dropped by their own nodes.
template <class Node, class ChainBox, class CopyLink>
void copy_along_chain(Node& dst, const Node& src, ChainBox&& chain_box, CopyLink&& copy_link) {
  const Node* from = &src;
  Node* to = &dst;
  while (true) {
    to->span = from->span;
    Box<Node>* operand = chain_box(const_cast<Node&>(*from));  // only read
    if (operand == nullptr) {
      to->kind = from->kind;
      return;
    }
    to->kind = copy_link(*from);
    to = &**chain_box(*to);
    from = &**operand;
  }
}

template <class Node, class ChainBox>
void drop_along_chain(Node& node, ChainBox&& chain_box) {
  auto take = [&](Node& n) {
    Box<Node>* operand = chain_box(n);
    return operand ? operand->take() : std::unique_ptr<Node>();
  };
  std::unique_ptr<Node> next = take(node);
  while (next) next = take(*next);
}

}  // namespace qv
