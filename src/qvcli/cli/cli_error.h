// The command-line engine's errors, including its requests to show help or the version: a kind
// (which decides the stream and the exit status) and the rendered text.
//
// Layout of a usage error:
//   error: <message>
//   <notes, such as "  [possible values: ...]" or "  tip: ...", after an empty line>
//
//   Usage: <usage line of the command>
//
//   For more information, try '--help'.
// Help and version requests carry their whole text instead. Help and version go to standard
// output with status 0; everything else to standard error with status 2.
//
// Threading: immutable values once built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qvcli/output/styled_text.h"

namespace qv::cli {

class Command;

enum class CliErrorKind {
  DisplayHelp,
  DisplayVersion,
  // Help shown because a command was given nothing although it needs a subcommand.
  DisplayHelpOnMissingArgumentOrSubcommand,
  UnknownArgument,
  InvalidSubcommand,
  InvalidValue,
  ValueValidation,
  // A flag given a value, or more values than an argument takes.
  TooManyValues,
  TooFewValues,
  ArgumentConflict,
  MissingRequiredArgument,
  MissingSubcommand,
  InvalidUtf8,
};

class CliError : public Error {
 public:
  // A bare error with a plain message and no usage; `format` adds the command's usage.
  CliError(CliErrorKind kind, std::string message);

  static CliError display_help(const Command& command, bool long_form);
  static CliError display_version(const Command& command);
  static CliError display_help_on_missing(const Command& command);
  // "unexpected argument '<token>' found", with a tip naming a similar argument or how to pass
  // the token as a value.
  static CliError unknown_argument(const Command& command, std::string_view token,
                                   std::optional<std::string> similar, bool suggest_escape);
  // "unrecognized subcommand '<name>'", with the similar subcommands as a tip.
  static CliError invalid_subcommand(const Command& command, std::string_view name,
                                     std::vector<std::string> similar);
  // "invalid value '<value>' for '<arg>'" with the possible values and a similar one.
  static CliError invalid_value(const Command& command, std::string_view value,
                                const std::vector<std::string>& possible,
                                std::string_view arg_display);
  // "invalid value '<value>' for '<arg>': <reason>".
  static CliError value_validation(const Command& command, std::string_view value,
                                   std::string_view arg_display, std::string_view reason);
  // "a value is required for '<arg>' but none was supplied", listing possible values if any.
  static CliError missing_value(const Command& command, std::string_view arg_display,
                                const std::vector<std::string>& possible);
  // "unexpected value '<value>' for '<arg>' found; no more were expected".
  static CliError unexpected_value(const Command& command, std::string_view value,
                                   std::string_view arg_display);
  // "<count> values required by '<arg>'; only <given> were provided".
  static CliError too_few_values(const Command& command, std::string_view arg_display,
                                 std::size_t min, std::size_t given);
  // "the argument '<arg>' cannot be used multiple times".
  static CliError used_twice(const Command& command, std::string_view arg_display);
  // "the argument '<first>' cannot be used with '<second>'".
  static CliError conflict(const Command& command, std::string_view first, std::string_view second);
  // "the following required arguments were not provided:" and one indented line per argument.
  static CliError missing_required(const Command& command, const std::vector<std::string>& args);
  // "'<command>' requires a subcommand but one was not provided" with the subcommands listed.
  static CliError missing_subcommand(const Command& command);
  static CliError invalid_utf8(const Command& command);
  // Bare "the following required argument was not provided: <id>": a parse result lacks an entry
  // that its reader relies on.
  static CliError missing_entry(std::string_view id);

  CliErrorKind kind() const { return kind_; }
  // Renders the error again for `command`: its styles and usage line.
  CliError& format(const Command& command);
  // Whether the error carries a command's usage line (bare errors do not).
  bool is_formatted() const { return formatted_; }

  // Standard output for help and version requests, standard error otherwise.
  bool use_stderr() const;
  int exit_code() const { return use_stderr() ? 2 : 0; }
  // The whole text as it is written.
  StyledText rendered() const;
  std::string render(bool color) const { return rendered().render(color); }

 private:
  CliError(CliErrorKind kind, StyledText body, std::vector<StyledText> notes,
           const Command* command);
  void set_command(const Command& command);

  CliErrorKind kind_;
  // The message (for help and version requests: the whole text).
  StyledText body_;
  // Lines after the message.
  std::vector<StyledText> notes_;
  std::optional<StyledText> usage_;
  HelpStyles styles_;
  bool formatted_ = false;
};

}  // namespace qv::cli
