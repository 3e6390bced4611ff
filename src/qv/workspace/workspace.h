// Workspaces: a directory tree whose root holds `.qv`, opened into its repository and its working
// copy, and created together with a new repository or for an existing one.
//
// Layout under the root:
//
//   .qv                     marks the workspace root
//   .qv/repo                the repository directory (a workspace made with its repository), or
//                           a file holding the repository directory's absolute, canonical path as
//                           UTF-8 text without line end (a further workspace); a relative text is
//                           read relative to `.qv`
//   .qv/working_copy        the working-copy state; its `type` file names the implementation
//                           ("local"), whole text, no line end
//
// Creating a workspace records one operation, "add workspace '<name>'" (the name in its revset
// symbol form), that gives the workspace a new empty working-copy commit on the root commit, and
// registers the workspace in the repository's workspace records. A creation that fails after it
// made `.qv` removes `.qv` again (for a new repository and for a further workspace alike), so
// that a retry does not meet "destination exists".
//
// Failures: opening throws WorkspaceOpenError, creating WorkspaceCreateError, checking out
// CheckoutError.
//
// Threading: everything runs on the calling thread. A LoadedWorkspace belongs to one thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv/config/settings.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/store_factories.h"
#include "qv/working_copy/local_working_copy.h"

namespace qv {

enum class WorkspaceOpenErrorKind {
  RepoDoesNotExist,
  NoWorkspaceHere,
  StoreLoadError,
  DecodeRepoPath,
  WorkingCopyState,
  Path,
};

class WorkspaceOpenError : public VariantError<WorkspaceOpenErrorKind> {
 public:
  using Kind = WorkspaceOpenErrorKind;

  // "The repo appears to no longer be at {path}".
  static WorkspaceOpenError repo_does_not_exist(std::filesystem::path path);
  // "There is no Quarvel repo in {path}".
  static WorkspaceOpenError no_workspace_here(std::filesystem::path path);
  // "Cannot read the repo", the StoreLoadError as cause.
  static WorkspaceOpenError store_load_error(std::exception_ptr store_load_error);
  // "Repo path could not be decoded".
  static WorkspaceOpenError decode_repo_path();
  // Show the held error (WorkingCopyStateError, PathError).
  static WorkspaceOpenError working_copy_state(std::exception_ptr state_error);
  static WorkspaceOpenError path(std::exception_ptr path_error);

  // The path of RepoDoesNotExist and NoWorkspaceHere.
  const std::filesystem::path& path() const { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::filesystem::path path_;
};

enum class WorkspaceCreateErrorKind {
  DestinationExists,
  EncodeRepoPath,
  CheckOutCommit,
  WorkingCopyState,
  Path,
  OpHeadsStore,
  WorkspaceStore,
  Backend,
  SignInit,
  TransactionCommit,
};

class WorkspaceCreateError : public VariantError<WorkspaceCreateErrorKind> {
 public:
  using Kind = WorkspaceCreateErrorKind;

  // "The destination repo ({path}) already exists".
  static WorkspaceCreateError destination_exists(std::filesystem::path path);
  // "Repo path could not be encoded".
  static WorkspaceCreateError encode_repo_path();
  // Every other variant shows the held error.
  static WorkspaceCreateError held(Kind kind, std::exception_ptr error);

  const std::filesystem::path& path() const { return path_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::filesystem::path path_;
};

// Working-copy implementations by the type name their `type` file holds.
using WorkingCopyFactories =
    std::map<std::string, std::shared_ptr<const WorkingCopyLoader>, std::less<>>;

// "local" -> LocalWorkingCopyLoader.
WorkingCopyFactories builtin_working_copy_factories();
// The LocalWorkingCopyLoader, which creation uses.
std::shared_ptr<const WorkingCopyLoader> default_working_copy_factory();

class LoadedWorkspace {
 public:
  const std::filesystem::path& workspace_root() const { return workspace_root_; }
  const std::filesystem::path& repo_path() const { return repo_path_; }
  const RepoOpener& repo_opener() const { return repo_opener_; }
  WorkingCopyReader& working_copy() const { return *working_copy_; }

 private:
  friend LoadedWorkspace new_loaded_workspace(const std::filesystem::path&, std::filesystem::path,
                                              std::unique_ptr<WorkingCopyReader>, RepoOpener);
  friend class WorkspaceLockGuard;
  LoadedWorkspace(std::filesystem::path root, std::filesystem::path repo_path,
                  std::unique_ptr<WorkingCopyReader> working_copy, RepoOpener opener)
      : workspace_root_(std::move(root)),
        repo_path_(std::move(repo_path)),
        repo_opener_(std::move(opener)),
        working_copy_(std::move(working_copy)) {}

