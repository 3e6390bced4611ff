// Remote management checked against a twin: a copy of the backing Git repository on which `git
// remote add/rename/remove/set-url` runs. Both are compared through `git config --list` and `git
// for-each-ref`; reflogs through `git reflog`; the view through its remote views and Git refs.
#include "qv/git/git_remote.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv/core/library_leaks.h"
#include "qv/git/git_error.h"
#include "qv/git/git_test_util.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace git_remote_test {

using testing::build_sample_stack;
using testing::error_text;
using testing::run_git;
using testing::SampleStack;
using testing::set_remote_bookmark;
using testing::TempDir;
using testing::TestWorkspace;

// Binary mode keeps line endings as they are, so two reads can be compared byte for byte. A file
// that cannot be opened reads as the empty string, not as an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, so a caller that wants to append passes the old text followed by the
// addition, as the tests that extend "config" do. The stream closes on return, which puts the text
// on disk before the next git command or library call looks at it.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

StringExpression all_bookmarks() { return string_expression_all(); }

StringExpression exact(std::string_view name) {
  return string_expression_pattern(StringPattern::exact(std::string(name)));
}

// Gives the tests a workspace whose Git repository and view describe the same two remotes,
// "origin" and "upstream". A typical test copies the repository with make_twin, runs git on the
// copy and the qv operation on the original through run, then compares the two with config_list
// and git_refs, and the view with view_text. Since those texts are compared exactly, a change to
// the setup here also changes kInitialView and the texts the tests expect.
class GitRemoteTest : public ::testing::Test {
 protected:
  GitRemoteTest() : s(build_sample_stack(ws)) {
    // This has to come before the update-ref calls: Git writes no reflogs in a bare repository by
    // default, and RemoveMatchesGit first asserts that the references of "origin" have one, so
    // that their disappearance proves something.
    git({"config", "core.logAllRefUpdates", "true"});
    git({"remote", "add", "origin", "https://example.com/origin.git"});
    git({"remote", "add", "upstream", "https://example.com/upstream.git"});
    // The two branch sections name different remotes, so an operation on "origin" must touch the
    // "main" section and leave "side" alone. "side" also shows that a section with "remote" but no
    // "merge" survives.
    git({"config", "branch.main.remote", "origin"});
    git({"config", "branch.main.merge", "refs/heads/main"});
    git({"config", "branch.side.remote", "upstream"});
    git({"update-ref", "refs/remotes/origin/main", s.trunk.hex()});
    git({"update-ref", "refs/remotes/origin/feature", s.s1.hex()});
    // A symbolic reference among the remote's references: a rename has to move it as a symbolic
    // reference and point it at the new name, which git_refs makes visible by printing its target.
    // The view is not given a record of it below, so kInitialView has no line for it.
    git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    git({"update-ref", "refs/remotes/upstream/main", s.side.hex()});
    // This lies outside "refs/remotes/", where plain git does not look when it renames or removes
    // a remote. git_refs therefore filters it out, and the tests check it separately through
    // qv_refs.
    git({"update-ref", "refs/qv/remote-tags/origin/v1", s.trunk.hex()});
    // The view is brought in line with the references written above, as one recorded operation.
    // "feature" is set as New while "main" is set without a state and shows as tracked, so a
    // rename that lost the state of a bookmark would change the text of view_text.
    ws.record_operation("remotes", [&](View& v) {
      set_remote_bookmark(v, "origin", "main", s.trunk);
      set_remote_bookmark(v, "origin", "feature", s.s1, RemoteRefState::New);
      set_remote_bookmark(v, "upstream", "main", s.side);
      view_set_remote_tag(v, RemoteRefSymbol{RefName("v1"), RemoteName("origin")},
                          RemoteRef{RefTarget::normal(s.trunk), RemoteRefState::Tracked});
      for (const auto& [name, id] : std::vector<std::pair<std::string, CommitId>>{
               {"refs/remotes/origin/main", s.trunk},
               {"refs/remotes/origin/feature", s.s1},
               {"refs/remotes/upstream/main", s.side}}) {
        view_set_git_ref(v, GitRefName(name), RefTarget::normal(id));
      }
    });
    // view_text looks commits up here with at(), which throws for a commit that is not listed. A
    // test that points a bookmark, a tag or a recorded remote-tracking reference of a shown remote
    // at another commit has to add it first.
    names = {{s.trunk, "trunk"}, {s.s1, "s1"}, {s.side, "side"}};
  }

  std::string git(std::vector<std::string> args) {
    return testing::workspace_git(ws, std::move(args));
  }

  // A copy of the backing repository as it is now.
  std::filesystem::path make_twin() {
    // The copy takes configuration, references and reflogs together, so it must be made after the
    // test's own setup and before the operation under test. The path is fixed and existing files
    // are not overwritten, so a second call in the same test would throw.
    const std::filesystem::path twin = twin_dir.path() / "twin.git";
    std::filesystem::copy(ws.git_dir(), twin, std::filesystem::copy_options::recursive);
    return twin;
  }

  // The options go in front of the subcommand, where git expects them. Naming the directory
  // explicitly keeps git from searching for a repository around the working directory.
  static std::string git_at(const std::filesystem::path& git_dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--git-dir", git_dir.string()});
    return run_git(git_dir.parent_path(), args);
  }

