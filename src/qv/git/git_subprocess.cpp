/*
 * Builds git command lines, runs them as child processes and sorts the outcome into a result or a
 * GitSubprocessFailure. The commands start from create_git_command, append their own arguments and
 * go through spawn_git_command; push and fetch then stream stderr into a GitProgressReader, while
 * remote show and branch deletion simply collect it. On a non-zero exit the kept stderr is matched
 * in a fixed order, specific causes before the general external failure. The state shared between
 * runs is a mutex-guarded set of executables that rejected `fetch --porcelain`, which lets later
 * fetches skip that attempt.
 */
#include "qv/git/git_subprocess.h"

#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "qv/core/held_error.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/git/git_error.h"
#include "qv/git/git_output_lines.h"

namespace qv {

namespace {

constexpr std::size_t kStderrChunkSize = 8192;

// Each item quoted, joined by `separator`.
std::string quoted_items(const std::vector<std::string>& items, std::string_view separator) {
  // Items are quoted before they are joined, so one that holds a space or a quote stays
  // recognizable: `o/"b` is shown as `"o/\"b"`.
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(debug_text(item));
  return fmt::format("{}", fmt::join(quoted, separator));
}

// The operating-system error behind a process failure, or the failure itself when it has none.
std::exception_ptr os_error_of(const ProcessError& e) {
  if (e.os_error() != 0) {
    return std::make_exception_ptr(std::system_error(e.os_error(), std::generic_category()));
  }
  return std::make_exception_ptr(e);
}

// git may print bytes that are not UTF-8, such as file names, so they are converted lossily to
// keep the message valid text.
GitSubprocessFailure external_failure(std::string_view stderr_output) {
  return GitSubprocessFailure::external("External git program failed:\n" +
                                        utf8_lossy(stderr_output));
}

// Calls `each` with every line of `text` until it answers false; answers whether it never did.
template <class Each>
bool every_line(std::string_view text, Each&& each) {
  // Text without lines yields true, so a caller that needs at least one matching line must check
  // for that itself.
  GitOutputLines lines(text);
  while (auto line = lines.next()) {
    if (!each(*line)) return false;
  }
  return true;
}

// Failures every command classifies first: an option git does not know, a remote it cannot find.
void throw_common_failures(std::string_view stderr_output) {
  // Returns normally when neither pattern matches; the caller must go on to its own checks and
  // must not take the return as success.
  if (auto option = parse_unknown_option(stderr_output)) {
    throw GitSubprocessFailure::unsupported_git_option(std::move(*option));
  }
  if (auto remote = parse_no_such_remote(stderr_output)) {
    throw GitSubprocessFailure::no_such_repository(std::move(*remote));
  }
}

// Executables that turned out not to know `fetch --porcelain`.
class FetchWithoutPorcelain {
 public:
  bool contains(const std::filesystem::path& executable) {
    std::lock_guard lock(mutex_);
    return executables_.contains(executable);
  }
  void add(const std::filesystem::path& executable) {
    std::lock_guard lock(mutex_);
    executables_.insert(executable);
  }

