/*
 * Builds and inspects repositories by running `git` as a child process. Each call goes through
 * git_spec(), which fixes the environment, and then through run_git_unchecked(); run_git() adds a
 * test failure on a non-zero exit. The fixture's methods put `--git-dir` in front of their
 * arguments and pass ids between them as hex text, so that blobs, trees and commits are made
 * bottom-up, each from the ids of the step before.
 */
#include "support/git_repo_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace qv::testing {

// With names and dates fixed, a commit id depends only on tree, parents and message: two
// commit_tree() calls with equal arguments return the same id.
ProcessSpec git_spec(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  spec.env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Test User"},
      {"GIT_AUTHOR_EMAIL", "test@example.com"},
      {"GIT_AUTHOR_DATE", "1700000000 +0000"},
      {"GIT_COMMITTER_NAME", "Test User"},
      {"GIT_COMMITTER_EMAIL", "test@example.com"},
      {"GIT_COMMITTER_DATE", "1700000000 +0000"},
      {"GIT_DIR", std::nullopt},
      {"GIT_WORK_TREE", std::nullopt},
  };
  return spec;
}

ProcessOutput run_git_unchecked(const std::filesystem::path& cwd,
                                const std::vector<std::string>& args, std::string_view stdin_data) {
  return run_process(git_spec(cwd, args), stdin_data);
}

// ADD_FAILURE does not end the test, so callers carry on with whatever was printed, often an empty
// text where an id was expected.
std::string run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    std::string_view stdin_data) {
  ProcessOutput out = run_git_unchecked(cwd, args, stdin_data);
  if (!out.success()) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " failed (" << out.status_text() << "):\n"
                  << out.stdout_data << out.stderr_data;
  }
  return out.stdout_data;
}

// Removes line feeds only: "ab\n\n" becomes "ab", while other trailing white space stays.
std::string trim_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Calls run_git() directly, since git() names a git directory that does not exist until `init` has
// made it. For a bare repository work_dir_ stays empty.
GitRepoFixture::GitRepoFixture(Kind kind) {
  if (kind == Kind::Bare) {
    git_dir_ = temp_.path() / "repo.git";
    run_git(temp_.path(), {"init", "-q", "--bare", "-b", "main", git_dir_.string()});
  } else {
    work_dir_ = temp_.path() / "work";
    git_dir_ = work_dir_ / ".git";
    run_git(temp_.path(), {"init", "-q", "-b", "main", work_dir_.string()});
  }
}

// Runs in the temporary directory, not in work_dir(). With `--git-dir` alone git takes the current
// directory for the top of the working tree, so commands on working files need run_git() with
// work_dir() as `cwd`.
std::string GitRepoFixture::git(const std::vector<std::string>& args,
                                std::string_view stdin_data) const {
  std::vector<std::string> all = {"--git-dir=" + git_dir_.string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_git(temp_.path(), all, stdin_data);
}

ProcessOutput GitRepoFixture::git_unchecked(const std::vector<std::string>& args,
                                            std::string_view stdin_data) const {
  std::vector<std::string> all = {"--git-dir=" + git_dir_.string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_git_unchecked(temp_.path(), all, stdin_data);
}

// `--literally` lets tests store malformed objects too; expect_fsck_strict() is the place where
// form is checked.
std::string GitRepoFixture::write_object(std::string_view content, std::string_view type) const {
  return trim_newline(
      git({"hash-object", "-w", "--literally", "-t", std::string(type), "--stdin"}, content));
}

std::string GitRepoFixture::blob_id(std::string_view content) const {
  return trim_newline(git({"hash-object", "--stdin"}, content));
}

// git sorts the entries itself, so `lines` may come in any order, but the objects they name must
// already exist. No lines give the empty tree.
std::string GitRepoFixture::mktree(const std::vector<std::string>& lines) const {
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  return trim_newline(git({"mktree"}, input));
}

// Moves no reference: the commit is reachable only through its id until a test points a ref at it.
std::string GitRepoFixture::commit_tree(const std::string& tree,
                                        const std::vector<std::string>& parents,
                                        const std::string& message) const {
  std::vector<std::string> args = {"commit-tree", tree, "-m", message};
  for (const auto& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  return trim_newline(git(args));
}

// The blob is written first because mktree refuses an entry whose object is missing.
std::string GitRepoFixture::commit_file(const std::string& content,
                                        const std::vector<std::string>& parents,
                                        const std::string& message) const {
  const std::string blob = write_object(content);
  const std::string tree = mktree({"100644 blob " + blob + "\tfile"});
  return commit_tree(tree, parents, message);
}

void GitRepoFixture::fast_import(std::string_view stream) const {
  git({"fast-import", "--quiet"}, stream);
}

// Sends all commits in one fast-import stream, which is far cheaper than several git processes per
// commit. Commit i has mark :i, and for i = 2 the stream holds the date 1700000120, the message
// "commit 2\n" with its length 9, and "from :1" as parent.
std::vector<std::string> GitRepoFixture::linear_history(std::size_t count,
                                                        const std::string& ref) const {
  std::ostringstream stream;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n";
    const std::string content = "revision " + std::to_string(i) + "\n";
    stream << "commit " << ref << "\nmark :" << i << "\n"
           << "committer Test User <test@example.com> " << 1700000000 + i * 60 << " +0000\n"
           << "data " << message.size() << "\n"
           << message;
    // The first commit has no "from" and becomes the root.
    if (i > 1) stream << "from :" << i - 1 << "\n";
    stream << "M 100644 inline file\ndata " << content.size() << "\n" << content << "\n";
  }
  // Each get-mark prints the id of one commit on its own line; asking in mark order gives the ids
  // oldest first.
  for (std::size_t i = 1; i <= count; ++i) stream << "get-mark :" << i << "\n";
  std::string out = git({"fast-import", "--quiet"}, stream.str());
  std::vector<std::string> ids;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

// `--verify` insists on exactly one object name. An annotated tag gives the id of the tag, not of
// its commit, unless `rev` peels it, as "v1^{commit}" does.
std::string GitRepoFixture::rev_parse(const std::string& rev) const {
  return trim_newline(git({"rev-parse", "--verify", rev}));
}

// Not trimmed, so a blob's own final line feeds are kept.
std::string GitRepoFixture::cat_file(const std::string& id) const {
  return git({"cat-file", "-p", id});
}

// The prefix matches whole path components: "refs/heads" finds refs/heads/main, "refs/he" does
// not.
std::vector<std::string> GitRepoFixture::refs(const std::string& prefix) const {
  std::istringstream lines(git({"for-each-ref", "--format=%(refname)", prefix}));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.push_back(line);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses the unchecked form to report a failure once, with its own message. `--no-dangling` keeps
// objects that no ref reaches, common in these tests, out of the output.
void GitRepoFixture::expect_fsck_strict() const {
  ProcessOutput out = git_unchecked({"fsck", "--strict", "--no-progress", "--no-dangling"});
  EXPECT_TRUE(out.success()) << "git fsck --strict failed:\n" << out.stdout_data << out.stderr_data;
}

}  // namespace qv::testing