  // Reading with --file leaves out the user's and the system's settings. The list follows the
  // order of the file, so comparing two lists also compares where keys and sections were put;
  // comments and spacing do not show and are checked byte for byte in a test of their own.
  static std::string config_list(const std::filesystem::path& git_dir) {
    return run_git(git_dir, {"config", "--file", (git_dir / "config").string(), "--list"});
  }

  // Refs outside "refs/qv/", which git leaves to us.
  static std::string git_refs(const std::filesystem::path& git_dir) {
    std::string out;
    // The last field is the target of a symbolic reference and is empty for others, so a "HEAD"
    // left pointing at the old remote name would show up as a difference even though its commit is
    // the same.
    const std::string all = git_at(git_dir, {"for-each-ref", "--format=%(refname) %(objectname) %(symref)"});
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find('\n', start);
      // The length includes the newline. For "a\nbc\n" the first pass has start 0 and end 1 and
      // takes two characters, the second has start 2 and end 4 and takes three, and start then
      // becomes 5, the size, which ends the loop. This relies on for-each-ref ending each line
      // with a newline.
      const std::string line = all.substr(start, end - start + 1);
      if (!line.starts_with("refs/qv/")) out += line;
      start = end + 1;
    }
    return out;
  }

  // The unchecked runner is used because a failing exit status is an answer here: "git reflog
  // exists" reports through it that there is no reflog.
  static bool reflog_exists(const std::filesystem::path& git_dir, const std::string& ref) {
    return testing::run_git_unchecked(git_dir,
                                      {"--git-dir", git_dir.string(), "reflog", "exists", ref})
        .success();
  }

  // Works for any prefix, and several tests pass one under "refs/remotes/". The trailing slash in
  // the prefix makes git match whole path components, and nothing found gives the empty string.
  std::string qv_refs(std::string_view prefix) {
    return git({"for-each-ref", "--format=%(refname) %(objectname)", std::string(prefix)});
  }

  // The view's remotes and its record of remote-tracking refs.
  std::string view_text(const View& view) {
    std::string text;
    // A target without a single commit is shown as "?", so it stays visible in a comparison
    // instead of stopping the test.
    auto target = [&](const RefTarget& t) {
      const CommitId* id = ref_target_single_id(t);
      return id == nullptr ? std::string("?") : names.at(*id);
    };
    for (const auto& [remote, remote_view] : view.remote_views) {
      // The "git" remote stands for the local Git repository in the view and is left out here. A
      // test that cares about it has to compare its remote view directly, as
      // TheGitRemoteChangesGitButNotTheView does.
      if (remote.as_str() == "git") continue;
      text += fmt::format("remote {}\n", remote.as_str());
      for (const auto& [name, ref] : remote_view.bookmarks) {
        text += fmt::format("  bookmark {} {} {}\n", name.as_str(), target(ref.target),
                            ref.state == RemoteRefState::Tracked ? "tracked" : "new");
      }
      for (const auto& [name, ref] : remote_view.tags) {
        text += fmt::format("  tag {} {}\n", name.as_str(), target(ref.target));
      }
    }
    for (const auto& [name, t] : view.git_refs) {
      // Records of other references, such as local branches, are skipped: the remote operations
      // are not about them, and the expected texts would otherwise depend on the sample stack.
      if (name.as_str().starts_with("refs/remotes/")) {
        text += fmt::format("{} {}\n", name.as_str(), target(t));
      }
    }
    return text;
  }

  // Runs `op` in a transaction on the workspace's repository and commits it; returns the view.
  std::string run(const std::function<void(EditableRepo&)>& op) {
    // Loads the repository anew on each call, so successive calls in a test build on what the
    // previous one committed. If the operation throws, the exception leaves this function before
    // the commit, and the view changes are dropped with the transaction.
    RepoTransaction tx = start_repo_transaction(ws.load());
    op(tx.repo());
    // The text has to be taken before the commit, which consumes the transaction.
    std::string text = view_text(tx.repo().materialize_view());
    commit_transaction(std::move(tx), "remote");
    return text;
  }

  // The order of these members matters: the constructor builds `s` from `ws`, and members are
  // initialized in the order of declaration, so `ws` has to stay ahead of `s`.
  TestWorkspace ws;
  SampleStack s;
  TempDir twin_dir;
  std::map<CommitId, std::string> names;
};

// What view_text returns for the untouched fixture. Remotes, bookmarks and references come out
// sorted by name, not in the order the constructor set them, which is why "feature" precedes
// "main". AddMatchesGit cuts this text at "remote upstream" to insert new remotes in the middle.
constexpr std::string_view kInitialView =
    "remote origin\n"
    "  bookmark feature s1 new\n"
    "  bookmark main trunk tracked\n"
    "  tag v1 trunk\n"
    "remote upstream\n"
    "  bookmark main side tracked\n"
    "refs/remotes/origin/feature s1\n"
    "refs/remotes/origin/main trunk\n"
    "refs/remotes/upstream/main side\n";

