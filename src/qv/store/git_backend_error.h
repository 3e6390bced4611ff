// Errors of the Git-backed store's set-up, loading and garbage collection. The errors of its table
// of commit extras are ExtraMetadataError (extra_metadata_error.h); the error of Git-specific code
// meeting another backend is UnexpectedGitBackendError (git/git_error.h).
//
// Set-up and loading errors leave the backend wrapped in BackendInitError and BackendLoadError
// (backend.h); GitGcError leaves it as BackendError::other. Variants that hold a configuration or
// path error show that error's message and pass its cause on; the others show a fixed sentence and
// keep the held error as their cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/held_error.h"
#include "qv/store/signing/signing_error.h"

namespace qv {

enum class GitBackendInitErrorKind {
  InitRepository,
  OpenRepository,
  EncodeRepositoryPath,
  Config,
  Path,
};

// Creating a Git-backed store failed.
class GitBackendInitError : public VariantError<GitBackendInitErrorKind> {
 public:
  using Kind = GitBackendInitErrorKind;

  // "Failed to initialize git repository", with the Git library's error as the cause.
  static GitBackendInitError init_repository(std::exception_ptr git_error);
  // "Failed to open git repository", with the Git library's error as the cause.
  static GitBackendInitError open_repository(std::exception_ptr git_error);
  // "Failed to encode git repository path", with the BadPathEncoding as the cause.
  static GitBackendInitError encode_repository_path(std::exception_ptr bad_path_encoding);
  // Shows the configuration read error.
  static GitBackendInitError config(std::exception_ptr config_error);
  // Shows the PathError.
  static GitBackendInitError path(std::exception_ptr path_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class GitBackendLoadErrorKind { OpenRepository, DecodeRepositoryPath, Config, Path };

// Loading a Git-backed store failed.
class GitBackendLoadError : public VariantError<GitBackendLoadErrorKind> {
 public:
  using Kind = GitBackendLoadErrorKind;

  // "Failed to open git repository", with the Git library's error as the cause.
  static GitBackendLoadError open_repository(std::exception_ptr git_error);
  // "Failed to decode git repository path", with the BadPathEncoding as the cause.
  static GitBackendLoadError decode_repository_path(std::exception_ptr bad_path_encoding);
  // Shows the configuration read error.
  static GitBackendLoadError config(std::exception_ptr config_error);
  // Shows the PathError.
  static GitBackendLoadError path(std::exception_ptr path_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class GitGcErrorKind { GcCommand, GcCommandErrorStatus };

// Running `git gc` failed.
class GitGcError : public VariantError<GitGcErrorKind> {
 public:
  using Kind = GitGcErrorKind;

  // "Failed to run git gc command", with the start or wait failure as the cause.
  static GitGcError gc_command(std::exception_ptr io_error);
  // "git gc command exited with an error: {status}".
  static GitGcError gc_command_error_status(ExitStatus status);

  // The status of GcCommandErrorStatus.
  const ExitStatus& status() const noexcept { return status_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  ExitStatus status_;
};

}  // namespace qv
