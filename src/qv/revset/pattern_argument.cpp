#include "qv/revset/pattern_argument.h"

#include <vector>

#include "qv/revset/revset_aliases.h"

namespace qv {

namespace {

using namespace revset;

RevsetParseError expression_error(std::string message, const Span& span) {
  return RevsetParseError::with_span(RevsetParseErrorCause::expression(std::move(message)), span);
}

StringExpression pattern_from(std::string_view kind, std::string_view text, const Span& span) {
  try {
    return string_expression_pattern(parse_string_pattern_kind(kind, text));
  } catch (const StringPatternParseError&) {
    throw RevsetParseError::with_source(expression_error("Invalid string pattern", span),
                                        std::current_exception());
  }
}

// The text of an identifier or string literal, through alias wrappers.
std::string literal_text(ParseWarnings& warnings, const ExpressionNode& node,
                         std::string_view type_name) {
  return check_revset_through_aliases(
      node, warnings, [&](const ExpressionNode& inner, ParseWarnings&) -> std::string {
        if (auto* id = std::get_if<Identifier>(&inner.kind)) return std::string(id->name);
        if (auto* s = std::get_if<String>(&inner.kind)) return s->value;
        throw expression_error("Expected " + std::string(type_name), inner.span);
      });
}

StringExpression read(ParseWarnings& warnings, const ExpressionNode& node,
                      std::string_view default_kind);

StringExpression read_inner(ParseWarnings& warnings, const ExpressionNode& node,
                            std::string_view default_kind) {
  const auto& k = node.kind;
  auto bare = [&](std::string_view text) {
    if (default_kind == "substring") {
      warnings.push_back(expression_error(
          "ui.revsets-use-glob-by-default=false will be removed in a future release", node.span));
    }
    return pattern_from(default_kind, text, node.span);
  };
  if (auto* id = std::get_if<Identifier>(&k)) return bare(id->name);
  if (auto* s = std::get_if<String>(&k)) return bare(s->value);
  if (auto* p = std::get_if<Pattern>(&k)) {
    std::string value = literal_text(warnings, *p->value, "string");
    return pattern_from(p->kind, value, node.span);
  }
  if (auto* u = std::get_if<Unary>(&k)) {
    StringExpression operand = read(warnings, *u->operand, default_kind);
    if (u->op != UnaryOp::Negate) throw expression_error("Invalid string expression", node.span);
    return string_expression_not(std::move(operand));
  }
  if (auto* b = std::get_if<Binary>(&k)) {
    StringExpression lhs = read(warnings, *b->lhs, default_kind);
    StringExpression rhs = read(warnings, *b->rhs, default_kind);
    switch (b->op) {
      case BinaryOp::Intersection:
        return string_expression_intersection(std::move(lhs), std::move(rhs));
      case BinaryOp::Difference:
        return string_expression_intersection(std::move(lhs),
                                              string_expression_not(std::move(rhs)));
      default:
        throw expression_error("Invalid string expression", node.span);
    }
  }
  if (auto* u = std::get_if<UnionAll>(&k)) {
    std::vector<StringExpression> items;
    for (const auto& item : u->items) items.push_back(read(warnings, item, default_kind));
    return string_expression_union_all(std::move(items));
  }
  throw expression_error("Invalid string expression", node.span);
}

StringExpression read(ParseWarnings& warnings, const ExpressionNode& node,
                      std::string_view default_kind) {
  return check_revset_through_aliases(
      node, warnings, [&](const ExpressionNode& inner, ParseWarnings& inner_warnings) {
        return read_inner(inner_warnings, inner, default_kind);
      });
}

}  // namespace

StringExpression parse_pattern_argument(ParseWarnings& warnings, const ExpressionNode& node,
                                        std::string_view default_kind) {
  return read(warnings, node, default_kind);
}

}  // namespace qv
