// Errors of Git interop: pushing, fetching, managing remotes, and importing and exporting refs.
//
// Names of remotes and refs appear in messages in their revision-set symbol form (a double-quoted
// literal when the name is not a plain identifier); commit ids in full lowercase hex. Variants that
// hold a lower error either add a sentence of their own and expose the held error as their cause,
// or show the held error's message unchanged and pass its cause on (noted "shows the held error").
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/index/index_error.h"

namespace qv {

// The repository's commit backend is not the Git-backed one.
class UnexpectedGitBackendError : public Error {
 public:
  UnexpectedGitBackendError();
};

// The reserved remote name of the local Git repository.
inline constexpr std::string_view kReservedGitRemoteName = "git";
// That remote as a remote name.
inline constexpr RemoteName kGitRemote{kReservedGitRemoteName};

// The log target of fetching, pushing and importing refs.
inline constexpr std::string_view kGitLogTarget = "qv_lib::git";

enum class RemoteNameRejectionKind { ReservedForLocalGitRepo, WithSlash };

// Why a remote name cannot be used with Git.
class RemoteNameRejection : public VariantError<RemoteNameRejectionKind> {
 public:
  using Kind = RemoteNameRejectionKind;

  // "Git remote named 'git' is reserved for local Git repository".
  static RemoteNameRejection reserved_for_local_git_repo();
  // "Git remotes with slashes are incompatible with qv: {remote}".
  static RemoteNameRejection with_slash(RemoteNameBuf remote);

  // The remote of WithSlash.
  const std::optional<RemoteNameBuf>& remote() const noexcept { return remote_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<RemoteNameBuf> remote_;
};

// The oldest git whose options the subprocess runner relies on; only the unsupported-option message
// names it, no version check runs.
inline constexpr std::string_view kMinimumGitVersion = "2.41.0";

enum class GitSubprocessFailureKind {
  NoSuchRepository,
  SpawnInPath,
  Spawn,
  Wait,
  UnsupportedGitOption,
  External,
};

// Running the `git` executable failed: it could not be started or read, it refused an option, the
// remote does not exist, it failed otherwise, or what it printed cannot be read.
class GitSubprocessFailure : public VariantError<GitSubprocessFailureKind> {
 public:
  using Kind = GitSubprocessFailureKind;

  // "Could not find repository at '{remote}'".
  static GitSubprocessFailure no_such_repository(std::string remote);
  // "Could not execute the git process, found in the OS path '{path}'", with the operating-system
  // error as the cause; for a program name looked up on the search path.
  static GitSubprocessFailure spawn_in_path(std::filesystem::path path, std::exception_ptr error);
  // "Could not execute git process at specified path '{path}'", with the operating-system error as
  // the cause; for an absolute program path.
  static GitSubprocessFailure spawn(std::filesystem::path path, std::exception_ptr error);
  // "Failed to wait for the git process", with the operating-system error as the cause.
  static GitSubprocessFailure wait(std::exception_ptr error);
  // "Git does not recognize required option: {option} (note: supported version is 2.41.0)".
  static GitSubprocessFailure unsupported_git_option(std::string option);
  // "Git process failed: {text}".
  static GitSubprocessFailure external(std::string text);

  // The remote, option or text of NoSuchRepository, UnsupportedGitOption and External.
  const std::string& text() const noexcept { return text_; }
  // The program path of SpawnInPath and Spawn.
  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static GitSubprocessFailure with_text(Kind kind, std::string message, std::string text);
  static GitSubprocessFailure with_path(Kind kind, std::string message, std::filesystem::path path,
                                        std::exception_ptr error);
  std::string text_;
  std::optional<std::filesystem::path> path_;
};

enum class GitPushFailureKind { NoSuchRemote, RemoteName, Subprocess, UnexpectedBackend };

class GitPushFailure : public VariantError<GitPushFailureKind> {
 public:
  using Kind = GitPushFailureKind;

