/*
 * Opens or creates the stores of a repository and loads it as a snapshot of one operation. The
 * stores and settings are bundled in a RepoOpener, and the loading functions take it from there:
 * pick an operation, read its view, fetch the matching index and join them into a ReadonlyRepo.
 * Errors of the lower layers are caught close to where they arise and rethrown as the error type
 * of the entry point, with the original kept inside. The stores must come up in a fixed order,
 * because the operation store needs the root commit id of the commit store.
 */
#include "qv/repo/readonly_repo.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "qv/config/stacked_config.h"
#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/index/index_error.h"
#include "qv/merge/commit_tree_diff_impl.h"
#include "qv/op/op_walk.h"
#include "qv/repo/op_heads_reconcile.h"
#include "qv/repo/repo_error.h"
#include "qv/store/signing/signing_error.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepoLogTarget = "qv_lib::repo";

// The index compares commit trees through the merge layer, which sits above it; every way into a
// repository installs that comparison once per process.
void install_merge_layer_hooks() {
  // Threads that open repositories at the same moment wait here until the first has finished, so
  // none goes on without the comparison installed.
  static std::once_flag once;
  std::call_once(once, [] { install_merged_commit_tree_diff(); });
}

// Throws what `make_error` makes of a configuration read error.
template <class MakeError>
FileMergeSettings read_merge_settings(const ConfigSettings& settings, MakeError make_error) {
  // Opening and creating report different error types, so the caller supplies the wrapping. Both
  // values are read under one handler: the result is either complete or an exception.
  try {
    FileMergeSettings merge;
    merge.hunk_level = config_get_hunk_level(settings.config(), "merge.hunk-level");
    merge.same_change = config_get_same_change(settings.config(), "merge.same-change");
    return merge;
  } catch (const Error&) {
    throw make_error(std::current_exception());
  }
}

// Must be called from inside a catch block, since it picks up the exception being handled.
// Elsewhere the cause would be null.
RepoOpenerError opener_error(RepoOpenerError::Kind kind) {
  return RepoOpenerError(kind, std::current_exception());
}

View read_view_or_throw(const LoadedOperation& operation) {
  try {
    return read_operation_view(operation);
  } catch (const OpStoreError&) {
    throw opener_error(RepoOpenerError::Kind::OpStore);
  }
}

}  // namespace

// The stores are held by shared pointers, so each ReadonlyRepo can keep its own copy of the opener
// while all of them use the same stores.
RepoOpener::RepoOpener(ConfigSettings settings, std::shared_ptr<Store> store,
                       std::shared_ptr<const OpStore> op_store,
                       std::shared_ptr<const OpHeadsStore> op_heads_store,
                       std::shared_ptr<const IndexStore> index_store,
                       std::shared_ptr<const SubmoduleStore> submodule_store)
    : settings_(std::move(settings)),
      store_(std::move(store)),
      op_store_(std::move(op_store)),
      op_heads_store_(std::move(op_heads_store)),
      index_store_(std::move(index_store)),
      submodule_store_(std::move(submodule_store)) {}

std::shared_ptr<ReadonlyRepo> ReadonlyRepo::from_parts(RepoOpener opener,
                                                       LoadedOperation operation, View view,
                                                       std::unique_ptr<ReadonlyIndex> index) {
  // make_shared has to be able to reach the constructor, so the constructor takes a Private tag
  // instead of being hidden itself.
  return std::make_shared<ReadonlyRepo>(Private{}, std::move(opener), std::move(operation),
                                        std::move(view), std::move(index));
}

ReadonlyRepo::ReadonlyRepo(Private, RepoOpener opener, LoadedOperation operation, View view,
                           std::unique_ptr<ReadonlyIndex> index)
    : opener_(std::move(opener)),
      operation_(std::move(operation)),
      view_(std::move(view)),
      index_(std::move(index)) {}

