// A workspace for running the real `qv-vanto` program against it, as a user would.
//
//   StackWorkspace ws(QV_VANTO_BINARY);        // the sample stack (repo_fixture.h), "origin"
//                                              // on https://github.com/owner/repo.git
//   ProgramRun r = ws.run({"stack", "log"});   // the program in the workspace root
//   EXPECT_EQ(r.status, 0) << r.err;
//
// What it sets up:
//   - the repository of TestWorkspace with build_sample_stack, and a local working copy at its
//     operation, so that the workspace loads like one made by the version-control system;
//   - Git remotes of the store's (bare) Git repository: "origin" with the URL given, others by
//     add_remote(); forge detection reads their URLs;
//   - a private HOME whose ~/.qvconfig.toml sets the user and the alias 'trunk()' = 'main'
//     (append_user_config adds more);
//   - run(): the program with a clean environment for configuration (HOME, no XDG_CONFIG_HOME,
//     QV_CONFIG, NO_COLOR or forge token unless given), COLUMNS=100, standard input closed;
//     run_pasted(): a command line in bash with that environment, the program on PATH as
//     `qv-vanto` (a hint the program prints, pasted as it stands).
//
// Change-request records are read and written with the library's store functions on
// store_dir(). The forge tests run inside the forge namespace with a FakeForge (forge_fixture.h);
// give the program its token with the `env` argument of run().
//
// Threading: belongs to one test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/process.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv::testing {

struct ProgramRun {
  int status = -1;  // -1 when a signal ended the program
  std::string out;
  std::string err;
};

using ProgramEnv = std::map<std::string, std::optional<std::string>>;

class StackWorkspace {
 public:
  // `program`: the qv-vanto binary (QV_VANTO_BINARY in the program-level tests).
  explicit StackWorkspace(std::filesystem::path program,
                          std::string origin_url = "https://github.com/owner/repo.git");

  // The library fixture: write commits and record operations through it.
  TestWorkspace& repo() { return workspace_; }
  const SampleStack& stack() const { return stack_; }
  const std::filesystem::path& root() const { return workspace_.root(); }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path git_dir() const { return workspace_.git_dir(); }
  // <repository>/vanto, where the program keeps change_requests.pb.
  std::filesystem::path store_dir() const { return workspace_.repo_path() / "vanto"; }
  std::filesystem::path store_file() const { return store_dir() / "change_requests.pb"; }

  void add_remote(std::string_view name, std::string_view url);
  void append_user_config(std::string_view toml);

  // The program's spec for `args`: in `cwd` (default: the workspace root), with the environment
  // described above plus `env`.
  ProcessSpec spec(std::vector<std::string> args, const ProgramEnv& env = {},
                   std::optional<std::filesystem::path> cwd = std::nullopt) const;
  ProgramRun run(std::vector<std::string> args, const ProgramEnv& env = {},
                 std::optional<std::filesystem::path> cwd = std::nullopt) const;
  // `command_line` as a user pastes it into a shell: run by bash in the workspace root, with the
  // environment of run() plus `env`, and `qv-vanto` on PATH as the program.
  ProgramRun run_pasted(std::string_view command_line, const ProgramEnv& env = {}) const;

  // Creates the working-copy state at the repository's current operation; called by the
  // constructor, and again after operations that should be the working copy's.
  void init_working_copy();

 private:
  std::filesystem::path program_;
  TempDir home_;
  TestWorkspace workspace_;
  SampleStack stack_;
};

ProgramRun program_run_of(const ProcessOutput& output);

// The command a hint of `err` names, as it stands between its backquotes: the first quoted text
// beginning with `start` on a line beginning with "Hint: "; nullopt when there is none.
std::optional<std::string> hinted_command(std::string_view err, std::string_view start);

}  // namespace qv::testing
