// Runs the `git` executable for push, fetch, the default-branch query and the deletion of
// remote-tracking branches, and turns what it prints into results or a GitSubprocessFailure.
//
// Every child gets the leading options "-c core.fsmonitor=false -c submodule.recurse=false
// --git-dir <dir>", stdin from /dev/null, and LC_ALL=C in its environment (so that it prints the
// untranslated texts the parsers match) before the caller's extra variables. Push and fetch ask
// for git's machine-readable reports; their stderr goes through the progress reader on the calling
// thread as it arrives while another thread drains stdout, so the sink is only ever called on the
// caller's thread.
//
// A git too old for `fetch --porcelain` (before 2.41) answers with an unknown-option error. The
// fetch is then run again with --quiet in its place, and that choice is kept for the executable
// for the rest of the process. Such a fetch reports no updated refs when it succeeds (the refs
// themselves are read from the repository afterwards); its failures are classified as usual.
//
// Threading: every run is synchronous and independent; runs may go on in several threads at once
// when their sinks allow it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/core/ref_name.h"
#include "qv/git/git_progress.h"
#include "qv/git/git_report.h"
#include "qv/git/git_settings.h"
#include "qv/git/refspec.h"

namespace qv {

// What every run needs; built once per push or fetch.
struct GitSubprocessContext {
  // The backing Git repository, passed after "--git-dir".
  std::filesystem::path git_dir;
  std::filesystem::path executable_path;
  // Set on every child after LC_ALL=C (an entry named LC_ALL replaces it).
  std::map<std::string, std::string> environment;

  GitSubprocessContext(GitProcessOptions options, std::filesystem::path git_dir);
};

enum class GitFetchTagsOverride { AllTags, NoTags };

// The command with the leading options, environment and stdio every git child shares; stdout is
// left for each command to set.
ProcessSpec create_git_command(const GitSubprocessContext& context);

// Starts the command; throws GitSubprocessFailure (Spawn for an absolute executable path,
// SpawnInPath otherwise).
std::unique_ptr<ChildProcess> spawn_git_command(const GitSubprocessContext& context,
                                                const ProcessSpec& command);

// Reads stdout to its end on another thread while feeding stderr to the sink on this one, then
// waits. The result's stderr_data is the kept error output. Throws GitSubprocessFailure (Wait)
// when a pipe or the wait fails; the child is then killed and reaped.
ProcessOutput wait_with_progress(ChildProcess& child, GitProgressSink& sink);

// `git push --porcelain --no-verify [--progress] --force-with-lease=<lease>... -- <remote>
// <refspec>...`. A push that git refused in part returns the report with its rejected refs.
GitPushStats run_git_push(const GitSubprocessContext& context, RemoteName remote,
                          const std::vector<RefToPush>& refs, GitProgressSink& sink);

// `git fetch --porcelain --prune --no-write-fetch-head [--progress] [--depth=<n>]
// [--tags|--no-tags] -- <remote> <refspec>... <negative refspec>...`. An empty refspec list
// returns no updates without starting git. `depth`, when given, is positive.
GitFetchStatus run_git_fetch(const GitSubprocessContext& context, RemoteName remote,
                             const std::vector<RefSpec>& refspecs,
                             const std::vector<NegativeRefSpec>& negative_refspecs,
                             GitProgressSink& sink, std::optional<std::uint32_t> depth,
                             std::optional<GitFetchTagsOverride> tags);

// The remote's default branch from `git remote show -- <remote>`, or nothing when git does not
// name one.
std::optional<std::string> run_git_remote_show(const GitSubprocessContext& context,
                                               RemoteName remote);

// `git branch --remotes --delete -- <branch>...` for names written "<remote>/<branch>". Branches
// that are already gone are not a failure.
void run_git_branch_prune(const GitSubprocessContext& context,
                          const std::vector<std::string>& branches);

}  // namespace qv