  // "No git remote named '{remote}'".
  static GitPushFailure no_such_remote(RemoteNameBuf remote);
  // Shows the rejection.
  static GitPushFailure remote_name(const RemoteNameRejection& rejection);
  // Shows the held subprocess failure.
  static GitPushFailure subprocess(std::exception_ptr subprocess_failure);
  // "The repo is not backed by a Git repo".
  static GitPushFailure unexpected_backend();

  // The remote of NoSuchRemote.
  const std::optional<RemoteNameBuf>& remote() const noexcept { return remote_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<RemoteNameBuf> remote_;
};

enum class GitFetchFailureKind { NoSuchRemote, RemoteName, RejectedUpdates, Subprocess };

class GitFetchFailure : public VariantError<GitFetchFailureKind> {
 public:
  using Kind = GitFetchFailureKind;

  // "No git remote named '{remote}'".
  static GitFetchFailure no_such_remote(RemoteNameBuf remote);
  // Shows the rejection.
  static GitFetchFailure remote_name(const RemoteNameRejection& rejection);
  // "Failed to update refs: {names joined by ", "}".
  static GitFetchFailure rejected_updates(std::vector<RefNameBuf> names);
  // Shows the held subprocess failure.
  static GitFetchFailure subprocess(std::exception_ptr subprocess_failure);

  const std::optional<RemoteNameBuf>& remote() const noexcept { return remote_; }
  const std::vector<RefNameBuf>& rejected_names() const noexcept { return names_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<RemoteNameBuf> remote_;
  std::vector<RefNameBuf> names_;
};

enum class GitRemoteConfigFailureKind { NoSuchRemote, InvalidRemoteConfiguration };

// Reading a remote's configuration from the Git repository failed.
class GitRemoteConfigFailure : public VariantError<GitRemoteConfigFailureKind> {
 public:
  using Kind = GitRemoteConfigFailureKind;

  // "No git remote named '{remote}'".
  static GitRemoteConfigFailure no_such_remote(RemoteNameBuf remote);
  // "Invalid configuration for remote `{remote}`", with the error as the cause.
  static GitRemoteConfigFailure invalid_remote_configuration(RemoteNameBuf remote,
                                                             std::exception_ptr err);

  const RemoteNameBuf& remote() const noexcept { return remote_; }
  std::string debug_string() const override;

 private:
  GitRemoteConfigFailure(Kind kind, std::string message, RemoteNameBuf remote,
                         std::exception_ptr cause);
  RemoteNameBuf remote_;
};

enum class RefPatternShapeErrorKind { NestedNotIn, NestedIntersection, PositiveIntersection };

// Why a bookmark expression has no fetchable shape.
class RefPatternShapeError : public VariantError<RefPatternShapeErrorKind> {
 public:
  using Kind = RefPatternShapeErrorKind;

  // "Cannot use `~` in sub expression", "Cannot use `&` in sub expression" or
  // "Cannot use `&` for positive expressions".
  explicit RefPatternShapeError(Kind kind);

  std::string debug_string() const override;
};

enum class FetchRefPatternErrorKind { InvalidBranchPattern, Expression };

// A bookmark expression could not be turned into fetch ref patterns.
class FetchRefPatternError : public VariantError<FetchRefPatternErrorKind> {
 public:
  using Kind = FetchRefPatternErrorKind;

  // The same text for every offending pattern, naming the characters a fetch cannot use.
  static FetchRefPatternError invalid_branch_pattern(StringPattern pattern);
  // Shows the shape error.
  static FetchRefPatternError expression(const RefPatternShapeError& err);

  // The offending pattern of InvalidBranchPattern.
  const std::optional<StringPattern>& pattern() const noexcept { return pattern_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<StringPattern> pattern_;
};

enum class GitRemoteEditFailureKind {
  NoSuchRemote,
  RemoteAlreadyExists,
  RemoteName,
  NonstandardConfiguration,
  GitConfigSaveError,
  InternalGitError,
  UnexpectedBackend,
  RefExpansionError,
};

// Adding, renaming, removing or changing a remote failed.
class GitRemoteEditFailure : public VariantError<GitRemoteEditFailureKind> {
 public:
  using Kind = GitRemoteEditFailureKind;

