// Command errors: the form in which failures of the command environment reach the command layer.
// A command error is a kind (what class of failure it is, which decides how the program reports
// it), the failure itself with its chain of causes, and hints printed after it in order.
//
// A CommandError shows the held failure's message and passes its causes on, so printing its
// chain prints the failure's chain; the failure is kept whole for callers that look at its type.
//
// This header also holds the conversions of configuration failures: a refused read or a file that
// does not parse becomes a Config error, with the hint "Check the config file: <path>" when the
// failure names a file.
//
// Threading: immutable values once built; the functions keep no state.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/held_error.h"

namespace qv::cli {

enum class CommandErrorKind { User, Config, Cli, BrokenPipe, Internal };

// Text already rendered with colour labels: each piece is written under its labels, outermost
// first.
struct FormattedText {
  struct Piece {
    std::vector<std::string> labels;
    std::string text;
    bool operator==(const Piece&) const = default;
  };
  std::vector<Piece> pieces;
  bool operator==(const FormattedText&) const = default;
};

// Advice printed after an error: plain text, or formatted output.
using ErrorHint = std::variant<std::string, FormattedText>;

class CommandError : public Error {
 public:
  CommandError(CommandErrorKind kind, std::exception_ptr error, std::vector<ErrorHint> hints = {});
  template <class E>
  requires std::is_base_of_v<std::exception, E> CommandError(CommandErrorKind kind, const E& error,
                                                             std::vector<ErrorHint> hints = {})
      : CommandError(kind, std::make_exception_ptr(error), std::move(hints)) {}

  CommandErrorKind kind() const { return kind_; }
  // The failure itself (never null).
  const std::exception& error() const { return *exception_in(error_); }
  const std::exception_ptr& error_exception() const { return error_; }
  const std::vector<ErrorHint>& hints() const { return hints_; }

  void add_hint(ErrorHint hint) { hints_.push_back(std::move(hint)); }

 private:
  CommandError(CommandErrorKind kind, InnerMessage shown, std::exception_ptr error,
               std::vector<ErrorHint> hints);

  CommandErrorKind kind_;
  std::exception_ptr error_;
  std::vector<ErrorHint> hints_;
};

// A failed write or read of the terminal, a pager or a file: BrokenPipe for a broken pipe, User
// otherwise; the I/O error unchanged, no hints.
CommandError command_error_from_io_error(const IoError& error);

// `message`, caused by `cause`, as an error of `kind` without hints.
CommandError command_error_with_message(CommandErrorKind kind, std::string message,
                                        std::exception_ptr cause);
template <class E>
requires std::is_base_of_v<std::exception, E> CommandError
command_error_with_message(CommandErrorKind kind, std::string message, const E& cause) {
  return command_error_with_message(kind, std::move(message), std::make_exception_ptr(cause));
}

// The hint that sends the user to a configuration file.
std::string config_file_hint(const std::filesystem::path& path);

// A refused typed read; the file hint when the offending value came from a file.
CommandError config_get_error_to_command_error(const ConfigLookupError& error);
// A file that could not be read or parsed; the file hint only for a parse error naming its file.
CommandError config_load_error_to_command_error(const ConfigLayerLoadError& error);
// "Failed to determine the secure config for a repo", an Internal error caused by `error`.
CommandError secure_config_error_to_command_error(std::exception_ptr error);

}  // namespace qv::cli
