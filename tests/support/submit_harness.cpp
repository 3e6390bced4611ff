/*
 * Joins three parts so that a submit can run end to end: the program in its workspace, bare Git
 * repositories that take its pushes, and a fake forge that reads its branches from those
 * repositories. The constructor creates the remotes, writes a git wrapper that redirects forge
 * URLs to them, points the program's configuration at it, and registers the projects and token
 * with the forge. The run methods then add the matching token to the environment and start the
 * program directly, through a shell, or on a terminal. Afterwards tests read the results from the
 * bare remote, the forge and the program's store.
 */
#include "support/submit_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "qv/core/process.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "support/git_repo_fixture.h"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

std::string host_of(ForgeKind kind) {
  switch (kind) {
    case ForgeKind::GitHub:
      return "github.com";
    case ForgeKind::GitHubEnterprise:
      return "github.example.test";
    case ForgeKind::GitLab:
      return "gitlab.com";
  }
  return "";
}

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  ::chmod(path.c_str(), 0755);
}

// Asks the shell where git is, so that the wrapper can exec it by path. The trailing newline has
// to go, since the result becomes a quoted word in a script; an empty answer falls back to
// /usr/bin/git.
std::string real_git() {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "command -v git"};
  spec.stdin_mode = Stdio::Null;
  std::string path = run_process(spec).stdout_data;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path.empty() ? "/usr/bin/git" : path;
}

}  // namespace

// Members are initialised in the order the class declares them: host_ feeds origin_url_, and both
// must be ready before workspace_, which takes the URL. Moving those declarations would break
// this.
SubmitHarness::SubmitHarness(FakeForge& forge, ForgeKind kind, fs::path program,
                             std::string origin_project)
    : forge_(forge),
      kind_(kind),
      host_(host_of(kind)),
      origin_url_("https://" + host_ + "/" + origin_project + ".git"),
      workspace_(std::move(program), origin_url_) {
  // The redirect has to be in the map before the wrapper is written, because the script is
  // generated from the map.
  remote_dir_ = make_bare_remote("remote");
  redirects_[origin_url_] = remote_dir_;
  write_git_wrapper();

  const fs::path editor = workspace_.home() / "bin" / "editor";
  fs::create_directories(editor.parent_path());
  write_script(editor, "printf 'Edited in the editor.\\n' >> \"$1\"\n");
  std::string config = "ui.editor = [\"" + editor.string() + "\"]\n" +
                       "git.executable-path = \"" +
                       (workspace_.home() / "bin" / "git-redirect").string() + "\"\n";
  if (kind == ForgeKind::GitHubEnterprise) {
    config += "vanto.forges.\"" + host_ + "\".type = \"github\"\n";
  }
  workspace_.append_user_config(config);

  // Each project's branches are those of its bare repository, as the forge checks them.
  const bool gitlab = kind == ForgeKind::GitLab;
  // Must be the same token that with_token() gives the program for this kind.
  forge_.set_token(host_, gitlab ? "gl-secret" : "gh-secret");
  const auto add_project = [&](const std::string& path) {
    if (gitlab) {
      forge_.add_gitlab_project(host_, path);
    } else {
      forge_.add_github_repo(host_, path);
    }
  };
  const auto use_branches_of = [&](const std::string& path, const fs::path& git_dir) {
    if (gitlab) {
      forge_.use_gitlab_branches_of(host_, path, git_dir);
    } else {
      forge_.use_branches_of(host_, path, git_dir);
    }
  };
  add_project(kProject);
  if (origin_project == kProject) {
    use_branches_of(kProject, remote_dir_);
  } else {
    add_project(origin_project);
    use_branches_of(origin_project, remote_dir_);
    // Adding "upstream" also rewrites the wrapper, which from here on redirects both URLs.
    use_branches_of(
        kProject, add_redirected_remote("upstream", "https://" + host_ + "/" + kProject + ".git"));
  }
}