// Checks the three places a remote lives in: the configuration and references against the twin,
// the tag references on their own, and the view against a literal text in which only "upstream" is
// left.
TEST_F(GitRemoteTest, RemoveMatchesGit) {
  const std::vector<std::string> logged = {"refs/remotes/origin/main", "refs/remotes/origin/feature"};
  for (const std::string& ref : logged) ASSERT_TRUE(reflog_exists(ws.git_dir(), ref)) << ref;
  const std::filesystem::path twin = make_twin();
  git_at(twin, {"remote", "remove", "origin"});
  const std::string view = run([](EditableRepo& repo) { remove_remote(repo, RemoteName("origin")); });
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  EXPECT_EQ(git_refs(ws.git_dir()), git_refs(twin));
  for (const std::string& ref : logged) {
    // Agreement with git alone would also hold if both kept the reflog, so the next line pins down
    // that it is gone.
    EXPECT_EQ(reflog_exists(ws.git_dir(), ref), reflog_exists(twin, ref)) << ref;
    EXPECT_FALSE(reflog_exists(ws.git_dir(), ref)) << ref;
  }
  EXPECT_EQ(git_refs(ws.git_dir()).find("origin"), std::string::npos);
  EXPECT_EQ(qv_refs("refs/qv/remote-tags/"), "");
  EXPECT_EQ(view,
            "remote upstream\n"
            "  bookmark main side tracked\n"
            "refs/remotes/upstream/main side\n");
}

TEST_F(GitRemoteTest, RenameMatchesGitAndLogsTheRename) {
  const std::filesystem::path twin = make_twin();
  git_at(twin, {"remote", "rename", "origin", "fork"});
  const std::string view = run([](EditableRepo& repo) {
    rename_remote(repo, RemoteName("origin"), RemoteName("fork"));
  });
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  EXPECT_EQ(git_refs(ws.git_dir()), git_refs(twin));
  // The comparison with the twin would also pass if both had lost the symbolic reference; this
  // makes sure it arrived under the new name.
  EXPECT_NE(git_refs(ws.git_dir()).find("refs/remotes/fork/HEAD"), std::string::npos);
  EXPECT_EQ(qv_refs("refs/qv/remote-tags/"),
            fmt::format("refs/qv/remote-tags/fork/v1 {}\n", s.trunk.hex()));
  for (const std::string ref : {"refs/remotes/fork/main", "refs/remotes/fork/feature"}) {
    // The output is compared whole, so the rename must be the only entry in the reflog of the new
    // reference: the entries written under the old name do not come along.
    EXPECT_EQ(git({"reflog", "show", "--format=%gs", ref}), "renamed remote origin to fork\n");
  }
  EXPECT_FALSE(testing::run_git_unchecked(
                   ws.root(), {"--git-dir", ws.git_dir().string(), "reflog", "exists",
                               "refs/remotes/origin/main"})
                   .success());
  // Only names differ from kInitialView: "feature" is still new, "main" still tracked, and the tag
  // and the recorded references moved with the remote. The "fork" block stays first because it
  // sorts before "upstream".
  EXPECT_EQ(view,
            "remote fork\n"
            "  bookmark feature s1 new\n"
            "  bookmark main trunk tracked\n"
            "  tag v1 trunk\n"
            "remote upstream\n"
            "  bookmark main side tracked\n"
            "refs/remotes/fork/feature s1\n"
            "refs/remotes/fork/main trunk\n"
            "refs/remotes/upstream/main side\n");
}

TEST_F(GitRemoteTest, RenameQuotesNamesInTheReflog) {
  // The two names are quoted independently: "upstream" stays bare in the message while "x@y" gets
  // quotes.
  run([](EditableRepo& repo) { rename_remote(repo, RemoteName("upstream"), RemoteName("x@y")); });
  EXPECT_EQ(git({"reflog", "show", "--format=%gs", "refs/remotes/x@y/main"}),
            "renamed remote upstream to \"x@y\"\n");
}