// Built on first use, because many loads never look up a change id. Threads that arrive during the
// build wait for it, and the returned reference is valid as long as this object lives.
const ChangeIdLookup& ReadonlyRepo::change_id_lookup() const {
  // A throwing build leaves the flag unset, so a later call builds again.
  std::call_once(change_id_lookup_once_, [this] {
    // The heads are those of this snapshot's view, which never changes after construction, so the
    // cached lookup can't go stale.
    const std::vector<CommitId> heads(view_.head_ids.begin(), view_.head_ids.end());
    change_id_lookup_ = index_->change_id_lookup(heads);
  });
  return *change_id_lookup_;
}

IdPrefixMatch<std::vector<ChangeCommit>> ReadonlyRepo::lookup_change_id_prefix(
    const HexPrefix& prefix) const {
  return change_id_lookup().resolve_change_prefix(prefix);
}

std::size_t ReadonlyRepo::shortest_change_id_prefix_len(const ChangeId& id) const {
  return change_id_lookup().shortest_unique_change_prefix_length(id);
}

std::string ReadonlyRepo::debug_string() const {
  return fmt::format("ReadonlyRepo {{ store: {} }}", store()->backend().debug_string());
}

RepoOpener open_existing_repo(const ConfigSettings& settings, const fs::path& repo_path,
                              const StoreFactoryRegistry& registry) {
  install_merge_layer_hooks();
  const FileMergeSettings merge = read_merge_settings(settings, [](std::exception_ptr config) {
    // Wrapped twice: the configuration error becomes the cause of a BackendLoadError, which in
    // turn becomes the cause of the StoreLoadError that callers catch.
    return StoreLoadError::backend(std::make_exception_ptr(BackendLoadError(std::move(config))));
  });
  std::unique_ptr<Backend> backend = registry.load_backend(settings, repo_path / "store");
  std::unique_ptr<CommitSigner> signer;
  try {
    // Made before the store because Store::create takes ownership of it. Signing setup has its own
    // error kind, apart from backend failures.
    signer = signer_from_settings(settings);
  } catch (const SigningSetupError&) {
    throw StoreLoadError::signing(std::current_exception());
  }
  std::shared_ptr<Store> store = Store::create(std::move(backend), std::move(signer), merge);
  // The root commit id is known only once the store exists, which is why the backend is loaded
  // ahead of the operation store.
  const RootOperationData root_data{store->root_commit_id()};
  std::shared_ptr<const OpStore> op_store =
      registry.load_op_store(settings, repo_path / "op_store", root_data);
  std::shared_ptr<const OpHeadsStore> op_heads_store =
      registry.load_op_heads_store(settings, repo_path / "op_heads");
  std::shared_ptr<const IndexStore> index_store =
      registry.load_index_store(settings, repo_path / "index");
  std::shared_ptr<const SubmoduleStore> submodule_store =
      registry.load_submodule_store(settings, repo_path / "submodule_store");
  return RepoOpener(settings, std::move(store), std::move(op_store), std::move(op_heads_store),
                    std::move(index_store), std::move(submodule_store));
}

ReadonlyRepoPtr load_at(const RepoOpener& opener, const LoadedOperation& operation) {
  LogSpan span(LogLevel::Info, kRepoLogTarget, "load_at", [&] {
    return std::vector<LogField>{{"operation", operation.id().hex()}};
  });
  // Read before the index is requested, so an unreadable view fails early without any index work.
  View view = read_view_or_throw(operation);
  return finish_repo_load(opener, operation, std::move(view));
}

// Keeps the settings and stores of `repo` but reads the view and index anew for the given
// operation. `repo` itself is unchanged.
ReadonlyRepoPtr reload_at(const ReadonlyRepo& repo, const LoadedOperation& operation) {
  LogSpan span(LogLevel::Info, kRepoLogTarget, "reload_at", [&] {
    return std::vector<LogField>{{"repo", repo.debug_string()},
                                 {"operation", operation.id().hex()}};
  });
  return load_at(repo.opener(), operation);
}

