// Revision-set texts as expression trees: the grammar's flat operand and operator sequences folded
// by precedence, literals decoded, calls built. Every node keeps the span it came from so that
// later errors can point into the text. Also: a text that must be exactly one symbol, and the
// left-hand side of a revset alias ("name" or "name(a, b)").
//
// Precedence, loosest first; infix operators associate to the left:
//   | (and the refused infix +)   & ~ (and the refused infix -)   prefix ~   :: ..   prefix :: ..
//   postfix :: ..   postfix - + (and the refused ^)
// A union merges into a union on its left, so a | b | c is one UnionAll of three.
//
// Trees borrow identifier, name and kind texts from the parsed text and live no longer than it;
// decoded literals are owned.
//
// Threading: stateless functions; trees are plain values.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/revset/alias_definitions.h"
#include "qv/revset/alias_origin.h"
#include "qv/revset/box.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/revset_parse_error.h"
#include "qv/revset/span.h"

namespace qv {

namespace revset {

enum class UnaryOp { Negate, DagRangePre, DagRangePost, RangePre, RangePost, Parents, Children };
enum class BinaryOp { Intersection, Difference, DagRange, Range };

struct ExpressionNode;

struct Identifier {
  std::string_view name;
};
struct String {
  std::string value;
};
struct Pattern {
  std::string_view kind;
  Box<ExpressionNode> value;  // Identifier or String, with the value's own span
};
struct RemoteSymbol {
  std::string name;
  std::string remote;
};
struct AtWorkspace {
  std::string name;
};
struct AtCurrentWorkspace {};
struct DagRangeAll {};
struct RangeAll {};
struct Unary {
  UnaryOp op;
  Box<ExpressionNode> operand;
};
struct Binary {
  BinaryOp op;
  Box<ExpressionNode> lhs;
  Box<ExpressionNode> rhs;
};
struct UnionAll {
  std::vector<ExpressionNode> items;  // two or more
};
struct FunctionCall {
  Box<FunctionCallNode<ExpressionNode>> call;
};
struct AliasExpanded {
  AliasOrigin origin;
  Box<ExpressionNode> subtree;
};

using ExpressionKind =
    std::variant<Identifier, String, Pattern, RemoteSymbol, AtWorkspace, AtCurrentWorkspace,
                 DagRangeAll, RangeAll, Unary, Binary, UnionAll, FunctionCall, AliasExpanded>;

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

bool is_postfix(UnaryOp op);

// The first operand of an operator chain link (expression_depth.h): the left operand of a binary
// operator or the operand of a postfix operator; nullptr for every other node.
const ExpressionNode* chain_operand(const ExpressionNode& node);
ExpressionNode* chain_operand(ExpressionNode& node);

// The first operand of the chain `top` (top itself when it is no chain link); `links` receives
// the chain's links from the top down, for callers that fold the chain from its first operand.
const ExpressionNode& chain_first_operand(const ExpressionNode& top,
                                          std::vector<const ExpressionNode*>& links);

}  // namespace revset

// Each throws RevsetParseError.
revset::ExpressionNode parse_revset_program(std::string_view text);
// The text as exactly one symbol (identifier, quoted or raw literal), decoded; never empty.
std::string parse_symbol_text(std::string_view text);
AliasDeclaration parse_revset_alias_declaration(std::string_view text);

// A compact structural form for tests and traces, for example
// Binary(Intersection, Identifier("a"), Unary(Negate, String("b"))).
std::string debug_string(const revset::ExpressionNode& node);

}  // namespace qv
