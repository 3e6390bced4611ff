// The Git index of a colocated workspace, rebuilt from the tree of the working-copy commit's
// parents.
//
// A resolved parent tree is read into the index by the Git library. A conflicted one is written
// path by path: a two-sided conflict as Git's conflict stages (1 base, 2 ours = first side,
// 3 theirs = second side; an absent side adds no entry), a conflict of more sides, which Git cannot
// show, as its first side at stage 0 plus one placeholder entry ".qv-do-not-resolve-this-conflict"
// at stage 2, so that Git keeps seeing a conflict and refuses to commit. A term that is a directory
// adds nothing (of a file-against-directory conflict only the file is shown).
//
// Conflict stages go in through the library's conflict call: an ordinary add at stage 0 removes
// the conflict entries of its path, and an ordinary add at a higher stage is not how the library
// expects conflicts.
//
// Files the working-copy commit adds are intent-to-add entries ("git add -N"): the empty blob, zero
// stat data, the flags INTENT_TO_ADD and EXTENDED (0x20004000 as `git ls-files --debug` shows
// them), mode 0o100755 for an executable file, else 0o100644 (also for a symbolic link). Entries
// whose path, stage, object id and mode did not change keep the stat data of the previous index,
// so Git does not read those files again.
//
// Threading: a GitIndex belongs to one thread, like the GitRepo it was made for.
#pragma once

#include <memory>
#include <string_view>

#include "qv/core/commit.h"
#include "qv/revset/repo_access.h"
#include "qv/store/git_repo.h"
#include "qv/store/merged_tree.h"

struct git_index;

namespace qv {

// The path of the placeholder entry of conflicts Git cannot represent, and its blob's content.
inline constexpr std::string_view kUnrepresentableConflictPath = ".qv-do-not-resolve-this-conflict";
inline constexpr std::string_view kUnrepresentableConflictContent =
    "The working copy commit contains conflicts which cannot be resolved using Git.\n";

struct GitIndexFree {
  void operator()(git_index* index) const;
};
// An index of the Git library, bound to the index file of its repository.
using GitIndex = std::unique_ptr<git_index, GitIndexFree>;

// Rebuilds the repository's index from the parents' tree of `wc_commit` with intent-to-add entries
// for the files `wc_commit` adds, keeps stat data of unchanged entries, and writes the index file.
// Throws GitResetHeadError (git_head.h): Backend for store failures, Git for library failures.
void reset_git_index(const RepoAccess& repo, const GitRepo& git_repo, const StoreCommit& wc_commit);

// An index (bound to the repository's index file, not written) holding the conflicted `tree` as
// described above. Throws GitResetHeadError.
GitIndex build_index_from_merged_tree(const GitRepo& git_repo, const MergedTree& tree);

// Adds intent-to-add entries to `index` for the files and symbolic links present in `new_tree`
// but not in `old_tree` and not already in the index at any stage, and removes the intent-to-add
// entries (only those) of paths present in `old_tree` but not in `new_tree`. Throws
// GitResetHeadError.
void update_intent_to_add_entries(const GitRepo& git_repo, git_index* index,
                                  const MergedTree& old_tree, const MergedTree& new_tree);

// The repository's index as its file holds it now (empty when there is none). Throws
// GitResetHeadError::Git.
GitIndex open_git_index(const GitRepo& git_repo);

// Writes `index` to its file. Throws GitResetHeadError::Git.
void write_git_index(git_index* index);

}  // namespace qv