  std::filesystem::path workspace_root_;
  std::filesystem::path repo_path_;
  RepoOpener repo_opener_;
  std::unique_ptr<WorkingCopyReader> working_copy_;
};

// The workspace root made canonical, with the other three parts. Throws PathError (naming the root
// as given).
LoadedWorkspace new_loaded_workspace(const std::filesystem::path& workspace_root,
                                     std::filesystem::path repo_path,
                                     std::unique_ptr<WorkingCopyReader> working_copy,
                                     RepoOpener opener);

const WorkspaceNameBuf& working_copy_workspace_name(const LoadedWorkspace& workspace);

// A workspace with its working copy locked; dropping it unfinished releases the lock and changes
// nothing.
class WorkspaceLockGuard {
 public:
  WorkspaceLockGuard(LoadedWorkspace& workspace, std::unique_ptr<WorkingCopyWriter> writer)
      : workspace_(&workspace), writer_(std::move(writer)) {}

  LoadedWorkspace& workspace() const { return *workspace_; }
  WorkingCopyWriter& writer() const { return *writer_; }

  // Saves the working copy at `operation_id` and gives the workspace the new reader; on failure
  // the workspace keeps its old one. Throws WorkingCopyStateError.
  void finish(OperationId operation_id) &&;

 private:
  LoadedWorkspace* workspace_;
  std::unique_ptr<WorkingCopyWriter> writer_;
};

// Waits for the working copy's lock. Throws WorkingCopyStateError.
WorkspaceLockGuard lock_workspace(LoadedWorkspace& workspace);
// Throws WorkingCopyStateError.
void finish_workspace_lock(WorkspaceLockGuard&& guard, OperationId operation_id);

// Checks `commit` out into the workspace and records `operation_id`. With `expected_old_tree`,
// fails with ConcurrentCheckout (writing nothing) unless the working copy still has that tree.
// Throws CheckoutError.
CheckoutStatistics check_out_in_workspace(LoadedWorkspace& workspace, OperationId operation_id,
                                          const std::optional<MergedTree>& expected_old_tree,
                                          const StoreCommit& commit);

// A located workspace: the root as given, the repository directory and the working-copy state
// directory.
class WorkspaceLocator {
 public:
  virtual ~WorkspaceLocator() = default;
  virtual const std::filesystem::path& workspace_root() const = 0;
  virtual const std::filesystem::path& repo_path() const = 0;
  // Throws WorkspaceOpenError.
  virtual LoadedWorkspace load_workspace(const ConfigSettings& settings,
                                         const StoreFactoryRegistry& registry,
                                         const WorkingCopyFactories& factories) const = 0;
  // The working copy's `type` file. Throws StoreLoadError.
  virtual std::string working_copy_type() const = 0;
};

class DefaultWorkspaceLocator final : public WorkspaceLocator {
 public:
  DefaultWorkspaceLocator(std::filesystem::path root, std::filesystem::path repo_path,
                          std::filesystem::path working_copy_state_path)
      : root_(std::move(root)),
        repo_path_(std::move(repo_path)),
        working_copy_state_path_(std::move(working_copy_state_path)) {}

  const std::filesystem::path& workspace_root() const override { return root_; }
  const std::filesystem::path& repo_path() const override { return repo_path_; }
  const std::filesystem::path& working_copy_state_path() const { return working_copy_state_path_; }
  LoadedWorkspace load_workspace(const ConfigSettings& settings,
                                 const StoreFactoryRegistry& registry,
                                 const WorkingCopyFactories& factories) const override;
  // `load_workspace` with the working copy opened for recovery
  // (WorkingCopyLoader::open_working_copy_for_recovery). A checkout record that cannot be read is
  // taken for that of `workspace_name` when it is given, unless the repository's workspace
  // records place that workspace at another root (WorkingCopyState, naming it and where it is);
  // otherwise of the workspace that the records place at this root. Records that can be read and
  // place none here (those of a forgotten or moved workspace's directory) refuse it: taking
  // another workspace would give it this directory's files (WorkingCopyState, which names the
  // workspaces the records place, and where, and says to name one). Only when the records are
  // missing or cannot be read is it the only workspace with a working-copy commit in the current
  // view ("default" when none has one); with more than one there, the working copy is not opened
  // either (WorkingCopyState, naming them). A refusal writes nothing.
  LoadedWorkspace load_workspace_for_recovery(
      const ConfigSettings& settings, const StoreFactoryRegistry& registry,
      const WorkingCopyFactories& factories,
      const std::optional<WorkspaceNameBuf>& workspace_name = std::nullopt) const;
  std::string working_copy_type() const override;

