/*
 * Creates, opens and recovers workspaces: directories whose `.qv` holds the working-copy state and
 * either the repository itself or a text file naming the directory of a shared one. Creation
 * claims `.qv` first, then makes the repository or the pointer to it, commits an operation that
 * adds the workspace, writes the working-copy state and its `type` file, and last records the
 * canonical root in the repository's workspace records. Opening goes the other way: the root leads
 * to the repository path, the `type` file selects a loader, and that loader opens the state
 * against the repository's store. Recovery differs only in first settling which workspace the
 * directory belongs to. Later changes go through a lock guard, whose finish swaps a new reader
 * into the loaded workspace.
 */
#include "qv/workspace/workspace.h"

#include <system_error>

#include <fmt/format.h>

#include "qv/core/file_util.h"
#include "qv/core/symbol_quote.h"
#include "qv/core/utf8.h"
#include "qv/repo/repo_error.h"
#include "qv/repo/transaction.h"
#include "qv/repo/workspace_store.h"
#include "qv/store/git_backend.h"
#include "qv/store/signing/signer.h"
#include "qv/store/store.h"
#include "qv/working_copy/working_copy_error.h"

namespace qv {

namespace fs = std::filesystem;

// The message is built from `path` before the path is moved into the error, so the two statements
// must stay in this order.
WorkspaceOpenError WorkspaceOpenError::repo_does_not_exist(fs::path path) {
  WorkspaceOpenError error(Kind::RepoDoesNotExist,
                           "The repo appears to no longer be at " + path.string());
  error.path_ = std::move(path);
  return error;
}

WorkspaceOpenError WorkspaceOpenError::no_workspace_here(fs::path path) {
  WorkspaceOpenError error(Kind::NoWorkspaceHere, "There is no Quarvel repo in " + path.string());
  error.path_ = std::move(path);
  return error;
}

WorkspaceOpenError WorkspaceOpenError::store_load_error(std::exception_ptr store_load_error) {
  return WorkspaceOpenError(Kind::StoreLoadError, "Cannot read the repo",
                            std::move(store_load_error));
}

WorkspaceOpenError WorkspaceOpenError::decode_repo_path() {
  return WorkspaceOpenError(Kind::DecodeRepoPath, "Repo path could not be decoded");
}

// Given ShowInner in place of a text of its own, unlike the store error above, which puts "Cannot
// read the repo" in front of its cause.
WorkspaceOpenError WorkspaceOpenError::working_copy_state(std::exception_ptr state_error) {
  return WorkspaceOpenError(Kind::WorkingCopyState, ShowInner{}, state_error);
}

WorkspaceOpenError WorkspaceOpenError::path(std::exception_ptr path_error) {
  return WorkspaceOpenError(Kind::Path, ShowInner{}, path_error);
}

// The kinds that carry a path print it, a kind without any detail prints its bare name, and those
// that hold another exception go through debug_variant().
std::string WorkspaceOpenError::debug_string() const {
  switch (kind()) {
    case Kind::RepoDoesNotExist:
      return "RepoDoesNotExist(" + debug_text(path_.string()) + ")";
    case Kind::NoWorkspaceHere:
      return "NoWorkspaceHere(" + debug_text(path_.string()) + ")";
    case Kind::StoreLoadError:
      return debug_variant("StoreLoadError");
    case Kind::DecodeRepoPath:
      return "DecodeRepoPath";
    case Kind::WorkingCopyState:
      return debug_variant("WorkingCopyState");
    case Kind::Path:
      return debug_variant("Path");
  }
  return debug_variant("Unknown");
}

WorkspaceCreateError WorkspaceCreateError::destination_exists(fs::path path) {
  WorkspaceCreateError error(Kind::DestinationExists,
                             "The destination repo (" + path.string() + ") already exists");
  error.path_ = std::move(path);
  return error;
}

WorkspaceCreateError WorkspaceCreateError::encode_repo_path() {
  return WorkspaceCreateError(Kind::EncodeRepoPath, "Repo path could not be encoded");
}

// Shared by the variants that only wrap another exception. The caller picks the kind, mostly
// through creating(), and hands over the exception as a pointer, so its type is kept.
WorkspaceCreateError WorkspaceCreateError::held(Kind kind, std::exception_ptr error) {
  return WorkspaceCreateError(kind, ShowInner{}, error);
}

std::string WorkspaceCreateError::debug_string() const {
  switch (kind()) {
    case Kind::DestinationExists:
      return "DestinationExists(" + debug_text(path_.string()) + ")";
    case Kind::EncodeRepoPath:
      return "EncodeRepoPath";
    case Kind::CheckOutCommit:
      return debug_variant("CheckOutCommit");
    case Kind::WorkingCopyState:
      return debug_variant("WorkingCopyState");
    case Kind::Path:
      return debug_variant("Path");
    case Kind::OpHeadsStore:
      return debug_variant("OpHeadsStore");
    case Kind::WorkspaceStore:
      return debug_variant("WorkspaceStore");
    case Kind::Backend:
      return debug_variant("Backend");
    case Kind::SignInit:
      return debug_variant("SignInit");
    case Kind::TransactionCommit:
      return debug_variant("TransactionCommit");
  }
  return debug_variant("Unknown");
}

namespace {

constexpr std::string_view kQvDir = ".qv";
// Used in messages and errors about the store type, with a space; the directory on disk is spelled
// `working_copy`.
constexpr std::string_view kWorkingCopyStoreName = "working copy";
// The name given to a workspace made together with its repository, and the one recovery falls back
// to when the view lists no workspace at all.
const WorkspaceNameBuf kDefaultWorkspaceName("default");

// Makes the exception without throwing it, so that a failure known only as an error code can be
// held by a WorkspaceOpenError or WorkspaceCreateError like a caught one.
std::exception_ptr path_error(const fs::path& path, const std::error_code& ec) {
  return std::make_exception_ptr(PathError(path, IoError(ec)));
}

// Runs `step`; a thrown `E` becomes the given variant of WorkspaceCreateError holding it.
template <class E, class Step>
auto creating(WorkspaceCreateErrorKind kind, Step&& step) {
  try {
    // Returning the call directly also serves steps that return nothing. Only `E` and types
    // derived from it are converted; any other exception leaves unchanged, so each caller must
    // name the type its step throws.
    return step();
  } catch (const E&) {
    throw WorkspaceCreateError::held(kind, std::current_exception());
  }
}

// Claims the root for a new workspace. create_directory() returns false without an error when the
// directory is already there, which tells an existing workspace apart from a real failure. Of two
// creations racing for one root, only one gets true.
void create_qv_dir(const fs::path& qv_dir) {
  std::error_code ec;
  if (fs::create_directory(qv_dir, ec)) return;
  if (!ec) throw WorkspaceCreateError::destination_exists(qv_dir);
  throw WorkspaceCreateError::held(WorkspaceCreateErrorKind::Path, path_error(qv_dir, ec));
}

// Stricter than create_directory(): a directory that exists already is a failure too, since the
// caller expects to fill a new one.
void create_dir_or_fail(const fs::path& dir) {
  std::error_code ec;
  if (!fs::create_directory(dir, ec) || ec) {
    // An existing directory leaves `ec` at success; without this the path error would carry a code
    // that says nothing went wrong.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw WorkspaceCreateError::held(WorkspaceCreateErrorKind::Path, path_error(dir, ec));
  }
}

// Runs the steps after `.qv` was made; when one fails, `.qv` goes again so that a retry starts
// from a clean root.
template <class Steps>
auto removing_qv_dir_on_failure(const fs::path& qv_dir, Steps&& steps) {
  try {
    return steps();
  } catch (...) {
    // The error code overload keeps a failing cleanup from throwing in place of the error that
    // caused it, which the bare `throw` then passes on.
    std::error_code ignored;
    fs::remove_all(qv_dir, ignored);
    throw;
  }
}

// The root must be canonical: recovery finds the workspace of a directory by comparing its own
// canonical path with the recorded one for equality.
void register_workspace(const fs::path& repo_path, const WorkspaceNameBuf& name,
                        const fs::path& canonical_root) {
  creating<WorkspaceStoreError>(WorkspaceCreateErrorKind::WorkspaceStore, [&] {
    open_workspace_record_store(repo_path).register_workspace(name.as_str(), canonical_root);
  });
}

LoadedWorkspace loaded_workspace_or_path_error(const fs::path& root, fs::path repo_path,
                                               std::unique_ptr<WorkingCopyReader> working_copy,
                                               RepoOpener opener) {
  return creating<PathError>(WorkspaceCreateErrorKind::Path, [&] {
    return new_loaded_workspace(root, std::move(repo_path), std::move(working_copy),
                                std::move(opener));
  });
}

// The init functions call this before anything is created, so a bad signing configuration leaves
// no `.qv` behind. It catches the general Error, so whatever of that family the signer throws is
// reported as SignInit.
std::unique_ptr<CommitSigner> signer_or_sign_init_error(const ConfigSettings& settings) {
  return creating<Error>(WorkspaceCreateErrorKind::SignInit,
                         [&] { return signer_from_settings(settings); });
}

// Absolute and with links resolved where the path exists; absolute otherwise.
fs::path canonical_or_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  return fs::absolute(path, ec);
}

}  // namespace

