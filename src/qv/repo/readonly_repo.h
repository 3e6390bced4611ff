// The repository layer: opening a repository directory, loading the repository at an operation,
// and creating a new repository.
//
// A repository directory holds five stores, each in a subdirectory with a `type` file naming its
// implementation (store_factories.h). `RepoOpener` is the opened directory: the settings and the
// five stores, all shared handles, never changed after opening. A `ReadonlyRepo` is the repository
// at one operation: the operation, its view, the commit index of that operation and a change-id
// lookup built on first use. It is immutable, always held through a shared_ptr, and shared by the
// command environment, revset evaluation and transactions.
//
// Loading at the current operation (`load_repo_at_op_heads`) resolves the operation heads: one
// head is read without a lock; otherwise, under the heads store's lock, heads that are ancestors
// of other heads are dropped and several remaining heads are reconciled into one new operation
// (op_heads_reconcile.h), which replaces them as the one head.
//
// Loading reads the view and asks the index store for the operation's index (which builds it when
// it is missing). Opening reads only the `type` files and what each store's loader reads.
//
// Failures: opening throws StoreLoadError, loading RepoOpenerError, creation RepoCreateError
// (repo_error.h). Broken invariants stop the program: "failed to read root operation",
// "failed to read root view", "complete change_id should be unambiguous".
//
// Trace spans (target "qv_lib::repo"): "load_at" with the operation, "reload_at" with the
// repository and the operation.
//
// Threading: a RepoOpener and a ReadonlyRepo may be shared between threads. The change-id lookup
// is built by one of the threads that first need it while the others wait; a failed build leaves
// it unbuilt, so the next use tries again.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qv/config/settings.h"
#include "qv/index/default_index.h"
#include "qv/op/op_heads_store.h"
#include "qv/op/op_store.h"
#include "qv/repo/store_factories.h"
#include "qv/repo/submodule_store.h"
#include "qv/revset/repo_access.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store.h"

namespace qv {

class RepoOpener {
 public:
  RepoOpener(ConfigSettings settings, std::shared_ptr<Store> store,
             std::shared_ptr<const OpStore> op_store,
             std::shared_ptr<const OpHeadsStore> op_heads_store,
             std::shared_ptr<const IndexStore> index_store,
             std::shared_ptr<const SubmoduleStore> submodule_store);

  const ConfigSettings& settings() const { return settings_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  const std::shared_ptr<const OpStore>& op_store() const { return op_store_; }
  const std::shared_ptr<const OpHeadsStore>& op_heads_store() const { return op_heads_store_; }
  const std::shared_ptr<const IndexStore>& index_store() const { return index_store_; }
  const std::shared_ptr<const SubmoduleStore>& submodule_store() const {
    return submodule_store_;
  }

 private:
  ConfigSettings settings_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<const OpStore> op_store_;
  std::shared_ptr<const OpHeadsStore> op_heads_store_;
  std::shared_ptr<const IndexStore> index_store_;
  std::shared_ptr<const SubmoduleStore> submodule_store_;
};

class ReadonlyRepo final : public RepoAccess, public std::enable_shared_from_this<ReadonlyRepo> {
  struct Private {};

 public:
  // `repo_from_parts`: nothing is read; the change-id lookup starts unbuilt.
  static std::shared_ptr<ReadonlyRepo> from_parts(RepoOpener opener, LoadedOperation operation,
                                                  View view,
                                                  std::unique_ptr<ReadonlyIndex> index);
  ReadonlyRepo(Private, RepoOpener opener, LoadedOperation operation, View view,
               std::unique_ptr<ReadonlyIndex> index);
  ReadonlyRepo(const ReadonlyRepo&) = delete;
  ReadonlyRepo& operator=(const ReadonlyRepo&) = delete;

  const RepoOpener& opener() const { return opener_; }
  const ConfigSettings& settings() const { return opener_.settings(); }
  const LoadedOperation& operation() const { return operation_; }
  const OperationId& op_id() const { return operation_.id(); }
  const ReadonlyIndex& readonly_index() const { return *index_; }
  const View& view() const { return view_; }
  const std::shared_ptr<const OpHeadsStore>& op_heads_store() const {
    return opener_.op_heads_store();
  }
  const std::shared_ptr<const IndexStore>& index_store() const { return opener_.index_store(); }