 private:
  // The name under which the recovery takes an unreadable checkout record (see above). Throws
  // WorkingCopyStateError.
  WorkspaceNameBuf recovery_workspace_name(const RepoOpener& opener,
                                           const std::optional<WorkspaceNameBuf>& given) const;
  template <class OpenWorkingCopy>
  LoadedWorkspace load_with(const ConfigSettings& settings, const StoreFactoryRegistry& registry,
                            const WorkingCopyFactories& factories,
                            const OpenWorkingCopy& open_working_copy) const;

  std::filesystem::path root_;
  std::filesystem::path repo_path_;
  std::filesystem::path working_copy_state_path_;
};

// Finds the repository of the workspace at `workspace_root`. Throws WorkspaceOpenError.
DefaultWorkspaceLocator locate_workspace_repo(const std::filesystem::path& workspace_root);
std::unique_ptr<WorkspaceLocator> create_workspace_loader(
    const std::filesystem::path& workspace_root);
// locate_workspace_repo, then load_workspace. Throws WorkspaceOpenError.
LoadedWorkspace load_workspace_at_root(const ConfigSettings& settings,
                                       const std::filesystem::path& workspace_root,
                                       const StoreFactoryRegistry& registry,
                                       const WorkingCopyFactories& factories);
// `load_workspace_at_root` for `workspace update-stale`: a working copy whose checkout record
// cannot be read opens as an emptied one, at no operation, so that the recovery commit of a lost
// operation writes it anew; `workspace_name` names its workspace where the repository cannot tell
// (DefaultWorkspaceLocator::load_workspace_for_recovery). Throws WorkspaceOpenError.
LoadedWorkspace load_workspace_at_root_for_recovery(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root,
    const StoreFactoryRegistry& registry, const WorkingCopyFactories& factories,
    const std::optional<WorkspaceNameBuf>& workspace_name = std::nullopt);
// The factory the working copy's `type` names. Throws StoreLoadError.
std::shared_ptr<const WorkingCopyLoader> find_working_copy_factory(
    const WorkspaceLocator& locator, const WorkingCopyFactories& factories);

// A new workspace with a new repository in `.qv/repo`. Throws WorkspaceCreateError.
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_with_repo(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root,
    const BackendInitializer& backend_initializer, std::unique_ptr<CommitSigner> signer,
    const StoreInitializers& initializers, const WorkingCopyLoader& working_copy_factory,
    const WorkspaceNameBuf& workspace_name);

// The variants with the built-in stores, the local working copy and the name "default"; the
// signer comes from the settings (made before anything is written).
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_native(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root);
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_internal_git(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root);
// Binds the store to the existing Git repository `git_repo_path`: recorded relative to the store
// directory when it lies inside the workspace, else absolute and canonical.
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_external_git(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root,
    const std::filesystem::path& git_repo_path);
// A new Git repository with its working tree at the workspace root.
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_colocated_git(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root);
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_with_backend(
    const ConfigSettings& settings, const std::filesystem::path& workspace_root,
    const BackendInitializer& backend_initializer, std::unique_ptr<CommitSigner> signer);

// A further workspace of the repository at `repo_path`. Throws WorkspaceCreateError.
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_additional_workspace(
    const std::filesystem::path& workspace_root, const std::filesystem::path& repo_path,
    const ReadonlyRepoPtr& repo, const WorkingCopyLoader& working_copy_factory,
    const WorkspaceNameBuf& workspace_name);

// Records the operation that gives the workspace its first working-copy commit, then creates the
// working copy at that operation in `.qv/working_copy`. Throws WorkspaceCreateError.
std::pair<std::unique_ptr<WorkingCopyReader>, ReadonlyRepoPtr> init_working_copy_for_workspace(
    const ReadonlyRepoPtr& repo, const std::filesystem::path& workspace_root,
    const std::filesystem::path& qv_dir, const WorkingCopyLoader& working_copy_factory,
    const WorkspaceNameBuf& workspace_name);

}  // namespace qv
