// File-set texts as expression trees. A text that is no expression is taken whole as one bare file
// name, or as one kind-prefixed bare pattern ("glob:my file*").
//
// Precedence, loosest first; infix operators associate to the left: |   & ~   prefix ~
// A union merges into a union on its left, so a | b | c is one UnionAll of three.
//
// Trees borrow identifier, kind and function-name texts from the parsed text.
//
// Threading: stateless functions; trees are plain values.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/revset/box.h"
#include "qv/revset/fileset_parse_error.h"
#include "qv/revset/function_call_node.h"
#include "qv/revset/peg_parser.h"
#include "qv/revset/span.h"

namespace qv {

namespace fileset {

enum class UnaryOp { Negate };
enum class BinaryOp { Intersection, Difference };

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
  std::vector<ExpressionNode> items;
};
struct FunctionCall {
  Box<FunctionCallNode<ExpressionNode>> call;  // never with keyword arguments
};

using ExpressionKind =
    std::variant<Identifier, String, Pattern, Unary, Binary, UnionAll, FunctionCall>;

// Copying and destroying walk chains of binary operators along their left operands with a loop
// (expression_depth.h).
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

// The tree of one `expression` pair of the file-set grammar (for callers that run the grammar
// with the strict `program` rule themselves). Throws FilesetParseError only for trees nested
// deeper than the tree limit.
ExpressionNode parse_expression_node(const peg::Pair& expression);

std::string debug_string(const ExpressionNode& node);

}  // namespace fileset

// Throws FilesetParseError.
fileset::ExpressionNode parse_fileset_program(std::string_view text);

}  // namespace qv
