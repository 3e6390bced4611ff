// Git repositories for tests, made by the `git` executable in a temporary directory, so that what
// the library reads was written by a program nobody here wrote, and what the library writes can
// be checked by it (`git fsck --strict`, `git cat-file`, `git ls-tree`, `git for-each-ref`).
//
// Every `git` child runs without system or user configuration (GIT_CONFIG_NOSYSTEM,
// GIT_CONFIG_GLOBAL=/dev/null), with a fixed author and committer ("Test User
// <test@example.com>") and fixed dates, so that object ids are the same on every run.
//
// Threading: a GitRepoFixture belongs to one test; the functions may run on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv::testing {

// The child `git <args>` in `cwd` with the fixed environment.
ProcessSpec git_spec(const std::filesystem::path& cwd, const std::vector<std::string>& args);
// Runs git with the fixed environment in `cwd`. The first form fails the test (and returns what
// was printed so far) when git exits non-zero; the second returns whatever happened.
std::string run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                    std::string_view stdin_data = {});
ProcessOutput run_git_unchecked(const std::filesystem::path& cwd,
                                const std::vector<std::string>& args,
                                std::string_view stdin_data = {});

// The text without its trailing line feeds (for git output of one line).
std::string trim_newline(std::string text);

class GitRepoFixture {
 public:
  enum class Kind { Bare, WithWorkTree };

  // A new repository (branch "main") in a temporary directory of its own: bare in `dir()`/repo.git,
  // or with its working tree in `dir()`/work.
  explicit GitRepoFixture(Kind kind = Kind::Bare);

  // The temporary directory holding the repository (free for other files of the test).
  const std::filesystem::path& dir() const { return temp_.path(); }
  const std::filesystem::path& git_dir() const { return git_dir_; }
  // The working tree; empty for a bare repository.
  const std::filesystem::path& work_dir() const { return work_dir_; }

  // `git --git-dir=<git dir> <args>`; fails the test when git fails.
  std::string git(const std::vector<std::string>& args, std::string_view stdin_data = {}) const;
  ProcessOutput git_unchecked(const std::vector<std::string>& args,
                              std::string_view stdin_data = {}) const;

  // Writes `content` as an object of `type` ("blob", "tree", "commit") without any check of its
  // form (`git hash-object --literally`); returns its id in hex.
  std::string write_object(std::string_view content, std::string_view type = "blob") const;
  // The id `git hash-object` gives `content` as a blob, without writing it.
  std::string blob_id(std::string_view content) const;
  // `git mktree` of lines "<mode> <type> <id>\t<name>"; returns the tree id.
  std::string mktree(const std::vector<std::string>& lines) const;
  // `git commit-tree`; returns the commit id.
  std::string commit_tree(const std::string& tree, const std::vector<std::string>& parents,
                          const std::string& message) const;
  // A commit of one file "file" holding `content`, on top of `parents`.
  std::string commit_file(const std::string& content, const std::vector<std::string>& parents = {},
                          const std::string& message = "commit") const;
  // Feeds `stream` to `git fast-import`.
  void fast_import(std::string_view stream) const;
  // `count` commits, each the child of the one before, on `ref` (made with fast-import); returns
  // their ids, oldest first.
  std::vector<std::string> linear_history(std::size_t count,
                                          const std::string& ref = "refs/heads/main") const;
  std::string rev_parse(const std::string& rev) const;
  // `git cat-file -p`.
  std::string cat_file(const std::string& id) const;
  // The names of the references under `prefix`, from `git for-each-ref`, sorted.
  std::vector<std::string> refs(const std::string& prefix) const;

  // Fails the test, showing git's output, unless `git fsck --strict` passes.
  void expect_fsck_strict() const;

 private:
  TempDir temp_;
  std::filesystem::path git_dir_;
  std::filesystem::path work_dir_;
};

}  // namespace qv::testing
