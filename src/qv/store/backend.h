// The storage interface under the object store (store.h): reads and writes the four kinds of
// content-addressed objects of a repository (commits, trees, file contents, symlink targets) and
// states the facts of its id scheme. Two implementations exist: the Git-backed one ("git") and
// `SimpleBackend` ("Simple", simple_backend.h). A repository uses one implementation for its whole
// life; the name is written into the `type` file of its `store` directory when it is created and
// selects the loader when it is opened. The store owns the backend and is the only caller of its
// object operations. Code that needs the Git implementation's own operations gets it from the
// store with `Store::backend_as<GitBackend>()`.
//
// Calls are synchronous. Failures are thrown as BackendError (core/backend_error.h), whose kinds
// and texts are fixed; each implementation states which kind it reports for what.
//
// Trees given to and returned by a backend have their entries sorted by name in byte order, with
// no name twice (core/tree_record.h).
//
// Threading: one backend is shared by every thread for the life of its store. Every operation is
// const and may run on any thread, also at the same time as others; an implementation that keeps
// mutable state guards it itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/commit_record.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/tree_record.h"

namespace qv {

class IndexQueries;

// Signs the bytes it is given and returns the signature; throws SigningError
// (signing/signing_error.h). An empty function means "do not sign".
using SigningFn = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> data)>;

// A commit as the backend stored it: its new id and the record, which may differ from the one
// given (the signature, or the committer time of the Git-backed store).
struct WrittenCommit {
  CommitId id;
  Commit commit;
};

// A copy-tracking record. Neither backend supports tracked copies; the type exists so that the
// interface is complete.
struct CopyHistory {
  RepoPath current_path;
  std::vector<CopyId> parents;
  friend bool operator==(const CopyHistory&, const CopyHistory&) = default;
};

// A file of `target_commit` that was copied or moved from a file of `source_commit`.
struct CopyRecord {
  RepoPath target;
  CommitId target_commit;
  RepoPath source;
  FileId source_file;
  CommitId source_commit;
  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

// One item of a copy-record listing: a record, or the error met on one change (the listing goes on
// after it).
using CopyRecordItem = std::variant<CopyRecord, BackendError>;

class Backend {
 public:
  virtual ~Backend() = default;

  // The implementation's name and fields, for diagnostics.
  virtual std::string debug_string() const = 0;
  // "git" or "Simple": the text of the store's `type` file.
  virtual std::string_view name() const = 0;
  // 20 (Git-backed) or 64 (native); tree, file and symlink ids have the same length.
  virtual std::size_t commit_id_byte_len() const = 0;
  virtual std::size_t change_id_byte_len() const = 0;
  // All zero bytes; read_commit of it returns build_root_commit() without touching storage.
  virtual const CommitId& root_commit_id() const = 0;
  virtual const ChangeId& root_change_id() const = 0;
  // The id of the tree with no entries.
  virtual const TreeId& empty_tree_id() const = 0;
  // How many object reads a caller should keep in flight at once (advisory).
  virtual std::size_t concurrency_limit() const = 0;

  // `path` is where the object sits in the repository; objects are found by id alone, and a
  // backend may use the path only in what it reports.
  virtual std::unique_ptr<ByteReader> read_file(RepoPathView path, const FileId& id) const = 0;
  // Reads `contents` to its end, then stores it.
  virtual FileId write_file(RepoPathView path, ByteReader& contents) const = 0;
  virtual std::string read_symlink(RepoPathView path, const SymlinkId& id) const = 0;
  virtual SymlinkId write_symlink(RepoPathView path, std::string_view target) const = 0;

  // Tracked copies: both backends fail with Unsupported.
  virtual CopyHistory read_copy(const CopyId& id) const = 0;
  virtual CopyId write_copy(const CopyHistory& copy) const = 0;
  virtual std::vector<CopyHistory> get_related_copies(const CopyId& id) const = 0;

  // `path` is the directory the tree stands for.
  virtual Tree read_tree(RepoPathView path, const TreeId& id) const = 0;
  virtual TreeId write_tree(RepoPathView path, const Tree& contents) const = 0;

  virtual Commit read_commit(const CommitId& id) const = 0;
  // `contents` has no secure_sig (a signed record stops the program with "commit.secure_sig was
  // set") and at least one parent. When `sign_with` is given it is called with the commit's
  // stored form without the signature, and the record comes back with secure_sig = {data: those
  // bytes, sig: the signature}; a signing failure fails the write.
  virtual WrittenCommit write_commit(Commit contents, const SigningFn& sign_with) const = 0;

  // Which files of `head` were copied or moved from files of `root`, limited to `paths` when it
  // is given (nullptr: all). Unreadable commits fail the whole call.
  virtual std::vector<CopyRecordItem> copy_records(const std::vector<RepoPath>* paths,
                                                   const CommitId& root,
                                                   const CommitId& head) const = 0;
  // Drops what the backend keeps only for commits the index no longer reaches, sparing what is
  // newer than `keep_newer`.
  virtual void gc(const IndexQueries& index,
                  std::chrono::system_clock::time_point keep_newer) const = 0;
};

// The record every backend returns for its root commit id: no parents or predecessors, the empty
// tree without labels, `root_change_id`, an empty description, and author and committer with empty
// name and e-mail at time 0, offset 0.
Commit build_root_commit(ChangeId root_change_id, TreeId empty_tree_id);

// An error of setting a backend up that shows the wrapped error's message and passes its cause
// on; its debug form is its type name around the wrapped error's.
class BackendSetupError : public Error, public DebugForm {
 public:
  const std::exception_ptr& wrapped() const { return wrapped_; }
  std::string debug_string() const override;

 protected:
  BackendSetupError(std::string_view type_name, std::exception_ptr wrapped);

 private:
  std::string_view type_name_;
  std::exception_ptr wrapped_;
};

// Creating a new backend failed (when a repository is created).
class BackendInitError final : public BackendSetupError {
 public:
  explicit BackendInitError(std::exception_ptr wrapped)
      : BackendSetupError("BackendInitError", std::move(wrapped)) {}
};

// Opening the backend of an existing repository failed.
class BackendLoadError final : public BackendSetupError {
 public:
  explicit BackendLoadError(std::exception_ptr wrapped)
      : BackendSetupError("BackendLoadError", std::move(wrapped)) {}
};

}  // namespace qv
