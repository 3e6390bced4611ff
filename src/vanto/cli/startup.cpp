/*
 * Carries the process from raw arguments to an exit status, turning failures into text and a code
 * on the way. run_main asks the completion code first and returns at once if it answered, before
 * an output handle exists. The pre-scan has to come before the real parse, because the Ui it
 * configures is what prints the parser's own errors. Failures to build that Ui, and those of a
 * dispatched command, bypass it and go through write_fd straight to the descriptor.
 */
#include "vanto/cli/startup.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <system_error>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qvcli/cli/cli_completion.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/output/pager.h"
#include "qvcli/services/command_error.h"
#include "vanto/cli/dispatch.h"
#include "vanto/cli/env_init.h"
#include "vanto/cli/error_report.h"

namespace vanto {

namespace {

// A short write removes only the part that was taken and loops for the rest. EINTR retries; other
// errors drop the remaining text without telling the caller.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool is_broken_pipe(const std::exception& error) {
  for (const std::exception* e = &error; e; e = qv::cause_of(*e)) {
    if (const auto* io = dynamic_cast<const qv::IoError*>(e)) {
      if (io->code() == std::errc::broken_pipe) return true;
    }
    if (const auto* command = dynamic_cast<const qv::cli::CommandError*>(e)) {
      if (command->kind() == qv::cli::CommandErrorKind::BrokenPipe) return true;
      // A CommandError holds an error of its own beside its chain of causes, so that one is
      // searched by recursion before the loop moves on.
      if (is_broken_pipe(command->error())) return true;
    }
  }
  return false;
}

// Ends the process the way a program that never ignored SIGPIPE would have ended.
[[noreturn]] void die_of_broken_pipe() {
  // The default action has to be back before the raise: an ignored signal would let raise return.
  // _Exit is reached only if the signal did not end the process.
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(1);
}

int print_cli_error(qv::cli::Ui& ui, const qv::cli::CliError& error) {
  using qv::cli::CliErrorKind;
  std::string text = error.render(ui.color_enabled());
  bool paged = error.kind() == CliErrorKind::DisplayHelp ||
               error.kind() == CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand;
  if (paged) qv::cli::request_pager(ui);
  try {
    qv::cli::StreamWriter target = error.use_stderr() ? ui.stderr_target() : ui.stdout_target();
    target.write_all(text);
    target.flush();
  } catch (const std::exception&) {
    // Nothing useful is left to say when help cannot be written.
  }
  qv::cli::finalize_pager(ui);
  return error.exit_code();
}

}  // namespace

PreScan pre_scan_arguments(const std::vector<std::string>& args) {
  PreScan scan;
  for (const std::string& arg : args) {
    if (arg == "--no-pager") scan.no_pager = true;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--color") {
      // With "--color" as the last argument the colour stays unset, and the real parse deals with
      // the lack of a value.
      if (i + 1 < args.size()) scan.color = args[i + 1];
      break;
    }
    if (args[i].starts_with("--color=")) {
      // 8 is the length of "--color=", so "--color=never" gives "never" and a bare "--color="
      // gives an empty text, not an unset one.
      scan.color = args[i].substr(8);
      break;
    }
  }
  return scan;
}

int run_main(const std::vector<std::string>& args) {
  static constexpr std::array<std::string_view, 5> kShells = {"bash", "elvish", "fish",
                                                              "powershell", "zsh"};
  if (std::optional<int> answered = qv::cli::complete_from_env(
          build_cli_command, "COMPLETE", kShells, args,
          [](std::string_view text) { write_fd(STDOUT_FILENO, text); },
          [](std::string_view text) { write_fd(STDERR_FILENO, text); })) {
    return *answered;
  }

  PreScan scan = pre_scan_arguments(args);
  std::optional<qv::cli::Ui> initial;
  try {
    initial.emplace(env_init_output_ui(scan.no_pager, scan.color));
  } catch (const std::exception& error) {
    write_fd(STDERR_FILENO, "error: " + failure_report(error) + "\n");
    return 1;
  }
  qv::cli::Ui& ui = *initial;

  qv::cli::Command command = build_cli_command();
  command.build();
  std::optional<Cli> cli;
  try {
    cli.emplace(cli_from_matches(qv::cli::parse_command_line(command, args)));
  } catch (qv::cli::CliError& error) {
    // Formatting needs the built command, which an error does not carry with it until now.
    if (!error.is_formatted()) error.format(command);
    return print_cli_error(ui, error);
  }

  try {
    dispatch_command(*cli);
  } catch (const std::exception& error) {
    // Tested before the report is written, so a closed pipe ends the process with no "error:"
    // line.
    if (is_broken_pipe(error)) die_of_broken_pipe();
    write_fd(STDERR_FILENO, "error: " + failure_report(error) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace vanto