  // "No git remote named '{remote}'".
  static GitRemoteEditFailure no_such_remote(RemoteNameBuf remote);
  // "Git remote named '{remote}' already exists".
  static GitRemoteEditFailure remote_already_exists(RemoteNameBuf remote);
  // Shows the rejection.
  static GitRemoteEditFailure remote_name(const RemoteNameRejection& rejection);
  // "Git remote named '{remote}' has nonstandard configuration".
  static GitRemoteEditFailure nonstandard_configuration(RemoteNameBuf remote);
  // "Error saving Git configuration", with the I/O error as the cause.
  static GitRemoteEditFailure git_config_save_error(std::exception_ptr io_error);
  // "Unexpected Git error when managing remotes", with the error as the cause.
  static GitRemoteEditFailure internal_git_error(std::exception_ptr err);
  // "The repo is not backed by a Git repo".
  static GitRemoteEditFailure unexpected_backend();
  // Shows the pattern error.
  static GitRemoteEditFailure ref_expansion_error(const FetchRefPatternError& err);

  const std::optional<RemoteNameBuf>& remote() const noexcept { return remote_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static GitRemoteEditFailure with_remote(Kind kind, std::string message, RemoteNameBuf remote);
  std::optional<RemoteNameBuf> remote_;
};

enum class RefExportFailureVariant {
  InvalidGitName,
  ConflictedOldState,
  OnRootCommit,
  DeletedInQvModifiedInGit,
  AddedInQvAddedInGit,
  ModifiedInQvDeletedInGit,
  FailedToDelete,
  FailedToSet,
};

// Why the export of one bookmark or tag to Git failed.
class RefExportFailureKind : public VariantError<RefExportFailureVariant> {
 public:
  using Kind = RefExportFailureVariant;

  // One of the six reasons without a held error.
  explicit RefExportFailureKind(Kind kind);
  // "Failed to delete", with the error as the cause.
  static RefExportFailureKind failed_to_delete(std::exception_ptr err);
  // "Failed to set", with the error as the cause.
  static RefExportFailureKind failed_to_set(std::exception_ptr err);

  std::string debug_string() const override;

 private:
  RefExportFailureKind(Kind kind, std::string message, std::exception_ptr cause);
};

enum class GitImportFailureKind {
  MissingHeadTarget,
  MissingRefAncestor,
  Backend,
  Index,
  Git,
  UnexpectedBackend,
};

// Importing Git refs and the Git HEAD into the view failed.
class GitImportFailure : public VariantError<GitImportFailureKind> {
 public:
  using Kind = GitImportFailureKind;

  // "Failed to read Git HEAD target commit {id}", with the backend error as the cause.
  static GitImportFailure missing_head_target(CommitId id, const BackendError& err);
  // "Ancestor of Git ref {symbol} is missing", with the backend error as the cause.
  static GitImportFailure missing_ref_ancestor(RemoteRefSymbolBuf symbol, const BackendError& err);
  // Shows the backend error.
  static GitImportFailure backend(const BackendError& err);
  // Shows the index error.
  static GitImportFailure index(const IndexQueryError& err);
  // Shows the Git error.
  static GitImportFailure git(std::exception_ptr err);
  // "The repo is not backed by a Git repo".
  static GitImportFailure unexpected_backend();

  // The id of MissingHeadTarget.
  const std::optional<CommitId>& id() const noexcept { return id_; }
  // The symbol of MissingRefAncestor.
  const std::optional<RemoteRefSymbolBuf>& symbol() const noexcept { return symbol_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::optional<CommitId> id_;
  std::optional<RemoteRefSymbolBuf> symbol_;
};

enum class GitExportFailureKind { UnexpectedBackend, Git };

// Exporting the view's refs to the Git repository failed as a whole.
class GitExportFailure : public VariantError<GitExportFailureKind> {
 public:
  using Kind = GitExportFailureKind;

  // "The repo is not backed by a Git repo".
  static GitExportFailure unexpected_backend();
  // Shows the Git error.
  static GitExportFailure git(std::exception_ptr err);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
