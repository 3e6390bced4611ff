// The git runner against real git and local bare repositories (the remote's refs, read back with
// git, are the oracle), and against a stand-in `git` script that records its command line and
// answers with canned output, for the exact command lines and the classification of failures.
#include "qv/git/git_subprocess.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "qv/core/log.h"
#include "qv/git/git_error.h"
#include "support/temp_dir.h"

namespace qv {
namespace git_subprocess_test {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::run_ok;
using qv::testing::TempDir;
using qv::testing::write_file;

// Spells the terminator as two visible characters, so a recorded message ends in a literal
// backslash and letter; no terminator adds nothing, which keeps the three cases apart in
// comparisons.
std::string show_terminator(std::optional<GitSidebandLineTerminator> t) {
  if (!t) return "";
  return *t == GitSidebandLineTerminator::Cr ? "\\r" : "\\n";
}

// Stores what the runner reports so that tests can compare it afterwards. It also counts the
// progress_enabled calls and notes whether a callback arrived on a foreign thread. Build it on the
// thread that starts git, since that one is taken as the caller.
class RecordingSink : public GitProgressSink {
 public:
  explicit RecordingSink(bool progress) : progress_(progress) {}

  bool progress_enabled() override {
    // Counted because the runner should ask once per push or fetch, even when a fetch starts git
    // twice.
    ++asked;
    return progress_;
  }
  void report_progress(const GitProgress& p) override {
    note_thread();
    reports.push_back(p);
  }
  void local_sideband_message(std::string_view m,
                              std::optional<GitSidebandLineTerminator> t) override {
    note_thread();
    local.push_back(std::string(m) + show_terminator(t));
  }
  void remote_sideband_message(std::string_view m,
                               std::optional<GitSidebandLineTerminator> t) override {
    note_thread();
    remote.push_back(std::string(m) + show_terminator(t));
  }

  int asked = 0;
  std::vector<GitProgress> reports;
  std::vector<std::string> local;
  std::vector<std::string> remote;
  bool called_on_other_thread = false;

 private:
  void note_thread() {
    // The flag is never reset, so one stray callback during a long run is enough to be noticed at
    // the end.
    if (std::this_thread::get_id() != caller_) called_on_other_thread = true;
  }
  bool progress_;
  // The default initializer runs during construction, which is what ties the sink to the
  // constructing thread.
  std::thread::id caller_ = std::this_thread::get_id();
};

// The message of the GitSubprocessFailure that `f` throws.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const GitSubprocessFailure& e) {
    return e.message();
  }
  // Reached when nothing was thrown. An exception other than GitSubprocessFailure is not caught
  // and fails the test by itself.
  return "no error";
}

// Uses the first 40 digits and dereferences the decoded value unchecked, so the argument must
// begin with valid hex.
CommitId commit_id(std::string_view hex) { return CommitId(*full_hex_decode(hex.substr(0, 40))); }

std::vector<std::string> names(const std::vector<GitRefNameBuf>& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs) out.push_back(ref.str());
  return out;
}

// A bare remote and a bare local repository that knows it as "origin".
class GitRepos {
 public:
  // The path members are already initialized when the body runs. `-b main` fixes the initial
  // branch, so the tests do not depend on the user's init.defaultBranch.
  GitRepos() {
    run_ok(dir.path(), {"git", "init", "-q", "--bare", "-b", "main", remote.string()});
    run_ok(dir.path(), {"git", "init", "-q", "--bare", "-b", "main", local.string()});
    git_local({"remote", "add", "origin", remote.string()});
  }

