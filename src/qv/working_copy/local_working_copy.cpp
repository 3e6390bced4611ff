/*
 * Keeps the record of which operation and tree a workspace directory stands at, in two files of a
 * state directory. A reader holds the parsed "checkout" record and loads the tree state on demand;
 * locking it builds a second, freshly read copy and hands that to a writer together with the file
 * lock. The writer's operations change this copy's tree state and raise a dirty flag. `finish`
 * uses the flag and the operation id to decide which files to write, then gives the same copy back
 * as the next reader. Low-level failures are rethrown as working-copy state errors with the
 * original as cause.
 */
#include "qv/working_copy/local_working_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <unordered_set>

#include "qv/config/config_enums.h"
#include "qv/core/held_error.h"
#include "qv/core/leftover_files.h"
#include "qv/core/log.h"
#include "qv/fsmonitor/fsmonitor.h"
#include "qv/fsmonitor/fsmonitor_settings.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/proto/local_working_copy.h"

namespace qv {

namespace fs = std::filesystem;
namespace pb = proto::local_working_copy;

namespace {

constexpr std::string_view kCheckoutFile = "checkout";
constexpr std::string_view kLockFile = "working_copy.lock";
constexpr std::string_view kDefaultWorkspaceName = "default";

// Whether `path` is a directory that a rename cannot replace: one with entries, or one that cannot
// be listed.
bool is_directory_with_entries(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory counts as no directory: a
  // rename replaces the link itself. A missing path also ends here with false.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  try {
    return !is_empty_dir(path);
  } catch (const PathError&) {
    return true;
  }
}

// Call this only from inside a catch block: `std::current_exception()` picks up the exception
// being handled as the cause, and outside a handler it would be null.
[[noreturn]] void throw_state_error(std::string message) {
  throw WorkingCopyStateError(std::move(message), std::current_exception());
}

// Only `Error` is translated; an exception of another kind, such as `std::bad_alloc`, passes
// through unchanged.
TreeStateSettings settings_or_throw(const ConfigSettings& settings) {
  try {
    return tree_state_settings_from_config(settings.config());
  } catch (const Error&) {
    throw_state_error("Failed to read the tree state settings");
  }
}

// The loaded tree state, or the working-copy-state variant of `E` when it cannot be loaded.
template <class E>
TreeState& tree_state_or(LocalWorkingCopy& wc) {
  // Keeps each writer operation to the error type its interface promises: `take_snapshot` asks for
  // `SnapshotError`, the checkouts for `CheckoutError`, the resets for `ResetError`. `E` must
  // offer a static `working_copy_state_error` that takes the caught error.
  try {
    return wc.tree_state();
  } catch (const WorkingCopyStateError& e) {
    throw E::working_copy_state_error(e);
  }
}

}  // namespace

TreeStateSettings tree_state_settings_from_config(const StackedConfig& config) {
  TreeStateSettings settings;
  settings.conflict_marker_style =
      config_get(config, "ui.conflict-marker-style", conflict_marker_style_from_config);
  settings.eol_conversion_mode =
      config_get(config, "working-copy.eol-conversion", eol_conversion_mode_from_config);
  settings.exec_change_setting =
      config_get(config, "working-copy.exec-bit-change", exec_change_setting_from_config);
  settings.fsmonitor_kind = fsmonitor::fsmonitor_settings_from_config(config);
  return settings;
}

CheckoutRecord load_checkout_state(const fs::path& state_path) {
  const fs::path file = state_path / kCheckoutFile;
  pb::Checkout stored;
  try {
    stored = proto::decode<pb::Checkout>(read_file_bytes(file));
  } catch (const std::exception&) {
    // Cut, garbage, deleted or not a file: nothing in it can be trusted, and the recovery of a
    // lost operation writes it anew; a directory with entries it cannot write over.
    const std::string text =
        is_directory_with_entries(file)
            ? fmt::format(
                  "The working copy's checkout record {} is a directory that is not empty. "
                  "Move it out of the way, then run `qv workspace update-stale` to "
                  "recover the working copy",
                  display_fs_path(file))
            : fmt::format(
                  "Could not read the working copy's checkout record {}. Run `qv "
                  "workspace update-stale` to recover the working copy",
                  display_fs_path(file));
    // Builds a chain of three: the general message outside, `text` with the path and the way out
    // in the middle, and the read or decode failure innermost. `current_exception` still yields
    // that failure because this is inside its handler.
    throw WorkingCopyStateError("Failed to read checkout state",
                                std::make_exception_ptr(Error(text, std::current_exception())));
  }
  if (stored.workspace_name.empty()) stored.workspace_name = kDefaultWorkspaceName;
  return {OperationId(as_byte_view(stored.operation_id)),
          WorkspaceNameBuf(std::move(stored.workspace_name))};
}

