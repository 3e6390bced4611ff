// The qv-vanto program with a window onto shell completion's child command, for the tests of
// tests/completion_query_test.cpp.
//
// Its command line is the program's own plus a hidden option "--probe" whose candidates are the
// prepared child command: "program <path>", then "arg NN <text>" for each argument in order, then
// "user.name <name>" from the returned settings. The configured aliases are offered beside the
// subcommands. A failed preparation is reported as completers report it, with no candidates.
//
// Run as the operation check child ("... --at-operation VALUE debug snapshot"), it appends its
// arguments to the file named by PROBE_RECORD, and a line "COMPLETE set" when that variable is in
// its environment; for the operation "probe-ok" it ends with status 0, for any other it is the
// program itself (which has no such subcommand).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qvcli/cli/cli_completion.h"
#include "qvcli/completion/query_command.h"
#include "vanto/cli/startup.h"
#include "vanto/cli/tool_cli.h"

namespace {

std::vector<qv::cli::CompletionCandidate> probe_candidates() {
  // The operation check child is this program again: a sanitizer build of it can take longer
  // to start on a loaded machine than a shell should wait, and the bound has tests of its own.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  qv::cli::CompletionQueryResult result =
      qv::cli::completion_query_command(program, qv::cli::completion_process_args(),
                                        std::chrono::steady_clock::now() + std::chrono::minutes(5));
  if (const auto* error = std::get_if<qv::cli::CommandError>(&result)) {
    qv::cli::report_completion_query_error(*error);
    return {};
  }
  const auto& query = std::get<qv::cli::CompletionQuery>(result);
  std::vector<qv::cli::CompletionCandidate> out;
  out.push_back({.value = "program " + query.command.program.string()});
  for (std::size_t i = 0; i < query.command.args.size(); ++i) {
    std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    out.push_back({.value = "arg " + number + " " + query.command.args[i]});
  }
  out.push_back({.value = "user.name " + query.settings.user_name()});
  return out;
}

qv::cli::Command probe_command() {
  qv::cli::Command command = vanto::build_cli_command();
  command.arg(qv::cli::Arg("probe")
                  .long_name("probe")
                  .kind(qv::cli::ArgKind::One)
                  .hidden()
                  .global()
                  .candidates(probe_candidates));
  command.extra_subcommands(qv::cli::complete_aliases);
  return command;
}

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args.back() == "snapshot" && args[args.size() - 2] == "debug") {
    if (const char* record = std::getenv("PROBE_RECORD")) {
      std::ofstream out(record, std::ios::app);
      for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
      if (std::getenv("COMPLETE")) out << "COMPLETE set\n";
    }
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "--at-operation" && args[i + 1] == "probe-ok") return 0;
    }
  }
  static constexpr std::array<std::string_view, 5> kShells = {"bash", "elvish", "fish",
                                                              "powershell", "zsh"};
  if (std::optional<int> answered = qv::cli::complete_from_env(
          probe_command, "COMPLETE", kShells, args,
          [](std::string_view text) { write_fd(STDOUT_FILENO, text); },
          [](std::string_view text) { write_fd(STDERR_FILENO, text); })) {
    return *answered;
  }
  return vanto::run_main(args);
}