LoadedOperation load_root_operation(const RepoOpener& opener) {
  try {
    return load_operation_by_id(opener, opener.op_store()->root_operation_id());
  } catch (const OpStoreError&) {
    // Every repository has a root operation, so failing to read it counts as a broken invariant
    // and not as an error for callers to handle. This call must not return, as there is no
    // operation to give back.
    invariant_failed("failed to read root operation");
  }
}

LoadedOperation load_operation_by_id(const RepoOpener& opener, const OperationId& id) {
  return load_operation(opener.op_store(), id);
}

ReadonlyRepoPtr finish_repo_load(const RepoOpener& opener, const LoadedOperation& operation,
                                 View view) {
  std::unique_ptr<ReadonlyIndex> index;
  try {
    // Only failures to persist or read the index in this form are translated. Other exceptions
    // pass through as they are.
    index = opener.index_store()->index_at_operation(operation, *opener.store());
  } catch (const IndexPersistError&) {
    throw opener_error(RepoOpenerError::Kind::IndexStore);
  }
  return repo_from_parts(opener, operation, std::move(view), std::move(index));
}

ReadonlyRepoPtr repo_from_parts(const RepoOpener& opener, const LoadedOperation& operation,
                                View view, std::unique_ptr<ReadonlyIndex> index) {
  return ReadonlyRepo::from_parts(opener, operation, std::move(view), std::move(index));
}

LoadedOperation resolve_repo_op_heads(const RepoOpener& opener) {
  try {
    // Merging is passed in as a callback because it has to run while the resolution still holds
    // the heads lock. It loads the first head through load_at, which takes an explicit operation
    // and so does not start another head resolution.
    return resolve_current_op_heads(
        *opener.op_heads_store(), opener.op_store(),
        [&opener](std::vector<LoadedOperation> op_heads) {
          return reconcile_op_heads(opener, std::move(op_heads));
        });
  } catch (const HeadResolutionError&) {
    throw opener_error(RepoOpenerError::Kind::OpHeadResolution);
  } catch (const OpHeadsStoreError&) {
    throw opener_error(RepoOpenerError::Kind::OpHeadsStoreError);
  } catch (const OpStoreError&) {
    throw opener_error(RepoOpenerError::Kind::OpStore);
  }
}

ReadonlyRepoPtr load_repo_at_op_heads(const RepoOpener& opener) {
  // May write to the repository: divergent heads are merged into a new operation here. Use load_at
  // to look at a given operation without that.
  const LoadedOperation operation = resolve_repo_op_heads(opener);
  View view = read_view_or_throw(operation);
  return finish_repo_load(opener, operation, std::move(view));
}

void gc_repo(const ReadonlyRepo& repo, std::chrono::system_clock::time_point keep_newer) {
  // Operations that other processes recorded since `repo` was loaded stay too.
  std::vector<OperationId> heads = repo.op_heads_store()->get_op_heads();
  // The operation of `repo` may no longer be a head, or may never have been published. With heads
  // {B} and `repo` at A, the list becomes {B, A}, so the snapshot in use keeps its history.
  if (std::find(heads.begin(), heads.end(), repo.op_id()) == heads.end()) {
    heads.push_back(repo.op_id());
  }
  // Operations go first and commits last, so stopping partway leaves surplus commits behind.
  repo.operation_store()->gc(heads, keep_newer);
  repo.index_store()->gc(keep_newer);
  repo.store()->gc(repo.commit_index(), keep_newer);
}

namespace {

// Creates the store's subdirectory, runs its initialiser and writes its `type` file.
template <class Init>
auto create_store(const fs::path& dir, const Init& init) {
  std::error_code ec;
  // create_directory returns false with no error code when the directory already exists. That case
  // is reported as EEXIST, so an existing store is never initialised a second time. Only the last
  // path component is created; the parent must be there.
  if (!fs::create_directory(dir, ec) || ec) {
    throw RepoCreateError::path(
        std::make_exception_ptr(PathError(dir, ec ? IoError(ec) : IoError(EEXIST))));
  }
  // Run through a lambda so that the result keeps the type the initialiser returns, and so that
  // only the initialiser's own errors are reported as backend failures.
  auto store = [&] {
    try {
      return init(dir);
    } catch (const Error&) {
      throw RepoCreateError::backend(
          std::make_exception_ptr(BackendInitError(std::current_exception())));
    }
  }();
  try {
    // Written after the initialiser succeeds, since the name comes from the finished store. A
    // directory whose initialisation failed has no `type` file from here.
    write_file_replacing(dir, dir / "type", store->name());
  } catch (const PathError&) {
    throw RepoCreateError::path(std::current_exception());
  }
  return store;
}

}  // namespace