// The key is compared with the text of a workspace's `type` file by find_working_copy_factory(),
// so a kind of working copy can be opened only if it is entered here or in the caller's own map.
WorkingCopyFactories builtin_working_copy_factories() {
  WorkingCopyFactories factories;
  factories.emplace(std::string(LocalWorkingCopy::kName), default_working_copy_factory());
  return factories;
}

std::shared_ptr<const WorkingCopyLoader> default_working_copy_factory() {
  return std::make_shared<const LocalWorkingCopyLoader>();
}

// Resolves the root, which must therefore exist, and takes the other parts as they are. Code that
// records or compares the root later relies on workspace_root() being this canonical path. Throws
// a bare PathError, which the callers wrap in the open or create error that suits them.
LoadedWorkspace new_loaded_workspace(const fs::path& workspace_root, fs::path repo_path,
                                     std::unique_ptr<WorkingCopyReader> working_copy,
                                     RepoOpener opener) {
  std::error_code ec;
  fs::path root = fs::canonical(workspace_root, ec);
  if (ec) throw PathError(workspace_root, IoError(ec));
  return LoadedWorkspace(std::move(root), std::move(repo_path), std::move(working_copy),
                         std::move(opener));
}

const WorkspaceNameBuf& working_copy_workspace_name(const LoadedWorkspace& workspace) {
  return workspace.working_copy().workspace_name();
}

