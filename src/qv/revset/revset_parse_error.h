// The one error type of the revision-set language, from the grammar up to alias expansion,
// argument checks and resolution: a kind with its own text, a positioned record that places the
// message in the parsed text, and an optional cause (for example the error inside an alias).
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

namespace qv {

class RevsetParseErrorCause {
 public:
  enum class Kind {
    SyntaxError,
    NotPrefixOperator,
    NotPostfixOperator,
    NotInfixOperator,
    NoSuchFunction,
    InvalidFunctionArguments,
    FsPathWithoutWorkspace,
    WorkingCopyWithoutWorkspace,
    RedefinedFunctionParameter,
    Expression,
    InAliasExpansion,
    InParameterExpansion,
    RecursiveAlias,
  };

  static RevsetParseErrorCause syntax_error() { return RevsetParseErrorCause(Kind::SyntaxError); }
  static RevsetParseErrorCause not_prefix_operator(std::string op, std::string similar_op,
                                                   std::string description);
  static RevsetParseErrorCause not_postfix_operator(std::string op, std::string similar_op,
                                                    std::string description);
  static RevsetParseErrorCause not_infix_operator(std::string op, std::string similar_op,
                                                  std::string description);
  static RevsetParseErrorCause no_such_function(std::string name,
                                                std::vector<std::string> candidates);
  static RevsetParseErrorCause invalid_function_arguments(std::string name, std::string message);
  static RevsetParseErrorCause fs_path_without_workspace() {
    return RevsetParseErrorCause(Kind::FsPathWithoutWorkspace);
  }
  static RevsetParseErrorCause working_copy_without_workspace() {
    return RevsetParseErrorCause(Kind::WorkingCopyWithoutWorkspace);
  }
  static RevsetParseErrorCause redefined_function_parameter() {
    return RevsetParseErrorCause(Kind::RedefinedFunctionParameter);
  }
  static RevsetParseErrorCause expression(std::string message);
  // `alias` is the alias's text form, `name` the parameter's name.
  static RevsetParseErrorCause in_alias_expansion(std::string alias);
  static RevsetParseErrorCause in_parameter_expansion(std::string name);
  static RevsetParseErrorCause recursive_alias(std::string alias);

  Kind kind() const { return kind_; }
  // The operator kinds: the operator as written, the one to use instead and what it does.
  const std::string& op() const { return op_; }
  const std::string& similar_op() const { return similar_op_; }
  const std::string& description() const { return description_; }
  // NoSuchFunction and InvalidFunctionArguments: the function's name.
  const std::string& name() const { return name_; }
  const std::vector<std::string>& candidates() const { return candidates_; }
  // InvalidFunctionArguments and Expression: the message; the alias kinds: the alias's text form
  // or the parameter's name.
  const std::string& message() const { return message_; }

  // The display text ("Function `f`: Expected 1 arguments").
  std::string to_string() const;

 private:
  explicit RevsetParseErrorCause(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string op_, similar_op_, description_;
  std::string name_;
  std::vector<std::string> candidates_;
  std::string message_;
};

class RevsetParseError : public Error {
 public:
  // The kind's text placed at `span`; no source.
  static RevsetParseError with_span(RevsetParseErrorCause kind, const Span& span);
  static RevsetParseError invalid_arguments(std::string_view function_name, std::string message,
                                            const Span& span);
  // An Expression error: `message` itself, placed at `span`.
  static RevsetParseError expression(std::string message, const Span& span);
  // A SyntaxError at the failure's position whose message lists the rules expected there.
  static RevsetParseError from_grammar_failure(std::string_view input,
                                               const peg::ParseFailure& failure);
  // The same error with `cause` as its source (replacing an earlier one).
  static RevsetParseError with_source(RevsetParseError error, std::exception_ptr cause);
  // A NoSuchFunction error with other candidates (they are not part of the message).
  static RevsetParseError with_candidates(RevsetParseError error,
                                          std::vector<std::string> candidates);

  const RevsetParseErrorCause& kind() const { return kind_; }
  const PositionedError& located_error() const { return located_; }
  // The source error, or nullptr.
  const std::exception* source() const { return cause(); }
  const std::exception_ptr& source_exception() const { return cause_exception(); }

 private:
  RevsetParseError(RevsetParseErrorCause kind, PositionedError located);

  RevsetParseErrorCause kind_;
  PositionedError located_;
};

// Warnings raised while reading an expression: errors that do not stop it.
using ParseWarnings = std::vector<RevsetParseError>;

}  // namespace qv
