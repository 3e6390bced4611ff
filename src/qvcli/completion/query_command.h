// The child command of shell completion. Completers that need repository data never open the
// repository: they run this same program again as a child with a listing subcommand and a
// template, and turn what it prints into candidates. This file prepares the start of that child's
// command line from the partly typed one: the running executable, three fixed options (no
// snapshot, no colour, no pager) and the typed global options that change what the child sees
// (the repository, the operation, extra configuration), together with the user settings of the
// configuration that the typed command line would load.
//
// To find those options the typed words are parsed against the version-control command tree
// (`commands_define`), after the default command and the command aliases have been applied.
//
// How a completer uses it: call completion_query_command(); on a CommandError write its message
// and a line break to standard error (report_completion_query_error) and offer nothing; otherwise
// run `program` with `args` and then its own arguments, in the completing process's environment
// and current directory.
//
// Threading: main thread only; nothing is kept between calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv/config/settings.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/output/ui.h"
#include "qvcli/services/command_error.h"

namespace qv::cli {

// The prepared child command.
struct QueryCommand {
  // The running executable, links resolved.
  std::filesystem::path program;
  // "--ignore-working-copy", "--color=never", "--no-pager", then the forwarded options:
  // "--repository" and the value as typed; "--at-operation" and the value as typed when that
  // operation loads; "--config=<value>" and "--config-file=<value>" in the order typed. A
  // completer appends its own arguments after these.
  std::vector<std::string> args;
};

// What a successful preparation yields: the child command and the settings built from the
// configuration that the typed command line loads (for completers that read it directly).
struct CompletionQuery {
  QueryCommand command;
  ConfigSettings settings;
};

// The preparation, or the error whose message the completer prints.
using CompletionQueryResult = std::variant<CompletionQuery, CommandError>;

// Prepares the child command from the process arguments of the completion request (the program
// path, the engine's "--" separator, then the words typed so far), the environment and the
// current directory. Writes nothing to the terminal and no file: configuration is only read, and
// a repository's configuration that waits to be moved to the user's configuration directory is
// read where it is (a real command moves it). Runs at most one child itself: when an operation is
// typed, a check that it loads, within the request's deadline (grouped_child.h; a check that does
// not end by then is killed and counts as failed). Never throws for a failure of the preparation:
// every one comes back as the CommandError.
CompletionQueryResult completion_query_command();

// The same over given inputs: `program` as the executable and `process_args` in the form above
// (element 0 the program path, element 1 the separator, then the typed words); the operation
// check ends by `deadline`.
CompletionQueryResult completion_query_command(const std::filesystem::path& program,
                                               std::span<const std::string> process_args,
                                               std::chrono::steady_clock::time_point deadline);

// Writes the error's message and a line break to standard error: what a completer does with a
// failed preparation.
void report_completion_query_error(const CommandError& error);

// The arguments of the completion request being answered: the program path, the engine's "--",
// then the typed words as completers see them (completion_request_args(); outside a request, this
// process's arguments as the kernel recorded them).
std::vector<std::string> completion_process_args();

// An output handle that discards everything, hints and warnings included: what completion gives
// the configuration steps and the alias collectors, so that nothing reaches the terminal.
Ui null_output_ui();

// Adds the version-control subcommands (in their table's order, each with the settings its row
// names) to `command`, switches off the built-in help subcommand (the tree has its own `help`),
// sets the help keyword hint as the text after the long help, and attaches complete_aliases as
// the provider of extra subcommand names.
Command commands_define(Command command);

// The keys of the configured `aliases` table that are at least 3 bytes long, in the order the
// configuration lists them, as candidates without help. Prepares the query command for its
// configuration; when that fails it reports the error (report_completion_query_error) and offers
// nothing. Never throws.
std::vector<CompletionCandidate> complete_aliases();

// A Cli CommandError holding the parser's error (its message is the parser's text), with the hint
// found for the error's cause as its only hint when there is one.
CommandError command_error_from_parse_error(const CliError& error);

}  // namespace qv::cli
