// Bringing the files of a workspace in line with a tree: checking out a new tree, changing the
// sparse patterns, and the update of working files both rest on.
//
// The update walks the differences between two merged trees under a matcher in file-system order
// (a file leaving a directory's place is removed before the directory's files are written; a
// directory's contents are removed before a file takes its place) and for each path removes the
// old file, creates the parent directories, writes the new file, link or conflict file and
// records the new state. Nothing is overwritten: every new entry is created after the old one was
// removed, and a path occupied by something untracked (or below something that is not a
// directory) is left alone, counted as skipped and recorded with a placeholder state so that the
// next snapshot looks at it again.
//
// Regular files are created with mode 0755 when executable and 0644 otherwise (narrowed by the
// umask; always 0644 where the tree state ignores executable bits), and recorded with the
// executable bit of the tree.
//
// A failure ends the update: what was already written or removed on disk stays, but neither the
// recorded file states nor the recorded tree change. A file whose writing failed is removed again,
// so that no half-written file is left to look like the user's edit or to occupy its path.
//
// Threading: runs on the calling thread, which holds the working-copy lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/matchers.h"
#include "qv/store/merged_tree.h"
#include "qv/working_copy/tree_state.h"

namespace qv {

struct CheckoutStatistics {
  std::uint32_t updated_count = 0;
  std::uint32_t added_count = 0;
  std::uint32_t removed_count = 0;
  std::uint32_t skipped_count = 0;
  friend bool operator==(const CheckoutStatistics&, const CheckoutStatistics&) = default;
};

// Notes such as "ignoring git submodule at ..." go to `notes` (standard error by default).
// Every function throws CheckoutError.

// Writes `new_tree` over the recorded tree under the sparse patterns; on success the recorded
// tree becomes `new_tree`.
CheckoutStatistics check_out_tree(TreeState& state, const MergedTree& new_tree);
CheckoutStatistics check_out_tree(TreeState& state, const MergedTree& new_tree,
                                  std::ostream& notes);

// Writes the files entering the sparse set and removes those leaving it; on success the sparse
// patterns become `patterns`.
CheckoutStatistics apply_sparse_patterns(TreeState& state, std::vector<RepoPath> patterns);
CheckoutStatistics apply_sparse_patterns(TreeState& state, std::vector<RepoPath> patterns,
                                         std::ostream& notes);

// The update itself: changes the files on disk and the recorded file states, not the tree.
CheckoutStatistics update_working_files(TreeState& state, const MergedTree& old_tree,
                                        const MergedTree& new_tree, const Matcher& matcher,
                                        std::ostream& notes);

// The new regular file at `disk_path`, created in its directory `dir` (open_directory(),
// working_copy_fs.h) with the mode for `executable`, and kept open: the file is written through
// the descriptor that probed the path. Nothing when something occupies the path.
std::optional<File> create_checkout_file(const TreeState& state, const File& dir,
                                         const std::filesystem::path& disk_path, bool executable);
// Copies `content` into the new `file` at `disk_path`, converting line endings first when
// `apply_eol_conversion`.
FileState write_new_file(const TreeState& state, const File& file,
                         const std::filesystem::path& disk_path,
                         std::unique_ptr<ByteReader> content, bool apply_eol_conversion,
                         bool executable);
// A conflict's text with converted line endings, ready for write_materialized_conflict (a
// conflict is converted before its file is created).
std::unique_ptr<ByteReader> conflict_for_checkout(const TreeState& state, std::string content);
FileState write_materialized_conflict(const File& file, const std::filesystem::path& disk_path,
                                      ByteReader& converted, bool executable);

}  // namespace qv