// Callable only on an rvalue, as the guard is used up by it. The new reader is assigned after the
// writer has finished, so when that throws the workspace still has its previous reader.
void WorkspaceLockGuard::finish(OperationId operation_id) && {
  std::unique_ptr<WorkingCopyReader> reader = writer_->finish(std::move(operation_id));
  workspace_->working_copy_ = std::move(reader);
}

// The guard keeps a pointer to `workspace` and writes through it in finish(), so the workspace
// must stay alive and at the same address until then.
WorkspaceLockGuard lock_workspace(LoadedWorkspace& workspace) {
  return WorkspaceLockGuard(workspace, workspace.working_copy().lock_working_copy());
}

void finish_workspace_lock(WorkspaceLockGuard&& guard, OperationId operation_id) {
  std::move(guard).finish(std::move(operation_id));
}

// Locks, verifies, checks out and saves, in that order. When a step before the save throws, the
// guard is destroyed without finish() and the workspace keeps its old reader.
CheckoutStatistics check_out_in_workspace(LoadedWorkspace& workspace, OperationId operation_id,
                                          const std::optional<MergedTree>& expected_old_tree,
                                          const StoreCommit& commit) {
  // Optional so that the guard can be made inside the `try`, where only locking errors are
  // translated, and still live through the steps after it.
  std::optional<WorkspaceLockGuard> guard;
  try {
    guard.emplace(lock_workspace(workspace));
  } catch (const WorkingCopyStateError& e) {
    throw CheckoutError::working_copy_state_error(e);
  }
  // Compared under the lock, since before it another process could still change the tree. If the
  // caller planned from tree A and the locked state says B, the checkout stops before any file is
  // written. Labels count as well: equal tree ids with other labels are also a concurrent change.
  // Without an expected tree the check is skipped.
  if (expected_old_tree) {
    const MergedTree& old_tree = guard->writer().old_tree();
    if (expected_old_tree->tree_ids() != old_tree.tree_ids() ||
        expected_old_tree->labels() != old_tree.labels()) {
      throw CheckoutError::concurrent_checkout();
    }
  }
  const CheckoutStatistics stats = guard->writer().checkout_commit(commit);
  // At this point the files have been checked out already; a failure here concerns only the
  // recorded state, hence a message of its own.
  try {
    finish_workspace_lock(std::move(*guard), std::move(operation_id));
  } catch (const WorkingCopyStateError&) {
    throw CheckoutError::other("Failed to save the working copy state", std::current_exception());
  }
  return stats;
}

LoadedWorkspace DefaultWorkspaceLocator::load_workspace(
    const ConfigSettings& settings, const StoreFactoryRegistry& registry,
    const WorkingCopyFactories& factories) const {
  return load_with(settings, registry, factories,
                   [&](const WorkingCopyLoader& factory, const RepoOpener& opener) {
                     return factory.open_working_copy(opener.store(), root_,
                                                      working_copy_state_path_, settings);
                   });
}

