// The argument checks of built-in functions of the expression languages: argument counts, keyword
// names, and the picking of argument nodes into slots. Every failure is a CallArgumentError (the
// function's name, a message and a span), which the language turns into its own argument error.
// Selected nodes are pointers into the call node; nothing is copied.
//
// Count messages always use the plural: "Expected 1 arguments", "Expected 0 to 2 arguments",
// "Expected at least 1 arguments".
//
// Threading: stateless functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/error.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/span.h"

namespace qv {

class CallArgumentError : public Error {
 public:
  CallArgumentError(std::string_view function_name, std::string message, Span span)
      : Error(message), name_(function_name), message_(std::move(message)), span_(span) {}

  const std::string& name() const { return name_; }
  const std::string& argument_message() const { return message_; }
  const Span& span() const { return span_; }

 private:
  std::string name_;
  std::string message_;
  Span span_;
};

namespace detail {

inline std::string expected_count_message(std::size_t min, std::size_t max) {
  if (min == max) return "Expected " + std::to_string(min) + " arguments";
  return "Expected " + std::to_string(min) + " to " + std::to_string(max) + " arguments";
}

template <class Node>
void reject_keywords(const FunctionCallNode<Node>& call) {
  if (!call.keyword_args.empty()) {
    throw CallArgumentError(call.name, "Unexpected keyword arguments", call.keyword_args_span());
  }
}

}  // namespace detail

template <class Node, std::size_t N>
using RequiredArgs = std::array<const Node*, N>;
template <class Node, std::size_t M>
using OptionalArgs = std::array<const Node*, M>;  // nullptr where absent

template <class Node>
std::span<const Node> reject_keyword_arguments(const FunctionCallNode<Node>& call) {
  detail::reject_keywords(call);
  return call.args;
}

template <std::size_t N, std::size_t M, class Node>
std::pair<RequiredArgs<Node, N>, OptionalArgs<Node, M>> require_arguments(
    const FunctionCallNode<Node>& call) {
  detail::reject_keywords(call);
  std::size_t count = call.args.size();
  if (count < N || count > N + M) {
    throw CallArgumentError(call.name, detail::expected_count_message(N, N + M), call.args_span);
  }
  std::pair<RequiredArgs<Node, N>, OptionalArgs<Node, M>> out{};
  for (std::size_t i = 0; i < N; ++i) out.first[i] = &call.args[i];
  for (std::size_t i = 0; i < M; ++i) out.second[i] = N + i < count ? &call.args[N + i] : nullptr;
  return out;
}

template <std::size_t N, class Node>
RequiredArgs<Node, N> require_exact_arguments(const FunctionCallNode<Node>& call) {
  return require_arguments<N, 0>(call).first;
}

template <class Node>
void require_no_arguments(const FunctionCallNode<Node>& call) {
  require_arguments<0, 0>(call);
}

template <std::size_t N, class Node>
std::pair<RequiredArgs<Node, N>, std::span<const Node>> require_at_least_arguments(
    const FunctionCallNode<Node>& call) {
  detail::reject_keywords(call);
  if (call.args.size() < N) {
    throw CallArgumentError(call.name, "Expected at least " + std::to_string(N) + " arguments",
                            call.args_span);
  }
  std::pair<RequiredArgs<Node, N>, std::span<const Node>> out{};
  for (std::size_t i = 0; i < N; ++i) out.first[i] = &call.args[i];
  out.second = std::span<const Node>(call.args).subspan(N);
  return out;
}

// Arguments by position or by keyword: `names` gives the keyword of each slot in order (at most
// N + M; an empty name, or a slot past the end, can only be given by position).
template <std::size_t N, std::size_t M, class Node>
std::pair<RequiredArgs<Node, N>, OptionalArgs<Node, M>> split_call_arguments(
    const FunctionCallNode<Node>& call, std::span<const std::string_view> names) {
  if (call.keyword_args.empty()) return require_arguments<N, M>(call);
  constexpr std::size_t kMax = N + M;
  QV_ASSERT(names.size() <= kMax, "more parameter names than parameters");
  if (call.args.size() > kMax) {
    throw CallArgumentError(call.name, detail::expected_count_message(N, kMax), call.args_span);
  }
  std::array<const Node*, kMax> slots{};
  for (std::size_t i = 0; i < call.args.size(); ++i) slots[i] = &call.args[i];
  for (const auto& kw : call.keyword_args) {
    auto it = std::find(names.begin(), names.end(), kw.name);
    if (kw.name.empty() || it == names.end()) {
      throw CallArgumentError(
          call.name, "Unexpected keyword argument \"" + std::string(kw.name) + "\"", kw.span());
    }
    auto& slot = slots[static_cast<std::size_t>(it - names.begin())];
    if (slot != nullptr) {
      throw CallArgumentError(
          call.name, "Got multiple values for keyword \"" + std::string(kw.name) + "\"", kw.span());
    }
    slot = &kw.value;
  }
  std::pair<RequiredArgs<Node, N>, OptionalArgs<Node, M>> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (slots[i] == nullptr) {
      throw CallArgumentError(call.name, detail::expected_count_message(N, kMax), call.args_span);
    }
    out.first[i] = slots[i];
  }
  for (std::size_t i = 0; i < M; ++i) out.second[i] = slots[N + i];
  return out;
}

}  // namespace qv