ReadonlyRepoPtr create_repo_at(const ConfigSettings& settings, const fs::path& repo_path,
                               const BackendInitializer& backend_initializer,
                               std::unique_ptr<CommitSigner> signer,
                               const StoreInitializers& initializers) {
  install_merge_layer_hooks();
  fs::path repo_dir;
  {
    std::error_code ec;
    // Fails when the path does not exist, so the repository directory must be made by the caller.
    // Links are resolved too, and the stores all receive an absolute path.
    repo_dir = fs::canonical(repo_path, ec);
    if (ec) {
      throw RepoCreateError::path(std::make_exception_ptr(PathError(repo_path, IoError(ec))));
    }
  }

  std::unique_ptr<Backend> backend = create_store(
      repo_dir / "store", [&](const fs::path& dir) { return backend_initializer(settings, dir); });
  const FileMergeSettings merge = read_merge_settings(settings, [](std::exception_ptr config) {
    return RepoCreateError::backend(std::make_exception_ptr(BackendInitError(std::move(config))));
  });
  // The signer comes ready-made from the caller here, whereas opening builds it from the settings.
  std::shared_ptr<Store> store = Store::create(std::move(backend), std::move(signer), merge);

  const RootOperationData root_data{store->root_commit_id()};
  std::shared_ptr<const OpStore> op_store =
      create_store(repo_dir / "op_store", [&](const fs::path& dir) {
        return initializers.op_store(settings, dir, root_data);
      });
  std::shared_ptr<const OpHeadsStore> op_heads_store =
      create_store(repo_dir / "op_heads", [&](const fs::path& dir) {
        return initializers.op_heads_store(settings, dir);
      });
  try {
    // The empty list means that no earlier head is replaced. This makes the root operation the
    // first head, without which a later load would find no operation to start from.
    op_heads_store->update_op_heads({}, op_store->root_operation_id());
  } catch (const OpHeadsStoreError&) {
    throw RepoCreateError::op_heads_store(std::current_exception());
  }
  std::shared_ptr<const IndexStore> index_store = create_store(
      repo_dir / "index", [&](const fs::path& dir) { return initializers.index_store(settings, dir); });
  std::shared_ptr<const SubmoduleStore> submodule_store =
      create_store(repo_dir / "submodule_store", [&](const fs::path& dir) {
        return initializers.submodule_store(settings, dir);
      });

  // The store pointers are moved away here, so the code below reaches them through `opener` only.
  RepoOpener opener(settings, std::move(store), std::move(op_store), std::move(op_heads_store),
                    std::move(index_store), std::move(submodule_store));
  const LoadedOperation root_operation = load_root_operation(opener);
  View root_view = [&] {
    try {
      return read_operation_view(root_operation);
    } catch (const OpStoreError&) {
      invariant_failed("failed to read root view");
    }
  }();
  // A view always needs at least one head; for a new repository that is the root commit.
  QV_ASSERT(!root_view.head_ids.empty(), "assertion failed: !root_view.heads().is_empty()");
  std::unique_ptr<ReadonlyIndex> index;
  try {
    // Asked for directly and not through finish_repo_load, because failures during creation must
    // surface as RepoCreateError. The handler is also wider and takes every Error, not just index
    // persistence failures.
    index = opener.index_store()->index_at_operation(root_operation, *opener.store());
  } catch (const Error&) {
    throw RepoCreateError::backend(
        std::make_exception_ptr(BackendInitError(std::current_exception())));
  }
  return repo_from_parts(opener, root_operation, std::move(root_view), std::move(index));
}

}  // namespace qv
