// Template texts as syntax trees: the grammar's flat operand and operator runs folded by
// precedence, literals decoded, calls, method calls and lambdas built; and the declarations of
// template aliases ("name" or "name(a, b)"). Every node keeps the span it came from so that later
// errors can point into the text.
//
// Precedence, loosest first; every infix operator associates to the left:
//   ++ (a list, not an operator)   ||   &&   == !=   >= > <= <   + -   * / %   prefix ! -
// Prefix operators apply to a whole term, method calls included: -x.len() is -(x.len()).
//
// The words true and false are Boolean literals, never names: neither an alias nor a parameter
// may be called so.
//
// Trees borrow names from the parsed text and live no longer than it; decoded strings are owned.
// A tree nests at most kMaxExpressionDepth deep (expression_depth.h).
//
// Threading: stateless functions; trees are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/revset/alias_definitions.h"
#include "qv/revset/alias_origin.h"
#include "qv/revset/box.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/span.h"
#include "qvcli/template/template_parse_error.h"

namespace qv::cli {

namespace template_ast {

// In the order of the operator rules of the grammar.
enum class PrefixOp { LogicalNot, Negate };
enum class InfixOp { LogicalOr, LogicalAnd, Eq, Ne, Ge, Gt, Le, Lt, Add, Sub, Mul, Div, Rem };

struct ExpressionNode;

struct Identifier {
  std::string_view name;
};
struct Boolean {
  bool value;
};
struct Integer {
  std::int64_t value;
};
struct String {
  std::string value;
};
// kind:value; the value is an Identifier or a String with its own span.
struct Pattern {
  std::string_view kind;
  Box<ExpressionNode> value;
};
struct Unary {
  PrefixOp op;
  Box<ExpressionNode> operand;
};
struct Binary {
  InfixOp op;
  Box<ExpressionNode> lhs;
  Box<ExpressionNode> rhs;
};
// Two or more items, or none for an empty template.
struct Concat {
  std::vector<ExpressionNode> items;
};
struct FunctionCall {
  Box<FunctionCallNode<ExpressionNode>> call;
};
struct MethodCall {
  Box<ExpressionNode> object;
  Box<FunctionCallNode<ExpressionNode>> function;
};
struct Lambda {
  std::vector<std::string_view> params;
  Span params_span;
  Box<ExpressionNode> body;
};
struct AliasExpanded {
  AliasOrigin origin;
  Box<ExpressionNode> subtree;
};

using ExpressionKind = std::variant<Identifier, Boolean, Integer, String, Pattern, Unary, Binary,
                                    Concat, FunctionCall, MethodCall, Lambda, AliasExpanded>;

// Copying and destroying walk operator chains (chain_operand) with a loop, so a tree that is deep
// only along its chains never makes them recurse deeply.
struct ExpressionNode {
  ExpressionKind kind;
  Span span;

  ExpressionNode(ExpressionKind k, Span s) : kind(std::move(k)), span(s) {}
  ExpressionNode(const ExpressionNode& other);
  ExpressionNode& operator=(const ExpressionNode& other);
  ExpressionNode(ExpressionNode&&) noexcept = default;
  ExpressionNode& operator=(ExpressionNode&&) noexcept = default;
  ~ExpressionNode();
};

// The first operand of an operator chain link (expression_depth.h): the left operand of a binary
// operator or the object of a method call; nullptr for every other node.
const ExpressionNode* chain_operand(const ExpressionNode& node);
ExpressionNode* chain_operand(ExpressionNode& node);

}  // namespace template_ast

// Each throws TemplateParseError.
// The whole text as one template; an empty (or blank) text is an empty Concat.
template_ast::ExpressionNode parse_template_program(std::string_view text);
AliasDeclaration parse_template_alias_declaration(std::string_view text);

// A compact structural form for tests and traces, for example
// Binary(Add, Identifier("a"), Unary(Negate, Integer(1))).
std::string debug_string(const template_ast::ExpressionNode& node);

}  // namespace qv::cli