// Takes the same path as load_workspace() except for the loader's method and the name it needs.
// The name is worked out inside the callback because it may have to be read from the repository,
// which is open only by then.
LoadedWorkspace DefaultWorkspaceLocator::load_workspace_for_recovery(
    const ConfigSettings& settings, const StoreFactoryRegistry& registry,
    const WorkingCopyFactories& factories,
    const std::optional<WorkspaceNameBuf>& workspace_name) const {
  return load_with(settings, registry, factories,
                   [&](const WorkingCopyLoader& factory, const RepoOpener& opener) {
                     return factory.open_working_copy_for_recovery(
                         opener.store(), root_, working_copy_state_path_, settings,
                         recovery_workspace_name(opener, workspace_name));
                   });
}

// Tries the sources from the most to the least certain: the directory's own checkout record, the
// caller's name checked against the workspace records, the records alone, and last the
// repository's current view. It refuses rather than guess, with a WorkingCopyStateError that
// load_with() reports as a working-copy state error.
WorkspaceNameBuf DefaultWorkspaceLocator::recovery_workspace_name(
    const RepoOpener& opener, const std::optional<WorkspaceNameBuf>& given) const {
  // A record that can be read names its workspace itself, and the recovery keeps that name.
  try {
    // Returns before `given` is looked at, so a name from the caller has no effect while the
    // record is readable.
    return load_checkout_state(working_copy_state_path_).workspace_name;
  } catch (const WorkingCopyStateError&) {
  }
  // Looked at as they are: a recovery that refuses writes nothing, not even an empty list.
  const WorkspaceRecordStore records = workspace_record_store_at(repo_path_);
  std::error_code ec;
  fs::path root = fs::canonical(root_, ec);
  if (ec) root = fs::absolute(root_, ec);
  // Records hold canonical roots, as `root` is.
  const auto placed_here = [&](const WorkspaceRecord& record) {
    return fs::path(record.path) == root;
  };
  std::string unknown;
  // Set exactly when the records were read, while `unknown` gets the reason when they were not. An
  // empty list differs from no list: it means the records are readable and place nothing here,
  // which refuses below instead of going on to the view.
  std::optional<std::vector<WorkspaceRecord>> placed;
  try {
    // exists() also returns false when the lookup itself fails, with `ec` set. Only a clean "not
    // there" counts as missing; otherwise the read is tried, so that its error can give the
    // reason.
    if (!fs::exists(records.records_file(), ec) && !ec) {
      unknown = fmt::format("there are no workspace records ({} does not exist)",
                            display_fs_path(records.records_file()));
    } else {
      placed = records.read_workspace_records_file();
    }
  } catch (const WorkspaceStoreError& e) {
    unknown = fmt::format("the workspace records {} cannot be read either ({})",
                          display_fs_path(records.records_file()), format_error_chain(e, ": "));
  }
  if (given) {
    // The caller's word, unless the records say that workspace is elsewhere: bound here, it would
    // get this directory's files.
    for (const WorkspaceRecord& record : placed.value_or(std::vector<WorkspaceRecord>{})) {
      // With records of default at /w/a and feature at /w/b, recovering /w/b as default throws
      // here, because default's record names another directory. Recovering it as feature passes,
      // and so does a name the records don't list, or any name when they could not be read.
      if (record.name != given->str() || placed_here(record)) continue;
      throw WorkingCopyStateError(
          "Failed to read checkout state",
          std::make_exception_ptr(Error(fmt::format(
              "Cannot recover the working copy at {} as the workspace {}: its checkout record "
              "cannot be read, and the workspace records {} place that workspace at {}. Name the "
              "workspace this directory belongs to, then recover again",
              display_fs_path(root), name_symbol_text(record.name),
              display_fs_path(records.records_file()), display_fs_path(fs::path(record.path))))));
    }
    return *given;
  }
  // Shared opening of the refusals that follow; each adds what its own source could not settle.
  const std::string cannot_tell = fmt::format(
      "Cannot tell which workspace the working copy at {} belongs to: its checkout record cannot "
      "be read",
      display_fs_path(root));
  if (placed) {
    for (const WorkspaceRecord& record : *placed) {
      if (placed_here(record)) return WorkspaceNameBuf(record.name);
    }
    // They say where each workspace is, and none is here: the directory of a workspace that was
    // forgotten, or moved. Taking the view's would give another workspace this directory's files.
    std::string where;
    // Builds a list such as " (default at /w/a, feature at /w/b)". Being still empty marks the
    // first entry, and after the loop it marks records without entries.
    for (const WorkspaceRecord& record : *placed) {
      where += where.empty() ? " (" : ", ";
      where += fmt::format("{} at {}", name_symbol_text(record.name),
                           display_fs_path(fs::path(record.path)));
    }
    where += where.empty() ? " (they hold none)" : ")";
    throw WorkingCopyStateError(
        "Failed to read checkout state",
        std::make_exception_ptr(Error(fmt::format(
            "{}, and the workspace records {} place no workspace there{}. Name the workspace to "
            "recover, then recover again",
            cannot_tell, display_fs_path(records.records_file()), where))));
  }
  // Nor by the records, which are missing or unreadable: the view says which workspaces there
  // are. With one, or none, there is nothing to choose; with more, taking one would give it this
  // directory's files.
  const std::string unknown_records = cannot_tell + ", " + unknown;
  View view;
  try {
    const LoadedOperation current = resolve_repo_op_heads(opener);
    // Catches every standard exception, as the repository may be damaged in the same way as the
    // record. The cause is kept inside the new error, next to the reason the records were of no
    // use.
    view = opener.op_store()->read_view(current.record().view_id);
  } catch (const std::exception&) {
    throw WorkingCopyStateError(
        "Failed to read checkout state",
        std::make_exception_ptr(
            Error(unknown_records + ", and the repository's workspaces cannot be read",
                  std::current_exception())));
  }
  // No working-copy commit means no other workspace whose name could be taken by mistake, so the
  // default name is free to use. A single one is taken by its name, whatever it is.
  if (view.wc_commit_ids.empty()) return kDefaultWorkspaceName;
  if (view.wc_commit_ids.size() == 1) return view.wc_commit_ids.begin()->first;
  std::string names;
  for (const auto& [name, id] : view.wc_commit_ids) {
    if (!names.empty()) names += ", ";
    names += name_symbol_text(name.str());
  }
  throw WorkingCopyStateError(
      "Failed to read checkout state",
      std::make_exception_ptr(Error(fmt::format(
          "{}, and the repository has the working-copy commits of {} workspaces ({}). Name the "
          "workspace to recover (one of those), or restore the workspace records, then recover "
          "again",
          unknown_records, view.wc_commit_ids.size(), names))));
}

