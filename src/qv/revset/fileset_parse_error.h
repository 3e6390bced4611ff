// The error of the file-set language: a kind with its own text, the positioned record that places
// the message in the parsed text, and an optional cause. Its message is the rendered record.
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

class FilesetParseErrorCause {
 public:
  enum class Kind { SyntaxError, NoSuchFunction, InvalidArguments, Expression };

  static FilesetParseErrorCause syntax_error() { return FilesetParseErrorCause(Kind::SyntaxError); }
  static FilesetParseErrorCause no_such_function(std::string name,
                                                 std::vector<std::string> candidates);
  static FilesetParseErrorCause invalid_arguments(std::string name, std::string message);
  static FilesetParseErrorCause expression(std::string message);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::vector<std::string>& candidates() const { return candidates_; }
  const std::string& message() const { return message_; }

  std::string to_string() const;

 private:
  explicit FilesetParseErrorCause(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string name_;
  std::vector<std::string> candidates_;
  std::string message_;
};

class FilesetParseError : public Error {
 public:
  // The kind's text placed at `span`, with an optional source.
  static FilesetParseError with_span(FilesetParseErrorCause kind, const Span& span,
                                     std::exception_ptr source = nullptr);

  const FilesetParseErrorCause& kind() const { return kind_; }
  const PositionedError& located_error() const { return located_; }
  const std::exception* source() const { return cause(); }

 private:
  friend FilesetParseError fileset_expected_rule_error(std::string_view input,
                                                       const peg::ParseFailure& failure);
  FilesetParseError(FilesetParseErrorCause kind, PositionedError located,
                    std::exception_ptr source);

  FilesetParseErrorCause kind_;
  PositionedError located_;
};

// A grammar failure as a SyntaxError at the failure's position whose message lists the rules
// expected and unexpected there (by their display names; nothing is left out).
FilesetParseError fileset_expected_rule_error(std::string_view input,
                                              const peg::ParseFailure& failure);

}  // namespace qv