void SubmitHarness::write_git_wrapper() {
  std::string script = "exec " + shell_quote(real_git());
  for (const auto& [url, dir] : redirects_) {
    script += " -c " + shell_quote("url.file://" + dir.string() + ".insteadOf=" + url);
  }
  script += " \"$@\"\n";
  write_script(workspace_.home() / "bin" / "git-redirect", script);
}

fs::path SubmitHarness::make_bare_remote(std::string_view name) const {
  const fs::path dir = remote_temp_.path() / (std::string(name) + ".git");
  run_git(remote_temp_.path(), {"init", "--bare", "-q", "-b", "main", dir.string()});
  // The full name refs/heads/main is needed: the source is a bare commit id and the branch does
  // not exist yet, so git could not tell whether a short name meant a branch or a tag.
  run_git(remote_temp_.path(), {"--git-dir=" + workspace_.git_dir().string(), "push", "-q",
                                dir.string(), workspace_.stack().trunk.hex() + ":refs/heads/main"});
  return dir;
}

fs::path SubmitHarness::add_redirected_remote(std::string_view name, std::string_view url) {
  const fs::path dir = make_bare_remote(name);
  workspace_.add_remote(name, url);
  redirects_[std::string(url)] = dir;
  write_git_wrapper();
  return dir;
}

std::string SubmitHarness::remote_git(const std::vector<std::string>& args,
                                      std::string_view stdin_data) const {
  std::vector<std::string> full = {"--git-dir=" + remote_dir_.string()};
  full.insert(full.end(), args.begin(), args.end());
  return run_git(remote_temp_.path(), full, stdin_data);
}

std::map<std::string, std::string> SubmitHarness::remote_branches() const {
  std::map<std::string, std::string> out;
  const std::string text =
      remote_git({"for-each-ref", "--format=%(refname:lstrip=2) %(objectname)", "refs/heads"});
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (const auto space = line.find(' '); space != std::string::npos) {
      out[line.substr(0, space)] = line.substr(space + 1);
    }
    pos = end + 1;
  }
  return out;
}

// emplace() leaves an existing entry alone, so a test can pass a different token, or nullopt for
// the same variable, and keep it.
ProgramEnv SubmitHarness::with_token(ProgramEnv env) const {
  switch (kind_) {
    case ForgeKind::GitHub:
      env.emplace("GH_TOKEN", "gh-secret");
      break;
    case ForgeKind::GitHubEnterprise:
      env.emplace("GH_ENTERPRISE_TOKEN", "gh-secret");
      break;
    case ForgeKind::GitLab:
      env.emplace("GITLAB_TOKEN", "gl-secret");
      break;
  }
  return env;
}

ProgramRun SubmitHarness::run(std::vector<std::string> args, std::optional<std::string_view> answers,
                              const ProgramEnv& env) {
  ProgramEnv full = with_token(env);
  // Having answers is what counts, not their length: an empty string still turns on interactive
  // mode and gives the program a pipe that ends at once, whereas nullopt leaves standard input as
  // spec() set it.
  if (answers) full.emplace("QV_INTERACTIVE", "1");
  ProcessSpec spec = workspace_.spec(std::move(args), full);
  if (answers) spec.stdin_mode = Stdio::Pipe;
  if (!pid_file_.empty()) {
    // The shell writes its own process id and then execs the program, which keeps that id, so the
    // file names the program itself. The "sh" argument fills $0 and the file is $1; after the
    // shift, "$@" is the program's command line.
    std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ > \"$1\"; shift; exec \"$@\"", "sh",
                                     pid_file_.string()};
    argv.insert(argv.end(), spec.argv.begin(), spec.argv.end());
    spec.argv = std::move(argv);
  }
  ProgramRun result = program_run_of(run_process(spec, answers.value_or("")));
  // One kill_at() covers one run; later runs start without the shell in front.
  pid_file_.clear();
  return result;
}

ProgramRun SubmitHarness::run_pasted(std::string_view command_line, const ProgramEnv& env) {
  return workspace_.run_pasted(command_line, with_token(env));
}