template <class OpenWorkingCopy>
LoadedWorkspace DefaultWorkspaceLocator::load_with(const ConfigSettings& settings,
                                                   const StoreFactoryRegistry& registry,
                                                   const WorkingCopyFactories& factories,
                                                   const OpenWorkingCopy& open_working_copy) const {
  // The opener comes first because opening the working copy needs its store. Building it in a
  // lambda called at once lets the `try` wrap the initialization without a default-constructed
  // opener.
  RepoOpener opener = [&] {
    try {
      return open_existing_repo(settings, repo_path_, registry);
    } catch (const StoreLoadError&) {
      throw WorkspaceOpenError::store_load_error(std::current_exception());
    }
  }();
  std::shared_ptr<const WorkingCopyLoader> factory;
  try {
    factory = find_working_copy_factory(*this, factories);
  } catch (const StoreLoadError&) {
    throw WorkspaceOpenError::store_load_error(std::current_exception());
  }
  // Translated separately from the loader lookup, so that an unknown or unreadable type is
  // reported as a repository error and damaged state as a working-copy one. Recovery's refusals
  // also arrive here.
  std::unique_ptr<WorkingCopyReader> working_copy;
  try {
    working_copy = open_working_copy(*factory, opener);
  } catch (const WorkingCopyStateError&) {
    throw WorkspaceOpenError::working_copy_state(std::current_exception());
  }
  try {
    // The opener is moved away only now, after the callback has used it for the store.
    return new_loaded_workspace(root_, repo_path_, std::move(working_copy), std::move(opener));
  } catch (const PathError&) {
    throw WorkspaceOpenError::path(std::current_exception());
  }
}

// Reads what init_working_copy_for_workspace() wrote; the text must be a key of the factories map
// for the workspace to open.
std::string DefaultWorkspaceLocator::working_copy_type() const {
  return read_store_type(kWorkingCopyStoreName, working_copy_state_path_ / "type");
}

