// The one error type of the template language, from the grammar up to alias expansion and the
// building of templates: a kind with its own text, the positioned record that places the message
// in the parsed text, and an optional source (for example the error inside an alias).
//
// The error's message is the rendered record (header, source line, marker, message); its cause is
// the source error.
//
// Threading: immutable value.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/revset/peg_parser.h"
#include "qv/revset/positioned_error.h"
#include "qv/revset/span.h"
#include "qvcli/template/template_grammar.h"

namespace qv::cli {

class TemplateParseErrorKind {
 public:
  enum class Kind {
    SyntaxError,
    NoSuchKeyword,
    NoSuchFunction,
    NoSuchMethod,
    InvalidArguments,
    RedefinedFunctionParameter,
    Expression,
    InAliasExpansion,
    InParameterExpansion,
    RecursiveAlias,
  };

  static TemplateParseErrorKind syntax_error() { return TemplateParseErrorKind(Kind::SyntaxError); }
  static TemplateParseErrorKind no_such_keyword(std::string name,
                                                std::vector<std::string> candidates);
  static TemplateParseErrorKind no_such_function(std::string name,
                                                 std::vector<std::string> candidates);
  static TemplateParseErrorKind no_such_method(std::string type_name, std::string name,
                                               std::vector<std::string> candidates);
  static TemplateParseErrorKind invalid_arguments(std::string name, std::string message);
  static TemplateParseErrorKind redefined_function_parameter() {
    return TemplateParseErrorKind(Kind::RedefinedFunctionParameter);
  }
  static TemplateParseErrorKind expression(std::string message);
  // `alias` is the alias's text form ("name" or "name(a, b)"), `name` the parameter's name.
  static TemplateParseErrorKind in_alias_expansion(std::string alias);
  static TemplateParseErrorKind in_parameter_expansion(std::string name);
  static TemplateParseErrorKind recursive_alias(std::string alias);

  Kind kind() const { return kind_; }
  // NoSuchKeyword, NoSuchFunction, NoSuchMethod, InvalidArguments: the name; the alias kinds: the
  // alias's text form or the parameter's name.
  const std::string& name() const { return name_; }
  // NoSuchMethod: the type the method was looked up on.
  const std::string& type_name() const { return type_name_; }
  // Similar names, offered as a hint; not part of the display text.
  const std::vector<std::string>& candidates() const { return candidates_; }
  // InvalidArguments and Expression: the message.
  const std::string& message() const { return message_; }

  // The display text ("Keyword `x` doesn't exist").
  std::string to_string() const;

 private:
  explicit TemplateParseErrorKind(Kind kind) : kind_(kind) {}
  static TemplateParseErrorKind named(Kind kind, std::string name,
                                      std::vector<std::string> candidates);

  Kind kind_;
  std::string name_;
  std::string type_name_;
  std::vector<std::string> candidates_;
  std::string message_;
};

class TemplateParseError : public Error {
 public:
  // The kind's text placed at `span`; no source.
  static TemplateParseError with_span(TemplateParseErrorKind kind, const Span& span);
  // An Expression error: `message` itself, placed at `span`.
  static TemplateParseError expression(std::string message, const Span& span);
  static TemplateParseError invalid_arguments(std::string_view function_name, std::string message,
                                              const Span& span);
  // A SyntaxError at the failure's position whose message lists the rules expected there.
  static TemplateParseError from_grammar_failure(std::string_view input,
                                                 const peg::ParseFailure& failure);
  // The same error with `source` as its source (replacing an earlier one).
  static TemplateParseError with_source(TemplateParseError error, std::exception_ptr source);

  const TemplateParseErrorKind& kind() const { return kind_; }
  const PositionedError& located_error() const { return located_; }
  // The source error, or nullptr.
  const std::exception* source() const { return cause(); }

 private:
  TemplateParseError(TemplateParseErrorKind kind, PositionedError located);

  TemplateParseErrorKind kind_;
  PositionedError located_;
};

// How a rule is named in syntax errors: an operator rule as its symbol between backquotes ("`++`"),
// every other rule as its name between "<" and ">" ("<identifier>").
std::string rename_template_rule(TemplateRule rule);

}  // namespace qv::cli
