// The local working copy: a workspace directory on this disk kept in line with a commit.
//
// Its state directory holds "checkout" (the operation at which the working copy was last updated
// and the workspace name, qv/proto/local_working_copy.h), "tree_state" (tree_state.h) and, while a
// writer exists, the lock file "working_copy.lock". Opening reads only "checkout" and the
// settings; the tree state is loaded when first needed. Every change goes through a writer, which
// holds the lock, reads both files again from disk, and in `finish` saves the tree state when it
// changed, then "checkout" when the operation or the name changed, then releases the lock. A
// writer dropped without `finish` saves nothing.
//
// A second writer waits for the lock with the lock file's back-off (core/lock/fallback.h) and
// gives up after its time limit. Taking the lock also removes the temporary files of killed
// writers from the state directory (core/leftover_files.h).
//
// Threading: a reader or writer is used by one thread at a time; the snapshot spreads its walk
// over the TBB pool.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "qv/config/settings.h"
#include "qv/config/stacked_config.h"
#include "qv/core/lock/fallback.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/fsmonitor/watchman_monitor.h"
#include "qv/store/store_commit.h"
#include "qv/working_copy/checkout.h"
#include "qv/working_copy/snapshot.h"
#include "qv/working_copy/tree_state.h"

namespace qv {

// ui.conflict-marker-style, working-copy.eol-conversion, working-copy.exec-bit-change and the
// file-system monitor settings, in this order. Throws the configuration error of the first that
// fails.
TreeStateSettings tree_state_settings_from_config(const StackedConfig& config);

struct CheckoutRecord {
  OperationId operation_id;
  WorkspaceNameBuf workspace_name;
};

// The "checkout" file of `state_path`; an empty name reads as "default". Throws
// WorkingCopyStateError "Failed to read checkout state", whose cause names the file and the way
// out (`qv workspace update-stale`; first moving away a directory with entries in its place).
CheckoutRecord load_checkout_state(const std::filesystem::path& state_path);
// Replaces the "checkout" file through a temporary file. Throws WorkingCopyStateError "Failed to
// write checkout state"; the old file stays on failure.
void save_checkout_state(const std::filesystem::path& state_path, const CheckoutRecord& record);

class WorkingCopyWriter;

class WorkingCopyReader {
 public:
  virtual ~WorkingCopyReader() = default;
  // The implementing type, so that a caller can reach it (by dynamic_cast).
  virtual std::type_index type_identity() const = 0;
  virtual std::string_view backend_name() const = 0;
  virtual const WorkspaceNameBuf& workspace_name() const = 0;
  virtual const OperationId& operation_id() const = 0;
  // Both throw WorkingCopyStateError.
  virtual MergedTree tree() = 0;
  virtual std::vector<RepoPath> sparse_patterns() = 0;
  // Waits for the lock. Throws WorkingCopyStateError.
  virtual std::unique_ptr<WorkingCopyWriter> lock_working_copy() = 0;
};

class WorkingCopyWriter {
 public:
  virtual ~WorkingCopyWriter() = default;
  virtual std::type_index type_identity() const = 0;
  virtual const OperationId& base_operation_id() const = 0;
  virtual const MergedTree& old_tree() const = 0;
  // Throws SnapshotError.
  virtual std::pair<MergedTree, SnapshotSummary> take_snapshot(const SnapshotOptions& options) = 0;
  virtual void set_workspace_name(WorkspaceNameBuf name) = 0;
  // Both update the files on disk. Throw CheckoutError.
  virtual CheckoutStatistics checkout_commit(const StoreCommit& commit) = 0;
  virtual CheckoutStatistics replace_sparse_patterns(std::vector<RepoPath> patterns) = 0;
  // Both throw ResetError; no file on disk is touched.
  virtual void reset_to_commit(const StoreCommit& commit) = 0;
  virtual void recover_to_commit(const StoreCommit& commit) = 0;
  // Throws WorkingCopyStateError.
  virtual std::vector<RepoPath> sparse_patterns() = 0;
  // Saves what changed, records `operation_id`, releases the lock and returns a reader of the new
  // state; the writer is spent afterwards, also when this throws (WorkingCopyStateError).
  virtual std::unique_ptr<WorkingCopyReader> finish(OperationId operation_id) = 0;
};

class WorkingCopyLoader {
 public:
  virtual ~WorkingCopyLoader() = default;
  // Writes a new "checkout" and an empty "tree_state". Throws WorkingCopyStateError.
  virtual std::unique_ptr<WorkingCopyReader> create_working_copy(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, OperationId operation_id, WorkspaceNameBuf workspace_name,
      const ConfigSettings& settings) const = 0;
  // Reads "checkout" and the settings. Throws WorkingCopyStateError.
  virtual std::unique_ptr<WorkingCopyReader> open_working_copy(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, const ConfigSettings& settings) const = 0;
  // `open_working_copy` for the recovery of a stale workspace: a "checkout" record that cannot be
  // read (cut, garbage, missing, not a file), here and again when the working copy is locked,
  // reads as an emptied one, at no operation, under `workspace_name`. The stale check then
  // refuses it as a lost operation, and the recovery commit's `finish` writes the record anew.
  // A directory with entries in the record's place, which `finish` could not write over, is
  // refused as for any opening. Throws WorkingCopyStateError.
  virtual std::unique_ptr<WorkingCopyReader> open_working_copy_for_recovery(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, const ConfigSettings& settings,
      WorkspaceNameBuf workspace_name) const = 0;
};

class LocalWorkingCopy final : public WorkingCopyReader {
 public:
  static constexpr std::string_view kName = "local";

