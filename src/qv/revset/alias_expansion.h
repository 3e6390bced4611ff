// Alias expansion, written once for every expression language. A symbol alias used as an
// identifier, and a call of a function alias, are replaced by their parsed definitions, wrapped
// in AliasExpanded nodes that keep the usage's span; inside a function alias's definition its
// parameters stand for the (already expanded) arguments of the call. Errors inside a definition
// are wrapped once per enclosing alias at the span of its use, and an alias that reaches itself
// again is refused.
//
// Expansion is bounded twice: the expanded tree nests no deeper than the parsers allow
// (expression_depth.h), and alias expansion adds at most kMaxAliasExpansionNodes nodes, so that
// aliases that use others several times each (b0 = "b1 | b1", b1 = "b2 | b2", ...) fail quickly
// instead of growing exponentially. Operator chains are walked with a loop.
//
// A language `L` supplies:
//   using Node; using Error;                       the tree and its parse error (an exception)
//   parse_declaration(text) -> AliasDeclaration
//   parse_definition(text) -> Node                 a whole expression; throws Error
//   as_identifier(const Node&) -> const std::string_view* (nullptr when not an identifier)
//   as_function_call(Node&) -> FunctionCallNode<Node>* (nullptr when not a call)
//   as_alias_expanded(Node&) -> Node*, and the same for const nodes: the subtree of an
//       AliasExpanded node, nullptr for other nodes
//   alias_origin(const Node&) -> const AliasOrigin* (for AliasExpanded nodes)
//   make_alias_expanded(AliasOrigin, Node subtree, Span usage) -> Node
//   chain_operand(Node&) -> Node*, and the same for const nodes: the first operand of an
//       operator chain link (expression_depth.h), nullptr for other nodes
//   for_each_nested_child(N& node, f) for N = Node and const Node: calls f on each child other
//       than the chain operand, in order; the language decides which children expansion visits
//       (a template method name is not one of them)
//   invalid_arguments(const CallArgumentError&) -> Error
//   recursive_alias(const AliasOrigin&, Span) -> Error
//   error_in_alias(std::exception_ptr inner, const AliasOrigin&, Span) -> Error: "in alias" for
//       symbols and functions, "in function parameter" for parameters, with the inner error as
//       its source
//   nested_too_deeply(Span) -> Error
//   expansion_too_large(Span) -> Error
//
// Threading: an expansion owns its context; the table is only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv/revset/alias_definitions.h"
#include "qv/revset/alias_origin.h"
#include "qv/revset/call_arguments.h"
#include "qv/revset/expression_depth.h"
#include "qv/revset/span.h"

namespace qv {

inline constexpr std::size_t kMaxAliasExpansionNodes = 100000;

inline std::string alias_expansion_too_large_message(std::size_t limit) {
  return "Alias expansion makes more than " + std::to_string(limit) + " expression nodes";
}

// The depth (expression_depth.h) and the number of nodes of a tree.
struct TreeExtent {
  std::size_t depth = 0;
  std::size_t size = 0;
};

template <class L>
TreeExtent measure_tree(const typename L::Node& top) {
  using Node = typename L::Node;
  TreeExtent extent;
  for (const Node* node = &top; node != nullptr; node = L::chain_operand(*node)) {
    std::size_t nested = 0;
    L::for_each_nested_child(*node, [&](const Node& child) {
      TreeExtent inner = measure_tree<L>(child);
      nested = std::max(nested, inner.depth);
      extent.size += inner.size;
    });
    extent.depth = std::max(extent.depth, nesting_depth(nested));
    extent.size += 1;
  }
  return extent;
}

template <class L>
class AliasExpansionContext {
 public:
  using Node = typename L::Node;
  using Error = typename L::Error;

  struct Bound {
    Node node;
    TreeExtent extent;
  };
  using Bindings = std::map<std::string, Bound, std::less<>>;

  AliasExpansionContext(const AliasDefinitions<L>& table, Bindings base = {})
      : table_(table), base_(std::move(base)) {}

