/*
 * Builds a throwaway workspace on disk and starts the program in it as a child process. The
 * constructor makes the sample commits first, then the working copy at the resulting operation,
 * then the remote and the user configuration. Launches start from spec(), which fixes argv,
 * directory and environment: run() executes that spec as it is, while run_pasted() keeps its
 * environment and directory but swaps in a bash command line. program_run_of() flattens the
 * process output for both, and hinted_command() picks from such output a command that can be
 * handed back to run_pasted().
 */
#include "support/stack_workspace.h"

#include <cstdlib>

#include "qv/core/file_util.h"
#include "qv/working_copy/local_working_copy.h"

namespace qv::testing {

namespace fs = std::filesystem;

StackWorkspace::StackWorkspace(fs::path program, std::string origin_url)
    : program_(std::move(program)) {
  // The commits must exist before init_working_copy(), which ties the working copy to the
  // operation the repository is at by then.
  stack_ = build_sample_stack(workspace_);
  init_working_copy();
  add_remote("origin", origin_url);
  append_user_config(
      "user.name = \"Test User\"\n"
      "user.email = \"test@example.com\"\n"
      "revset-aliases.'trunk()' = 'main'\n");
}

void StackWorkspace::init_working_copy() {
  const fs::path state = workspace_.root() / ".qv" / "working_copy";
  // The old state goes first, so a repeated call starts from an empty directory and takes up the
  // current operation instead of keeping the earlier one.
  fs::remove_all(state);
  fs::create_directories(state);
  LocalWorkingCopyLoader loader;
  loader.create_working_copy(workspace_.store(), workspace_.root(), state,
                             workspace_.repo()->op_id(), WorkspaceNameBuf("default"),
                             workspace_.settings());
  write_file(state / "type", "local");
}

void StackWorkspace::add_remote(std::string_view name, std::string_view url) {
  run_ok(git_dir(), {"git", "--git-dir", git_dir().string(), "remote", "add", std::string(name),
                     std::string(url)});
}

void StackWorkspace::append_user_config(std::string_view toml) {
  const fs::path file = home_.path() / ".qvconfig.toml";
  // A missing file counts as empty. The fragments are joined as they stand, so each should end
  // with a newline, and a table header in one would also govern the keys appended after it; the
  // constructor therefore uses dotted keys.
  std::string text = fs::exists(file) ? read_file(file) : "";
  write_file(file, text + std::string(toml));
}

ProcessSpec StackWorkspace::spec(std::vector<std::string> args, const ProgramEnv& env,
                                 std::optional<fs::path> cwd) const {
  ProcessSpec spec;
  spec.argv = {program_.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd ? *cwd : root();
  spec.env = {{"HOME", home_.path().string()},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"QV_CONFIG", std::nullopt},
              {"COMPLETE", std::nullopt},
              {"NO_COLOR", std::nullopt},
              {"GH_TOKEN", std::nullopt},
              {"GITHUB_TOKEN", std::nullopt},
              {"GITLAB_TOKEN", std::nullopt},
              {"EDITOR", std::nullopt},
              {"VISUAL", std::nullopt},
              {"QV_EDITOR", std::nullopt},
              {"COLUMNS", "100"}};
  // A sanitizer build reports the suppressed leaks of system libraries on standard error, which
  // would mix with the program's own output.
  if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
    spec.env["LSAN_OPTIONS"] = std::string(lsan) + ":print_suppressions=0";
  }
  // Applied last, so the caller wins over the defaults above: {"COLUMNS", "80"} replaces the 100.
  for (const auto& [name, value] : env) spec.env[name] = value;
  spec.stdin_mode = Stdio::Null;
  return spec;
}

ProgramRun program_run_of(const ProcessOutput& output) {
  return ProgramRun{output.exit_code.value_or(-1), output.stdout_data, output.stderr_data};
}

std::optional<std::string> hinted_command(std::string_view err, std::string_view start) {
  for (std::size_t line = 0; line < err.size();) {
    std::size_t end = err.find('\n', line);
    if (end == std::string_view::npos) end = err.size();
    const std::string_view text = err.substr(line, end - line);
    // Moved on before the checks below, so that each `continue` goes to the next line. After a
    // last line without a newline this is err.size() + 1, which ends the loop too.
    line = end + 1;
    if (!text.starts_with("Hint: ")) continue;
    // The backquote is part of the search, so `start` counts only directly after one. In "Hint:
    // Run `qv-vanto stack sync` now" with start "qv-vanto", open is 10 and close is 30, and the 19
    // characters between them are returned.
    const std::size_t open = text.find("`" + std::string(start));
    if (open == std::string_view::npos) continue;
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) continue;
    return std::string(text.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

ProgramRun StackWorkspace::run(std::vector<std::string> args, const ProgramEnv& env,
                               std::optional<fs::path> cwd) const {
  return program_run_of(run_process(spec(std::move(args), env, std::move(cwd))));
}

ProgramRun StackWorkspace::run_pasted(std::string_view command_line, const ProgramEnv& env) const {
  const fs::path bin = home_.path() / "pasted-bin";
  if (!fs::exists(bin / "qv-vanto")) {
    fs::create_directories(bin);
    // The target is made absolute because a relative link would be resolved from pasted-bin, not
    // from the directory the test runs in.
    fs::create_symlink(fs::absolute(program_), bin / "qv-vanto");
  }
  ProcessSpec shell = spec({}, env);
  shell.argv = {"bash", "-c", std::string(command_line)};
  const char* path = std::getenv("PATH");
  // Set after spec() has merged `env`, so a PATH given there has no effect; the link's directory
  // comes first and hides another qv-vanto further along.
  shell.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  return program_run_of(run_process(shell));
}

}  // namespace qv::testing
