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

}  // namespace qv
