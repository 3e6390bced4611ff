// The one adapter between the Git-backed store and the Git object library (libgit2): opening and
// creating repositories, reading and writing raw objects of the object database, and reading and
// editing references. Every library return code becomes a GitLibraryError here; nothing else in
// the store calls the library for these operations.
//
// Objects travel as raw bytes: the store parses and encodes commits and trees itself
// (git_commit_object.h, git_tree_object.h), so the library's own commit and tree parsers never
// see them.
//
// A handle may hold the objects written through it in memory, where every read through the
// handle finds them, until they are flushed to disk together: a few as loose objects (one file
// each, as Git keeps a few), many as one pack (git_pack_writer.h), the way Git itself stores
// what it receives. Nothing else sees held objects: no other handle, no `git` program.
//
// Threading: a GitRepo is used by one thread at a time (the backend guards it with its repository
// lock). GitLibraryError values are immutable.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"

struct git_repository;
struct git_odb;
struct git_odb_object;
struct git_odb_backend;

namespace qv {

// An error reported by the Git object library: its message, library error code and class.
class GitLibraryError : public Error, public DebugForm {
 public:
  GitLibraryError(std::string message, int code, int klass);
  // The library's last error, for a call that returned `code`.
  static GitLibraryError last(int code);
  // The same for a call that was to `doing` (such as "write the Git index") on `path`. Where the
  // library left no message (some of its file writes fail so), the message says what failed, on
  // which path, and the system's error (errno, read here, so at once after the call): "Could not
  // write the Git index /repo/.git/index: No space left on device".
  static GitLibraryError last(int code, std::string_view doing, const std::filesystem::path& path);
  // The same, with `doing` and `path` said also when the library left a message, which then gives
  // the reason: "Could not write the Git object /repo/.git/objects/ab/cd...: failed to write out
  // file: No space left on device".
  static GitLibraryError failed_to(int code, std::string_view doing,
                                   const std::filesystem::path& path);
  // This error as the reason why `doing` failed on `path`, with its code and class.
  GitLibraryError while_doing(std::string_view doing, const std::filesystem::path& path) const;

  int code() const noexcept { return code_; }
  int klass() const noexcept { return klass_; }
  // The library's "not found" code.
  bool not_found() const noexcept;
  // The library's code for a lock file in the way.
  bool locked() const noexcept;
  std::string debug_string() const override;

 private:
  int code_;
  int klass_;
};

enum class GitObjectType { Commit, Tree, Blob, Tag };

// The raw bytes of an object, borrowed from the library's object cache.
class GitRawObject {
 public:
  explicit GitRawObject(git_odb_object* object) : object_(object) {}
  ~GitRawObject();
  GitRawObject(GitRawObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  GitRawObject& operator=(GitRawObject&& other) noexcept;
  GitRawObject(const GitRawObject&) = delete;
  GitRawObject& operator=(const GitRawObject&) = delete;

  // nullopt for an object kind the store never uses (such as a delta placeholder).
  std::optional<GitObjectType> type() const;
  std::string_view data() const;

 private:
  git_odb_object* object_;
};

// A reference as listed: its name and either its target object or, for a symbolic reference, the
// name it points to. A packed reference to an annotated tag may carry the id the tag peels to. A
// broken reference (a loose file that cannot be read, or holds neither an id nor "ref:" and a
// name) has neither: Git ignores it with a warning, and it hides a packed entry of its name.
struct GitRefInfo {
  std::string name;
  std::optional<CommitId> target;
  std::string symbolic_target;
  std::optional<CommitId> peeled;
  bool broken = false;
};

// One step of a reference transaction: point `name` at `target` (with `log_message` for the
// reflog), or delete `name` together with its reflog.
struct GitRefUpdate {
  std::string name;
  std::optional<CommitId> target;
  std::string log_message;
};

class GitRepo {
 public:
  // Opens the repository whose Git directory is `git_dir` itself: no ".git" is appended and no
  // parent is searched. Throws GitLibraryError.
  static std::unique_ptr<GitRepo> open(const std::filesystem::path& git_dir);
  // Creates a repository at `path` (bare: `path` is the Git directory; otherwise `path` is the
  // working tree and the Git directory is `path`/.git). Never initialises over an existing
  // repository or an existing Git directory. Throws GitLibraryError.
  static std::unique_ptr<GitRepo> init(const std::filesystem::path& path, bool bare);

  ~GitRepo();
  GitRepo(const GitRepo&) = delete;
  GitRepo& operator=(const GitRepo&) = delete;

  // The Git directory as the library reports it (with a trailing "/" removed).
  const std::filesystem::path& git_dir() const { return git_dir_; }

