// The Git-backed backend ("git"): commits, trees, file contents and symlink targets are objects of
// an ordinary Git repository, so Git tools see the history; what a Git commit cannot hold lives in
// extra commit headers and in a table of its own.
//
// Store directory layout:
//   git_target   the Git directory's path as UTF-8 text, nothing else (no line end): "git" for an
//                internal repository; otherwise the path given when the store was created, with
//                "/" between its components when it is relative (relative paths are taken from
//                the store directory)
//   git/         the internal repository (bare), when the store was created with one
//   extra/       the extras table (index/stacked_table.h), keys are the 20-byte commit ids
//
// Commits (git_commit_object.h gives the object layout):
//   - the root commit (20 zero bytes) is never written: a commit whose only parent is the root is
//     a Git commit without parents, and every Git commit without parents (and every shallow
//     commit) reads back with the root as its only parent;
//   - a conflicted tree (more than one term) is written as the header "qv:trees" (the term ids,
//     space-separated) and a Git tree of ".qvconflict-base-<i>" and ".qvconflict-side-<i>"
//     subtrees with a README, for Git tools only; labels of more than one term go into the header
//     "qv:conflict-labels" (each label followed by "\n");
//   - the change id goes into the header "change-id" in reverse hex (unless
//     git.write-change-id-header is false); a commit without a usable one gets an id derived from
//     its commit id;
//   - times are whole seconds (milliseconds rounded toward negative infinity); when a new commit's
//     Git object is already owned by another change, its committer time is moved back one second
//     at a time until the object is new or its own;
//   - a signed commit carries its signature in the header "gpgsig" over the object without it.
// The extras table holds, for every commit written or imported, the message of
// proto/git_extras.h (change id, predecessors, the terms of a conflicted tree). A commit Git holds
// without an entry is imported (with its ancestors that have none) when it is first read.
// Every written or imported commit gets the reference "refs/qv/keep/<40 hex>" so that `git gc`
// keeps it; `gc` replaces those references by the ones the commit index's heads need.
// What a transaction writes is held in memory and written out together by `finish_writes`, which
// a transaction runs before it writes its operation (and the next import, garbage collection, a
// handle on the Git repository for the Git interop, or dropping the backend run too), in this
// order: the new objects (a few as loose objects, more as one pack flushed to stable storage;
// git_repo.h), then the keep references of the new commits in one go (a few as loose files, many
// added to packed-refs in one rewrite), then the extras entries as one table segment. So no
// reference ever names an object that is not on disk, and an operation names only commits that
// are complete. Reads through the backend find held objects meanwhile; nothing else does. When
// more than kHeldObjectBytesLimit of content is held, the objects are written out early. A lock
// file of a keep reference in the way of a write is removed when a killed writer of ours left it
// (core/leftover_files.h), and the write is tried once more; Git's is never removed. A crash
// before `finish_writes` loses only objects and entries of commits that nothing refers to; after
// the keep references are written, a commit without its entry is imported when it is read, like
// any commit Git made. Between processes, a commit that another process saves meanwhile with
// other extras is found when the entries are saved (the save fails), not when it is written.
//
// Errors: reads report ObjectNotFound, ReadObject (also for damaged objects: a malformed header,
// conflict labels that do not match the tree's terms, a tree entry with a bad mode or name),
// InvalidHashLength and InvalidUtf8 as backend.h lists; table failures are Other holding
// ExtraMetadataError; set-up and loading throw GitBackendInitError and GitBackendLoadError
// (git_backend_error.h).
//
// Threading: every operation may run on any thread. The Git repository handle is used under the
// repository lock; the extras table's lock file excludes other processes from extending the table
// between reading its head and saving; the cached head table has a mutex of its own. Lock order:
// repository lock, table lock file, cache mutex.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "qv/config/settings.h"
#include "qv/index/stacked_table.h"
#include "qv/store/backend.h"
#include "qv/store/git_repo.h"

namespace qv {

// The log target of the Git backend's reading, importing and garbage collection.
inline constexpr std::string_view kGitBackendLogTarget = "qv_lib::git_backend";

// The Git repository of a GitBackend, held under its repository lock.
struct LockedGitRepo {
  std::unique_lock<std::mutex> lock;
  GitRepo& repo;
};

class GitBackend final : public Backend {
 public:
  static constexpr std::string_view kName = "git";
  static constexpr std::string_view kEmptyTreeHex = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  static constexpr std::string_view kKeepRefPrefix = "refs/qv/keep/";
  static constexpr std::size_t kHashLength = 20;