// Only finds paths and opens no store. A `repo` that is not a regular file is taken as the
// repository directory without a further check, so its absence shows when load_with() opens it.
DefaultWorkspaceLocator locate_workspace_repo(const fs::path& workspace_root) {
  const fs::path qv_dir = workspace_root / kQvDir;
  std::error_code ec;
  if (!fs::is_directory(qv_dir, ec)) throw WorkspaceOpenError::no_workspace_here(workspace_root);
  fs::path repo_path = qv_dir / "repo";
  if (fs::is_regular_file(repo_path, ec)) {
    std::string text;
    try {
      text = read_file_bytes(repo_path);
    } catch (const IoError& e) {
      throw WorkspaceOpenError::path(std::make_exception_ptr(PathError(repo_path, e)));
    }
    // The same rule as in init_additional_workspace(), which refuses to write a path that is not
    // UTF-8.
    if (!is_valid_utf8(text)) throw WorkspaceOpenError::decode_repo_path();
    // The text is used whole, without trimming, so a trailing newline would be part of the path. A
    // relative text counts from `.qv`: in /ws/.qv/repo, "../../main/.qv/repo" leads to
    // /main/.qv/repo. An absolute text replaces the left side of the join.
    fs::path canonical = fs::canonical(qv_dir / fs::path(text), ec);
    if (ec) throw WorkspaceOpenError::path(path_error(fs::path(text), ec));
    if (!fs::is_directory(canonical, ec)) throw WorkspaceOpenError::repo_does_not_exist(canonical);
    repo_path = std::move(canonical);
  }
  return DefaultWorkspaceLocator(workspace_root, std::move(repo_path), qv_dir / "working_copy");
}

std::unique_ptr<WorkspaceLocator> create_workspace_loader(const fs::path& workspace_root) {
  return std::make_unique<DefaultWorkspaceLocator>(locate_workspace_repo(workspace_root));
}

LoadedWorkspace load_workspace_at_root(const ConfigSettings& settings,
                                       const fs::path& workspace_root,
                                       const StoreFactoryRegistry& registry,
                                       const WorkingCopyFactories& factories) {
  return locate_workspace_repo(workspace_root).load_workspace(settings, registry, factories);
}

LoadedWorkspace load_workspace_at_root_for_recovery(
    const ConfigSettings& settings, const fs::path& workspace_root,
    const StoreFactoryRegistry& registry, const WorkingCopyFactories& factories,
    const std::optional<WorkspaceNameBuf>& workspace_name) {
  return locate_workspace_repo(workspace_root)
      .load_workspace_for_recovery(settings, registry, factories, workspace_name);
}

// Returns shared ownership, so the loader stays alive while it is used even if the map does not.
// An unlisted type throws StoreLoadError, which names the type found.
std::shared_ptr<const WorkingCopyLoader> find_working_copy_factory(
    const WorkspaceLocator& locator, const WorkingCopyFactories& factories) {
  const std::string type = locator.working_copy_type();
  auto found = factories.find(type);
  if (found == factories.end()) {
    throw StoreLoadError::unsupported_type(std::string(kWorkingCopyStoreName), type);
  }
  return found->second;
}