  std::string git(const fs::path& git_dir, std::vector<std::string> args) {
    // Goes in front of the caller's arguments, as git wants these options before the subcommand.
    // The identity lets commit-tree work on a machine without a configured user.
    args.insert(args.begin(), {"git", "--git-dir", git_dir.string(), "-c", "user.name=T", "-c",
                               "user.email=t@example.com"});
    // Trailing newlines are cut below, so an object id can be joined straight into a refspec or an
    // expected string.
    std::string out = run_ok(dir.path(), args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string git_local(std::vector<std::string> args) { return git(local, std::move(args)); }
  std::string git_remote(std::vector<std::string> args) { return git(remote, std::move(args)); }

  // A commit in the local repository holding one file with `content`, on top of `parent`.
  std::string commit(const std::string& content, const std::string& parent = "") {
    // Builds the commit with low-level commands because a bare repository has no work tree to
    // commit from: the blob is stored, mktree wraps it in a tree, and commit-tree adds message and
    // parent.
    write_file(dir / "blob", content);
    const std::string blob = git_local({"hash-object", "-w", (dir / "blob").string()});
    // Calls run_ok directly because mktree takes the tree entry as input, which git() has no
    // parameter for. The output is not trimmed here, hence the cut to 40 characters below.
    const std::string tree = run_ok(dir.path(), {"git", "--git-dir", local.string(), "mktree"},
                                    "100644 blob " + blob + "\tfile\n");
    std::vector<std::string> args = {"commit-tree", tree.substr(0, 40), "-m", content};
    // An empty `parent` makes a root commit.
    if (!parent.empty()) args.insert(args.end(), {"-p", parent});
    return git_local(args);
  }

  // The remote's refs as "name oid" lines.
  std::string refs_of(const fs::path& git_dir) {
    return git(git_dir, {"for-each-ref", "--format=%(refname) %(objectname)"});
  }

  GitSubprocessContext context(std::string executable = "git") {
    return GitSubprocessContext(GitProcessOptions{std::move(executable), {}}, local);
  }

  // Must stay declared ahead of the two paths, whose initializers use it.
  TempDir dir;
  fs::path remote = dir / "remote.git";
  fs::path local = dir / "local.git";
};

// `expected` is the value the remote ref must hold for the push to go through; nullopt stands for
// a ref that must not exist yet.
RefToPush update(const std::string& ref, const std::string& commit,
                 std::optional<std::string> expected) {
  return RefToPush{RefSpec::forced_update(commit, ref),
                   expected ? std::optional(commit_id(*expected)) : std::nullopt};
}

// A deletion names the value it expects to remove, so it is refused if the remote ref has moved
// since.
RefToPush deletion(const std::string& ref, const std::string& expected) {
  return RefToPush{RefSpec::deletion(ref), commit_id(expected)};
}

// New refs, an update that is not a fast-forward let through by its lease alone, a stale lease,
// a lease that expects a missing ref, a deletion, an unchanged ref and a hook's refusal.
TEST(GitSubprocessTest, PushLeasesAgainstARealRemote) {
  GitRepos repos;
  // b and c are siblings on top of a, so moving a ref from one to the other is not a fast-forward.
  const std::string a = repos.commit("a");
  const std::string b = repos.commit("b", a);
  const std::string c = repos.commit("c", a);
  auto context = repos.context();
  RecordingSink sink(false);

  // Neither ref exists on the remote yet, so both leases that expect no ref hold.
  GitPushStats created = run_git_push(
      context, RemoteName("origin"),
      {update("refs/heads/main", b, std::nullopt), update("refs/heads/feat", a, std::nullopt)},
      sink);
  EXPECT_EQ(names(created.pushed),
            (std::vector<std::string>{"refs/heads/main", "refs/heads/feat"}));
  EXPECT_TRUE(created.rejected.empty());
  // for-each-ref sorts by name, so feat comes first here although it was pushed second.
  EXPECT_EQ(repos.refs_of(repos.remote), "refs/heads/feat " + a + "\nrefs/heads/main " + b);

  // The remote's main is at b, just as the lease says, so git accepts the move to c without a
  // forced refspec.
  GitPushStats forced =
      run_git_push(context, RemoteName("origin"), {update("refs/heads/main", c, b)}, sink);
  EXPECT_EQ(names(forced.pushed), (std::vector<std::string>{"refs/heads/main"}));
  EXPECT_EQ(repos.git_remote({"rev-parse", "refs/heads/main"}), c);

  // git refuses the stale leases and still deletes feat: a partial push, not a failure.
  GitPushStats partial =
      run_git_push(context, RemoteName("origin"),
                   {update("refs/heads/main", b, a), deletion("refs/heads/feat", a),
                    update("refs/heads/other", a, std::nullopt), update("refs/heads/main2", b, b)},
                   sink);
  // feat is at a as its lease states, and other is absent as expected, so these two go through.
  // main is at c while its lease says a, and main2 does not exist while its lease says b, so both
  // are refused as stale.
  EXPECT_EQ(names(partial.pushed),
            (std::vector<std::string>{"refs/heads/feat", "refs/heads/other"}));
  using Reasons = std::vector<std::pair<GitRefNameBuf, std::optional<std::string>>>;
  EXPECT_EQ(partial.rejected, (Reasons{{GitRefNameBuf("refs/heads/main"), "stale info"},
                                       {GitRefNameBuf("refs/heads/main2"), "stale info"}}))
      << partial.debug_string();
  // Read back from the remote itself: main has not moved, feat is gone, other is new and main2 was
  // not created.
  EXPECT_EQ(repos.refs_of(repos.remote), "refs/heads/main " + c + "\nrefs/heads/other " + a);

  // A lease that expects no ref fails on an existing one.
  GitPushStats same = run_git_push(
      context, RemoteName("origin"),
      {update("refs/heads/main", c, c), update("refs/heads/other", b, std::nullopt)}, sink);
  // Pushing c over c changes nothing, yet the ref is listed as pushed, so callers may treat an
  // up-to-date ref as done.
  EXPECT_EQ(names(same.pushed), (std::vector<std::string>{"refs/heads/main"}));
  // other was created by the previous push and sits at a, so a lease that expects no ref is stale.
  EXPECT_EQ(same.rejected, (Reasons{{GitRefNameBuf("refs/heads/other"), "stale info"}}));
  EXPECT_EQ(repos.git_remote({"rev-parse", "refs/heads/other"}), a);

  // A pre-receive hook runs in the receiving repository, so the `--no-verify` that the runner
  // passes does not skip it.
  write_file(repos.remote / "hooks" / "pre-receive", "#!/bin/sh\necho 'not today'\nexit 1\n");
  ::chmod((repos.remote / "hooks" / "pre-receive").c_str(), 0755);
  GitPushStats refused =
      run_git_push(context, RemoteName("origin"), {update("refs/heads/main", b, c)}, sink);
  EXPECT_TRUE(refused.pushed.empty());
  // A refusal by the remote lands in remote_rejected with the remote's reason, apart from the
  // lease failures that are collected in `rejected`.
  EXPECT_EQ(refused.remote_rejected,
            (Reasons{{GitRefNameBuf("refs/heads/main"), "pre-receive hook declined"}}));
  EXPECT_EQ(repos.git_remote({"rev-parse", "refs/heads/main"}), c);
  // The hook's words came through as a remote message.
  EXPECT_NE(std::find(sink.remote.begin(), sink.remote.end(), "not today\\n"), sink.remote.end());
  // The sink answered false, so `--progress` was not passed and no progress was reported, while
  // sideband messages still came through.
  EXPECT_TRUE(sink.reports.empty());
  // Five pushes so far: created, forced, partial, same and refused. Each asked the sink once.
  EXPECT_EQ(sink.asked, 5);

  // No remote of this name is configured, so git takes it for a path and finds no repository
  // there.
  EXPECT_EQ(failure([&] {
              run_git_push(context, RemoteName("nosuch"), {update("refs/heads/x", a, std::nullopt)},
                           sink);
            }),
            "Could not find repository at 'nosuch'");
}

// Fetching through real git: new refs, tags into their own namespace, exclusions, pruning of a
// branch the remote deleted, a ref the remote lacks, progress, depth and the tags override. A git
// without `fetch --porcelain` reports no updates; the refs git wrote are the oracle either way.
TEST(GitSubprocessTest, FetchFromARealRemote) {
  GitRepos repos;
  const std::string a = repos.commit("a");
  const std::string b = repos.commit("b", a);
  const std::string c = repos.commit("c", b);
  // The history is a, then b, then c. main and old stand at a, wip at b and the tag at c, so the
  // tag reaches commits that no fetched branch has.
  repos.git_local({"push", "-q", repos.remote.string(), a + ":refs/heads/main",
                   a + ":refs/heads/old", b + ":refs/heads/wip", c + ":refs/tags/v1"});
  TempDir fresh_dir;
  const fs::path fetcher = fresh_dir / "fetcher.git";
  run_ok(fresh_dir.path(), {"git", "init", "-q", "--bare", fetcher.string()});
  // The fetch writes to a third repository that has no remote configured, which is why the remote
  // is given by its path below.
  GitSubprocessContext context(GitProcessOptions{"git", {}}, fetcher);
  const std::string remote_path = repos.remote.string();
  const RemoteName remote(remote_path);

  const std::vector<RefSpec> all = {
      RefSpec::forced_update("refs/heads/*", "refs/remotes/origin/*"),
      RefSpec::forced_update("refs/tags/*", "refs/qv/remote-tags/origin/*")};
  RecordingSink sink(true);
  // NoTags keeps git from also following tags into refs/tags, so v1 can arrive through the second
  // refspec and nowhere else.
  GitFetchStatus first = run_git_fetch(context, remote, all, {NegativeRefSpec{"refs/heads/wip"}},
                                       sink, std::nullopt, GitFetchTagsOverride::NoTags);
  ASSERT_TRUE(std::holds_alternative<GitFetchUpdates>(first));
  // The list is empty with a git that lacks the porcelain report, and the loop then checks
  // nothing; the refs compared next hold in both cases.
  for (const UpdatedRef& ref : std::get<GitFetchUpdates>(first).updated) {
    EXPECT_TRUE(ref.name.starts_with("refs/")) << ref.name;
  }
  // Neither wip, which the negative refspec excludes, nor refs/tags/v1 shows up.
  EXPECT_EQ(repos.refs_of(fetcher), "refs/qv/remote-tags/origin/v1 " + c +
                                        "\nrefs/remotes/origin/main " + a +
                                        "\nrefs/remotes/origin/old " + a);
  // The remote's count matches the objects the refs reach, and the sink heard it on this thread.
  const std::string objects =
      repos.git_remote({"rev-list", "--objects", "--count", "main", "old", "v1"});
  ASSERT_FALSE(sink.reports.empty());
  const GitProgress& last = sink.reports.back();
  // Three commits with distinct contents have one tree and one blob each, so the count is 9 and
  // the last report should read 9 of 9.
  EXPECT_EQ(last.counted_objects, GitProgressCount(std::stoull(objects), std::stoull(objects)));
  EXPECT_FALSE(sink.called_on_other_thread);

  // The remote moves main and deletes old: the fetch updates one and prunes the other.
  repos.git_remote({"update-ref", "refs/heads/main", b});
  // With the branch gone from the remote, `--prune` has to remove refs/remotes/origin/old from the
  // fetcher.
  repos.git_remote({"update-ref", "-d", "refs/heads/old"});
  RecordingSink quiet(false);
  run_git_fetch(context, remote, all, {NegativeRefSpec{"refs/heads/wip"}}, quiet, std::nullopt,
                GitFetchTagsOverride::NoTags);
  // main went from a to b, old is pruned, and the tag in its own namespace is untouched.
  EXPECT_EQ(repos.refs_of(fetcher),
            "refs/qv/remote-tags/origin/v1 " + c + "\nrefs/remotes/origin/main " + b);
  EXPECT_TRUE(quiet.reports.empty());

  GitFetchStatus missing = run_git_fetch(
      context, remote, {RefSpec::forced_update("refs/heads/nope", "refs/remotes/origin/nope")}, {},
      quiet, std::nullopt, std::nullopt);
  // The absent ref comes back as a value and not as an exception, named the way the remote would
  // name it.
  EXPECT_EQ(missing, GitFetchStatus(GitFetchNoRemoteRef{"refs/heads/nope"}));

  // Depth and the all-tags override reach git: a shallow history and the local tag.
  TempDir shallow_dir;
  const fs::path shallow = shallow_dir / "shallow.git";
  run_ok(shallow_dir.path(), {"git", "init", "-q", "--bare", shallow.string()});
  GitSubprocessContext shallow_context(GitProcessOptions{"git", {}}, shallow);
  run_git_fetch(shallow_context, remote,
                {RefSpec::forced_update("refs/heads/main", "refs/remotes/origin/main")}, {}, quiet,
                1, GitFetchTagsOverride::AllTags);
  // main is at b, whose full history is two commits; depth 1 leaves a single one.
  EXPECT_EQ(repos.git(shallow, {"rev-list", "--count", "refs/remotes/origin/main"}), "1");
  // No refspec here mentions the tag, so its presence in refs/tags comes from the AllTags
  // override.
  EXPECT_EQ(repos.git(shallow, {"rev-parse", "refs/tags/v1"}), c);

  EXPECT_EQ(failure([&] {
              run_git_fetch(context, RemoteName("nosuch"), all, {}, quiet, std::nullopt,
                            std::nullopt);
            }),
            "Could not find repository at 'nosuch'");
}

TEST(GitSubprocessTest, RemoteShowAndPruneWithRealGit) {
  GitRepos repos;
  const std::string a = repos.commit("a");
  auto context = repos.context();
  EXPECT_EQ(run_git_remote_show(context, RemoteName("origin")), std::nullopt);  // empty remote
  repos.git_local({"push", "-q", "origin", a + ":refs/heads/main"});
  EXPECT_EQ(run_git_remote_show(context, RemoteName("origin")), "main");
  // HEAD now points to a branch that does not exist, so git cannot name a default branch and the
  // answer is empty although main is there.
  repos.git_remote({"symbolic-ref", "HEAD", "refs/heads/gone"});
  EXPECT_EQ(run_git_remote_show(context, RemoteName("origin")), std::nullopt);
  EXPECT_EQ(failure([&] { run_git_remote_show(context, RemoteName("nosuch")); }),
            "Could not find repository at 'nosuch'");

  // The refs are written straight into the local repository. origin/main exists as well, because
  // the push to the configured remote above created it.
  for (std::string name : {"a", "b", "locked"}) {
    repos.git_local({"update-ref", "refs/remotes/origin/" + name, a});
  }
  // origin/missing makes git exit non-zero, but the branches before and after it are still
  // deleted, and the run counts as a success.
  run_git_branch_prune(context, {"origin/a", "origin/missing", "origin/b"});
  EXPECT_EQ(repos.refs_of(repos.local),
            "refs/remotes/origin/locked " + a + "\nrefs/remotes/origin/main " + a);

  // A branch git could not delete fails the prune even when the first error line is about a
  // branch that is already gone.
  repos.git_local({"pack-refs", "--all"});
  // git locks a ref by creating a file of this name, so finding one already there makes it refuse
  // to delete origin/locked.
  write_file(repos.local / "refs" / "remotes" / "origin" / "locked.lock", "");
  // Both error lines must be in the message in this order. What follows `cannot lock ref` is left
  // open, as it holds paths and wording that are not under test.
  EXPECT_NE(failure([&] {
              run_git_branch_prune(context, {"origin/missing", "origin/locked"});
            })
                .find("Git process failed: External git program failed:\nerror: remote-tracking "
                      "branch 'origin/missing' not found.\nerror: cannot lock ref"),
            std::string::npos);
}

// A stand-in for git that writes down each call's arguments and environment and answers with the
// status, stdout and stderr set up for that call.
class FakeGit {
 public:
  // The script numbers its calls from 1 in a `count` file and uses the number to pick the answer
  // files and to name its records. With no answer prepared, a call prints nothing and exits with
  // 0.
  FakeGit() {
    write_file(path, R"(#!/bin/sh
d="$FAKE_GIT_DIR"
n=$(cat "$d/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$d/count"
printf '%s\n' "$@" > "$d/args.$n"
printf 'LC_ALL=%s EXTRA=%s\n' "$LC_ALL" "$EXTRA" > "$d/env.$n"
[ -f "$d/stdout.$n" ] && cat "$d/stdout.$n"
[ -f "$d/stderr.$n" ] && cat "$d/stderr.$n" >&2
exit $(cat "$d/status.$n" 2>/dev/null || echo 0)
)");
    ::chmod(path.c_str(), 0755);
  }

  GitSubprocessContext context(std::map<std::string, std::string> extra = {}) {
    // Tells the script where its files are. It is added to the caller's variables last, so a test
    // cannot redirect it by accident.
    extra["FAKE_GIT_DIR"] = dir.path().string();
    return GitSubprocessContext(GitProcessOptions{path, std::move(extra)}, "/repo/.git");
  }
  // Must run before the call it is meant for, since the script looks up its files while it is
  // running.
  void answer(int call, int status, std::string_view out, std::string_view err) {
    write_file(dir / fmt::format("status.{}", call), std::to_string(status));
    write_file(dir / fmt::format("stdout.{}", call), out);
    write_file(dir / fmt::format("stderr.{}", call), err);
  }
  // The script creates `count` on its first call, so an absent file means that git was never
  // started.
  int calls() { return fs::exists(dir / "count") ? std::stoi(read_file(dir / "count")) : 0; }
  std::string args(int call) {
    std::string text = read_file(dir / fmt::format("args.{}", call));
    // The script records one argument per line. Joining them with spaces leaves a trailing space,
    // which the expected strings carry too, and hides where an argument with spaces ends.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  }
  std::string env(int call) { return read_file(dir / fmt::format("env.{}", call)); }

  TempDir dir;
  // Being absolute and new for each FakeGit, the path is also a fresh key in the runner's memory
  // of executables without `fetch --porcelain`.
  fs::path path = dir / "git";
};

// The program name is not part of it, because the script records its arguments and not its own
// path.
constexpr std::string_view kLeading =
    "-c core.fsmonitor=false -c submodule.recurse=false --git-dir /repo/.git ";

TEST(GitSubprocessTest, CommandLines) {
  FakeGit fake;
  const std::string a = "0123456789abcdef0123456789abcdef01234567";
  const std::string b = "89abcdef0123456789abcdef0123456789abcdef";
  RecordingSink progress(true), silent(false);
  // A push parses its stdout even on success, so it needs a minimal report. The fetches below have
  // no answer prepared and accept empty output.
  fake.answer(1, 0, "To r\nDone\n", "");
  fake.answer(2, 0, "To r\nDone\n", "");
  run_git_push(fake.context(), RemoteName("my remote"),
               {update("refs/heads/a", a, b), update("refs/heads/n", b, std::nullopt),
                deletion("refs/heads/d", a)},
               progress);
  // All leases stand before `--` and all refspecs after the remote, in the order of the refs. The
  // new ref's lease ends at its colon, and the deletion has an empty source side.
  EXPECT_EQ(fake.args(1),
            std::string(kLeading) +
                "push --porcelain --no-verify --progress --force-with-lease=refs/heads/a:" + b +
                " --force-with-lease=refs/heads/n: --force-with-lease=refs/heads/d:" + a +
                " -- my remote " + a + ":refs/heads/a " + b + ":refs/heads/n :refs/heads/d ");
  // Without extra variables the child sees the C locale, and EXTRA prints as empty.
  EXPECT_EQ(fake.env(1), "LC_ALL=C EXTRA=\n");
  run_git_push(fake.context({{"LC_ALL", "en_US.UTF-8"}, {"EXTRA", "x y"}}), RemoteName("o"),
               {update("refs/heads/a", a, b)}, silent);
  EXPECT_EQ(fake.args(2), std::string(kLeading) +
                              "push --porcelain --no-verify "
                              "--force-with-lease=refs/heads/a:" +
                              b + " -- o " + a + ":refs/heads/a ");
  // The context's own LC_ALL replaces the C locale, and a value with a space arrives whole.
  EXPECT_EQ(fake.env(2), "LC_ALL=en_US.UTF-8 EXTRA=x y\n");

  // The second refspec is not forced, so it prints as `refs/y:refs/x` with no plus; the
  // destination is the first field.
  const std::vector<RefSpec> specs = {RefSpec::forced_update("refs/heads/*", "refs/remotes/o/*"),
                                      RefSpec{"refs/x", "refs/y", false}};
  const std::vector<NegativeRefSpec> negative = {{"refs/heads/wip"}, {"refs/tags/t"}};
  run_git_fetch(fake.context(), RemoteName("o"), specs, negative, progress, 3,
                GitFetchTagsOverride::AllTags);
  // Options keep a fixed order and the exclusions follow the positive refspecs, each with a
  // leading caret.
  EXPECT_EQ(fake.args(3), std::string(kLeading) +
                              "fetch --porcelain --prune --no-write-fetch-head --progress "
                              "--depth=3 --tags -- o +refs/heads/*:refs/remotes/o/* refs/y:refs/x "
                              "^refs/heads/wip ^refs/tags/t ");
  run_git_fetch(fake.context(), RemoteName("o"), specs, {}, silent, std::nullopt,
                GitFetchTagsOverride::NoTags);
  EXPECT_EQ(fake.args(4), std::string(kLeading) +
                              "fetch --porcelain --prune --no-write-fetch-head --no-tags -- o "
                              "+refs/heads/*:refs/remotes/o/* refs/y:refs/x ");
  // With neither depth nor override given, no tag option is passed and git's own tag handling
  // applies.
  run_git_fetch(fake.context(), RemoteName("o"), specs, {}, silent, std::nullopt, std::nullopt);
  EXPECT_EQ(fake.args(5), std::string(kLeading) +
                              "fetch --porcelain --prune --no-write-fetch-head -- o "
                              "+refs/heads/*:refs/remotes/o/* refs/y:refs/x ");

  fake.answer(6, 0, "", "");
  // Both this remote and the branch below hold a dash that git could misread, which the `--` in
  // front of them prevents.
  run_git_remote_show(fake.context(), RemoteName("-o"));
  EXPECT_EQ(fake.args(6), std::string(kLeading) + "remote show -- -o ");
  fake.answer(7, 0, "", "");
  run_git_branch_prune(fake.context(), {"o/a", "o/-b"});
  EXPECT_EQ(fake.args(7), std::string(kLeading) + "branch --remotes --delete -- o/a o/-b ");

  // Nothing to fetch or prune starts no process, whatever the exclusions.
  RecordingSink unasked(true);
  EXPECT_EQ(run_git_fetch(fake.context(), RemoteName("o"), {}, negative, unasked, std::nullopt,
                          std::nullopt),
            GitFetchStatus(GitFetchUpdates{}));
  run_git_branch_prune(fake.context(), {});
  // Two pushes, three fetches, one remote show and one prune make seven; the two calls with empty
  // lists added none.
  EXPECT_EQ(fake.calls(), 7);
  // This sink served one push and one fetch.
  EXPECT_EQ(progress.asked, 2);
  // The early return for an empty refspec list comes before the sink is consulted.
  EXPECT_EQ(unasked.asked, 0);
}

struct Answer {
  int status;
  std::string out;
  std::string err;
};

// What `run` makes of a git that gives `answer`: the text `run` returns, or the message of the
// GitSubprocessFailure it throws.
std::string outcome(const Answer& answer,
                    const std::function<std::string(const GitSubprocessContext&)>& run) {
  // A new script for each case, so its call is number 1 and no case sees another's answers.
  FakeGit fake;
  fake.answer(1, answer.status, answer.out, answer.err);
  try {
    return run(fake.context());
  } catch (const GitSubprocessFailure& e) {
    return e.message();
  }
}

TEST(GitSubprocessTest, PushOutcomes) {
  const std::string report = "To r\n!\trefs/heads/a:refs/heads/a\t[rejected] (stale info)\nDone\n";
  const std::string unknown_option =
      "Git does not recognize required option: no-verify (note: supported version is 2.41.0)";
  struct Case {
    Answer answer;
    std::string result;
  };
  // With exit 0 the report decides. With a failure, the `failed to push some refs` line decides
  // whether the report is read, wherever it stands; without it the same report is ignored and the
  // push fails. `remote:` and `hint:` lines are not kept as error text, so that message ends after
  // its heading.
  const std::vector<Case> cases = {
      {{0, "To r\n*\ta:refs/heads/a\t[new]\nDone\n", ""}, "pushed 1 rejected 0"},
      {{1, report, "error: failed to push some refs to 'r'\n"}, "pushed 0 rejected 1"},
      {{1, report, "remote: x\nhint: y\nerror: failed to push some refs to 'r'\nhint: z\n"},
       "pushed 0 rejected 1"},
      {{1, report, "remote: x\nhint: y\n"}, "Git process failed: External git program failed:\n"},
      {{129, "", "error: unknown option `no-verify'\nusage: git push\n"}, unknown_option},
      {{128, "", "fatal: 'o' does not appear to be a git repository\nfatal: Could not read\n"},
       "Could not find repository at 'o'"},
      {{128, "", "fatal: the remote end hung up\r\n"},
       "Git process failed: External git program failed:\nfatal: the remote end hung up\r\n"},
      {{0, "Everything up-to-date\n", ""},
       "Git process failed: Git push output unfamiliar:\nEverything up-to-date\n"},
      {{1, "garbage", "error: failed to push some refs to 'r'\n"},
       "Git process failed: Git push output unfamiliar:\ngarbage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.answer,
                      [](const GitSubprocessContext& context) {
                        RecordingSink sink(false);
                        // No refs are given because the canned answer, not the arguments,
                        // determines the result.
                        GitPushStats stats = run_git_push(context, RemoteName("o"), {}, sink);
                        return fmt::format("pushed {} rejected {}", stats.pushed.size(),
                                           stats.rejected.size());
                      }),
              c.result)
        << c.answer.err;
  }
}

TEST(GitSubprocessTest, FetchOutcomes) {
  const std::string a(40, 'a');
  const std::string rejected = "! " + a + " " + a + " refs/remotes/o/x\n";
  struct Case {
    Answer answer;
    std::string result;
  };
  // A ref name may contain a space, and an unchanged `=` line is not counted as updated. A byte
  // that is not UTF-8 in the absent ref becomes the replacement character. An unreadable report on
  // a failed fetch hides the `fatal: x` on stderr, since stdout is parsed before the external
  // failure is raised.
  const std::vector<Case> cases = {
      {{0, "* " + a + " " + a + " refs/remotes/o/a b\n= " + a + " " + a + " refs/x\n", ""},
       "updated 1 rejected 0"},
      {{128, "", "fatal: couldn't find remote ref refs/heads/\xff\n"},
       "no remote ref refs/heads/\xEF\xBF\xBD"},
      {{1, rejected, "error: some local refs could not be updated\n"}, "updated 0 rejected 1"},
      {{1, "", "error: remote-tracking branch 'o/x' not found.\n"}, "updated 0 rejected 0"},
      {{1, "", "fatal: unable to access 'o': Could not resolve host: invalid-remote\n"},
       "Could not find repository at 'o'"},
      {{129, "", "error: unknown option `prune'\n"},
       "Git does not recognize required option: prune (note: supported version is 2.41.0)"},
      {{1, "", "fatal: protocol error\n"},
       "Git process failed: External git program failed:\nfatal: protocol error\n"},
      {{1, "", "just talking\n"}, "Git process failed: External git program failed:\n"},
      {{1, "?", "fatal: x\n"}, "Git process failed: Line 1: no flag separator found: ?"},
      {{0, "? " + a + " " + a + " r\n", ""},
       "Git process failed: Line 1: unknown flag: ? " + a + " " + a + " r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.answer,
                      [](const GitSubprocessContext& context) {
                        RecordingSink sink(false);
                        // The refspec only has to be there: with an empty list the fetch would
                        // return without starting the script.
                        GitFetchStatus status = run_git_fetch(context, RemoteName("o"),
                                                              {RefSpec::forced_update("a", "b")},
                                                              {}, sink, std::nullopt, std::nullopt);
                        // The status is a variant; whatever is not an absent remote ref is read as
                        // updates, and std::get would throw on another alternative.
                        if (auto* missing = std::get_if<GitFetchNoRemoteRef>(&status)) {
                          return "no remote ref " + missing->ref;
                        }
                        const auto& updates = std::get<GitFetchUpdates>(status);
                        return fmt::format("updated {} rejected {}", updates.updated.size(),
                                           updates.rejected.size());
                      }),
              c.result)
        << c.answer.err;
  }
}

// A git that does not know `fetch --porcelain` is asked again with --quiet, and is not asked with
// --porcelain again; its failures are classified as usual.
TEST(GitSubprocessTest, FetchWithoutPorcelainFallsBackToQuiet) {
  // One script serves both fetches, because the fallback is remembered by executable path.
  FakeGit fake;
  const std::string a(40, 'a');
  fake.answer(1, 129, "", "error: unknown option `porcelain'\nusage: git fetch\n");
  // The answer to the `--quiet` call holds a report line on purpose: the empty result expected
  // below shows that stdout is not parsed in this mode.
  fake.answer(2, 0, "* " + a + " " + a + " refs/x\n", "");
  fake.answer(3, 128, "", "fatal: couldn't find remote ref refs/heads/gone\n");
  RecordingSink sink(true);
  const std::vector<RefSpec> specs = {RefSpec::forced_update("refs/heads/*", "refs/remotes/o/*")};
  EXPECT_EQ(
      run_git_fetch(fake.context(), RemoteName("o"), specs, {}, sink, std::nullopt, std::nullopt),
      GitFetchStatus(GitFetchUpdates{}));
  const std::string tail =
      "--prune --no-write-fetch-head --progress -- o +refs/heads/*:refs/remotes/o/* ";
  EXPECT_EQ(fake.args(1), std::string(kLeading) + "fetch --porcelain " + tail);
  // The arguments after the report option are identical to the first attempt's.
  EXPECT_EQ(fake.args(2), std::string(kLeading) + "fetch --quiet " + tail);
  EXPECT_EQ(
      run_git_fetch(fake.context(), RemoteName("o"), specs, {}, sink, std::nullopt, std::nullopt),
      GitFetchStatus(GitFetchNoRemoteRef{"refs/heads/gone"}));
  // The second fetch goes straight to `--quiet`, and its failure is still recognized as an absent
  // remote ref.
  EXPECT_EQ(fake.args(3), std::string(kLeading) + "fetch --quiet " + tail);
  EXPECT_EQ(fake.calls(), 3);
  // Two fetches ask twice although three processes ran, as the retry reuses the first answer.
  EXPECT_EQ(sink.asked, 2);

  // Another option refused by the same git is reported, not retried.
  FakeGit old;
  // A different path, so the runner starts with `--porcelain` again and both answers are used.
  old.answer(1, 129, "", "error: unknown option `porcelain'\n");
  old.answer(2, 129, "", "error: unknown option `no-write-fetch-head'\n");
  EXPECT_EQ(failure([&] {
              run_git_fetch(old.context(), RemoteName("o"), specs, {}, sink, std::nullopt,
                            std::nullopt);
            }),
            "Git does not recognize required option: no-write-fetch-head (note: supported "
            "version is 2.41.0)");
  // The second refusal concerns another option, so it is thrown and no third attempt follows.
  EXPECT_EQ(old.calls(), 2);
}

TEST(GitSubprocessTest, RemoteShowAndPruneOutcomes) {
  struct Case {
    bool show;  // else prune
    Answer answer;
    std::string result;
  };
  const std::string external = "Git process failed: External git program failed:\n";
  // For remote show, the first HEAD line wins, surrounding blanks and the carriage return are
  // trimmed, and `a b` yields its last word. For prune, an exit code of 1 is excused when all
  // error lines are about branches already gone: a further blank line, or no stderr at all, makes
  // it a failure. A message about an absent repository is given its own error by remote show but
  // stays external for prune.
  const std::vector<Case> cases = {
      {true, {0, "* remote o\n  Fetch URL: x\n \tHEAD branch: main \r\n", ""}, "main"},
      {true, {0, "  HEAD branch: a b\n  HEAD branch: c\n", ""}, "b"},
      {true, {0, "  HEAD branch: (unknown)\n", ""}, "none"},
      {true, {0, "  Remote branch:\n    main tracked\n", ""}, "none"},
      {true, {0, "  HEAD branch:\n", ""}, "branch:"},
      {true,
       {0, "  HEAD branch: m\xff\n", ""},
       "Git process failed: git remote output is not utf-8: invalid UTF-8 sequence of 1 bytes at "
       "index 1"},
      {true,
       {128, "", "fatal: 'o' does not appear to be a git repository\n"},
       "Could not find repository at 'o'"},
      {true,
       {129, "", "error: unknown option `x'\n"},
       "Git does not recognize required option: x (note: supported version is 2.41.0)"},
      {true, {1, "  HEAD branch: main\n", "fatal: oops\n"}, external + "fatal: oops\n"},
      {false, {0, "", ""}, "ok"},
      {false,
       {1, "",
        "error: remote-tracking branch 'o/a' not found.\nerror: remote-tracking branch 'o/b' "
        "not found\n"},
       "ok"},
      {false,
       {1, "", "error: remote-tracking branch 'o/a' not found.\nerror: could not remove o/b\n"},
       external + "error: remote-tracking branch 'o/a' not found.\nerror: could not remove o/b\n"},
      {false,
       {1, "", "error: remote-tracking branch 'o/a' not found.\n\n"},
       external + "error: remote-tracking branch 'o/a' not found.\n\n"},
      {false, {1, "", ""}, external},
      {false,
       {129, "", "error: unknown option `remotes'\n"},
       "Git does not recognize required option: remotes (note: supported version is 2.41.0)"},
      {false,
       {128, "", "fatal: 'o' does not appear to be a git repository\n"},
       external + "fatal: 'o' does not appear to be a git repository\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.answer,
                      [&](const GitSubprocessContext& context) -> std::string {
                        if (c.show) {
                          // An empty optional is shown as `none`, which sets it apart from a
                          // branch name and from an error message.
                          return run_git_remote_show(context, RemoteName("o")).value_or("none");
                        }
                        // Returns nothing, so getting past it without an exception is what `ok`
                        // records.
                        run_git_branch_prune(context, {"o/a", "o/b"});
                        return "ok";
                      }),
              c.result)
        << c.answer.out << c.answer.err;
  }
}

TEST(GitSubprocessTest, DebugRecords) {
  auto capture = std::make_shared<LogCapture>();
  // Installed before the first run so that its spawn event is captured too.
  ScopedLogSink installed(capture);
  FakeGit fake;
  fake.answer(1, 0, "To r\n*\ta:refs/heads/a\t[new]\nDone\n", "");
  fake.answer(2, 0, "  HEAD branch: main\n", "");
  RecordingSink sink(false);
  // The extra variable goes to the child, but the records compared below contain neither its name
  // nor its value.
  run_git_push(fake.context({{"TOKEN", "secret"}}), RemoteName("o"), {}, sink);
  run_git_remote_show(fake.context(), RemoteName("o"));
  // The third call has no answer prepared and therefore succeeds silently. The quote in the branch
  // name exercises the escaping.
  run_git_branch_prune(fake.context(), {"o/a", "o/\"b"});
  std::vector<std::string> seen;
  for (const LogRecord& record : capture->events(kGitSubprocessLogTarget)) {
    EXPECT_EQ(record.level, LogLevel::Debug);
    std::string line = record.message;
    // Appends the fields as `name=value`, so one string comparison covers the message, the fields
    // and their order.
    for (const LogField& field : record.fields) line += " " + field.name + "=" + field.value;
    seen.push_back(line);
  }
  const std::string git = "\"" + fake.path.string() + "\"";
  const std::string leading = git +
                              " \"-c\" \"core.fsmonitor=false\" \"-c\" \"submodule.recurse=false\" "
                              "\"--git-dir\" \"/repo/.git\" ";
  // The order matters: the spawn event precedes what is learned from the output, and the prune
  // announces its branches before it spawns git.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "spawning a git subprocess cmd=" + leading +
                    "\"push\" \"--porcelain\" \"--no-verify\" \"--\" \"o\"",
                "response #0: *\ta:refs/heads/a\t[new]",
                "spawning a git subprocess cmd=" + leading + "\"remote\" \"show\" \"--\" \"o\"",
                "default branch line=HEAD branch: main",
                "pruning branches branches_to_prune=[\"o/a\", \"o/\\\"b\"]",
                "spawning a git subprocess cmd=" + leading +
                    "\"branch\" \"--remotes\" \"--delete\" \"--\" \"o/a\" "
                    "\"o/\\\"b\"",
            }));
}

