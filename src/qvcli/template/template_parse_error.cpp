/*
 * Makes the errors that parsing a template can end in, each a kind with its details plus a located
 * message. Factories of TemplateParseErrorKind fill the fields a kind needs, and to_string turns
 * these into the message. TemplateParseError joins a kind to a place in the text: with_span does
 * so for errors at a span, while from_grammar_failure takes a failed grammar parse and words its
 * rule lists through rename_template_rule. A cause can be attached afterwards through with_source.
 */
#include "qvcli/template/template_parse_error.h"

#include <optional>

namespace qv::cli {

namespace {

// Operators are reported by their symbol and not by rule name. sub_op and negate_op share "-", so
// the symbol doesn't tell which of the two was meant; rules that aren't operators give nullopt.
std::optional<std::string_view> operator_symbol(TemplateRule rule) {
  using R = TemplateRule;
  switch (rule) {
    case R::concat_op:
      return "++";
    case R::logical_or_op:
      return "||";
    case R::logical_and_op:
      return "&&";
    case R::eq_op:
      return "==";
    case R::ne_op:
      return "!=";
    case R::ge_op:
      return ">=";
    case R::gt_op:
      return ">";
    case R::le_op:
      return "<=";
    case R::lt_op:
      return "<";
    case R::add_op:
      return "+";
    case R::sub_op:
    case R::negate_op:
      return "-";
    case R::mul_op:
      return "*";
    case R::div_op:
      return "/";
    case R::rem_op:
      return "%";
    case R::logical_not_op:
      return "!";
    case R::pattern_kind_op:
      return ":";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Common start of the factories whose kind carries a name. Fields that a kind doesn't use stay as
// the constructor left them.
TemplateParseErrorKind TemplateParseErrorKind::named(Kind kind, std::string name,
                                                     std::vector<std::string> candidates) {
  TemplateParseErrorKind k(kind);
  k.name_ = std::move(name);
  k.candidates_ = std::move(candidates);
  return k;
}

TemplateParseErrorKind TemplateParseErrorKind::no_such_keyword(
    std::string name, std::vector<std::string> candidates) {
  return named(Kind::NoSuchKeyword, std::move(name), std::move(candidates));
}

TemplateParseErrorKind TemplateParseErrorKind::no_such_function(
    std::string name, std::vector<std::string> candidates) {
  return named(Kind::NoSuchFunction, std::move(name), std::move(candidates));
}

TemplateParseErrorKind TemplateParseErrorKind::no_such_method(std::string type_name,
                                                              std::string name,
                                                              std::vector<std::string> candidates) {
  TemplateParseErrorKind k = named(Kind::NoSuchMethod, std::move(name), std::move(candidates));
  k.type_name_ = std::move(type_name);
  return k;
}

// `name` is the function and `message` says what is wrong with its arguments; to_string joins
// them, so "f" with "bad count" reads "Function `f`: bad count".
TemplateParseErrorKind TemplateParseErrorKind::invalid_arguments(std::string name,
                                                                 std::string message) {
  TemplateParseErrorKind k = named(Kind::InvalidArguments, std::move(name), {});
  k.message_ = std::move(message);
  return k;
}

TemplateParseErrorKind TemplateParseErrorKind::expression(std::string message) {
  TemplateParseErrorKind k(Kind::Expression);
  k.message_ = std::move(message);
  return k;
}

TemplateParseErrorKind TemplateParseErrorKind::in_alias_expansion(std::string alias) {
  return named(Kind::InAliasExpansion, std::move(alias), {});
}

TemplateParseErrorKind TemplateParseErrorKind::in_parameter_expansion(std::string name) {
  return named(Kind::InParameterExpansion, std::move(name), {});
}

TemplateParseErrorKind TemplateParseErrorKind::recursive_alias(std::string alias) {
  return named(Kind::RecursiveAlias, std::move(alias), {});
}

// Candidates aren't part of the text; code that wants to suggest names must read them separately.
std::string TemplateParseErrorKind::to_string() const {
  // Without a default case a compiler can warn when a new Kind is missing here; the empty return
  // is reached only for a value outside the listed kinds.
  switch (kind_) {
    case Kind::SyntaxError:
      return "Syntax error";
    case Kind::NoSuchKeyword:
      return "Keyword `" + name_ + "` doesn't exist";
    case Kind::NoSuchFunction:
      return "Function `" + name_ + "` doesn't exist";
    case Kind::NoSuchMethod:
      return "Method `" + name_ + "` doesn't exist for type `" + type_name_ + "`";
    case Kind::InvalidArguments:
      return "Function `" + name_ + "`: " + message_;
    case Kind::RedefinedFunctionParameter:
      return "Redefinition of function parameter";
    case Kind::Expression:
      return message_;
    case Kind::InAliasExpansion:
      return "In alias `" + name_ + "`";
    case Kind::InParameterExpansion:
      return "In function parameter `" + name_ + "`";
    case Kind::RecursiveAlias:
      return "Alias `" + name_ + "` expanded recursively";
  }
  return {};
}

// The base is initialised before the members, so render() still reads `located` whole before it is
// moved from.
TemplateParseError::TemplateParseError(TemplateParseErrorKind kind, PositionedError located)
    : Error(located.render()), kind_(std::move(kind)), located_(std::move(located)) {}

TemplateParseError TemplateParseError::with_span(TemplateParseErrorKind kind, const Span& span) {
  // Has to come before the return: it reads the kind's text, and the next line moves the kind
  // away.
  auto located = PositionedError::at_span(span, kind.to_string());
  return TemplateParseError(std::move(kind), std::move(located));
}

TemplateParseError TemplateParseError::expression(std::string message, const Span& span) {
  return with_span(TemplateParseErrorKind::expression(std::move(message)), span);
}

TemplateParseError TemplateParseError::invalid_arguments(std::string_view function_name,
                                                         std::string message, const Span& span) {
  return with_span(
      TemplateParseErrorKind::invalid_arguments(std::string(function_name), std::move(message)),
      span);
}

TemplateParseError TemplateParseError::from_grammar_failure(std::string_view input,
                                                            const peg::ParseFailure& failure) {
  // Turns rule numbers into the words shown in the message, so an expected logical_or_op and
  // identifier read "`||`" and "<identifier>". The bool is ignored, as the wording is the same for
  // either value.
  auto names = [](const std::vector<peg::RuleId>& rules, bool) {
    std::vector<std::string> out;
    for (auto rule : rules) out.push_back(rename_template_rule(TemplateRule(rule)));
    return out;
  };
  return TemplateParseError(TemplateParseErrorKind::syntax_error(),
                            grammar_failure_record(input, failure, names));
}

// `error` is taken by value, so the cause goes onto this function's own object, and a caller that
// passes a copy keeps its error as it was.
TemplateParseError TemplateParseError::with_source(TemplateParseError error,
                                                   std::exception_ptr source) {
  error.set_cause(std::move(source));
  return error;
}

std::string rename_template_rule(TemplateRule rule) {
  if (auto symbol = operator_symbol(rule)) return "`" + std::string(*symbol) + "`";
  return "<" + std::string(template_rule_name(rule)) + ">";
}

}  // namespace qv::cli