TEST_F(GitRemoteTest, RenameKeepsCommentsAndOtherSectionsByteForByte) {
  const std::filesystem::path config = ws.git_dir() / "config";
  // Surrounds the existing sections with things a parse and rewrite would easily lose: a comment
  // before the first section, a comment after a value on the same line, and a comment at the very
  // end.
  const std::string before =
      "# Managed by hand.\n" + read_text(config) +
      "[alias]\n\tst = status ; short\n# the end\n";
  write_text(config, before);
  run([](EditableRepo& repo) { rename_remote(repo, RemoteName("origin"), RemoteName("fork")); });
  std::string expected = before;
  // Replaces the first occurrence only and fails if there is none, so a change in how git lays out
  // the file shows up here and not as a puzzling mismatch below. The assertion returns from the
  // lambda alone; the test itself goes on.
  auto replace = [&](std::string_view from, std::string_view to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("[remote \"origin\"]", "[remote \"fork\"]");
  replace("refs/remotes/origin/*", "refs/remotes/fork/*");
  // The pattern includes the section header because "remote = origin" alone would not say which
  // branch section is meant.
  replace("[branch \"main\"]\n\tremote = origin", "[branch \"main\"]\n\tremote = fork");
  EXPECT_EQ(read_text(config), expected);
}

TEST_F(GitRemoteTest, SetUrlsMatchesGitAndLeavesOneValue) {
  git({"config", "url.https://rewritten.example/.insteadOf", "short:"});
  // Gives the key two values. One call must replace both, and --get-all below would print a second
  // line if either old one were left.
  git({"config", "--add", "remote.origin.url", "https://example.com/second.git"});
  const std::string refs_before = git_refs(ws.git_dir());
  const std::filesystem::path twin = make_twin();
  // git refuses to pick one of two values; give it one to replace.
  git_at(twin, {"config", "--unset", "remote.origin.url", "second"});
  git_at(twin, {"remote", "set-url", "origin", "short:repo"});
  git_at(twin, {"remote", "set-url", "--push", "origin", "ssh://push.example/repo"});
  set_remote_urls(*ws.store(), RemoteName("origin"), "short:repo", "ssh://push.example/repo");
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  EXPECT_EQ(git({"config", "--get-all", "remote.origin.url"}), "short:repo\n");
  EXPECT_EQ(git({"config", "--get-all", "remote.origin.pushurl"}), "ssh://push.example/repo\n");
  EXPECT_EQ(git_refs(ws.git_dir()), refs_before);

  const std::string config = read_text(ws.git_dir() / "config");
  // With nothing to set, the file must stay identical to the byte, not merely equal in meaning.
  set_remote_urls(*ws.store(), RemoteName("origin"), std::nullopt, std::nullopt);
  EXPECT_EQ(read_text(ws.git_dir() / "config"), config);
}

TEST_F(GitRemoteTest, AddMatchesGit) {
  // Pairs the options for "git remote add" with the arguments of add_remote that should lead to
  // the same configuration. Two -t options, for example, correspond to the union of two exact
  // patterns, which becomes one fetch refspec for each branch.
  struct Case {
    std::vector<std::string> git_args;
    std::string name;
    GitRemoteTagMode tag_mode;
    StringExpression bookmarks;
  };
  const std::vector<Case> cases = {
      {{}, "plain", GitRemoteTagMode::Auto, all_bookmarks()},
      {{"--no-tags"}, "notags", GitRemoteTagMode::None, all_bookmarks()},
      {{"--tags"}, "alltags", GitRemoteTagMode::All, all_bookmarks()},
      {{"-t", "main", "-t", "dev"}, "two", GitRemoteTagMode::Auto,
       string_expression_union(exact("main"), exact("dev"))},
  };
  const std::filesystem::path twin = make_twin();
  // Both repositories collect the four remotes in the same order and are compared once after the
  // loop, so the order of the appended sections is checked as well.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"remote", "add"};
    args.insert(args.end(), c.git_args.begin(), c.git_args.end());
    args.insert(args.end(), {c.name, "https://example.com/" + c.name});
    git_at(twin, args);
    const std::string view = run([&](EditableRepo& repo) {
      add_remote(repo, RemoteName(c.name), "https://example.com/" + c.name, std::nullopt,
                 c.tag_mode, c.bookmarks);
    });
    EXPECT_NE(view.find(fmt::format("remote {}\n", c.name)), std::string::npos) << view;
  }
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  EXPECT_EQ(git_refs(ws.git_dir()), git_refs(twin));
  // Loaded afresh, so this is the committed view and not the one held in a transaction. The new
  // remotes have empty remote views and show as a bare heading; sorted, they fall around the old
  // ones as alltags, notags, origin, plain, two, upstream.
  EXPECT_EQ(view_text(ws.load()->view()),
            "remote alltags\n"
            "remote notags\n" +
                std::string(kInitialView.substr(0, kInitialView.find("remote upstream"))) +
                "remote plain\n"
                "remote two\n" +
                std::string(kInitialView.substr(kInitialView.find("remote upstream"))));
}

// What is written reads back in git as it was meant: a file that ends in a value continued by a
// backslash keeps that value and gains the new remote, and URLs holding bytes that git reads as
// white space outside quotes come back unchanged, through git and through the library, which
// reads them again for the rename.
TEST_F(GitRemoteTest, GitReadsWrittenConfigurationAsMeant) {
  const std::filesystem::path path = ws.git_dir() / "config";
  // The file now ends in a backslash and a newline, which joins the next line to the value. A
  // section header appended directly after it would be read as part of the alias, so the alias is
  // read back below along with the new remote. The space before the backslash belongs to the
  // value.
  write_text(path, read_text(path) + "[alias]\n\tst = status \\\n");
  run([](EditableRepo& repo) {
    add_remote(repo, RemoteName("up"), "https://example.com/up.git", std::nullopt,
               GitRemoteTagMode::Auto, all_bookmarks());
  });
  EXPECT_EQ(git({"config", "--get-all", "alias.st"}), "status \n");
  EXPECT_EQ(git({"config", "--get-regexp", "^remote\\.up\\."}),
            "remote.up.url https://example.com/up.git\n"
            "remote.up.fetch +refs/heads/*:refs/remotes/up/*\n");

  // Puts a vertical tab at the start, a carriage return in the middle and a form feed at the end,
  // so that trimming at either end or a change to the inner byte would be noticed. The rename that
  // follows has to carry the value over unchanged.
  set_remote_urls(*ws.store(), RemoteName("upstream"), "\vcr\rx\f", std::nullopt);
  run([](EditableRepo& repo) {
    rename_remote(repo, RemoteName("upstream"), RemoteName("renamed"));
  });
  EXPECT_EQ(git({"config", "--get-all", "remote.renamed.url"}), "\vcr\rx\f\n");
  std::unique_ptr<GitRepo> repo = GitRepo::open(ws.git_dir());
  // The lookup hands over a remote that the caller must free. The URL pointer belongs to that
  // remote, so it is copied into a string for the comparison before the remote is freed.
  git_remote* raw = nullptr;
  ASSERT_EQ(with_library_leaks([&] { return git_remote_lookup(&raw, repo->raw(), "renamed"); }), 0);
  EXPECT_EQ(std::string(git_remote_url(raw)), "\vcr\rx\f");
  git_remote_free(raw);
}

