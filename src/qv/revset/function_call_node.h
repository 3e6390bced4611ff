// The function-call node shared by the expression languages, and the building of it from a
// grammar's `function` pair: positional arguments first, keyword arguments after them.
//
// Threading: plain values; the building keeps no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/revset/peg_parser.h"
#include "qv/revset/span.h"

namespace qv {

template <class Node>
struct KeywordArgument {
  std::string_view name;
  Span name_span;
  Node value;

  // From the start of the name to the end of the value.
  Span span() const { return Span::covering(name_span, value.span); }
};

template <class Node>
struct FunctionCallNode {
  std::string_view name;
  Span name_span;
  std::vector<Node> args;
  std::vector<KeywordArgument<Node>> keyword_args;
  Span args_span;

  // From the first keyword argument's name to the last one's value; the call must have some.
  Span keyword_args_span() const {
    QV_ASSERT(!keyword_args.empty(), "no keyword arguments to span");
    return Span::covering(keyword_args.front().name_span, keyword_args.back().value.span);
  }
};

inline Span pair_span(const peg::Pair& pair) {
  return Span{pair.input(), pair.start(), pair.end()};
}

// The rules of a grammar that the building reads.
struct FunctionCallRules {
  peg::RuleId function_name;
  peg::RuleId function_arguments;
  peg::RuleId keyword_argument;
};

// Builds the call of a `function` pair. `parse_name(pair)` gives a name text, `parse_value(pair)`
// an argument value (it may throw the language's error), and `invalid_arguments(name, message,
// span)` the language's argument error, thrown for a positional argument after a keyword
// argument. Arguments are built in order; the first failure ends the call.
template <class Node, class ParseName, class ParseValue, class InvalidArguments>
FunctionCallNode<Node> build_function_call(const peg::Pair& function,
                                           const FunctionCallRules& rules, ParseName&& parse_name,
                                           ParseValue&& parse_value,
                                           InvalidArguments&& invalid_arguments) {
  QV_ASSERT(function.child_count() == 2, "function pair without name and arguments");
  auto name_pair = function.child(0);
  auto args_pair = function.child(1);
  QV_ASSERT(name_pair.rule() == rules.function_name && args_pair.rule() == rules.function_arguments,
            "function pair with unexpected children");
  FunctionCallNode<Node> call{
      parse_name(name_pair), pair_span(name_pair), {}, {}, pair_span(args_pair)};
  for (std::size_t i = 0; i < args_pair.child_count(); ++i) {
    auto arg = args_pair.child(i);
    if (arg.rule() == rules.keyword_argument) {
      QV_ASSERT(arg.child_count() == 2, "keyword argument without name and value");
      auto key = arg.child(0);
      call.keyword_args.push_back(
          KeywordArgument<Node>{parse_name(key), pair_span(key), parse_value(arg.child(1))});
    } else if (!call.keyword_args.empty()) {
      throw invalid_arguments(call.name, "Positional argument follows keyword argument",
                              pair_span(arg));
    } else {
      call.args.push_back(parse_value(arg));
    }
  }
  return call;
}

}  // namespace qv
