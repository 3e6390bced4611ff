/*
 * Turns a parsed expression node into a StringExpression by descending through its operands. The
 * public functions differ only in where the node and the default kind come from, and all of them
 * enter at read, which passes through aliases and hands the inner node to read_inner. That
 * function makes patterns from texts and handles negation and unions, but leaves chains to
 * read_chain, which collects the operands in a loop and lets intersection_of build the tree.
 * Operands go back through read, so an alias may stand at any level.
 */
#include "qv/revset/pattern_argument.h"

#include <vector>

#include "qv/revset/function_arguments.h"
#include "qv/revset/revset_aliases.h"

namespace qv {

namespace {

using namespace revset;

// A pattern that does not parse is reported at the given span, with the original error attached as
// its source. current_exception() has to be called inside the handler, where that error is still
// the active one.
StringExpression pattern_from(std::string_view kind, std::string_view text, const Span& span) {
  try {
    return string_expression_pattern(parse_string_pattern_kind(kind, text));
  } catch (const StringPatternParseError&) {
    throw RevsetParseError::with_source(
        RevsetParseError::expression("Invalid string pattern", span), std::current_exception());
  }
}

// Splits the range [begin, end) in half until single items remain: three items split into item 0
// and the pair 1, 2. Items are moved out, so each can be used once. The range must not be empty,
// since an empty one would split into empty ones without end.
StringExpression intersection_of(std::vector<StringExpression>& items, std::size_t begin,
                                 std::size_t end) {
  if (end - begin == 1) return std::move(items[begin]);
  std::size_t mid = begin + (end - begin) / 2;
  StringExpression first = intersection_of(items, begin, mid);
  return string_expression_intersection(std::move(first), intersection_of(items, mid, end));
}

StringExpression read(ParseWarnings& warnings, const ExpressionNode& node,
                      std::string_view default_kind);

// The operands of a chain are read in text order; an operator other than & and ~ is refused once
// the operands it joins have been read.
StringExpression read_chain(ParseWarnings& warnings, const ExpressionNode& top,
                            std::string_view default_kind) {
  // The links are walked from last to first below, because the innermost operator, whose operands
  // come first in the text, is at the back.
  std::vector<const ExpressionNode*> links;
  const ExpressionNode& first = chain_first_operand(top, links);
  std::vector<StringExpression> items;
  items.push_back(read(warnings, first, default_kind));
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const ExpressionNode& link = **it;
    auto* b = std::get_if<Binary>(&link.kind);
    if (b == nullptr) throw RevsetParseError::expression("Invalid string expression", link.span);
    StringExpression rhs = read(warnings, *b->rhs, default_kind);
    switch (b->op) {
      case BinaryOp::Intersection:
        items.push_back(std::move(rhs));
        break;
      // "a ~ b" means "a & ~b", so the negated operand joins the list like any other and the whole
      // chain remains one intersection.
      case BinaryOp::Difference:
        items.push_back(string_expression_not(std::move(rhs)));
        break;
      default:
        throw RevsetParseError::expression("Invalid string expression", link.span);
    }
  }
  return intersection_of(items, 0, items.size());
}

StringExpression read_inner(ParseWarnings& warnings, const ExpressionNode& node,
                            std::string_view default_kind) {
  // Chains are taken first so that a long one is handled by the loop in read_chain and not by one
  // nested call per operator.
  if (chain_operand(node)) return read_chain(warnings, node, default_kind);
  const auto& k = node.kind;
  // Only texts without a written kind come here, so "substring:b" gives no warning even when
  // substring is the default.
  auto bare = [&](std::string_view text) {
    if (default_kind == "substring") {
      warnings.push_back(RevsetParseError::expression(
          "ui.revsets-use-glob-by-default=false will be removed in a future release", node.span));
    }
    return pattern_from(default_kind, text, node.span);
  };
  if (auto* id = std::get_if<Identifier>(&k)) return bare(id->name);
  if (auto* s = std::get_if<String>(&k)) return bare(s->value);
  if (auto* p = std::get_if<Pattern>(&k)) {
    std::string value = literal_argument("string", *p->value);
    return pattern_from(p->kind, value, node.span);
  }
  if (auto* u = std::get_if<Unary>(&k)) {
    // The operand is read before the operator is checked, so an error inside the operand is the
    // one reported.
    StringExpression operand = read(warnings, *u->operand, default_kind);
    if (u->op != UnaryOp::Negate)
      throw RevsetParseError::expression("Invalid string expression", node.span);
    return string_expression_not(std::move(operand));
  }
  // The members are read in order into one flat list, so the first faulty member decides the
  // error.
  if (auto* u = std::get_if<UnionAll>(&k)) {
    std::vector<StringExpression> items;
    for (const auto& item : u->items) items.push_back(read(warnings, item, default_kind));
    return string_expression_union_all(std::move(items));
  }
  throw RevsetParseError::expression("Invalid string expression", node.span);
}

StringExpression read(ParseWarnings& warnings, const ExpressionNode& node,
                      std::string_view default_kind) {
  // The callback writes to inner_warnings, not to the outer list, so that warnings from inside an
  // alias pass through the alias handling first.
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

StringExpression parse_pattern_argument_in_scope(ParseWarnings& warnings,
                                                 const ExpressionNode& node,
                                                 const RevsetLoweringContext& context) {
  return read(warnings, node, context.use_glob_by_default ? "glob" : "substring");
}

// The default kind stays "glob" all the way down, so this entry never adds the warning for bare
// texts.
StringExpression parse_string_pattern_text(ParseWarnings& warnings, std::string_view text) {
  return read(warnings, parse_revset_program(text), "glob");
}

}  // namespace qv