// Expects `qv_dir` to exist without a `working_copy` inside. Cleaning up after a failure is left
// to the callers, which run this under removing_qv_dir_on_failure(). Returns the repository at the
// new operation, not the one passed in.
std::pair<std::unique_ptr<WorkingCopyReader>, ReadonlyRepoPtr> init_working_copy_for_workspace(
    const ReadonlyRepoPtr& repo, const fs::path& workspace_root, const fs::path& qv_dir,
    const WorkingCopyLoader& working_copy_factory, const WorkspaceNameBuf& workspace_name) {
  const fs::path state_path = qv_dir / "working_copy";
  create_dir_or_fail(state_path);

  // Committed before the working copy is made, because the state is created with the id of the
  // resulting operation and so agrees with a view that already knows this workspace.
  RepoTransaction transaction = start_repo_transaction(repo);
  const StoreCommit root_commit = [&] {
    try {
      return repo->store()->root_commit();
    } catch (const Error&) {
      // Treated as a broken invariant rather than a creation error, so no WorkspaceCreateError
      // kind stands for it.
      invariant_failed("the root commit of a store must be readable");
    }
  }();
  creating<WcCheckoutError>(WorkspaceCreateErrorKind::CheckOutCommit, [&] {
    transaction.repo().check_out_new_wc_commit(workspace_name, root_commit);
  });
  ReadonlyRepoPtr new_repo =
      creating<TransactionCommitError>(WorkspaceCreateErrorKind::TransactionCommit, [&] {
        return commit_transaction(
            std::move(transaction),
            "add workspace '" + quote_revset_symbol(workspace_name.as_str()) + "'");
      });

  std::unique_ptr<WorkingCopyReader> working_copy =
      creating<WorkingCopyStateError>(WorkspaceCreateErrorKind::WorkingCopyState, [&] {
        return working_copy_factory.create_working_copy(new_repo->store(), workspace_root,
                                                        state_path, new_repo->op_id(),
                                                        workspace_name, new_repo->settings());
      });
  // Comes last because the name is asked of the finished working copy. Until this file exists,
  // find_working_copy_factory() cannot select a loader and the workspace does not open.
  creating<PathError>(WorkspaceCreateErrorKind::Path, [&] {
    write_file_replacing(state_path, state_path / "type", working_copy->backend_name());
  });
  return {std::move(working_copy), std::move(new_repo)};
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_with_repo(
    const ConfigSettings& settings, const fs::path& workspace_root,
    const BackendInitializer& backend_initializer, std::unique_ptr<CommitSigner> signer,
    const StoreInitializers& initializers, const WorkingCopyLoader& working_copy_factory,
    const WorkspaceNameBuf& workspace_name) {
  const fs::path qv_dir = workspace_root / kQvDir;
  // Must stay outside the cleanup below: when `.qv` exists already this throws, and inside the
  // wrapper that failure would delete the existing workspace with its repository.
  create_qv_dir(qv_dir);
  return removing_qv_dir_on_failure(qv_dir, [&]() -> std::pair<LoadedWorkspace, ReadonlyRepoPtr> {
    const fs::path repo_path = qv_dir / "repo";
    create_dir_or_fail(repo_path);
    ReadonlyRepoPtr repo = [&] {
      try {
        return create_repo_at(settings, repo_path, backend_initializer, std::move(signer),
                              initializers);
      } catch (const RepoCreateError& e) {
        // Backend and operation-heads failures keep their own kind, and the remaining kinds are
        // reported as path errors. The exception inside the RepoCreateError is passed on, not the
        // RepoCreateError itself, so the chain has no extra link.
        const WorkspaceCreateErrorKind kind =
            e.kind() == RepoCreateErrorKind::Backend        ? WorkspaceCreateErrorKind::Backend
            : e.kind() == RepoCreateErrorKind::OpHeadsStore ? WorkspaceCreateErrorKind::OpHeadsStore
                                                            : WorkspaceCreateErrorKind::Path;
        throw WorkspaceCreateError::held(kind, e.held_exception());
      }
    }();
    // The returned store is dropped; opening it here makes a failure show up before the
    // transaction and the working copy are made.
    creating<WorkspaceStoreError>(WorkspaceCreateErrorKind::WorkspaceStore,
                                  [&] { open_workspace_record_store(repo_path); });
    auto [working_copy, new_repo] = init_working_copy_for_workspace(
        repo, workspace_root, qv_dir, working_copy_factory, workspace_name);
    LoadedWorkspace workspace = loaded_workspace_or_path_error(
        workspace_root, repo_path, std::move(working_copy), new_repo->opener());
    // Needs the loaded workspace, whose root is canonical by now, and runs last so that a
    // workspace is recorded only when everything before it succeeded.
    register_workspace(repo_path, working_copy_workspace_name(workspace),
                       workspace.workspace_root());
    return {std::move(workspace), std::move(new_repo)};
  });
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_with_backend(
    const ConfigSettings& settings, const fs::path& workspace_root,
    const BackendInitializer& backend_initializer, std::unique_ptr<CommitSigner> signer) {
  return init_workspace_with_repo(settings, workspace_root, backend_initializer, std::move(signer),
                                  default_store_initializers(), *default_working_copy_factory(),
                                  kDefaultWorkspaceName);
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_native(const ConfigSettings& settings,
                                                                  const fs::path& workspace_root) {
  // Made before the call that creates `.qv`, so a signer that cannot be set up leaves the
  // directory untouched.
  std::unique_ptr<CommitSigner> signer = signer_or_sign_init_error(settings);
  return init_workspace_with_backend(settings, workspace_root, simple_backend_initializer(),
                                     std::move(signer));
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_internal_git(
    const ConfigSettings& settings, const fs::path& workspace_root) {
  std::unique_ptr<CommitSigner> signer = signer_or_sign_init_error(settings);
  return init_workspace_with_backend(settings, workspace_root, git_internal_backend_initializer(),
                                     std::move(signer));
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_external_git(
    const ConfigSettings& settings, const fs::path& workspace_root, const fs::path& git_repo_path) {
  std::unique_ptr<CommitSigner> signer = signer_or_sign_init_error(settings);
  // Deferred into a callback because the store path is known only while the repository is being
  // made. It captures the parameters by reference and must not be kept beyond this call.
  const BackendInitializer initializer =
      [&](const ConfigSettings& init_settings,
          const fs::path& store_path) -> std::unique_ptr<Backend> {
    std::error_code ec;
    const fs::path root = fs::canonical(workspace_root, ec);
    fs::path git_path;
    try {
      git_path = canonicalize_git_repo_path(git_repo_path);
    } catch (const IoError&) {
      // The initialiser reports the path the user gave.
      return git_external_backend_initializer(git_repo_path)(init_settings, store_path);
    }
    // A Git repository inside the workspace is recorded relative to the store, so that the
    // workspace can be moved as a whole; any other is recorded absolute, since a relative path
    // as given would be read from the store directory later.
    const fs::path relative_to_root = git_path.lexically_relative(root);
    // For the root /ws, a repository at /ws/.git gives ".git" and is inside; /other/repo gives
    // "../other/repo" and is not. Whole components are compared, so a directory named "..x" in the
    // workspace still counts as inside. The empty result, which has no first component to look at,
    // is ruled out before the dereference.
    const bool inside = !ec && !relative_to_root.empty() && *relative_to_root.begin() != "..";
    return git_backend_init_external_repo(
        init_settings, store_path,
        inside ? relative_fs_path(canonical_or_absolute(store_path), git_path) : git_path);
  };
  return init_workspace_with_backend(settings, workspace_root, initializer, std::move(signer));
}

std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_workspace_colocated_git(
    const ConfigSettings& settings, const fs::path& workspace_root) {
  std::unique_ptr<CommitSigner> signer = signer_or_sign_init_error(settings);
  const BackendInitializer initializer =
      [&](const ConfigSettings& init_settings,
          const fs::path& store_path) -> std::unique_ptr<Backend> {
    std::error_code ec;
    const fs::path root = fs::canonical(workspace_root, ec);
    // With the store at /ws/.qv/repo/store the workspace root is passed as "../../..", which stays
    // right when the workspace is moved as a whole. If the root cannot be resolved, an absolute
    // path is passed instead.
    return git_backend_init_colocated_repo(
        init_settings, store_path,
        ec ? canonical_or_absolute(workspace_root)
           : relative_fs_path(canonical_or_absolute(store_path), root));
  };
  return init_workspace_with_backend(settings, workspace_root, initializer, std::move(signer));
}

// Adds a workspace to an existing repository: `.qv/repo` becomes a file holding the repository's
// path instead of a directory. As in init_workspace_with_repo(), `.qv` is claimed before the
// cleanup takes over, so an existing workspace is never removed.
std::pair<LoadedWorkspace, ReadonlyRepoPtr> init_additional_workspace(
    const fs::path& workspace_root, const fs::path& repo_path, const ReadonlyRepoPtr& repo,
    const WorkingCopyLoader& working_copy_factory, const WorkspaceNameBuf& workspace_name) {
  const fs::path qv_dir = workspace_root / kQvDir;
  create_qv_dir(qv_dir);
  return removing_qv_dir_on_failure(qv_dir, [&]() -> std::pair<LoadedWorkspace, ReadonlyRepoPtr> {
    std::error_code ec;
    // Resolved so that the stored text does not depend on the current directory, which may be
    // another one when locate_workspace_repo() reads it. This also requires the repository to
    // exist.
    const fs::path canonical_repo = fs::canonical(repo_path, ec);
    if (ec)
      throw WorkspaceCreateError::held(WorkspaceCreateErrorKind::Path, path_error(repo_path, ec));
    const std::string text = canonical_repo.string();
    // Checked before writing, since locate_workspace_repo() would reject such a file and the new
    // workspace could never be opened.
    if (!is_valid_utf8(text)) throw WorkspaceCreateError::encode_repo_path();
    creating<PathError>(WorkspaceCreateErrorKind::Path,
                        [&] { write_file_replacing(qv_dir, qv_dir / "repo", text); });
    creating<WorkspaceStoreError>(WorkspaceCreateErrorKind::WorkspaceStore,
                                  [&] { open_workspace_record_store(repo_path); });
    auto [working_copy, new_repo] = init_working_copy_for_workspace(
        repo, workspace_root, qv_dir, working_copy_factory, workspace_name);
    LoadedWorkspace workspace = loaded_workspace_or_path_error(
        workspace_root, canonical_repo, std::move(working_copy), repo->opener());
    register_workspace(repo_path, working_copy_workspace_name(workspace),
                       workspace.workspace_root());
    return {std::move(workspace), std::move(new_repo)};
  });
}

}  // namespace qv
