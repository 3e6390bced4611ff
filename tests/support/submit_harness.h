// The end-to-end harness of the commands that push and talk to forges (`stack submit`, `stack
// sync`): a StackWorkspace whose "origin" names a forge host, a bare Git remote that really
// receives the pushes, and the fake forge serving that host, whose branches are the remote's.
//
//   FakeForge forge;                            // inside the forge test namespace
//   SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
//                                              // origin = https://github.com/acme/widgets.git
//   ProgramRun r = h.run({"stack", "submit", "--auto-track-bookmarks"}, "\n\n");
//   h.remote_branches();                        // `git for-each-ref` on the bare remote
//
// Only `git` is sent to the bare remote: the program's `git.executable-path` is a wrapper that
// runs git with `-c url.<file URL of the remote>.insteadOf=<origin URL>`. The repository's own
// configuration keeps the forge URL, so forge detection (which applies URL rewrites) sees the
// forge host. The bare remote starts with the trunk commit as "main".
//
// The program runs with a private HOME (user, `trunk()` alias, the editor script, which appends
// "Edited in the editor." to the text it is given), the forge's token in its environment, and
// QV_INTERACTIVE=1 with `answers` on standard input when answers are given (questions without a
// terminal); without answers, standard input is closed. kill_at() kills the program when the
// forge has handled the Nth request of a kind, before the answer reaches it.
//
// Threading: belongs to one test.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_forge.h"
#include "support/pty_child.h"
#include "support/stack_workspace.h"
#include "support/temp_dir.h"

namespace qv::testing {

enum class ForgeKind { GitHub, GitHubEnterprise, GitLab };

class SubmitHarness {
 public:
  static constexpr const char* kProject = "acme/widgets";

  // `program`: the qv-vanto binary. With another `origin_project` than kProject, origin is that
  // fork, and "upstream" names kProject on the same host, each remote its own bare repository:
  // the fork workflow. The change requests then open on kProject. Each project's branches on the
  // forge are those of its bare repository.
  SubmitHarness(FakeForge& forge, ForgeKind kind, std::filesystem::path program,
                std::string origin_project = kProject);

  StackWorkspace& workspace() { return workspace_; }
  FakeForge& forge() { return forge_; }
  ForgeKind kind() const { return kind_; }
  // The web host of the forge ("github.com", "github.example.test", "gitlab.com").
  const std::string& host() const { return host_; }
  const std::string& origin_url() const { return origin_url_; }
  const std::filesystem::path& remote_dir() const { return remote_dir_; }

  // `git --git-dir=<bare remote> <args>`; fails the test when git fails.
  std::string remote_git(const std::vector<std::string>& args,
                         std::string_view stdin_data = {}) const;
  // Branch name to commit id (hex) on the bare remote, from `git for-each-ref`.
  std::map<std::string, std::string> remote_branches() const;

  // Adds another remote to the repository, redirected to its own new bare repository like origin;
  // returns that repository's path.
  std::filesystem::path add_redirected_remote(std::string_view name, std::string_view url);

  // Records an operation in which each named bookmark is tracked on `remote` at its local target
  // (as if it had been pushed there), and puts the working copy at it.
  void track_on_remote(const std::vector<std::string>& names, std::string_view remote = "origin");
  // Moves the bare remote's "main" to a new commit on top of it whose tree adds `file` with
  // `content`; returns the new commit's id (hex).
  std::string advance_remote_main(std::string_view file, std::string_view content);
  // The descriptions of the repository's operations, newest first, `count` at most (following
  // first parents).
  std::vector<std::string> operation_descriptions(std::size_t count);

  ProgramRun run(std::vector<std::string> args, std::optional<std::string_view> answers = {},
                 const ProgramEnv& env = {});
  // StackWorkspace::run_pasted() with the environment of run() (without answers).
  ProgramRun run_pasted(std::string_view command_line, const ProgramEnv& env = {});
  // run() without answers, with the program's standard error going where its standard output
  // goes: `out` holds both, in the order the program wrote them (the order a terminal shows).
  ProgramRun run_interleaved(std::vector<std::string> args, const ProgramEnv& env = {});
  // The program with the environment of run(), in the workspace root, for a PtyChild: a real
  // terminal on its standard streams, so questions are asked there and answered by typing.
  PtyOptions terminal_options(std::vector<std::string> args, const ProgramEnv& env = {}) const;
  // Kills the next run when the forge has handled the `nth` request of `kind`.
  void kill_at(FakeRequestKind kind, std::size_t nth);

  // `protoc --decode_raw` of the change-request store.
  std::string decoded_store() const;

  // The stack comments on the change request of `number` (pull request number or merge request
  // iid), in the order they were made.
  std::vector<std::string> comments_on(std::uint64_t number) const;
  // Every change request's number by source branch (GitHub pulls / GitLab merge requests).
  std::map<std::string, std::vector<std::uint64_t>> change_requests_by_branch() const;
  // The target branch of a change request.
  std::string target_of(std::uint64_t number) const;

 private:
  void write_git_wrapper();
  // A new bare repository <remote temp>/<name>.git whose "main" is the trunk commit.
  std::filesystem::path make_bare_remote(std::string_view name) const;
  // `env` with the forge's token of the program's forge.
  ProgramEnv with_token(ProgramEnv env) const;

  FakeForge& forge_;
  ForgeKind kind_;
  std::string host_;
  std::string origin_url_;
  StackWorkspace workspace_;
  TempDir remote_temp_;
  std::filesystem::path remote_dir_;
  // Remote URL to bare repository, for the git wrapper.
  std::map<std::string, std::filesystem::path> redirects_;
  std::filesystem::path pid_file_;
};

// One record of the change-request store as decoded_store() prints it: a pull request's, or a
// merge request's (`id`, `iid`; `source_project`: the id of the fork it comes from; `note`: its
// stack comment).
std::string github_store_entry(const std::string& bookmark, std::uint64_t number,
                               const std::string& target, std::optional<std::uint64_t> comment = {},
                               const std::string& source_repo = SubmitHarness::kProject,
                               const std::string& target_repo = SubmitHarness::kProject);
std::string gitlab_store_entry(const std::string& bookmark, std::uint64_t id, std::uint64_t iid,
                               const std::string& target,
                               std::optional<std::uint64_t> source_project = {},
                               std::optional<std::uint64_t> note = {});

// How many times `part` occurs in `text`, overlapping occurrences included.
std::size_t count_of(std::string_view text, std::string_view part);

}  // namespace qv::testing
