// Helpers for code that calls the Git library directly: its one-time start-up, its return codes
// turned into GitLibraryError, its handles freed by their own functions, and object ids handed to
// it.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/core/shell_word.h"
#include "qv/store/git_repo.h"

namespace qv::git_library {

// Starts the library once per process; every entry point that may come first calls it.
inline void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// The namespaces of references that a linked worktree keeps in its own Git directory (besides
// the names outside "refs/", such as HEAD); the others live in the common directory.
inline constexpr std::string_view kWorktreeRefPrefixes[] = {"refs/worktree/", "refs/bisect/",
                                                            "refs/rewritten/"};

// Throws the library's last error for a negative return code.
inline void check(int code) {
  if (code < 0) throw GitLibraryError::last(code);
}
// The same for a call that was to `doing` on `path`, which the message names where the library
// gives none (GitLibraryError::last).
inline void check(int code, std::string_view doing, const std::filesystem::path& path) {
  if (code < 0) throw GitLibraryError::last(code, doing, path);
}

// The way out of a lock file `lock` in the way that may be a live Git process's: when to remove
// it, and the command that does, the path a shell word ("..., one that was killed left {it}
// behind: remove it to continue (`rm -- '/my repo/.git/index.lock'`)"). `it` names the file
// ("it", "the file").
inline std::string lock_file_way_out(std::string_view it, const std::filesystem::path& lock) {
  return fmt::format(
      ", or be stopped (as Ctrl-Z stops it) while it does; if none is running, one that was "
      "killed left {} behind: remove it to continue (`rm -- {}`)",
      it, shell_word(lock.string()));
}

// The message for Git's lock file `lock`, found in the way when locking `what` (such as
// "reference refs/heads/main"), which `noun` names again ("the reference"). Such a file is never
// removed here, since a live Git process may be writing it: the message says when to remove it.
inline std::string lock_file_in_the_way(std::string_view what, std::string_view noun,
                                        const std::filesystem::path& lock) {
  const std::filesystem::path path = lock.lexically_normal();
  return fmt::format(
      "Cannot lock {}: the lock file {} exists. Another Git process may be updating {}{}", what,
      path.string(), noun, lock_file_way_out("the file", path));
}

// The lock file of the loose reference `name` of `repo`: "<name>.lock" beside the reference.
inline std::filesystem::path ref_lock_path(git_repository* repo, const std::string& name) {
  // HEAD and the few per-worktree namespaces live in the worktree's own Git directory.
  const bool per_worktree =
      !name.starts_with("refs/") ||
      std::any_of(std::begin(kWorktreeRefPrefixes), std::end(kWorktreeRefPrefixes),
                  [&](std::string_view own) { return name.starts_with(own); });
  return std::filesystem::path(per_worktree ? git_repository_path(repo)
                                            : git_repository_commondir(repo)) /
         (name + ".lock");
}

// Locks the reference `name` in the transaction `tx` of `repo`. The lock file beside the reference
// is Git's convention and never broken here, since a live Git process may be writing it: one in
// the way fails with a message naming the file and saying when to remove it.
inline void lock_ref(git_repository* repo, git_transaction* tx, const std::string& name) {
  const int code = git_transaction_lock_ref(tx, name.c_str());
  if (code == GIT_ELOCKED) {
    throw GitLibraryError(
        lock_file_in_the_way("reference " + name, "the reference", ref_lock_path(repo, name)), code,
        GitLibraryError::last(code).klass());
  }
  check(code);
}

// The lock file of `name`, which this process has just locked (lock_ref), held as a writer's
// file of ours (core/file_util.h) until the returned file is closed: the library closes it
// before it moves it into place, and only the flock and the mark tell a sweep of what killed
// writers left (core/leftover_files.h) that it is ours and in use, however long this process is
// stopped. Closed when the file cannot be opened; unmarked where it cannot be held.
inline File hold_ref_lock(git_repository* repo, const std::string& name) {
  File lock(::open(ref_lock_path(repo, name).c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.is_open()) claim_writer_file(lock);
  return lock;
}

// Frees a library handle with `Free` when it goes.
template <auto Free>
struct LibraryFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, LibraryFree<Free>>;

inline git_oid to_oid(ByteView id) {
  QV_ASSERT(id.size() == GIT_OID_RAWSZ, "Git object ids are 20 bytes");
  git_oid oid;
  git_oid_fromraw(&oid, id.data());
  return oid;
}

}  // namespace qv::git_library
