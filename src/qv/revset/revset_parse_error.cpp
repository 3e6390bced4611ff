/*
 * Builds the errors of the revset parser from two parts: a cause, which holds a kind and the
 * strings its message needs, and a PositionedError, which ties the text to a place in the input.
 * Most factories go through with_span, which turns the cause into text and places it at a span;
 * grammar failures bring a record of their own, with rules shown as operators or as names in angle
 * brackets. The text of the base Error is rendered once, in the constructor, so with_source and
 * with_candidates change the attached data but not that text.
 */
#include "qv/revset/revset_parse_error.h"

#include <algorithm>

#include "qv/revset/revset_grammar.h"

namespace qv {

namespace {

// Source text of an operator rule, or an empty view for any other rule, which rule_items takes as
// the sign to print the rule's name. Several rules share one text: prefix, postfix and infix forms
// of `::`, or `~` for both negation and difference. The views point at string literals, so they
// may be kept.
std::string_view operator_text(RevsetRule rule) {
  using R = RevsetRule;
  switch (rule) {
    case R::at_op:
      return "@";
    case R::pattern_kind_op:
      return ":";
    case R::parents_op:
      return "-";
    case R::children_op:
      return "+";
    case R::compat_parents_op:
      return "^";
    case R::dag_range_op:
    case R::dag_range_pre_op:
    case R::dag_range_post_op:
    case R::dag_range_all_op:
      return "::";
    case R::compat_dag_range_op:
    case R::compat_dag_range_pre_op:
    case R::compat_dag_range_post_op:
      return ":";
    case R::range_op:
    case R::range_pre_op:
    case R::range_post_op:
    case R::range_all_op:
      return "..";
    case R::negate_op:
      return "~";
    case R::union_op:
      return "|";
    case R::intersection_op:
      return "&";
    case R::difference_op:
      return "~";
    case R::compat_add_op:
      return "+";
    case R::compat_sub_op:
      return "-";
    default:
      return {};
  }
}

// These operators are left out when rule_items is called with drop_compat. A new compat rule has
// to be added both here and in operator_text, or it will be listed among the expected tokens.
bool is_compat_operator(RevsetRule rule) {
  using R = RevsetRule;
  return rule == R::compat_parents_op || rule == R::compat_dag_range_op ||
         rule == R::compat_dag_range_pre_op || rule == R::compat_dag_range_post_op ||
         rule == R::compat_add_op || rule == R::compat_sub_op;
}

// Display forms, with operator rules of one text named once.
std::vector<std::string> rule_items(const std::vector<peg::RuleId>& rules, bool drop_compat) {
  std::vector<std::string> items;
  std::vector<std::string_view> seen_ops;
  for (auto id : rules) {
    auto rule = RevsetRule(id);
    // Skipping before the text is recorded keeps a normal operator of the same text: with
    // compat_sub_op and parents_op in the list, `-` still appears, on behalf of parents_op.
    if (drop_compat && is_compat_operator(rule)) continue;
    auto op = operator_text(rule);
    if (op.empty()) {
      items.push_back("<" + std::string(revset_rule_name(rule)) + ">");
      continue;
    }
    // Compares texts, not rules: dag_range_op followed by dag_range_pre_op gives a single `::`, at
    // the place of the first.
    if (std::find(seen_ops.begin(), seen_ops.end(), op) != seen_ops.end()) continue;
    seen_ops.push_back(op);
    items.push_back("`" + std::string(op) + "`");
  }
  return items;
}

}  // namespace

// The three operator causes differ only in their kind. to_string prints op_ alone; the similar
// operator and its description are just stored in the cause.
#define QV_OPERATOR_CAUSE(factory, kind_value)                                                 \
  RevsetParseErrorCause RevsetParseErrorCause::factory(std::string op, std::string similar_op, \
                                                       std::string description) {              \
    RevsetParseErrorCause c(kind_value);                                                       \
    c.op_ = std::move(op);                                                                     \
    c.similar_op_ = std::move(similar_op);                                                     \
    c.description_ = std::move(description);                                                   \
    return c;                                                                                  \
  }
QV_OPERATOR_CAUSE(not_prefix_operator, Kind::NotPrefixOperator)
QV_OPERATOR_CAUSE(not_postfix_operator, Kind::NotPostfixOperator)
QV_OPERATOR_CAUSE(not_infix_operator, Kind::NotInfixOperator)
#undef QV_OPERATOR_CAUSE

RevsetParseErrorCause RevsetParseErrorCause::no_such_function(std::string name,
                                                              std::vector<std::string> candidates) {
  // The candidates do not appear in the message, which lets with_candidates replace them later
  // without making the rendered text stale.
  RevsetParseErrorCause c(Kind::NoSuchFunction);
  c.name_ = std::move(name);
  c.candidates_ = std::move(candidates);
  return c;
}

RevsetParseErrorCause RevsetParseErrorCause::invalid_function_arguments(std::string name,
                                                                        std::string message) {
  RevsetParseErrorCause c(Kind::InvalidFunctionArguments);
  c.name_ = std::move(name);
  c.message_ = std::move(message);
  return c;
}

// message_ means different things by kind: for Expression it is the whole message, for the other
// three it is the name that to_string puts between backticks.
#define QV_MESSAGE_CAUSE(factory, kind_value)                                 \
  RevsetParseErrorCause RevsetParseErrorCause::factory(std::string message) { \
    RevsetParseErrorCause c(kind_value);                                      \
    c.message_ = std::move(message);                                          \
    return c;                                                                 \
  }
QV_MESSAGE_CAUSE(expression, Kind::Expression)
QV_MESSAGE_CAUSE(in_alias_expansion, Kind::InAliasExpansion)
QV_MESSAGE_CAUSE(in_parameter_expansion, Kind::InParameterExpansion)
QV_MESSAGE_CAUSE(recursive_alias, Kind::RecursiveAlias)
#undef QV_MESSAGE_CAUSE

std::string RevsetParseErrorCause::to_string() const {
  // There is no default case, so a compiler that checks enum switches can report a Kind without a
  // text. The return after the switch gives an empty string for a value that matches no case.
  switch (kind_) {
    case Kind::SyntaxError:
      return "Syntax error";
    case Kind::NotPrefixOperator:
      return "`" + op_ + "` is not a prefix operator";
    case Kind::NotPostfixOperator:
      return "`" + op_ + "` is not a postfix operator";
    case Kind::NotInfixOperator:
      return "`" + op_ + "` is not an infix operator";
    case Kind::NoSuchFunction:
      return "Function `" + name_ + "` doesn't exist";
    case Kind::InvalidFunctionArguments:
      return "Function `" + name_ + "`: " + message_;
    case Kind::FsPathWithoutWorkspace:
      return "Cannot resolve file pattern without workspace";
    case Kind::WorkingCopyWithoutWorkspace:
      return "Cannot resolve `@` without workspace";
    case Kind::RedefinedFunctionParameter:
      return "Redefinition of function parameter";
    case Kind::Expression:
      return message_;
    case Kind::InAliasExpansion:
      return "In alias `" + message_ + "`";
    case Kind::InParameterExpansion:
      return "In function parameter `" + message_ + "`";
    case Kind::RecursiveAlias:
      return "Alias `" + message_ + "` expanded recursively";
  }
  return {};
}

// The base class is initialised before the members, so render() reads located before it is moved
// into located_.
RevsetParseError::RevsetParseError(RevsetParseErrorCause kind, PositionedError located)
    : Error(located.render()), kind_(std::move(kind)), located_(std::move(located)) {}

RevsetParseError RevsetParseError::with_span(RevsetParseErrorCause kind, const Span& span) {
  // The text must be made in a statement of its own, before kind is moved from. Within a single
  // call the order of evaluating the arguments is unspecified, and to_string could see an emptied
  // cause.
  auto located = PositionedError::at_span(span, kind.to_string());
  return RevsetParseError(std::move(kind), std::move(located));
}

RevsetParseError RevsetParseError::expression(std::string message, const Span& span) {
  return with_span(RevsetParseErrorCause::expression(std::move(message)), span);
}

RevsetParseError RevsetParseError::invalid_arguments(std::string_view function_name,
                                                     std::string message, const Span& span) {
  return with_span(RevsetParseErrorCause::invalid_function_arguments(std::string(function_name),
                                                                     std::move(message)),
                   span);
}

RevsetParseError RevsetParseError::from_grammar_failure(std::string_view input,
                                                        const peg::ParseFailure& failure) {
  return RevsetParseError(
      RevsetParseErrorCause::syntax_error(),
      grammar_failure_record(input, failure,
                             [](const std::vector<peg::RuleId>& rules, bool expected) {
                               // The flag goes in as drop_compat: compat operators are not offered
                               // among the expected rules but are still named among the unexpected
                               // ones.
                               return rule_items(rules, expected);
                             }));
}

RevsetParseError RevsetParseError::with_source(RevsetParseError error, std::exception_ptr cause) {
  // The error was taken by value, so the caller's object changes only if it was moved in.
  error.set_cause(std::move(cause));
  return error;
}

RevsetParseError RevsetParseError::with_candidates(RevsetParseError error,
                                                   std::vector<std::string> candidates) {
  // The cause is rebuilt as NoSuchFunction below, so an error of another kind would silently lose
  // its kind and strings.
  QV_ASSERT(error.kind_.kind() == RevsetParseErrorCause::Kind::NoSuchFunction,
            "candidates for an error that names no function");
  // The cause is replaced as a whole, with the name carried over. The located text needs no
  // update, since it holds the name but no candidates.
  error.kind_ = RevsetParseErrorCause::no_such_function(error.kind_.name(), std::move(candidates));
  return error;
}

}  // namespace qv
