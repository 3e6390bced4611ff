// Fixing files: a formatter-like transformation run over the file contents of some commits and all
// their descendants, and every commit whose files changed rewritten.
//
// The library decides which files of which commits are handed over and substitutes the results;
// the transformation is the caller's FileFixer. Each distinct (content, path) pair is handed over
// once, however many commits hold it. A path changed in a commit is looked at again in every
// descendant, so descendants receive the fixed content themselves instead of through a rebase
// (which could conflict).
//
// ParallelFileFixer spreads a per-file function over the TBB pool; `run_fix_tools` gives such a
// function that pipes each content through an external tool chosen by path (started from an
// argument vector, never a shell) and takes what it prints as the new content. A tool that exits
// with a failure, outlives its time limit (it is killed) or prints nothing for a non-empty file
// leaves that file as it was.
//
// Failures: FixError (store failures and evaluation failures); a failure of the file fixer is
// passed through unchanged, and then no commit has been rewritten.
//
// Threading: fix_files_in_commits runs on the calling thread inside one transaction; only the
// parallel fixer's per-file function runs on the pool's workers, reading the store concurrently.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/core/matchers.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"

namespace qv {

class EditableRepo;
class Store;

// One input of a file fixer: a content and the path it was found at.
struct FileToFix {
  FileId file_id;
  RepoPath repo_path;
  friend bool operator==(const FileToFix&, const FileToFix&) = default;
  friend std::strong_ordering operator<=>(const FileToFix& a, const FileToFix& b) {
    if (auto order = a.file_id <=> b.file_id; order != 0) return order;
    return a.repo_path <=> b.repo_path;
  }
};

// Inputs whose content the fixer changed -> the new content (already in the store).
using FixedFiles = std::map<FileToFix, FileId>;

struct FixSummary {
  // Old id -> new id of every rewritten commit.
  std::map<CommitId, CommitId> rewrites;
  std::uint32_t num_checked_commits = 0;
  std::uint32_t num_fixed_commits = 0;
};

enum class FixErrorKind { Storage, Evaluation };

// Shows the held store or evaluation error.
class FixError : public VariantError<FixErrorKind> {
 public:
  using Kind = FixErrorKind;
  static FixError storage(std::exception_ptr backend_error);
  static FixError evaluation(std::exception_ptr evaluation_error);
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

class FileFixer {
 public:
  virtual ~FileFixer() = default;
  // Entries only for the inputs whose content changed. Fixing must depend on nothing but the
  // input's content and path, since each result is reused wherever the input occurs.
  virtual FixedFiles fix_batch(const Store& store, const std::set<FileToFix>& files) = 0;
};

// Nothing: the content stays; else the id of the new content, written to the store. May throw.
using PerFileFix = std::function<std::optional<FileId>(const Store&, const FileToFix&)>;

class ParallelFileFixer final : public FileFixer {
 public:
  // `fix_one` is called from several threads at once.
  explicit ParallelFileFixer(PerFileFix fix_one) : fix_one_(std::move(fix_one)) {}
  // The first failure of the function ends the run and is thrown; results so far are dropped.
  FixedFiles fix_batch(const Store& store, const std::set<FileToFix>& files) override;

 private:
  PerFileFix fix_one_;
};

struct FixTool {
  // argv[0] is looked up in PATH unless it holds a '/'.
  std::vector<std::string> argv;
  // A tool still running after this long is killed and its file left as it was.
  std::chrono::milliseconds timeout{std::chrono::minutes(1)};
};

// The per-file function running `tool_for(path)` (nullptr: the file is left alone) with the
// content on its standard input. A tool that cannot be started is an error (ProcessError).
PerFileFix run_fix_tools(std::function<const FixTool*(const RepoPath&)> tool_for);

// Fixes the files of `root_commits` and their descendants: with `include_unchanged_files`, every
// file the matcher selects, otherwise the files each commit (or an ancestor in the set) changed.
// Throws FixError or the fixer's own failure.
FixSummary fix_files_in_commits(std::span<const CommitId> root_commits, const Matcher& matcher,
                                bool include_unchanged_files, EditableRepo& repo, FileFixer& fixer);

}  // namespace qv