  // The expanded tree; throws L::Error. The result keeps the input's span.
  Node expand_alias_calls(Node node) {
    DepthGuard guard(*this, node.span);
    return expand_counted(std::move(node));
  }

  // The arguments of a call that is no alias, positional then keyword values, expanded in place.
  void expand_call_arguments(FunctionCallNode<Node>& call) {
    for (auto& arg : call.args) arg = expand_alias_calls(std::move(arg));
    for (auto& kw : call.keyword_args) kw.value = expand_alias_calls(std::move(kw.value));
  }

 private:
  struct Frame {
    AliasOrigin origin;
    Bindings bindings;
  };

  // Counts the nesting of the expansion, across definitions, so that no chain of aliases can
  // build a tree deeper than the parsers allow.
  class DepthGuard {
   public:
    DepthGuard(AliasExpansionContext& ctx, const Span& span) : ctx_(ctx) {
      if (++ctx_.depth_ > kMaxExpressionDepth) {
        --ctx_.depth_;
        throw L::nested_too_deeply(span);
      }
    }
    ~DepthGuard() { --ctx_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    AliasExpansionContext& ctx_;
  };

  // Nodes that expansion puts into the tree: those of definitions, and copies of arguments.
  void count_expanded(std::size_t nodes, const Span& span) {
    if (frames_.empty()) return;
    expanded_nodes_ += nodes;
    if (expanded_nodes_ > kMaxAliasExpansionNodes) throw L::expansion_too_large(span);
  }

  void expand_nested_children(Node& node) {
    L::for_each_nested_child(node,
                             [this](Node& child) { child = expand_alias_calls(std::move(child)); });
  }

  // Expands a node whose depth the caller has counted.
  Node expand_counted(Node node) {
    count_expanded(1, node.span);
    if (const auto* name = L::as_identifier(node)) {
      const Bindings& bindings = frames_.empty() ? base_ : frames_.back().bindings;
      if (auto it = bindings.find(*name); it != bindings.end()) {
        const Bound& bound = it->second;
        if (depth_ + bound.extent.depth > kMaxExpressionDepth) {
          throw L::nested_too_deeply(node.span);
        }
        count_expanded(bound.extent.size, node.span);
        return L::make_alias_expanded(AliasOrigin::parameter(std::string(*name)), bound.node,
                                      node.span);
      }
      if (auto alias = table_.find_symbol_alias(*name)) {
        return expand_alias_definition(std::move(alias->first), alias->second, {}, node.span);
      }
      return node;
    }
    if (auto* call = L::as_function_call(node)) return expand_function_alias(*call, node);
    if (auto* subtree = L::as_alias_expanded(node)) {
      *subtree = expand_alias_calls(std::move(*subtree));
      return node;
    }
    if (Node* operand = L::chain_operand(node)) {
      // The chain's links, outermost first, down to its first operand, which sits at the
      // chain's own depth; then the other operands from the innermost link out (text order).
      std::vector<Node*> links{&node};
      Node* first = operand;
      while (Node* next = L::chain_operand(*first)) {
        links.push_back(first);
        first = next;
      }
      count_expanded(links.size() - 1, node.span);
      *first = expand_counted(std::move(*first));
      for (auto it = links.rbegin(); it != links.rend(); ++it) expand_nested_children(**it);
      return node;
    }
    expand_nested_children(node);
    return node;
  }

  Node expand_function_alias(FunctionCallNode<Node>& call, Node& node) {
    auto lookup = table_.find_function_alias(call.name, call.args.size());
    if (std::holds_alternative<NoFunctionAlias>(lookup)) {
      expand_call_arguments(call);
      return std::move(node);
    }
    if (!call.keyword_args.empty()) {
      throw L::invalid_arguments(
          CallArgumentError(call.name, "Unexpected keyword arguments", call.keyword_args_span()));
    }
    if (auto* missing = std::get_if<NoMatchingOverload>(&lookup)) {
      throw L::invalid_arguments(CallArgumentError(
          call.name, overload_count_message(*missing->overloads), call.args_span));
    }
    auto& match = std::get<FunctionAliasMatch>(lookup);
    Bindings bindings;
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      Node arg = expand_alias_calls(std::move(call.args[i]));
      TreeExtent extent = measure_tree<L>(arg);
      bindings.insert_or_assign((*match.params)[i], Bound{std::move(arg), extent});
    }
    return expand_alias_definition(std::move(match.origin), match.definition, std::move(bindings),
                                   node.span);
  }