  // The object, or nullopt when the database has no object of that id. Throws GitLibraryError on
  // any other failure.
  std::optional<GitRawObject> read(ByteView id) const;
  // Whether the database holds an object of that id. Throws GitLibraryError.
  bool exists(ByteView id) const;
  // Writes the object unless it exists already (an existing one is freshened) and returns its id;
  // while objects are held, a new one is held in memory. Throws GitLibraryError.
  std::vector<std::uint8_t> write(GitObjectType type, std::string_view data) const;
  // From now on, objects written through this handle are held until `flush_objects`. Throws
  // GitLibraryError.
  void hold_written_objects();
  // The total size of the contents of the objects held now.
  std::size_t held_object_bytes() const { return held_bytes_; }
  // Writes the held objects to disk: fewer than kLooseObjectLimit as loose files, more as one
  // pack flushed to stable storage. Afterwards they are read from there. The first pack a handle
  // writes sweeps the pack directory of what killed writers left there
  // (remove_leftover_pack_files). Throws GitLibraryError, or PathOperationError when the pack
  // cannot be written (the objects stay held then); either says what could not be written where.
  void flush_objects() const;
  // Removes from the pack directory what our writers that ended part-way left there (core/
  // leftover_files.h: marked, held by nobody, modified at or before `cutoff`): temporary pack
  // and index files ("tmp_pack_*", "tmp_idx_*") and packs without their index (a writer holds its
  // pack, marked, until the index is in place). Git's files of those names are never removed:
  // `git index-pack` writes and closes them, and a pack before its index, and may go on after any
  // pause. Returns how many were removed. Throws PathError.
  std::size_t remove_leftover_pack_files(std::chrono::system_clock::time_point cutoff) const;
  // The same for the lock files ("<name>.lock") of loose references directly under `prefix` (a
  // directory of references, such as "refs/qv/keep/"), which our writers killed between locking
  // and committing leave (edit_refs holds and marks them); Git's, which Git holds closed while it
  // updates a reference, stay.
  std::size_t remove_leftover_ref_locks(std::string_view prefix,
                                        std::chrono::system_clock::time_point cutoff) const;
  // The same for "packed-refs.lock", which our writer killed while rewriting the packed-refs file
  // leaves (git_packed_refs.h), and which keeps every later writer of that file out. Git's, and
  // the one the Git library takes, stay: Git holds it closed while it rewrites the file. Returns
  // whether it was removed.
  bool remove_leftover_packed_refs_lock(std::chrono::system_clock::time_point cutoff) const;
  // Git keeps fewer objects than this loose when it receives them (its default unpack limit).
  static constexpr std::size_t kLooseObjectLimit = 100;
  // The id Git gives an object of this type and content, without writing it.
  static std::vector<std::uint8_t> hash(GitObjectType type, std::string_view data);

  // The references whose names start with `prefix` (taken literally, whatever characters it
  // holds), in name order, broken ones included. Throws GitLibraryError.
  std::vector<GitRefInfo> list_refs(std::string_view prefix) const;
  // The reference `name`, or nullopt when it does not exist. Throws GitLibraryError.
  std::optional<GitRefInfo> find_ref(const std::string& name) const;
  // The object `name` names after following symbolic references, or nullopt when it (or a
  // reference it points to) does not exist. Throws GitLibraryError.
  std::optional<CommitId> resolve_ref(const std::string& name) const;
  // Applies the edits in library transactions of at most kRefEditBatch references each, in
  // order: each locks its references first (a descriptor each, held until it ends), then writes
  // or deletes each. `reflog_name` and `reflog_email` name the committer of reflog entries (the
  // library's default identity when either is empty). Throws GitLibraryError, the batches before
  // the failing one applied; a reference whose lock file ("<name>.lock") is in place fails with a
  // message naming the file and saying when to remove it.
  void edit_refs(const std::vector<GitRefUpdate>& edits, const std::string& reflog_name,
                 const std::string& reflog_email) const;
  static constexpr std::size_t kRefEditBatch = 64;
  // Deletes the references `names` (unique) with their reflogs: their entries in packed-refs in
  // one rewrite of that file, then their loose files as edit_refs deletes them. While another
  // writer holds the packed-refs file, the library deletes the packed entries too. Throws
  // GitLibraryError.
  void delete_refs(std::span<const std::string> names) const;
  // Creates the references `refs` (name and target; names in order, unique) in one go, each
  // pointing at its target directly. One that exists already must point at its target; one that
  // points elsewhere fails the whole call before anything is written. Fewer than kManyRefs are
  // written as loose files in one transaction (those that exist written again), with
  // `log_message` in their reflogs where the configuration keeps reflogs for them. More are added
  // to the packed-refs file in one rewrite (git_packed_refs.h) when none of them keeps a reflog
  // or belongs to a linked worktree alone, and the file is not much larger than what they add, so
  // that the rewrite costs a bounded amount per new reference; otherwise, and while another
  // writer holds that file (a lock file our killed writer left is removed first), they are loose
  // files too. Throws GitLibraryError.
  void create_refs(const std::vector<std::pair<std::string, CommitId>>& refs,
                   const std::string& log_message, const std::string& reflog_name,
                   const std::string& reflog_email) const;
  static constexpr std::size_t kManyRefs = 100;
  // Drops the library's cached view of the reference store, so that files rewritten by another
  // program (packed-refs) are read again. Throws GitLibraryError.
  void reload_refs() const;

  git_repository* raw() const { return repo_; }

 private:
  explicit GitRepo(git_repository* repo);

  // The directory of the shared objects and references (a linked worktree's main Git directory).
  std::filesystem::path common_dir() const;
  // Runs `rewrite`, a rewrite of the packed-refs file that returns false when its lock is in
  // place; when a lock our killed writer left was in the way, removes it and runs `rewrite`
  // again.
  // Returns what the last run returned.
  bool add_or_remove_packed(const std::function<bool()>& rewrite) const;

  git_repository* repo_;
  git_odb* odb_ = nullptr;
  std::filesystem::path git_dir_;
  // The in-memory object store in front of the others while objects are held (the object
  // database owns it), the held ids in the order written, and their total size.
  git_odb_backend* held_store_ = nullptr;
  mutable std::vector<std::array<std::uint8_t, 20>> held_;
  mutable std::size_t held_bytes_ = 0;
  // Whether this handle has swept the pack directory before writing a pack into it.
  mutable bool pack_dir_swept_ = false;
};

}  // namespace qv