  static std::unique_ptr<LocalWorkingCopy> init(std::shared_ptr<Store> store,
                                                std::filesystem::path working_copy_path,
                                                std::filesystem::path state_path,
                                                OperationId operation_id,
                                                WorkspaceNameBuf workspace_name,
                                                const ConfigSettings& settings);
  // With `recovery_name`, an unreadable "checkout" record reads as an emptied one under that name
  // (WorkingCopyLoader::open_working_copy_for_recovery).
  static std::unique_ptr<LocalWorkingCopy> load(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, const ConfigSettings& settings,
      std::optional<WorkspaceNameBuf> recovery_name = std::nullopt);

  std::type_index type_identity() const override { return typeid(LocalWorkingCopy); }
  std::string_view backend_name() const override { return kName; }
  const WorkspaceNameBuf& workspace_name() const override { return checkout_.workspace_name; }
  const OperationId& operation_id() const override { return checkout_.operation_id; }
  MergedTree tree() override;
  std::vector<RepoPath> sparse_patterns() override;
  std::unique_ptr<WorkingCopyWriter> lock_working_copy() override;

  const std::filesystem::path& working_copy_path() const { return working_copy_path_; }
  const std::filesystem::path& state_path() const { return state_path_; }
  // Loaded on first use. Throws WorkingCopyStateError "Failed to read working copy state"; a
  // failed load is tried again by the next use.
  TreeState& tree_state();
  const FileStateTable& file_states() { return tree_state().file_states(); }

  // The monitor's questions for this working copy. Throw WorkingCopyStateError ("Failed to query
  // watchman" when Watchman fails).
  watchman::ChangedFiles query_watchman(const fsmonitor::WatchmanConfig& config);
  bool is_watchman_trigger_registered(const fsmonitor::WatchmanConfig& config);

 private:
  friend class LocalWorkingCopyWriter;
  LocalWorkingCopy(std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
                   std::filesystem::path state_path, CheckoutRecord checkout,
                   TreeStateSettings settings, std::optional<WorkspaceNameBuf> recovery_name)
      : store_(std::move(store)),
        working_copy_path_(std::move(working_copy_path)),
        state_path_(std::move(state_path)),
        checkout_(std::move(checkout)),
        settings_(std::move(settings)),
        recovery_name_(std::move(recovery_name)) {}

  // The checkout record, or with a recovery name an emptied one when it cannot be read.
  CheckoutRecord read_checkout() const;

  std::shared_ptr<Store> store_;
  std::filesystem::path working_copy_path_;
  std::filesystem::path state_path_;
  CheckoutRecord checkout_;
  TreeStateSettings settings_;
  std::optional<WorkspaceNameBuf> recovery_name_;
  std::optional<TreeState> tree_state_;
};

class LocalWorkingCopyWriter final : public WorkingCopyWriter {
 public:
  std::type_index type_identity() const override { return typeid(LocalWorkingCopyWriter); }
  const OperationId& base_operation_id() const override { return base_operation_id_; }
  const MergedTree& old_tree() const override { return old_tree_; }
  std::pair<MergedTree, SnapshotSummary> take_snapshot(const SnapshotOptions& options) override;
  void set_workspace_name(WorkspaceNameBuf name) override {
    pending_workspace_name_ = std::move(name);
  }
  // A commit whose tree is the recorded one touches nothing and leaves the dirty flag alone.
  CheckoutStatistics checkout_commit(const StoreCommit& commit) override;
  CheckoutStatistics replace_sparse_patterns(std::vector<RepoPath> patterns) override;
  void reset_to_commit(const StoreCommit& commit) override;
  void recover_to_commit(const StoreCommit& commit) override;
  std::vector<RepoPath> sparse_patterns() override;
  std::unique_ptr<WorkingCopyReader> finish(OperationId operation_id) override;

  // Forgets the monitor's clock, so that the next snapshot asks it about everything. Throws
  // WorkingCopyStateError.
  void reset_watchman();

  LocalWorkingCopy& working_copy() { return *wc_; }
  const std::filesystem::path& state_path() const { return wc_->state_path(); }
  bool tree_state_dirty() const { return tree_state_dirty_; }
  // Submodule notes of resets go here (standard error by default).
  void set_notes(std::ostream& notes) { notes_ = &notes; }

 private:
  friend class LocalWorkingCopy;
  LocalWorkingCopyWriter(std::unique_ptr<LocalWorkingCopy> wc, FileLock lock);

  std::unique_ptr<LocalWorkingCopy> wc_;
  OperationId base_operation_id_;
  std::optional<FileLock> lock_;
  std::optional<WorkspaceNameBuf> pending_workspace_name_;
  MergedTree old_tree_;
  bool tree_state_dirty_ = false;
  std::ostream* notes_;
};

class LocalWorkingCopyLoader final : public WorkingCopyLoader {
 public:
  std::unique_ptr<WorkingCopyReader> create_working_copy(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, OperationId operation_id, WorkspaceNameBuf workspace_name,
      const ConfigSettings& settings) const override;
  std::unique_ptr<WorkingCopyReader> open_working_copy(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, const ConfigSettings& settings) const override;
  std::unique_ptr<WorkingCopyReader> open_working_copy_for_recovery(
      std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
      std::filesystem::path state_path, const ConfigSettings& settings,
      WorkspaceNameBuf workspace_name) const override;
};

// Makes `new_tree` the recorded tree without touching the disk: every path that differs under the
// sparse patterns gets a placeholder state (so that the next snapshot reads it) or loses its
// state. Throws ResetError; the tree state is unchanged on failure.
void reset_tree_state_to_tree(TreeState& state, const MergedTree& new_tree, std::ostream& notes);

}  // namespace qv
