// The tree state of a local working copy: which tree the directory was last brought in line with,
// the recorded state of every tracked file, the sparse prefixes and the file-system monitor's
// clock. It lives in the file "tree_state" of the working-copy state directory (format in
// qv/proto/local_working_copy.h), read whole on load and replaced whole through a temporary file
// on save.
//
// A file from disk is checked before it is used: entries sorted (when the file says so) with no
// path twice, valid repository paths in the entries and the sparse prefixes, a state in every
// entry, an odd number of tree ids (or a legacy id), and as many labels as ids, one label or none.
// A file that breaks one of these is a DecodeTreeState error like any other damage.
//
// Executable bits (`working-copy.exec-bit-change`): where they are respected, snapshots record the
// owner's executable bit and checkout writes executable files with mode 0755; where they are
// ignored, a file keeps the bit the tree has for it (a new file gets none) whatever its mode on
// disk, and checkout writes every file with mode 0644. "auto" respects them when the file system
// of the state directory (inside the workspace) keeps a bit given to a file.
//
// Threading: a tree state belongs to one working copy and is changed by one thread (the one
// holding the working-copy lock); its getters may be called from many threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"
#include "qv/fsmonitor/fsmonitor_settings.h"
#include "qv/proto/watchman_clock.h"
#include "qv/store/merged_tree.h"
#include "qv/working_copy/file_state.h"
#include "qv/working_copy/working_copy_error.h"

namespace qv {

struct TreeStateSettings {
  ConflictMarkerStyle conflict_marker_style = ConflictMarkerStyle::Diff;
  EolConversionMode eol_conversion_mode = EolConversionMode::None;
  ExecChangeSetting exec_change_setting = ExecChangeSetting::Auto;
  fsmonitor::FsmonitorKind fsmonitor_kind = fsmonitor::NoFsmonitor{};
};

class TreeState {
 public:
  const std::filesystem::path& working_copy_path() const { return working_copy_path_; }
  const std::filesystem::path& state_path() const { return state_path_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  const MergedTree& tree() const { return tree_; }
  const FileStateTable& file_states() const { return file_states_; }
  const std::vector<RepoPath>& sparse_patterns() const { return sparse_patterns_; }
  MillisSinceEpoch state_file_mtime() const { return state_file_mtime_; }
  bool symlinks_supported() const { return symlinks_supported_; }
  bool respect_exec_bit() const { return respect_exec_bit_; }
  const std::optional<proto::WatchmanClock>& watchman_clock() const { return watchman_clock_; }
  const fsmonitor::FsmonitorKind& fsmonitor_kind() const { return fsmonitor_kind_; }
  EolConversionMode eol_conversion_mode() const { return eol_conversion_mode_; }
  ConflictMarkerStyle conflict_marker_style() const { return conflict_marker_style_; }

  void set_tree(MergedTree tree) { tree_ = std::move(tree); }
  void set_sparse_patterns(std::vector<RepoPath> patterns) {
    sparse_patterns_ = std::move(patterns);
  }
  void set_watchman_clock(std::optional<proto::WatchmanClock> clock) {
    watchman_clock_ = std::move(clock);
  }
  FileStateTable& mutable_file_states() { return file_states_; }

  // A PrefixMatcher over the sparse patterns.
  std::unique_ptr<Matcher> sparse_path_matcher() const;

  // Writes the file through a temporary file. Throws TreeStateFileError (WriteTreeState naming
  // the state directory, PersistTreeState naming the file); the old file stays on failure.
  void save();
  // The "tree_state" file's modification time, 0 when it cannot be read.
  void refresh_state_file_mtime();

 private:
  friend TreeState new_empty_tree_state(std::shared_ptr<Store> store,
                                        std::filesystem::path working_copy_path,
                                        std::filesystem::path state_path,
                                        const TreeStateSettings& settings);
  TreeState(std::shared_ptr<Store> store, MergedTree tree);

  std::filesystem::path working_copy_path_;
  std::filesystem::path state_path_;
  std::shared_ptr<Store> store_;
  MergedTree tree_;
  FileStateTable file_states_;
  std::vector<RepoPath> sparse_patterns_;
  MillisSinceEpoch state_file_mtime_ = 0;
  bool symlinks_supported_ = false;
  bool respect_exec_bit_ = true;
  std::optional<proto::WatchmanClock> watchman_clock_;
  fsmonitor::FsmonitorKind fsmonitor_kind_;
  EolConversionMode eol_conversion_mode_ = EolConversionMode::None;
  ConflictMarkerStyle conflict_marker_style_ = ConflictMarkerStyle::Diff;

  friend TreeState load_tree_state(std::shared_ptr<Store> store,
                                   std::filesystem::path working_copy_path,
                                   std::filesystem::path state_path,
                                   const TreeStateSettings& settings);
};

// An empty tree, no file states, the root as the only sparse prefix. Never fails.
TreeState new_empty_tree_state(std::shared_ptr<Store> store,
                               std::filesystem::path working_copy_path,
                               std::filesystem::path state_path, const TreeStateSettings& settings);
// The empty tree state, saved at once. Throws what save() throws.
TreeState init_tree_state(std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
                          std::filesystem::path state_path, const TreeStateSettings& settings);
// The tree state in `state_path`/tree_state; a missing file is created (init_tree_state).
// Throws TreeStateFileError: ReadTreeState, DecodeTreeState, or what save() throws.
TreeState load_tree_state(std::shared_ptr<Store> store, std::filesystem::path working_copy_path,
                          std::filesystem::path state_path, const TreeStateSettings& settings);

}  // namespace qv