ProgramRun SubmitHarness::run_interleaved(std::vector<std::string> args, const ProgramEnv& env) {
  ProcessSpec spec = workspace_.spec(std::move(args), with_token(env));
  // Both streams share one pipe, which keeps the order of the writes; `err` of the result
  // therefore stays empty.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  argv.insert(argv.end(), spec.argv.begin(), spec.argv.end());
  spec.argv = std::move(argv);
  return program_run_of(run_process(spec));
}

PtyOptions SubmitHarness::terminal_options(std::vector<std::string> args,
                                           const ProgramEnv& env) const {
  const ProcessSpec spec = workspace_.spec(std::move(args), with_token(env));
  PtyOptions options;
  options.argv = spec.argv;
  options.env = spec.env;
  options.cwd = spec.cwd;
  options.columns = 100;
  return options;
}

// Works in two halves: the path set here makes the next run() record the program's process id, and
// the callback reads it when the request arrives. Call it before that run. The callback holds its
// own copy of the path, since run() clears the member.
void SubmitHarness::kill_at(FakeRequestKind kind, std::size_t nth) {
  pid_file_ = remote_temp_.path() / "program.pid";
  fs::remove(pid_file_);
  forge_.on_request(kind, nth, [pid_file = pid_file_] {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    // No file or no usable number means there is nothing to kill. Zero and negative values must
    // not reach kill(), which would signal a whole process group.
    if (!(in >> pid) || pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Wait until it is dead (a zombie until its parent reaps it), so that the answer finds no one.
    for (int i = 0; i < 1000; ++i) {
      // The first three fields are the id, the name in parentheses and the state. A file that
      // cannot be read means the process is already gone. The wait is bounded at 1000 rounds of 5
      // ms, about five seconds.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pid_field, name, state;
      if (!(stat >> pid_field >> name >> state) || state == "Z" || state == "X") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// Changes only the repository's view; nothing is pushed, so the bare remote's branches stay as
// they are.
void SubmitHarness::track_on_remote(const std::vector<std::string>& names,
                                    std::string_view remote) {
  workspace_.repo().record_operation("track on " + std::string(remote), [&](View& view) {
    for (const std::string& name : names) {
      const CommitId* target =
          ref_target_single_id(view_local_bookmark(view, RefName(name)));
      // A bookmark without a single local target fails the test and leaves this lambda, so the
      // names after it are not tracked.
      ASSERT_NE(target, nullptr) << name;
      set_remote_bookmark(view, remote, name, *target, RemoteRefState::Tracked);
    }
  });
  // The operation just recorded is newer than the one the working copy was created at, so its
  // state is made anew.
  workspace_.init_working_copy();
}

// Builds the commit from Git's plumbing commands, as a bare repository has no working tree to
// commit from.
std::string SubmitHarness::advance_remote_main(std::string_view file, std::string_view content) {
  const std::string parent = trim_newline(remote_git({"rev-parse", "refs/heads/main"}));
  const std::string blob = trim_newline(remote_git({"hash-object", "-w", "--stdin"}, content));
  std::string entries = remote_git({"ls-tree", parent});
  // ls-tree prints the format mktree reads, so the new file is one more line, and mktree does the
  // sorting. `file` must be a plain name at the top level, because mktree refuses a slash.
  entries += "100644 blob " + blob + "\t" + std::string(file) + "\n";
  const std::string tree = trim_newline(remote_git({"mktree"}, entries));
  const std::string commit = trim_newline(
      remote_git({"commit-tree", tree, "-p", parent, "-m", "trunk moves on"}));
  // Giving the old value makes git refuse the update if main has moved since `parent` was read.
  remote_git({"update-ref", "refs/heads/main", commit, parent});
  return commit;
}

std::vector<std::string> SubmitHarness::operation_descriptions(std::size_t count) {
  std::vector<std::string> out;
  LoadedOperation op = workspace_.repo().load()->operation();
  while (out.size() < count) {
    out.push_back(op.metadata().description);
    std::vector<LoadedOperation> parents = op.parents();
    // The root operation has no parents, so a short history gives fewer than `count` entries.
    if (parents.empty()) break;
    op = parents.front();
  }
  return out;
}

// --decode_raw needs no schema and prints field numbers instead of names, which is the form the
// two store-entry functions below imitate.
std::string SubmitHarness::decoded_store() const {
  return run_ok(workspace_.root(), {"protoc", "--decode_raw"}, read_file(workspace_.store_file()));
}

std::vector<std::string> SubmitHarness::comments_on(std::uint64_t number) const {
  std::vector<std::string> out;
  if (kind_ == ForgeKind::GitLab) {
    for (const FakeNote& note : forge_.notes(host_, kProject)) {
      if (note.merge_request_iid == number) out.push_back(note.body);
    }
  } else {
    for (const FakeIssueComment& comment : forge_.issue_comments(host_, kProject)) {
      if (comment.issue_number == number) out.push_back(comment.body);
    }
  }
  return out;
}

// Relies on the fake forge numbering a project's requests from 1 without gaps. A branch's numbers
// come out ascending, and more than one means that several requests were opened from it.
std::map<std::string, std::vector<std::uint64_t>> SubmitHarness::change_requests_by_branch() const {
  std::map<std::string, std::vector<std::uint64_t>> out;
  if (kind_ == ForgeKind::GitLab) {
    const std::size_t count = forge_.merge_request_count(host_, kProject);
    for (std::uint64_t iid = 1; iid <= count; ++iid) {
      out[forge_.merge_request(host_, kProject, iid).source_branch].push_back(iid);
    }
  } else {
    const std::size_t count = forge_.pull_request_count(host_, kProject);
    for (std::uint64_t number = 1; number <= count; ++number) {
      out[forge_.pull_request(host_, kProject, number).head_ref].push_back(number);
    }
  }
  return out;
}

std::string SubmitHarness::target_of(std::uint64_t number) const {
  if (kind_ == ForgeKind::GitLab) return forge_.merge_request(host_, kProject, number).target_branch;
  return forge_.pull_request(host_, kProject, number).base_ref;
}

std::string github_store_entry(const std::string& bookmark, std::uint64_t number,
                               const std::string& target, std::optional<std::uint64_t> comment,
                               const std::string& source_repo, const std::string& target_repo) {
  std::string out = fmt::format(
      "1 {{\n  1: \"{}\"\n  2 {{\n    10 {{\n      1: {}\n      2: \"{}\"\n      3: \"{}\"\n"
      "      4: \"{}\"\n      5: \"{}\"\n",
      bookmark, number, bookmark, target, source_repo, target_repo);
  if (comment) out += fmt::format("      7: {}\n", *comment);
  return out + "    }\n  }\n}\n";
}

// Differs from the GitHub form in the enclosing field, 11 instead of 10, and in carrying both id
// and iid. Fields 5 and 6 are appended independently, so a note without a source project gives a 6
// directly after the 4.
std::string gitlab_store_entry(const std::string& bookmark, std::uint64_t id, std::uint64_t iid,
                               const std::string& target,
                               std::optional<std::uint64_t> source_project,
                               std::optional<std::uint64_t> note) {
  std::string out = fmt::format(
      "1 {{\n  1: \"{}\"\n  2 {{\n    11 {{\n      1: {}\n      2: {}\n      3: \"{}\"\n"
      "      4: \"{}\"\n",
      bookmark, id, iid, bookmark, target);
  if (source_project) out += fmt::format("      5: {}\n", *source_project);
  if (note) out += fmt::format("      6: {}\n", *note);
  return out + "    }\n  }\n}\n";
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Stepping by one character finds overlaps: "aa" in "aaa" matches at 0 and 1, giving 2. An empty
  // `part` matches at each position and at the end, so "ab" gives 3.
  for (std::size_t pos = text.find(part); pos != std::string_view::npos;
       pos = text.find(part, pos + 1)) {
    ++n;
  }
  return n;
}

}  // namespace qv::testing
