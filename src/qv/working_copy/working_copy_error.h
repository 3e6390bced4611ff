// The failures of the working copy: one error type per kind of operation (snapshot, checkout,
// reset), one for the tree-state file, a general one for handling the working-copy state, and
// the leaf MtimeOutOfRange.
//
// Wrapping variants either show the held error's message and pass its cause on (InvalidRepoPath,
// BackendError and GitIgnoreError of a snapshot, every WorkingCopyStateError variant), or show a
// fixed text and hold the error as their cause. File-system paths in messages are shown lossily
// (U+FFFD for bytes that are not UTF-8).
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/repo_path.h"

namespace qv {

// A path as messages show it: lossy UTF-8.
std::string display_fs_path(const std::filesystem::path& path);

// "Out-of-range file modification time".
class MtimeOutOfRange : public Error, public DebugForm {
 public:
  MtimeOutOfRange();
  std::string debug_string() const override { return "MtimeOutOfRange"; }
};

// Reading, writing, locking or querying the working-copy state failed: shows `message`, caused by
// `err`.
class WorkingCopyStateError : public Error, public DebugForm {
 public:
  WorkingCopyStateError(std::string message, std::exception_ptr err);
  std::string debug_string() const override;
};

enum class TreeStateFileErrorKind {
  ReadTreeState,
  DecodeTreeState,
  WriteTreeState,
  PersistTreeState,
  Fsmonitor,
};

class TreeStateFileError : public VariantError<TreeStateFileErrorKind> {
 public:
  using Kind = TreeStateFileErrorKind;

  // "Reading tree state from <path>"
  static TreeStateFileError read_tree_state(std::filesystem::path path, std::exception_ptr source);
  // "Decoding tree state from <path>"
  static TreeStateFileError decode_tree_state(std::filesystem::path path,
                                              std::exception_ptr source);
  // "Writing tree state to temporary file <path>"
  static TreeStateFileError write_tree_state(std::filesystem::path path,
                                             std::exception_ptr source);
  // "Persisting tree state to file <path>"
  static TreeStateFileError persist_tree_state(std::filesystem::path path,
                                               std::exception_ptr source);
  // "Filesystem monitor error"
  static TreeStateFileError fsmonitor(std::exception_ptr source);

  // Empty for Fsmonitor.
  const std::filesystem::path& path() const { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::filesystem::path path_;
};

enum class SnapshotErrorKind {
  InvalidRepoPath,
  InvalidUtf8Path,
  InvalidUtf8SymlinkTarget,
  BackendError,
  GitIgnoreError,
  WorkingCopyStateError,
  Other,
};

class SnapshotError : public VariantError<SnapshotErrorKind> {
 public:
  using Kind = SnapshotErrorKind;

  static SnapshotError invalid_repo_path(const InvalidRepoPathError& error);
  // "Working copy path <path> is not valid UTF-8"
  static SnapshotError invalid_utf8_path(std::filesystem::path path);
  // "Symlink <path> target is not valid UTF-8"
  static SnapshotError invalid_utf8_symlink_target(std::filesystem::path path);
  static SnapshotError backend_error(const BackendError& error);
  // `error` is a GitIgnoreError.
  static SnapshotError git_ignore_error(std::exception_ptr error);
  static SnapshotError working_copy_state_error(const WorkingCopyStateError& error);
  static SnapshotError other(std::string message, std::exception_ptr err);

  const std::filesystem::path& path() const { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::filesystem::path path_;
};

enum class CheckoutErrorKind {
  SourceNotFound,
  ConcurrentCheckout,
  InvalidRepoPath,
  ReservedPathComponent,
  InternalBackendError,
  WorkingCopyStateError,
  Other,
};

class CheckoutError : public VariantError<CheckoutErrorKind> {
 public:
  using Kind = CheckoutErrorKind;

  // "Current working-copy commit not found"
  static CheckoutError source_not_found(std::exception_ptr source);
  // "Concurrent checkout"
  static CheckoutError concurrent_checkout();
  static CheckoutError invalid_repo_path(const InvalidRepoPathError& error);
  // "Reserved path component <name> in <path>"
  static CheckoutError reserved_path_component(std::filesystem::path path, std::string name);
  // "Internal backend error", caused by `error`.
  static CheckoutError internal_backend_error(const BackendError& error);
  static CheckoutError working_copy_state_error(const WorkingCopyStateError& error);
  static CheckoutError other(std::string message, std::exception_ptr err);

  // ReservedPathComponent only.
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::filesystem::path path_;
  std::string name_;
};

enum class ResetErrorKind { SourceNotFound, InternalBackendError, WorkingCopyStateError, Other };

class ResetError : public VariantError<ResetErrorKind> {
 public:
  using Kind = ResetErrorKind;

  // "Current working-copy commit not found"
  static ResetError source_not_found(std::exception_ptr source);
  // "Internal error", caused by `error`.
  static ResetError internal_backend_error(const BackendError& error);
  static ResetError working_copy_state_error(const WorkingCopyStateError& error);
  static ResetError other(std::string message, std::exception_ptr err);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