  Node expand_alias_definition(AliasOrigin origin, std::string_view definition, Bindings bindings,
                               const Span& usage) {
    for (const auto& frame : frames_) {
      if (frame.origin == origin) throw L::recursive_alias(origin, usage);
    }
    frames_.push_back(Frame{origin, std::move(bindings)});
    try {
      Node expanded = expand_alias_calls(parsed_definition(definition));
      frames_.pop_back();
      return L::make_alias_expanded(std::move(origin), std::move(expanded), usage);
    } catch (const Error&) {
      frames_.pop_back();
      throw L::error_in_alias(std::current_exception(), origin, usage);
    } catch (...) {
      frames_.pop_back();
      throw;
    }
  }

  // Each definition is parsed once per expansion; later uses copy the tree (its spans point
  // into the definition's text either way). A definition that does not parse fails at every use.
  Node parsed_definition(std::string_view definition) {
    if (auto it = parsed_.find(definition.data()); it != parsed_.end()) return it->second;
    Node parsed = L::parse_definition(definition);
    parsed_.emplace(definition.data(), parsed);
    return parsed;
  }

  static std::string overload_count_message(const std::vector<AliasOverload>& overloads) {
    std::size_t first = overloads.front().params.size();
    std::size_t last = overloads.back().params.size();
    if (last - first + 1 == overloads.size()) return detail::expected_count_message(first, last);
    std::string counts;
    for (const auto& o : overloads) {
      if (!counts.empty()) counts += ", ";
      counts += std::to_string(o.params.size());
    }
    return "Expected " + counts + " arguments";
  }

  const AliasDefinitions<L>& table_;
  Bindings base_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t expanded_nodes_ = 0;
  std::unordered_map<const char*, Node> parsed_;
};

// Runs `check(inner, warnings)` on the node inside any AliasExpanded wrappers of `node`; an error
// it throws, and each warning it adds, is wrapped once per wrapper, innermost first, so that the
// outermost alias ends outermost. The wrapped warnings are appended to `warnings`.
template <class L, class Check>
auto check_through_aliases(const typename L::Node& node, std::vector<typename L::Error>& warnings,
                           Check&& check) {
  using Node = typename L::Node;
  std::vector<std::pair<const AliasOrigin*, Span>> chain;
  const Node* inner = &node;
  while (const Node* subtree = L::as_alias_expanded(*inner)) {
    chain.emplace_back(L::alias_origin(*inner), inner->span);
    inner = subtree;
  }
  if (chain.empty()) return check(*inner, warnings);
  auto wrap = [&](std::exception_ptr error) -> typename L::Error {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      try {
        std::rethrow_exception(error);
      } catch (const typename L::Error&) {
        error = std::make_exception_ptr(
            L::error_in_alias(std::current_exception(), *it->first, it->second));
      }
    }
    try {
      std::rethrow_exception(error);
    } catch (const typename L::Error& e) {
      return e;
    }
  };
  std::vector<typename L::Error> inner_warnings;
  struct AppendWarnings {
    std::vector<typename L::Error>& from;
    std::vector<typename L::Error>& to;
    decltype(wrap)& w;
    ~AppendWarnings() {
      for (auto& warning : from) to.push_back(w(std::make_exception_ptr(warning)));
    }
  } append{inner_warnings, warnings, wrap};
  try {
    return check(*inner, inner_warnings);
  } catch (const typename L::Error&) {
    throw wrap(std::current_exception());
  }
}

}  // namespace qv