  // `new_git_backend`: use git_backend_init_*_repo or git_backend_load.
  GitBackend(std::unique_ptr<GitRepo> repo, StackedTableStore extra_metadata_store,
             const ConfigSettings& settings, std::filesystem::path git_executable,
             bool write_change_id_header);
  // Saves what `finish_writes` would; a failure is dropped (see above for why that is safe).
  ~GitBackend() override;

  // The Git directory.
  const std::filesystem::path& git_repo_path() const { return git_dir_; }
  // `lock_git_repo`: the repository, for the Git interop's reads and reference edits.
  LockedGitRepo lock_git_repo() const;
  bool write_change_id_header() const { return write_change_id_header_; }
  const std::filesystem::path& git_executable() const { return git_executable_; }

  // Gives each commit of `head_ids` (and each ancestor without an entry) its extras entry, and
  // each head its keep reference. The root commit id is skipped; nothing at all happens when no
  // other id is given.
  void import_head_commits(std::span<const CommitId> head_ids) const;

  std::string debug_string() const override;
  std::string_view name() const override { return kName; }
  std::size_t commit_id_byte_len() const override { return kHashLength; }
  std::size_t change_id_byte_len() const override { return 16; }
  const CommitId& root_commit_id() const override { return root_commit_id_; }
  const ChangeId& root_change_id() const override { return root_change_id_; }
  const TreeId& empty_tree_id() const override { return empty_tree_id_; }
  std::size_t concurrency_limit() const override { return 1; }

  std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) const override;
  FileId write_file(RepoPathView path, ByteReader& contents) const override;
  std::string read_symlink(RepoPathView path, const SymlinkId& id) const override;
  SymlinkId write_symlink(RepoPathView path, std::string_view target) const override;
  CopyHistory read_copy(const CopyId& id) const override;
  CopyId write_copy(const CopyHistory& copy) const override;
  std::vector<CopyHistory> get_related_copies(const CopyId& id) const override;
  Tree read_tree(RepoPathView path, const TreeId& id) const override;
  TreeId write_tree(RepoPathView path, const Tree& contents) const override;
  Commit read_commit(const CommitId& id) const override;
  WrittenCommit write_commit(Commit contents, const SigningFn& sign_with) const override;
  // Writes what was written since the last call (see above): objects, keep references, extras
  // entries. An entry that another process has meanwhile saved with other contents for the same
  // commit id is not saved: the call fails (WriteMetadata) after saving the others; objects or
  // references that cannot be written fail it with Other.
  void finish_writes() const;
  // Held object content beyond which objects are written out before the transaction ends.
  static constexpr std::size_t kHeldObjectBytesLimit = std::size_t{64} << 20;
  std::vector<CopyRecordItem> copy_records(const std::vector<RepoPath>* paths, const CommitId& root,
                                           const CommitId& head) const override;
  // Also removes what our writers killed part-way left (core/leftover_files.h; none newer than
  // `keep_newer`, none of Git's): keep references' lock files, the packed-refs lock file,
  // temporary pack files and packs without their index, temporary files of the extras table. Keep
  // references are deleted and written in bounded steps (GitRepo::delete_refs, GitRepo::edit_refs),
  // not in one transaction.
  void gc(const IndexQueries& index,
          std::chrono::system_clock::time_point keep_newer) const override;