void save_checkout_state(const fs::path& state_path, const CheckoutRecord& record) {
  LogSpan span(LogLevel::Trace, fsmonitor::kLocalWorkingCopyLogTarget, "save");
  const pb::Checkout stored{std::string(record.operation_id.byte_string()),
                            record.workspace_name.str()};
  const fs::path file = state_path / kCheckoutFile;
  try {
    // An empty directory in the record's place (a damage the recovery writes over) would refuse
    // the rename; one with entries is left, and the rename's error names it.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(file.c_str());
    write_file_replacing(state_path, file, proto::encode(stored));
  } catch (const std::exception&) {
    throw_state_error("Failed to write checkout state");
  }
}

// The record is saved while `checkout` and `state_path` are still whole, before both are moved
// into the object. No recovery name is passed, so a later lock of this working copy refuses a
// record it cannot read.
std::unique_ptr<LocalWorkingCopy> LocalWorkingCopy::init(
    std::shared_ptr<Store> store, fs::path working_copy_path, fs::path state_path,
    OperationId operation_id, WorkspaceNameBuf workspace_name, const ConfigSettings& settings) {
  CheckoutRecord checkout{std::move(operation_id), std::move(workspace_name)};
  save_checkout_state(state_path, checkout);
  TreeStateSettings tree_settings = settings_or_throw(settings);
  // The constructor is private, which rules out `std::make_unique`; hence the plain `new`, owned
  // at once by the pointer.
  std::unique_ptr<LocalWorkingCopy> wc(
      new LocalWorkingCopy(std::move(store), std::move(working_copy_path), std::move(state_path),
                           std::move(checkout), std::move(tree_settings), std::nullopt));
  try {
    // Filling `tree_state_` here means the first `tree_state()` call on this object finds it
    // present and does not read the file just written.
    wc->tree_state_.emplace(
        init_tree_state(wc->store_, wc->working_copy_path_, wc->state_path_, wc->settings_));
  } catch (const TreeStateFileError&) {
    throw_state_error("Failed to initialize working copy state");
  }
  return wc;
}

std::unique_ptr<LocalWorkingCopy> LocalWorkingCopy::load(
    std::shared_ptr<Store> store, fs::path working_copy_path, fs::path state_path,
    const ConfigSettings& settings, std::optional<WorkspaceNameBuf> recovery_name) {
  // Starts with an empty record and default settings because `read_checkout` is a member that
  // needs `state_path_` and `recovery_name_` in place. The record is read before the settings, so
  // when both are bad the error about the record is the one reported.
  std::unique_ptr<LocalWorkingCopy> wc(
      new LocalWorkingCopy(std::move(store), std::move(working_copy_path), std::move(state_path),
                           CheckoutRecord{}, TreeStateSettings{}, std::move(recovery_name)));
  wc->checkout_ = wc->read_checkout();
  wc->settings_ = settings_or_throw(settings);
  return wc;
}

CheckoutRecord LocalWorkingCopy::read_checkout() const {
  if (!recovery_name_) return load_checkout_state(state_path_);
  try {
    return load_checkout_state(state_path_);
  } catch (const WorkingCopyStateError& e) {
    // The recovery could not write the record anew there, and would publish its operation first.
    if (is_directory_with_entries(state_path_ / kCheckoutFile)) throw;
    QV_LOG_EVENT(LogLevel::Warn, fsmonitor::kLocalWorkingCopyLogTarget,
                 "checkout record unreadable, recovering", {"err", format_error_chain(e, ": ")});
    // The empty operation id becomes the writer's base id. When `finish` is then given a real,
    // non-empty id, the two differ, and that difference is what makes it write the record anew.
    return {OperationId(), *recovery_name_};
  }
}

// Returns a reference into this object, not a copy. The writer's operations change the state
// through it, and `finish` saves that same object, so the reference must not outlive the working
// copy.
TreeState& LocalWorkingCopy::tree_state() {
  if (!tree_state_) {
    LogSpan span(LogLevel::Trace, fsmonitor::kLocalWorkingCopyLogTarget, "tree_state");
    try {
      // `emplace` runs only once `load_tree_state` has returned, so a throw leaves the optional
      // empty.
      tree_state_.emplace(load_tree_state(store_, working_copy_path_, state_path_, settings_));
    } catch (const TreeStateFileError&) {
      throw_state_error("Failed to read working copy state");
    }
  }
  return *tree_state_;
}