// The selection is main or dev, and neither wip nor tmp. Its positive half becomes two "+"
// refspecs with a destination and its negated half two "^" refspecs without one. The output is in
// file order, so the test also fixes that exclusions come last and that names keep the order of
// the expression.
TEST_F(GitRemoteTest, AddWritesExclusionsAfterInclusionsAndThePushUrl) {
  run([](EditableRepo& repo) {
    add_remote(repo, RemoteName("mirror"), "https://example.com/m", "ssh://example.com/m",
               GitRemoteTagMode::Auto,
               string_expression_intersection(
                   string_expression_union(exact("main"), exact("dev")),
                   string_expression_not(string_expression_union(exact("wip"), exact("tmp")))));
  });
  EXPECT_EQ(git({"config", "--get-regexp", "^remote\\.mirror\\."}),
            "remote.mirror.url https://example.com/m\n"
            "remote.mirror.pushurl ssh://example.com/m\n"
            "remote.mirror.fetch +refs/heads/main:refs/remotes/mirror/main\n"
            "remote.mirror.fetch +refs/heads/dev:refs/remotes/mirror/dev\n"
            "remote.mirror.fetch ^refs/heads/wip\n"
            "remote.mirror.fetch ^refs/heads/tmp\n");
}

TEST_F(GitRemoteTest, RemotesWithExclusionsAreManagedLikeOthers) {
  // An exclusion among the fetch refspecs, as git takes it and add_remote writes it.
  git({"config", "--add", "remote.origin.fetch", "^refs/heads/wip"});
  const std::filesystem::path twin = make_twin();
  git_at(twin, {"remote", "set-url", "origin", "https://example.com/moved.git"});
  set_remote_urls(*ws.store(), RemoteName("origin"), "https://example.com/moved.git",
                  std::nullopt);
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));

  // Not the default fetch refspec alone: a rename is refused as for any other edited refspec.
  {
    // The transaction lives only in this block and is never committed, so the refused rename
    // cannot affect the steps after it.
    RepoTransaction tx = start_repo_transaction(ws.load());
    EXPECT_EQ(error_text([&] { rename_remote(tx.repo(), RemoteName("origin"), RemoteName("f")); }),
              "Git remote named 'origin' has nonstandard configuration");
  }
  // One that add_remote made takes new URLs the same way.
  run([](EditableRepo& repo) {
    add_remote(repo, RemoteName("mirror"), "https://example.com/m", std::nullopt,
               GitRemoteTagMode::Auto,
               string_expression_intersection(all_bookmarks(),
                                              string_expression_not(exact("wip"))));
  });
  set_remote_urls(*ws.store(), RemoteName("mirror"), "https://example.com/m2", std::nullopt);
  EXPECT_EQ(git({"config", "--get-regexp", "^remote\\.mirror\\."}),
            "remote.mirror.url https://example.com/m2\n"
            "remote.mirror.fetch +refs/heads/*:refs/remotes/mirror/*\n"
            "remote.mirror.fetch ^refs/heads/wip\n");

  // A fetch refspec that does not read at all: the URLs are not set and the remote is not
  // renamed, but it still counts as configured, so it can be removed.
  git({"config", "--add", "remote.upstream.fetch", "refs/heads/a b"});
  // Taken after the unreadable refspec was added, so the comparison further down shows that
  // neither refused operation wrote anything.
  const std::string config = read_text(ws.git_dir() / "config");
  const std::string unreadable = "Unexpected Git error when managing remotes | 'refs/heads/a b' is "
                                 "not a valid refspec.";
  EXPECT_EQ(error_text([&] {
              set_remote_urls(*ws.store(), RemoteName("upstream"), "/x", std::nullopt);
            }),
            unreadable);
  {
    RepoTransaction tx = start_repo_transaction(ws.load());
    EXPECT_EQ(error_text([&] { rename_remote(tx.repo(), RemoteName("upstream"), RemoteName("u")); }),
              unreadable);
  }
  EXPECT_EQ(read_text(ws.git_dir() / "config"), config);
  // Removal takes both remotes although their fetch refspecs ruled out a rename: "origin" has an
  // exclusion, "upstream" a value that cannot be read. After both removals no remote-tracking
  // references may remain.
  run([](EditableRepo& repo) { remove_remote(repo, RemoteName("origin")); });
  EXPECT_EQ(config_list(ws.git_dir()).find("remote.origin."), std::string::npos);
  run([](EditableRepo& repo) { remove_remote(repo, RemoteName("upstream")); });
  EXPECT_EQ(config_list(ws.git_dir()).find("remote.upstream."), std::string::npos);
  EXPECT_EQ(qv_refs("refs/remotes/"), "");
}

TEST_F(GitRemoteTest, RemovesAndRenamesBranchSectionsOnlyWhenPlain) {
  // "dev" has both keys a plain branch section may hold and "other" only one, and they name
  // different remotes. Together with the fixture's "main" and "side" this gives two sections that
  // must follow "origin" and two that must not change.
  git({"config", "branch.dev.remote", "origin"});
  git({"config", "branch.dev.merge", "refs/heads/dev"});
  git({"config", "branch.other.remote", "upstream"});
  const std::filesystem::path twin = make_twin();
  git_at(twin, {"remote", "rename", "origin", "fork"});
  run([](EditableRepo& repo) { rename_remote(repo, RemoteName("origin"), RemoteName("fork")); });
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  // Continues from the renamed state on both sides, so the removal also proves that the branch
  // sections really name "fork": a section still naming "origin" would be left behind and appear
  // in the last check.
  git_at(twin, {"remote", "remove", "fork"});
  run([](EditableRepo& repo) { remove_remote(repo, RemoteName("fork")); });
  EXPECT_EQ(config_list(ws.git_dir()), config_list(twin));
  EXPECT_EQ(git({"config", "--get-regexp", "^branch\\."}),
            "branch.side.remote upstream\nbranch.other.remote upstream\n");
}