  // RepoAccess.
  const ReadonlyRepo& base_repository() const override { return *this; }
  const std::shared_ptr<Store>& store() const override { return opener_.store(); }
  const std::shared_ptr<const OpStore>& operation_store() const override {
    return opener_.op_store();
  }
  const IndexQueries& commit_index() const override { return index_->as_index_queries(); }
  const View& current_view() const override { return view_; }
  const std::shared_ptr<const SubmoduleStore>& submodule_storage() const override {
    return opener_.submodule_store();
  }
  // Through the lookup over the view's heads, built on first use and then kept.
  IdPrefixMatch<std::vector<ChangeCommit>> lookup_change_id_prefix(
      const HexPrefix& prefix) const override;
  std::size_t shortest_change_id_prefix_len(const ChangeId& id) const override;

  // Names the type and shows only the store.
  std::string debug_string() const;

 private:
  const ChangeIdLookup& change_id_lookup() const;

  RepoOpener opener_;
  LoadedOperation operation_;
  View view_;
  std::unique_ptr<ReadonlyIndex> index_;
  mutable std::once_flag change_id_lookup_once_;
  mutable std::unique_ptr<ChangeIdLookup> change_id_lookup_;
};

using ReadonlyRepoPtr = std::shared_ptr<const ReadonlyRepo>;

// Opens the repository directory `repo_path`: reads merge.hunk-level and merge.same-change, loads
// the backend, builds the commit signer, then loads the operation, operation-heads, index and
// submodule stores. Reads no operation. Throws StoreLoadError.
RepoOpener open_existing_repo(const ConfigSettings& settings, const std::filesystem::path& repo_path,
                              const StoreFactoryRegistry& registry);

// The repository at `operation`. Throws RepoOpenerError (OpStore: the view cannot be read;
// IndexStore: the index cannot be had).
ReadonlyRepoPtr load_at(const RepoOpener& opener, const LoadedOperation& operation);
// `load_at` with the repository's own opener.
ReadonlyRepoPtr reload_at(const ReadonlyRepo& repo, const LoadedOperation& operation);

// The operation store's root operation; failing to read it stops the program.
LoadedOperation load_root_operation(const RepoOpener& opener);
// Throws OpStoreError.
LoadedOperation load_operation_by_id(const RepoOpener& opener, const OperationId& id);

// Asks the index store for the operation's index and builds the repository. Throws
// RepoOpenerError (IndexStore).
ReadonlyRepoPtr finish_repo_load(const RepoOpener& opener, const LoadedOperation& operation,
                                 View view);
// Assembles a repository from parts at hand; reads nothing.
ReadonlyRepoPtr repo_from_parts(const RepoOpener& opener, const LoadedOperation& operation,
                                View view, std::unique_ptr<ReadonlyIndex> index);

// The current operation: the one operation head, or the heads resolved and reconciled as described
// above. Throws RepoOpenerError.
LoadedOperation resolve_repo_op_heads(const RepoOpener& opener);
// The repository at the current operation. Throws RepoOpenerError.
ReadonlyRepoPtr load_repo_at_op_heads(const RepoOpener& opener);

// Garbage collection of the repository at `repo`'s operation: the operation store's (keeping
// what the current operation heads and `repo`'s operation reach), the index store's, then the
// commit store's (keeping what `repo`'s commit index reaches). None removes anything newer than
// `keep_newer`; each also removes what its writers that ended part-way left (core/
// leftover_files.h). Stops at the first failure: OpStoreError, PathError, OpHeadsStoreError or
// BackendError.
void gc_repo(const ReadonlyRepo& repo, std::chrono::system_clock::time_point keep_newer);

// Creates a repository in the existing directory `repo_path`: the five store subdirectories, each
// made by its initialiser, with its `type` file; records the root operation as the one operation
// head and returns the repository at the root operation. Stops at the first failure, leaving what
// was made. Throws RepoCreateError.
ReadonlyRepoPtr create_repo_at(const ConfigSettings& settings,
                               const std::filesystem::path& repo_path,
                               const BackendInitializer& backend_initializer,
                               std::unique_ptr<CommitSigner> signer,
                               const StoreInitializers& initializers);

}  // namespace qv