TEST(GitSubprocessTest, StartFailures) {
  RecordingSink sink(false);
  // Returns the failure's message followed by its causes, so the tests can check the
  // operating-system error beneath it.
  auto chain = [&](const std::string& executable) {
    GitSubprocessContext context(GitProcessOptions{executable, {}}, "/repo/.git");
    try {
      run_git_push(context, RemoteName("o"), {}, sink);
    } catch (const GitSubprocessFailure& e) {
      return error_chain(e);
    }
    return std::vector<std::string>{"no error"};
  };
  // A bare name is looked up in the search path, and the message says so; the second entry is the
  // system error kept as the cause.
  EXPECT_EQ(chain("qv-no-such-git"),
            (std::vector<std::string>{
                "Could not execute the git process, found in the OS path 'qv-no-such-git'",
                "No such file or directory"}));
  EXPECT_EQ(
      chain("/qv/no/such/git"),
      (std::vector<std::string>{"Could not execute git process at specified path '/qv/no/such/git'",
                                "No such file or directory"}));
  TempDir dir;
  // The file exists but is not marked executable, so starting it fails with a different system
  // error than an absent file does.
  write_file(dir / "git", "not a program");
  EXPECT_EQ(chain((dir / "git").string()),
            (std::vector<std::string>{
                "Could not execute git process at specified path '" + (dir / "git").string() + "'",
                "Permission denied"}));
}

}  // namespace git_subprocess_test
}  // namespace qv