TEST_F(GitRemoteTest, TheGitRemoteChangesGitButNotTheView) {
  git({"remote", "add", "git", "https://example.com/git.git"});
  git({"update-ref", "refs/remotes/git/x", s.trunk.hex()});
  // The view's bookmark points at s1 while the reference of the same name in Git points at trunk.
  // An operation that mixed up the real remote called "git" with the view's own "git" remote would
  // therefore leave a visible difference.
  ws.record_operation("local bookmark", [&](View& v) { set_remote_bookmark(v, "git", "x", s.s1); });
  const ReadonlyRepoPtr before = ws.load();
  const std::string view_before = view_text(before->view());
  const RemoteView* git_view_before = view_remote_view(before->view(), RemoteName("git"));
  ASSERT_NE(git_view_before, nullptr);
  // Kept as a copy to compare with the view at the end, because view_text leaves this remote out
  // and could not show a change to it.
  const RemoteView git_remote_view = *git_view_before;

  EXPECT_EQ(run([](EditableRepo& repo) {
              rename_remote(repo, RemoteName("git"), RemoteName("renamed"));
            }),
            view_before);
  EXPECT_EQ(git({"config", "remote.renamed.url"}), "https://example.com/git.git\n");
  EXPECT_EQ(qv_refs("refs/remotes/renamed/"),
            fmt::format("refs/remotes/renamed/x {}\n", s.trunk.hex()));

  // The rename moved the remote away, so it has to be added again before its removal can be
  // tested.
  git({"remote", "add", "git", "https://example.com/git.git"});
  git({"update-ref", "refs/remotes/git/y", s.trunk.hex()});
  EXPECT_EQ(run([](EditableRepo& repo) { remove_remote(repo, RemoteName("git")); }), view_before);
  EXPECT_EQ(testing::run_git_unchecked(ws.root(), {"--git-dir", ws.git_dir().string(), "config",
                                                   "remote.git.url"})
                .success(),
            false);
  EXPECT_EQ(qv_refs("refs/remotes/git/"), "");
  const ReadonlyRepoPtr after = ws.load();
  ASSERT_NE(view_remote_view(after->view(), RemoteName("git")), nullptr);
  EXPECT_EQ(*view_remote_view(after->view(), RemoteName("git")), git_remote_view);
}