 private:
  // The ids of the shallow commits, read from `<git dir>/shallow` on first use (with the
  // repository lock held). Throws BackendError::other.
  const std::unordered_set<CommitId>& shallow_root_ids(const LockedGitRepo& locked) const;
  LoadedTablePtr cached_extras_table() const;
  LockedHeadTable locked_extras_table() const;
  void save_extras_table(const PendingTable& table) const;
  // The extras of `key` among the unsaved entries, then in `table`.
  std::optional<std::string> extras_of(const std::string& key, const LoadedTable& table) const;
  // Adds the unsaved entries to `mutation` (stacked on the head read under the table lock), saves
  // it and forgets the unsaved entries; the caller holds the repository lock and the table lock.
  // Throws WriteMetadata for an entry the head holds with other contents, after saving the rest.
  void save_with_unsaved_extras(PendingTable& mutation) const;
  void import_commit_extras(const GitRepo& repo, PendingTable& table,
                            const std::vector<CommitId>& head_ids,
                            const std::unordered_set<CommitId>& shallow_ids) const;
  // "refs/qv/keep/<hex>", and the edit that points it at `id`.
  static std::string keep_ref_name(const CommitId& id);
  static GitRefUpdate keep_ref_update(const CommitId& id);
  void write_keep_refs(const GitRepo& repo, const std::vector<CommitId>& ids) const;
  // Writes the held objects, then the keep references of the commits written since the last
  // call; the caller holds the repository lock. Throws BackendError::other.
  void write_held_objects_and_keep_refs(const GitRepo& repo) const;
  // Writes the held objects out once they exceed kHeldObjectBytesLimit; the caller holds the
  // repository lock. Throws BackendError::other.
  static void limit_held_objects(const GitRepo& repo);
  TreeId write_conflict_tree(const GitRepo& repo, const TermMerge<TreeId>& trees) const;
  std::string read_blob(RepoPathView path, ByteView id, std::string_view object_type) const;
  // Throws InvalidHashLength naming `object_type` unless `id` has kHashLength bytes.
  static void check_id_length(ByteView id, std::string_view object_type);
  // The object `id` of kind `kind` (the caller holds the repository lock and checked the id's
  // length). ObjectNotFound when it is missing; ReadObject when it cannot be read or is of
  // another kind; both name `object_type`.
  static GitRawObject read_object_of_kind(const GitRepo& repo, ByteView id,
                                          std::string_view object_type, GitObjectType kind);
  std::vector<std::uint8_t> write_blob(std::string_view data, std::string_view object_type) const;

  mutable std::mutex repo_mutex_;
  std::unique_ptr<GitRepo> repo_;
  std::filesystem::path git_dir_;
  CommitId root_commit_id_;
  ChangeId root_change_id_;
  TreeId empty_tree_id_;
  StackedTableStore extra_metadata_store_;
  mutable std::mutex cache_mutex_;
  mutable LoadedTablePtr cached_extra_metadata_;
  // Entries of written commits not saved yet, by key. Guarded by cache_mutex_; changed only with
  // the repository lock held too.
  mutable PendingTable::Entries unsaved_extras_;
  // Guarded by the repository lock.
  mutable std::optional<std::unordered_set<CommitId>> shallow_root_ids_;
  // Commits written whose keep references are not written yet. Guarded by the repository lock.
  mutable std::vector<CommitId> unkept_commits_;
  std::filesystem::path git_executable_;
  bool write_change_id_header_;
  // The committer of reflog entries the library writes.
  std::string user_name_;
  std::string user_email_;
};

// Creates a bare repository in `store_path`/git. Throws GitBackendInitError.
std::unique_ptr<GitBackend> git_backend_init_internal_repo(const ConfigSettings& settings,
                                                           const std::filesystem::path& store_path);
// Creates a repository with a working tree at `workspace_root` (relative to `store_path` when
// relative), its Git directory `.git` inside it. Throws GitBackendInitError.
std::unique_ptr<GitBackend> git_backend_init_colocated_repo(
    const ConfigSettings& settings, const std::filesystem::path& store_path,
    const std::filesystem::path& workspace_root);
// Binds the store to the existing repository `git_repo_path` (its Git directory; relative to
// `store_path` when relative). Throws GitBackendInitError.
std::unique_ptr<GitBackend> git_backend_init_external_repo(
    const ConfigSettings& settings, const std::filesystem::path& store_path,
    const std::filesystem::path& git_repo_path);
// Opens the store in `store_path`. Throws GitBackendLoadError.
std::unique_ptr<GitBackend> git_backend_load(const ConfigSettings& settings,
                                             const std::filesystem::path& store_path);

// The absolute path with links resolved; a last component ".git" is kept as it is (it may be a
// link or a file) and only its parent is resolved. Throws IoError.
std::filesystem::path canonicalize_git_repo_path(const std::filesystem::path& path);

// The change id of a Git commit without a usable "change-id" header: bytes 4 to 19 of the commit
// id in reverse order, each with its bits reversed.
ChangeId derive_change_id(const CommitId& id);

}  // namespace qv