MergedTree LocalWorkingCopy::tree() { return tree_state().tree(); }

std::vector<RepoPath> LocalWorkingCopy::sparse_patterns() { return tree_state().sparse_patterns(); }

watchman::ChangedFiles LocalWorkingCopy::query_watchman(const fsmonitor::WatchmanConfig& config) {
  // Loaded outside the try block, so a tree state that cannot be read keeps its own message
  // instead of being reported as a Watchman failure. The query needs the state for its stored
  // clock.
  const TreeState& state = tree_state();
  try {
    return fsmonitor::query_watchman(working_copy_path_, state.watchman_clock(), config);
  } catch (const watchman::WatchmanError&) {
    throw WorkingCopyStateError(
        "Failed to query watchman",
        std::make_exception_ptr(TreeStateFileError::fsmonitor(std::current_exception())));
  }
}

bool LocalWorkingCopy::is_watchman_trigger_registered(const fsmonitor::WatchmanConfig& config) {
  // Called only for its effect: an unreadable tree state is reported before Watchman is asked.
  // Nothing from the state goes into the question.
  tree_state();
  try {
    return fsmonitor::is_watchman_trigger_registered(working_copy_path_, config);
  } catch (const watchman::WatchmanError&) {
    throw WorkingCopyStateError(
        "Failed to query watchman",
        std::make_exception_ptr(TreeStateFileError::fsmonitor(std::current_exception())));
  }
}

std::unique_ptr<WorkingCopyWriter> LocalWorkingCopy::lock_working_copy() {
  // Declared outside the try block so that the lock outlives it. Until it is moved into the
  // writer, any exception that leaves this function destroys it and so frees the lock.
  std::optional<FileLock> lock;
  try {
    lock.emplace(acquire_file_lock(state_path_ / kLockFile));
  } catch (const FileLockError&) {
    throw_state_error("Failed to lock working copy");
  }
  // What killed writers left: under the lock no writer of these files is at work, but for one that
  // makes a missing "tree_state" without it, whose file it holds (core/leftover_files.h).
  try {
    remove_leftover_files(
        state_path_, [](const fs::path&, std::string_view name) { return is_temp_file_name(name); },
        leftover_cutoff());
  } catch (const PathError& e) {
    // A failed sweep is only logged, since the files it would remove are not needed for the
    // reading below; locking goes on.
    QV_LOG_EVENT(LogLevel::Warn, fsmonitor::kLocalWorkingCopyLogTarget,
                 "could not sweep the working-copy state directory",
                 {"err", format_error_chain(e, ": ")});
  }
  // Read again under the lock: another writer may have finished since this reader was opened.
  // A failure drops `lock`, which releases it.
  std::unique_ptr<LocalWorkingCopy> fresh(new LocalWorkingCopy(
      store_, working_copy_path_, state_path_, read_checkout(), settings_, recovery_name_));
  // Loaded now, while the lock is held, because the writer's constructor takes `old_tree_` from
  // it. The record and the tree state are thus read under the same lock, whereas the settings are
  // those this reader was opened with.
  fresh->tree_state();
  return std::unique_ptr<WorkingCopyWriter>(
      new LocalWorkingCopyWriter(std::move(fresh), std::move(*lock)));
}

// Members are initialised in the order the class declares them, so `wc_` must stay declared ahead
// of `base_operation_id_` and `old_tree_`, which read through it. Both are copies, kept to compare
// with in `finish` after the working copy has moved on.
LocalWorkingCopyWriter::LocalWorkingCopyWriter(std::unique_ptr<LocalWorkingCopy> wc, FileLock lock)
    : wc_(std::move(wc)),
      base_operation_id_(wc_->operation_id()),
      lock_(std::move(lock)),
      old_tree_(wc_->tree_state().tree()),
      notes_(&std::cerr) {}

std::pair<MergedTree, SnapshotSummary> LocalWorkingCopyWriter::take_snapshot(
    const SnapshotOptions& options) {
  TreeState& state = tree_state_or<SnapshotError>(*wc_);
  auto [changed, summary] = snapshot(state, options);
  // The flag is only raised here, never lowered: a snapshot that finds nothing after an earlier
  // checkout must not cancel the save that checkout needs.
  if (changed) tree_state_dirty_ = true;
  return {state.tree(), std::move(summary)};
}