// Runs each refused call against the fixture's state and checks the exact message, the view of the
// transaction, the bytes of the configuration file and the list of references. The cases share one
// repository, so the changes each one makes in its setup are taken back before the next starts.
TEST_F(GitRemoteTest, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    // Each entry must have the form "config", key, value: the loop below takes the second element
    // as the key to unset afterwards.
    std::vector<std::vector<std::string>> setup;
    std::function<void(EditableRepo&)> op;
    std::string error;
  };
  const std::string nonstandard_origin = "Git remote named 'origin' has nonstandard configuration";
  const std::string internal = "Unexpected Git error when managing remotes";
  const std::vector<Case> cases = {
      {"remove unknown", {}, [](EditableRepo& r) { remove_remote(r, RemoteName("nope")); },
       "No git remote named 'nope'"},
      {"remove with push url",
       {{"config", "remote.origin.pushurl", "ssh://x"}},
       [](EditableRepo& r) { remove_remote(r, RemoteName("origin")); },
       nonstandard_origin},
      {"remove with a rebasing branch",
       {{"config", "branch.main.rebase", "true"}},
       [](EditableRepo& r) { remove_remote(r, RemoteName("origin")); },
       nonstandard_origin},
      {"remove with a push remote",
       {{"config", "branch.dev.pushRemote", "origin"}},
       [](EditableRepo& r) { remove_remote(r, RemoteName("origin")); },
       nonstandard_origin},
      {"rename unknown", {},
       [](EditableRepo& r) { rename_remote(r, RemoteName("nope"), RemoteName("x")); },
       "No git remote named 'nope'"},
      {"rename to git", {},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("git")); },
       "Git remote named 'git' is reserved for local Git repository"},
      {"rename with slash", {},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("up/stream")); },
       "Git remotes with slashes are incompatible with qv: up/stream"},
      {"rename onto existing", {},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("upstream")); },
       "Git remote named 'upstream' already exists"},
      {"rename with one fetched branch",
       {{"config", "remote.origin.fetch", "+refs/heads/main:refs/remotes/origin/main"}},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("fork")); },
       nonstandard_origin},
      {"rename with push refspec",
       {{"config", "remote.origin.push", "refs/heads/main"}},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("fork")); },
       nonstandard_origin},
      {"rename to a name no ref can hold", {},
       [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("a b")); },
       internal + " | '+refs/heads/*:refs/remotes/a b/*' is not a valid refspec."},
      {"add git", {},
       [](EditableRepo& r) {
         add_remote(r, RemoteName("git"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    all_bookmarks());
       },
       "Git remote named 'git' is reserved for local Git repository"},
      {"add with slash", {},
       [](EditableRepo& r) {
         add_remote(r, RemoteName("up/stream"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    all_bookmarks());
       },
       "Git remotes with slashes are incompatible with qv: up/stream"},
      {"add existing", {},
       [](EditableRepo& r) {
         add_remote(r, RemoteName("origin"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    all_bookmarks());
       },
       "Git remote named 'origin' already exists"},
      {"add the empty name", {},
       [](EditableRepo& r) {
         // The empty name is reported as a Git error, unlike "git" and names with a slash, which
         // have messages of their own.
         add_remote(r, RemoteName(""), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    all_bookmarks());
       },
       internal + " | '' is not a valid remote name."},
      {"add a pattern no refspec can hold", {},
       [](EditableRepo& r) {
         // A space cannot appear in a reference name. The message quotes the complete refspec
         // built from the pattern, with the bookmark on both sides.
         add_remote(r, RemoteName("new"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    exact("a b"));
       },
       internal + " | '+refs/heads/a b:refs/remotes/new/a b' is not a valid refspec."},
      {"add a pattern with a question mark", {},
       [](EditableRepo& r) {
         // The glob is a valid bookmark pattern in which "?" stands for one character, but a
         // refspec knows only "*" as a wildcard, so it cannot be expressed as one.
         add_remote(r, RemoteName("new"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                    string_expression_pattern(string_pattern_glob("ma?n")));
       },
       "Invalid branch pattern provided. When fetching, branch names and globs may not contain "
       "the characters `:`, `^`, `?`, `[`, `]`"},
      {"add an empty url", {},
       [](EditableRepo& r) {
         add_remote(r, RemoteName("new"), "", std::nullopt, GitRemoteTagMode::Auto,
                    all_bookmarks());
       },
       internal + " | cannot set empty URL"},
      {"set urls of unknown", {},
       [](EditableRepo& r) { set_remote_urls(*r.store(), RemoteName("nope"), "/x", std::nullopt); },
       "No git remote named 'nope'"},
      {"set urls of git", {},
       [](EditableRepo& r) { set_remote_urls(*r.store(), RemoteName("git"), "/x", std::nullopt); },
       "Git remote named 'git' is reserved for local Git repository"},
      {"set an empty push url", {},
       [](EditableRepo& r) { set_remote_urls(*r.store(), RemoteName("origin"), "/x", ""); },
       internal + " | cannot set empty URL"},
  };
  for (const Case& c : cases) {
    for (const auto& args : c.setup) git(args);
    const std::string config = read_text(ws.git_dir() / "config");
    const std::string refs = git({"for-each-ref"});
    // Started after the setup and never committed. The view is read from this same transaction
    // after the failure, so a change made before the error was thrown would be seen.
    RepoTransaction tx = start_repo_transaction(ws.load());
    EXPECT_EQ(error_text([&] { c.op(tx.repo()); }), c.error) << c.name;
    EXPECT_EQ(view_text(tx.repo().materialize_view()), kInitialView) << c.name;
    EXPECT_EQ(read_text(ws.git_dir() / "config"), config) << c.name;
    EXPECT_EQ(git({"for-each-ref"}), refs) << c.name;
    for (const auto& args : c.setup) {
      std::vector<std::string> unset = {"config", "--unset", args[1]};
      // Unsetting this key would leave "origin" without a fetch refspec, and later cases that
      // rename it would meet a different configuration. The default refspec is put back instead.
      if (args[1] == "remote.origin.fetch") {
        unset = {"config", "--replace-all", "remote.origin.fetch",
                 "+refs/heads/*:refs/remotes/origin/*"};
      }
      git(unset);
    }
  }
}

TEST_F(GitRemoteTest, StaleConfigLockRefusesEveryWrite) {
  // Git configuration files are locked by creating a file of this name, which fails if it exists.
  // Nobody holds this lock, but an operation cannot tell and has to refuse.
  write_text(ws.git_dir() / "config.lock", "stale");
  const std::string config = read_text(ws.git_dir() / "config");
  const std::string refs = git({"for-each-ref"});
  const std::string lock_error = fmt::format("Error saving Git configuration | Cannot access {} | File exists",
                                             (ws.git_dir() / "config.lock").string());
  // These calls are all valid on the fixture's state, so the lock is the only reason for them to
  // fail.
  const std::vector<std::function<void(EditableRepo&)>> ops = {
      [](EditableRepo& r) {
        add_remote(r, RemoteName("new"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                   all_bookmarks());
      },
      [](EditableRepo& r) { remove_remote(r, RemoteName("origin")); },
      [](EditableRepo& r) { rename_remote(r, RemoteName("origin"), RemoteName("fork")); },
      [](EditableRepo& r) { set_remote_urls(*r.store(), RemoteName("origin"), "/x", std::nullopt); },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    RepoTransaction tx = start_repo_transaction(ws.load());
    EXPECT_EQ(error_text([&] { ops[i](tx.repo()); }), lock_error) << i;
    EXPECT_EQ(view_text(tx.repo().materialize_view()), kInitialView) << i;
  }
  EXPECT_EQ(read_text(ws.git_dir() / "config"), config);
  // The lock file must still be there with its content: an operation that could not take the lock
  // must not delete it on the way out.
  EXPECT_EQ(read_text(ws.git_dir() / "config.lock"), "stale");
  EXPECT_EQ(git({"for-each-ref"}), refs);
}

// Lowers the process's limit of open files for its lifetime.
class ScopedFileLimit {
 public:
  // Lowers only the soft limit. The hard limit stays where it was, so the destructor can raise the
  // soft limit again without special rights. The limit applies to the whole process and is
  // inherited by the git commands started meanwhile.
  explicit ScopedFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // Never raises the limit: asking for 512 under a limit of 1024 gives 512, under a limit of 256
    // it stays 256.
    lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(GitRemoteTest, ManyRefsMoveUnderAFileLimitAndAFailedPartIsUndone) {
  std::string create;
  for (int i = 0; i < 600; ++i) {
    // Four digits with leading zeros make the order by name the same as the order by number, m0000
    // to m0599, so "m0590" below really lies near the end.
    create += fmt::format("create refs/remotes/origin/m{:04} {}\n", i, s.trunk.hex());
  }
  testing::workspace_git(ws, {"update-ref", "--stdin"}, create);
  // Moves the references into the packed file, so the rename has to delete entries there and not
  // just loose files.
  git({"pack-refs", "--all"});
  {
    // Far fewer than one lock file for each of the 1,206 edits.
    ScopedFileLimit limit(512);
    run([](EditableRepo& repo) { rename_remote(repo, RemoteName("origin"), RemoteName("fork")); });
  }
  EXPECT_EQ(qv_refs("refs/remotes/origin/"), "");
  const std::string fork_refs = qv_refs("refs/remotes/fork/");
  // The 600 created here plus the fixture's "main", "feature" and "HEAD".
  EXPECT_EQ(std::count(fork_refs.begin(), fork_refs.end(), '\n'), 603);

  // A ref in the way near the end: every ref moved before it goes back.
  git({"update-ref", "refs/remotes/back/m0590", s.side.hex()});
  RepoTransaction tx = start_repo_transaction(ws.load());
  // The rename requires that no reference exists under the new names, so the one placed above
  // stops it. The checks after it cover references alone, because the configuration is written
  // before the references are moved and is not rolled back.
  EXPECT_EQ(error_text([&] {
              rename_remote(tx.repo(), RemoteName("fork"), RemoteName("back"));
            }),
            fmt::format("Unexpected Git error when managing remotes | reference "
                        "'refs/remotes/back/m0590' holds {}, expected nothing",
                        s.side.hex()));
  EXPECT_EQ(qv_refs("refs/remotes/fork/"), fork_refs);
  EXPECT_EQ(qv_refs("refs/remotes/back/"), fmt::format("refs/remotes/back/m0590 {}\n", s.side.hex()));
}

TEST_F(GitRemoteTest, ConfigurationGitCannotReadIsLeftAlone) {
  // Started while the configuration can still be read, so that the errors below come from the
  // operations and not from loading the repository.
  RepoTransaction tx = start_repo_transaction(ws.load());
  const std::filesystem::path path = ws.git_dir() / "config";
  // The section header lacks its closing bracket, which makes the whole file unreadable, including
  // the intact sections before it.
  const std::string config = read_text(path) + "[remote \"broken\"\n";
  write_text(path, config);
  for (const std::function<void()>& op : std::vector<std::function<void()>>{
           [&] { remove_remote(tx.repo(), RemoteName("origin")); },
           [&] { rename_remote(tx.repo(), RemoteName("origin"), RemoteName("fork")); },
           [&] { set_remote_urls(*ws.store(), RemoteName("origin"), "/x", std::nullopt); },
           [&] {
             add_remote(tx.repo(), RemoteName("new"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                        all_bookmarks());
           }}) {
    // Only the start of the message is compared; what follows describes the parse error and is not
    // fixed by this test.
    EXPECT_TRUE(error_text(op).starts_with("Unexpected Git error when managing remotes | "))
        << error_text(op);
  }
  EXPECT_EQ(read_text(path), config);
  // The file is read under its lock, so a failed read has to release the lock again. A leftover
  // would block the later operations of this loop with a different error.
  EXPECT_FALSE(std::filesystem::exists(ws.git_dir() / "config.lock"));
  EXPECT_EQ(view_text(tx.repo().materialize_view()), kInitialView);
}

// Does not use the fixture, whose constructor runs git on the backing repository; the Simple
// backend has none. The remote names need not exist, since the backend is checked before the name
// is looked up.
TEST(GitRemoteBackendTest, OtherBackendsAreRefused) {
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  RepoTransaction tx = start_repo_transaction(ws.load());
  const std::string expected = "The repo is not backed by a Git repo";
  EXPECT_EQ(error_text([&] {
              add_remote(tx.repo(), RemoteName("o"), "/x", std::nullopt, GitRemoteTagMode::Auto,
                         all_bookmarks());
            }),
            expected);
  EXPECT_EQ(error_text([&] { remove_remote(tx.repo(), RemoteName("o")); }), expected);
  EXPECT_EQ(error_text([&] { rename_remote(tx.repo(), RemoteName("o"), RemoteName("p")); }),
            expected);
  EXPECT_EQ(error_text([&] { set_remote_urls(*ws.store(), RemoteName("o"), "/x", std::nullopt); }),
            expected);
  // Nothing to set: nothing is looked at.
  EXPECT_EQ(error_text([&] {
              set_remote_urls(*ws.store(), RemoteName("o"), std::nullopt, std::nullopt);
            }),
            "no error");
  EXPECT_EQ(git_backend_of_store(*ws.store()), nullptr);
}

}  // namespace git_remote_test
}  // namespace qv