 private:
  // Guards executables_, since fetches in several threads can look up and add at the same time.
  std::mutex mutex_;
  std::set<std::filesystem::path> executables_;
};

FetchWithoutPorcelain& fetch_without_porcelain() {
  // A function-local static is initialized once even under concurrent first calls, and gives the
  // whole process one set.
  static FetchWithoutPorcelain executables;
  return executables;
}

ProcessOutput run_with_progress(const GitSubprocessContext& context,
                                const std::vector<std::string>& args, GitProgressSink& sink) {
  ProcessSpec command = create_git_command(context);
  command.stdout_mode = Stdio::Pipe;
  // Appended after the leading options because git accepts `-c` and `--git-dir` only ahead of the
  // subcommand name.
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto child = spawn_git_command(context, command);
  return wait_with_progress(*child, sink);
}

// Runs a command whose output needs no progress reading: all of stdout and stderr are collected.
ProcessOutput run_collecting(const GitSubprocessContext& context, std::vector<std::string> args,
                             Stdio stdout_mode) {
  ProcessSpec command = create_git_command(context);
  command.stdout_mode = stdout_mode;
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto child = spawn_git_command(context, command);
  try {
    return child->wait();
  } catch (const ProcessError& e) {
    // The child is killed and reaped when it goes out of scope.
    throw GitSubprocessFailure::wait(os_error_of(e));
  }
}

}  // namespace

// In the initializer `git_dir` names the parameter, not the member it shadows. The options are
// taken by value so that their parts can be moved out.
GitSubprocessContext::GitSubprocessContext(GitProcessOptions options, std::filesystem::path git_dir)
    : git_dir(std::move(git_dir)),
      executable_path(std::move(options.executable_path)),
      environment(std::move(options.environment)) {}

ProcessSpec create_git_command(const GitSubprocessContext& context) {
  ProcessSpec command;
  command.argv = {context.executable_path.string(), "-c",        "core.fsmonitor=false",  "-c",
                  "submodule.recurse=false",        "--git-dir", context.git_dir.string()};
  // Set before the loop, so an entry of the same name in the context overwrites it. The parsers
  // match untranslated texts, which an override can change.
  command.env["LC_ALL"] = "C";
  for (const auto& [name, value] : context.environment) command.env[name] = value;
  command.stdin_mode = Stdio::Null;
  command.stderr_mode = Stdio::Pipe;
  return command;
}

std::unique_ptr<ChildProcess> spawn_git_command(const GitSubprocessContext& context,
                                                const ProcessSpec& command) {
  QV_LOG_EVENT(LogLevel::Debug, kGitSubprocessLogTarget, "spawning a git subprocess",
               // The environment stays out: extra variables may carry credentials.
               {"cmd", quoted_items(command.argv, " ")});
  try {
    return std::make_unique<ChildProcess>(command);
  } catch (const ProcessError& e) {
    // Selects the kind of failure by the configured path: `/opt/git/bin/git` is reported as a
    // specified path, plain `git` as one looked up in the search path.
    if (context.executable_path.is_absolute()) {
      throw GitSubprocessFailure::spawn(context.executable_path, os_error_of(e));
    }
    throw GitSubprocessFailure::spawn_in_path(context.executable_path, os_error_of(e));
  }
}

ProcessOutput wait_with_progress(ChildProcess& child, GitProgressSink& sink) {
  GitProgressReader reader(sink);
  ProcessOutput output;
  try {
    output = child.wait_streaming_stderr([&reader](std::string_view chunk) { reader.feed(chunk); },
                                         kStderrChunkSize);
  } catch (const ProcessError& e) {
    throw GitSubprocessFailure::wait(os_error_of(e));
  }
  // The stderr stream went to the reader chunk by chunk, so the text that callers classify has to
  // be taken back from it once the wait has ended.
  output.stderr_data = reader.finish();
  return output;
}

GitPushStats run_git_push(const GitSubprocessContext& context, RemoteName remote,
                          const std::vector<RefToPush>& refs, GitProgressSink& sink) {
  // `--no-verify` makes git skip the local pre-push hook; hooks on the receiving side still run.
  std::vector<std::string> args = {"push", "--porcelain", "--no-verify"};
  if (sink.progress_enabled()) args.emplace_back("--progress");
  // One lease per ref, of the form `ref:oid`. With nothing after the colon, git demands that the
  // ref does not exist yet.
  for (const RefToPush& ref : refs) args.push_back("--force-with-lease=" + ref.to_git_lease());
  // Ends the options, so a remote whose name begins with a dash is not read as one.
  args.emplace_back("--");
  args.emplace_back(remote.as_str());
  // No "+": the lease alone lets an update that is not a fast-forward through.
  for (const RefToPush& ref : refs) args.push_back(ref.refspec.refspec_text());

  ProcessOutput output = run_with_progress(context, args, sink);
  if (output.success()) return parse_git_push_output(output.stdout_data);
  throw_common_failures(output.stderr_data);
  // every_line stops with false at the first line with this prefix, so `partial` means that the
  // line was found, wherever it stands among hints and remote messages. It tells a push with
  // refused refs, whose report is on stdout, from one that failed outright.
  const bool partial = !every_line(output.stderr_data, [](std::string_view line) {
    return !line.starts_with("error: failed to push some refs to ");
  });
  if (partial) return parse_git_push_output(output.stdout_data);
  throw external_failure(output.stderr_data);
}

GitFetchStatus run_git_fetch(const GitSubprocessContext& context, RemoteName remote,
                             const std::vector<RefSpec>& refspecs,
                             const std::vector<NegativeRefSpec>& negative_refspecs,
                             GitProgressSink& sink, std::optional<std::uint32_t> depth,
                             std::optional<GitFetchTagsOverride> tags) {
  if (refspecs.empty()) return GitFetchUpdates{};
  // Asked once and captured, so a second attempt uses the same progress setting as the first.
  const bool progress = sink.progress_enabled();
  // Builds the whole argument list around the report option, so both attempts differ in that one
  // argument and nothing else.
  auto args_with = [&](std::string_view report_option) {
    std::vector<std::string> args = {"fetch", std::string(report_option), "--prune",
                                     "--no-write-fetch-head"};
    if (progress) args.emplace_back("--progress");
    if (depth) args.push_back(fmt::format("--depth={}", *depth));
    if (tags) args.emplace_back(*tags == GitFetchTagsOverride::AllTags ? "--tags" : "--no-tags");
    args.emplace_back("--");
    args.emplace_back(remote.as_str());
    for (const RefSpec& refspec : refspecs) args.push_back(refspec.to_git_format());
    for (const NegativeRefSpec& negative : negative_refspecs) {
      args.push_back(negative.to_git_format());
    }
    return args;
  };

  bool porcelain = !fetch_without_porcelain().contains(context.executable_path);
  ProcessOutput output =
      run_with_progress(context, args_with(porcelain ? "--porcelain" : "--quiet"), sink);
  // An empty optional never equals "porcelain", and neither does another option's name; a git that
  // refuses, say, `prune` falls through to the classification below.
  if (porcelain && !output.success() && parse_unknown_option(output.stderr_data) == "porcelain") {
    // git refuses unknown options before it does anything, so running again is safe.
    fetch_without_porcelain().add(context.executable_path);
    porcelain = false;
    output = run_with_progress(context, args_with("--quiet"), sink);
  }
  if (output.success()) {
    // `--quiet` leaves no report to parse, so success is returned as an empty set of updates.
    if (!porcelain) return GitFetchUpdates{};
    return parse_git_fetch_output(output.stdout_data);
  }

  throw_common_failures(output.stderr_data);
  constexpr std::string_view kNoRemoteRef = "fatal: couldn't find remote ref ";
  std::string_view first_line = first_stderr_line(output.stderr_data);
  if (first_line.starts_with(kNoRemoteRef)) {
    return GitFetchNoRemoteRef{utf8_lossy(first_line.substr(kNoRemoteRef.size()))};
  }
  // git also exits non-zero when it rejected some refs. The report is therefore parsed before
  // giving up, and a malformed one raises the parser's error instead of the external failure.
  GitFetchUpdates updates = parse_git_fetch_output(output.stdout_data);
  if (!updates.rejected.empty()) return updates;
  // A remote-tracking branch that is already gone does not count as a failed fetch; the updates
  // parsed so far are returned.
  if (parse_no_remote_tracking_branch(output.stderr_data)) return updates;
  throw external_failure(output.stderr_data);
}

std::optional<std::string> run_git_remote_show(const GitSubprocessContext& context,
                                               RemoteName remote) {
  ProcessOutput output =
      run_collecting(context, {"remote", "show", "--", std::string(remote.as_str())}, Stdio::Pipe);
  if (!output.success()) {
    throw_common_failures(output.stderr_data);
    throw external_failure(output.stderr_data);
  }
  // A view into output.stdout_data, so `output` must stay alive and unchanged while it is used.
  std::optional<std::string_view> head_line;
  every_line(output.stdout_data, [&](std::string_view line) {
    line = trim_unicode_white_space(line);
    if (!line.starts_with("HEAD branch:")) return true;
    head_line = line;
    return false;
  });
  if (!head_line) return std::nullopt;
  QV_LOG_EVENT(LogLevel::Debug, kGitSubprocessLogTarget, "default branch",
               {"line", utf8_lossy(*head_line)});
  std::string_view branch = *head_line;
  // Takes what follows the last space: `HEAD branch: main` gives `main`.
  branch = trim_unicode_white_space(branch.substr(branch.rfind(' ') + 1));
  if (branch == "(unknown)") return std::nullopt;
  if (!is_valid_utf8(branch)) {
    throw GitSubprocessFailure::external("git remote output is not utf-8: " +
                                         describe_invalid_utf8(branch));
  }
  return std::string(branch);
}

void run_git_branch_prune(const GitSubprocessContext& context,
                          const std::vector<std::string>& branches) {
  if (branches.empty()) return;
  QV_LOG_EVENT(LogLevel::Debug, kGitSubprocessLogTarget, "pruning branches",
               {"branches_to_prune", "[" + quoted_items(branches, ", ") + "]"});
  std::vector<std::string> args = {"branch", "--remotes", "--delete", "--"};
  args.insert(args.end(), branches.begin(), branches.end());
  ProcessOutput output = run_collecting(context, std::move(args), Stdio::Null);
  if (output.success()) return;
  // throw_common_failures is not used here, so a complaint about an absent repository ends as an
  // external failure.
  if (auto option = parse_unknown_option(output.stderr_data)) {
    throw GitSubprocessFailure::unsupported_git_option(std::move(*option));
  }
  // Only branches that are already gone may fail: any other error means a branch is still there.
  const bool only_gone =
      !output.stderr_data.empty() && every_line(output.stderr_data, [](std::string_view line) {
        // A line of another kind, even a blank one, ends the scan with false. Empty stderr is
        // excluded beforehand because every_line would answer true for it.
        return no_remote_tracking_branch_in_line(line).has_value();
      });
  if (only_gone) return;
  throw external_failure(output.stderr_data);
}

}  // namespace qv
