// One visitor from several lambdas, for std::visit over variants:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
//
// Threading: stateless.
#pragma once

namespace qv {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qv
