// The workspace record store of a repository: the name and root directory of every workspace,
// kept in the repository directory so that all of its workspaces see one list.
//
//   workspace_store/index        one `Workspaces` message (proto/workspace_store.h)
//   workspace_store/index.lock   the lock file, present while an update runs
//
// Nothing is kept in memory: every operation reads the file again. Updates (register, forget,
// rename) take the lock, read the list, change it and write it whole through a temporary file
// renamed into place, so a reader sees the old or the new list, never a part. Look-ups take no
// lock. A records file that is missing from an existing directory (a first write that was cut
// short) reads as an empty list, so the store recovers at the next update instead of failing every
// command.
//
// A lock file left by a killed process is taken over at once (core/lock/fallback.h); one that a
// live process holds is waited on with the lock's back-off and given up after about 10 seconds
// ("Failed to lock workspace store", caused by "Timed out while trying to create lock file:
// <path>").
//
// Failures: every operation throws WorkspaceStoreError.
//
// Threading: the store is an immutable pair of paths; processes serialise updates through the
// lock file.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/held_error.h"

namespace qv {

enum class WorkspaceStoreErrorKind { Path, Lock, ProstDecode, BadPathEncoding };

class WorkspaceStoreError : public VariantError<WorkspaceStoreErrorKind> {
 public:
  using Kind = WorkspaceStoreErrorKind;

  // Transparent over the PathError: "Cannot access {path}", caused by the I/O error.
  static WorkspaceStoreError path(std::exception_ptr path_error);
  // "Failed to lock workspace store", caused by the FileLockError.
  static WorkspaceStoreError lock(std::exception_ptr lock_error);
  // The decoder's own message, without a cause.
  static WorkspaceStoreError prost_decode(const Error& decode_error);
  // "Invalid UTF-8 sequence", without a cause.
  static WorkspaceStoreError bad_path_encoding();

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

struct WorkspaceRecord {
  std::string name;
  // The root directory's path as UTF-8 text (not checked when read).
  std::string path;
  friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};

class WorkspaceRecordStore {
 public:
  WorkspaceRecordStore(std::filesystem::path records_file, std::filesystem::path lock_file)
      : records_file_(std::move(records_file)), lock_file_(std::move(lock_file)) {}

  const std::filesystem::path& records_file() const { return records_file_; }
  const std::filesystem::path& lock_file() const { return lock_file_; }

  // The root of the first workspace named `name`, or nothing.
  std::optional<std::filesystem::path> lookup_workspace_path(std::string_view name) const;
  // Records `name` at `path`, at the end of the list, replacing its earlier records.
  void register_workspace(std::string_view name, const std::filesystem::path& path) const;
  // Removes every record whose name is one of `names`.
  void forget_workspace_records(std::span<const std::string> names) const;
  // Renames every record named `old_name`; whether `new_name` is taken is not checked.
  void rename_workspace_record(std::string_view old_name, std::string_view new_name) const;

  // The records in file order.
  std::vector<WorkspaceRecord> read_workspace_records_file() const;
  void write_workspace_records_file(const std::vector<WorkspaceRecord>& records) const;

 private:
  template <class Change>
  void update(const Change& change) const;

  std::filesystem::path records_file_;
  std::filesystem::path lock_file_;
};

// The store of the repository directory `repo_path`, as it is: nothing is read, created or
// written (its records file may be missing).
WorkspaceRecordStore workspace_record_store_at(const std::filesystem::path& repo_path);
// The store of the repository directory `repo_path`. When `workspace_store` cannot be looked at
// (normally: it does not exist) it is created with an empty list, under the lock; otherwise
// nothing is read or written.
WorkspaceRecordStore open_workspace_record_store(const std::filesystem::path& repo_path);

}  // namespace qv
