/*
 * Builds file-set parse errors from a cause and a place in the text. The factories fill just the
 * fields their kind uses, `to_string` turns these into one line, and `with_span` puts that line at
 * a span; grammar failures bring a record of their own instead. Either way the rendered record
 * becomes the exception's message.
 */
#include "qv/revset/fileset_parse_error.h"

#include "qv/revset/fileset_grammar.h"

namespace qv {

FilesetParseErrorCause FilesetParseErrorCause::no_such_function(
    std::string name, std::vector<std::string> candidates) {
  FilesetParseErrorCause c(Kind::NoSuchFunction);
  c.name_ = std::move(name);
  c.candidates_ = std::move(candidates);
  return c;
}

FilesetParseErrorCause FilesetParseErrorCause::invalid_arguments(std::string name,
                                                                 std::string message) {
  FilesetParseErrorCause c(Kind::InvalidArguments);
  c.name_ = std::move(name);
  c.message_ = std::move(message);
  return c;
}

FilesetParseErrorCause FilesetParseErrorCause::expression(std::string message) {
  FilesetParseErrorCause c(Kind::Expression);
  c.message_ = std::move(message);
  return c;
}

// The candidates are not part of the text, so callers wanting suggestions read `candidates()`.
// Example: name `all` with message "Expected 0 arguments" gives "Function `all`: Expected 0
// arguments".
std::string FilesetParseErrorCause::to_string() const {
  switch (kind_) {
    case Kind::SyntaxError:
      return "Syntax error";
    case Kind::NoSuchFunction:
      return "Function `" + name_ + "` doesn't exist";
    case Kind::InvalidArguments:
      return "Function `" + name_ + "`: " + message_;
    case Kind::Expression:
      return message_;
  }
  return {};
}

// The base is initialised before the members, so `located` is rendered before it is moved from.
FilesetParseError::FilesetParseError(FilesetParseErrorCause kind, PositionedError located,
                                     std::exception_ptr source)
    : Error(located.render(), std::move(source)),
      kind_(std::move(kind)),
      located_(std::move(located)) {}

FilesetParseError FilesetParseError::with_span(FilesetParseErrorCause kind, const Span& span,
                                               std::exception_ptr source) {
  // The text must be taken before `kind` is moved on the next line.
  auto located = PositionedError::at_span(span, kind.to_string());
  return FilesetParseError(std::move(kind), std::move(located), std::move(source));
}

FilesetParseError fileset_expected_rule_error(std::string_view input,
                                              const peg::ParseFailure& failure) {
  // The flag is ignored: a rule has the same display name whether it was expected or unexpected.
  auto names = [](const std::vector<peg::RuleId>& rules, bool) {
    std::vector<std::string> out;
    for (auto r : rules) out.push_back(fileset_rule_display_name(FilesetRule(r)));
    return out;
  };
  return FilesetParseError(FilesetParseErrorCause::syntax_error(),
                           grammar_failure_record(input, failure, names), nullptr);
}

}  // namespace qv