// Gathers all differences first and touches `state` only after the loop, so an error in the middle
// of the diff leaves it as it was. Example: with `a` and `b` recorded and a new tree holding a
// changed `b` and a new `c`, `a` goes to `deleted`, while `b` and `c` go to `changed`.
void reset_tree_state_to_tree(TreeState& state, const MergedTree& new_tree, std::ostream& notes) {
  const std::unique_ptr<Matcher> sparse = state.sparse_path_matcher();
  std::vector<std::pair<RepoPath, FileState>> changed;
  std::unordered_set<RepoPath> deleted;
  const std::unique_ptr<TreeDiffStream> diff =
      tree_diff_entries_stream(state.tree(), new_tree, *sparse);
  while (std::optional<TreeDiffEntry> entry = diff->next()) {
    if (const auto* error = std::get_if<BackendError>(&entry->values)) {
      throw ResetError::internal_backend_error(*error);
    }
    const TreeValueMerge& after = std::get<TreeDiffValues>(entry->values).after;
    const std::optional<TreeValue>* resolved = after.as_resolved();
    // Two levels of "nothing" are told apart here. A null pointer means the path is unresolved, a
    // conflict, and it is recorded as a regular file. A pointer to an empty optional means the
    // path is resolved to being absent, and its state is dropped.
    if (resolved == nullptr) {
      changed.emplace_back(entry->path, FileState::placeholder(FileType::normal(false)));
    } else if (!*resolved) {
      deleted.insert(entry->path);
    } else if ((*resolved)->as_file()) {
      // The placeholder is given `normal(false)` whatever the tree entry's executable bit says;
      // that bit is not carried over from the tree.
      changed.emplace_back(entry->path, FileState::placeholder(FileType::normal(false)));
    } else if ((*resolved)->as_symlink()) {
      changed.emplace_back(entry->path, FileState::placeholder(FileType::symlink()));
    } else if ((*resolved)->as_git_submodule()) {
      notes << "ignoring git submodule at " << debug_text(entry->path.as_internal_string()) << "\n";
      changed.emplace_back(entry->path, FileState::placeholder(FileType::git_submodule()));
    } else {
      invariant_failed("unexpected tree entry in diff at " +
                       debug_text(entry->path.as_internal_string()));
    }
  }
  // The stream gives paths in order; the table wants them sorted in component order.
  std::sort(changed.begin(), changed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each diff entry took exactly one branch above, so it went into either `changed` or `deleted`.
  // The table and the recorded tree must change together: a new tree with the old states would let
  // paths that differ pass for up to date.
  state.mutable_file_states().apply_file_state_changes(changed, deleted);
  state.set_tree(new_tree);
}

CheckoutStatistics LocalWorkingCopyWriter::checkout_commit(const StoreCommit& commit) {
  const MergedTree new_tree = commit_merged_tree(commit);
  TreeState& state = tree_state_or<CheckoutError>(*wc_);
  // Labels count as well as ids: a conflict with the same ids but other labels still goes through
  // `check_out_tree`. When both agree, the statistics returned are the default ones.
  if (state.tree().tree_ids() == new_tree.tree_ids() &&
      state.tree().labels() == new_tree.labels()) {
    return {};
  }
  const CheckoutStatistics stats = check_out_tree(state, new_tree, *notes_);
  tree_state_dirty_ = true;
  return stats;
}

CheckoutStatistics LocalWorkingCopyWriter::replace_sparse_patterns(std::vector<RepoPath> patterns) {
  TreeState& state = tree_state_or<CheckoutError>(*wc_);
  const CheckoutStatistics stats = apply_sparse_patterns(state, std::move(patterns), *notes_);
  // Raised without comparing old and new patterns, so `finish` saves the tree state even if the
  // same patterns were given again.
  tree_state_dirty_ = true;
  return stats;
}

void LocalWorkingCopyWriter::reset_to_commit(const StoreCommit& commit) {
  TreeState& state = tree_state_or<ResetError>(*wc_);
  reset_tree_state_to_tree(state, commit_merged_tree(commit), *notes_);
  tree_state_dirty_ = true;
}

// Unlike `reset_to_commit`, this trusts none of the recorded states. With the table cleared and
// the empty tree recorded, the diff reports every path of the new tree under the sparse patterns,
// so each gets a placeholder. If `a` is the same in the old and the new tree, a plain reset would
// keep its old state; here it is replaced too. The new tree is obtained first, so a failure there
// comes before anything is cleared.
void LocalWorkingCopyWriter::recover_to_commit(const StoreCommit& commit) {
  TreeState& state = tree_state_or<ResetError>(*wc_);
  const MergedTree new_tree = commit_merged_tree(commit);
  state.mutable_file_states() = FileStateTable();
  state.set_tree(state.store()->empty_merged_tree());
  reset_tree_state_to_tree(state, new_tree, *notes_);
  tree_state_dirty_ = true;
}

std::vector<RepoPath> LocalWorkingCopyWriter::sparse_patterns() { return wc_->sparse_patterns(); }

void LocalWorkingCopyWriter::reset_watchman() {
  wc_->tree_state().set_watchman_clock(std::nullopt);
  // The clock is part of the tree state, so without the flag `finish` would not save and the old
  // clock would still be on disk.
  tree_state_dirty_ = true;
}

std::unique_ptr<WorkingCopyReader> LocalWorkingCopyWriter::finish(OperationId operation_id) {
  LogSpan span(LogLevel::Trace, fsmonitor::kLocalWorkingCopyLogTarget, "finish");
  // Whatever happens below, the lock goes with this writer.
  std::optional<FileLock> lock = std::move(lock_);
  // Moving from an optional leaves it engaged with a moved-from lock, so it is emptied explicitly.
  // From here the local `lock` is the sole owner, and an exception below releases it.
  lock_.reset();
  TreeState& state = wc_->tree_state();
  if (!tree_state_dirty_) {
    // Guards the rule that an operation which changes the recorded tree also raises the dirty
    // flag; a forgotten flag shows up here instead of losing the change silently.
    QV_ASSERT(old_tree_.tree_ids() == state.tree().tree_ids() &&
                  old_tree_.labels() == state.tree().labels(),
              "assertion failed: __self.tree_state_dirty ||\n    "
              "__self.old_tree.tree_ids_and_labels() ==\n        "
              "__self.wc.tree()?.tree_ids_and_labels()");
  } else {
    try {
      // The tree state is written before the record. If this fails, "checkout" still names the old
      // operation and not one whose tree state did not reach the disk.
      state.save();
    } catch (const TreeStateFileError&) {
      throw_state_error("Failed to write working copy state");
    }
  }
  // Opened at operation A and finished at A with no new name, "checkout" is left alone, even when
  // the tree state was saved. Finished at B, or with a pending name, it is rewritten with both
  // fields. The comparison has to come before `operation_id` is moved away.
  if (operation_id != base_operation_id_ || pending_workspace_name_) {
    wc_->checkout_.operation_id = std::move(operation_id);
    if (pending_workspace_name_)
      wc_->checkout_.workspace_name = std::move(*pending_workspace_name_);
    save_checkout_state(wc_->state_path_, wc_->checkout_);
  }
  // Released only after both files are written, so the next writer reads them complete, and before
  // returning, so the caller can lock the new reader at once.
  lock.reset();
  // Hands over the working copy with its tree state still loaded. `wc_` is null afterwards, so the
  // writer's methods that go through it must not be called again.
  return std::move(wc_);
}

std::unique_ptr<WorkingCopyReader> LocalWorkingCopyLoader::create_working_copy(
    std::shared_ptr<Store> store, fs::path working_copy_path, fs::path state_path,
    OperationId operation_id, WorkspaceNameBuf workspace_name,
    const ConfigSettings& settings) const {
  return LocalWorkingCopy::init(std::move(store), std::move(working_copy_path),
                                std::move(state_path), std::move(operation_id),
                                std::move(workspace_name), settings);
}

std::unique_ptr<WorkingCopyReader> LocalWorkingCopyLoader::open_working_copy(
    std::shared_ptr<Store> store, fs::path working_copy_path, fs::path state_path,
    const ConfigSettings& settings) const {
  // Leaves the recovery name at its default of none, so an unreadable record is an error both here
  // and at a later lock.
  return LocalWorkingCopy::load(std::move(store), std::move(working_copy_path),
                                std::move(state_path), settings);
}

std::unique_ptr<WorkingCopyReader> LocalWorkingCopyLoader::open_working_copy_for_recovery(
    std::shared_ptr<Store> store, fs::path working_copy_path, fs::path state_path,
    const ConfigSettings& settings, WorkspaceNameBuf workspace_name) const {
  // The name is kept in the object and passed on to the copy made by `lock_working_copy`, so the
  // second reading under the lock tolerates a bad record in the same way as this one.
  return LocalWorkingCopy::load(std::move(store), std::move(working_copy_path),
                                std::move(state_path), settings, std::move(workspace_name));
}

}  // namespace qv
