#include "qvcli/completion/query_command.h"

#include <iostream>
#include <stdexcept>

#include "qvcli/commands/vc_commands.h"
#include "qvcli/error_hints.h"
#include "qvcli/help_keyword_hint.h"

namespace qv::cli {

CompletionQueryResult completion_query_command() {
  throw std::logic_error("completion_query_command: not yet");
}

CompletionQueryResult completion_query_command(const std::filesystem::path&,
                                               std::span<const std::string>) {
  throw std::logic_error("completion_query_command: not yet");
}

void report_completion_query_error(const CommandError& error) { std::cerr << error.what() << '\n'; }

Command commands_define(Command command) {
  std::span<const SubcommandSpec> rows = top_level_commands();
  command = apply_choice(std::move(command), ChoiceSpec{.subcommands = {rows.begin(), rows.end()}});
  command.disable_help_subcommand();
  command.after_long_help(help_keyword_hint());
  command.extra_subcommands(complete_aliases);
  return command;
}

std::vector<CompletionCandidate> complete_aliases() { return {}; }

CommandError command_error_from_parse_error(const CliError& error) {
  return cli_error_with_cause_hint(error);
}

}  // namespace qv::cli
