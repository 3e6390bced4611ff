/*
 * Brings the files on disk from one merged tree to another and records the result in the tree
 * state. update_working_files streams the differences under a matcher; for each path the new
 * content is read first, then the old file is removed, the new one written and its state
 * collected, and at the end the collected states and deletions are applied together. A path that
 * something else occupies is skipped, with a placeholder state. Full checkouts and sparse pattern
 * changes both run through this, and set the new tree or patterns on the state after the files are
 * done.
 */
#include "qv/working_copy/checkout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "qv/core/held_error.h"
#include "qv/core/overloaded.h"
#include "qv/merge/conflict_markers.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/term_contents.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/store.h"
#include "qv/working_copy/eol.h"
#include "qv/working_copy/working_copy_error.h"
#include "qv/working_copy/working_copy_fs.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Steps shared by files and conflict files once the content is written.
FileState written_file_state(const File& file, const fs::path& disk_path, std::uint64_t size,
                             bool executable) {
  // Asks the open descriptor rather than the path, so the state describes the file just written
  // even if the path has since been replaced.
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    throw CheckoutError::other("Failed to stat file " + display_fs_path(disk_path),
                               std::make_exception_ptr(IoError::last()));
  }
  return checked_file_state(FileType::normal(executable), size, st, disk_path);
}

// The message of a failure, `what` followed by the path, is made only when one happens.
std::uint64_t copy_content(ByteReader& content, const File& file, std::string_view what,
                           const fs::path& disk_path) {
  try {
    return copy_async_reader_to_file(content, file);
  } catch (const std::exception&) {
    throw CheckoutError::other(std::string(what) + display_fs_path(disk_path),
                               std::current_exception());
  }
}

// Runs `f`, turning a store failure into the checkout's InternalBackendError.
template <class F>
auto from_store(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const BackendError& e) {
    // Other exceptions pass through unchanged.
    throw CheckoutError::internal_backend_error(e);
  }
}

fs::path fs_path_or_error(RepoPathView path, const fs::path& base) {
  try {
    return repo_path_to_fs_path(path, base);
  } catch (const InvalidRepoPathError& e) {
    throw CheckoutError::invalid_repo_path(e);
  }
}

// One run over a set of changed paths: read_content() and step() for each path, then finish()
// once. The state, the labels and the notes stream are held by reference and must outlive it.
class Update {
 public:
  Update(TreeState& state, const TermLabels& new_labels, std::ostream& notes)
      : state_(state), new_labels_(new_labels), notes_(notes), merge_store_(*state.store()) {}

  PathContent read_content(const RepoPath& path, TreeValueMerge value) {
    return from_store([&] {
      return read_path_value_contents(merge_store_, path, std::move(value), new_labels_);
    });
  }

  void step(const RepoPath& path, const TreeValueMerge& old_value, PathContent content);

  void finish() {
    // The diff yields its paths in this order already, save the conflicts rewritten after it.
    const auto before = [](const auto& a, const auto& b) {
      // Compares component by component, so a/b comes before a-b; a plain byte comparison would
      // reverse them, because '-' is 0x2d and '/' is 0x2f.
      return repo_path_component_cmp(a.first, b.first) < 0;
    };
    // If the diff gave b and the label rewrite then added a, the list is b, a and has to be
    // sorted; the check avoids a sort in the usual case.
    if (!std::is_sorted(changed_states_.begin(), changed_states_.end(), before))
      std::stable_sort(changed_states_.begin(), changed_states_.end(), before);
    // The file states change here and not during the steps, so an exception in between leaves them
    // as they were.
    state_.mutable_file_states().apply_file_state_changes(changed_states_, deleted_paths_);
  }

  CheckoutStatistics stats;

 private:
  // step() has already counted the path as added, updated or removed, so a skipped path shows up
  // in two counters.
  void skip(const RepoPath& path) {
    changed_states_.emplace_back(path, FileState::placeholder());
    ++stats.skipped_count;
  }
  void note_submodule(const RepoPath& path) {
    notes_ << "ignoring git submodule at " << debug_text(path.as_internal_string()) << "\n";
  }
  // Removes the emptied directories above `disk_path`, never the working copy itself.
  void remove_empty_dirs_above(const fs::path& disk_path) const {
    const fs::path& root = state_.working_copy_path();
    // With the working copy at /w and /w/a/b/c removed, this tries /w/a/b and /w/a and stops at
    // /w. The length check ends the climb even if the root is spelled so that no parent compares
    // equal to it.
    for (fs::path dir = disk_path.parent_path();
         dir != root && dir.has_relative_path() && dir.native().size() > root.native().size();
         dir = dir.parent_path()) {
      // rmdir refuses a directory that still has entries, so a failure here is the normal end of
      // the climb.
      if (::rmdir(dir.c_str()) != 0) break;
    }
  }

  // The directory `dir`, kept open while consecutive files go there.
  const File& directory_at(const fs::path& dir) {
    // The returned reference lasts until another directory is asked for or `directory_` is reset.
    // If opening throws, the previous directory and its path still belong together.
    if (!directory_ || dir.native() != directory_path_.native()) {
      directory_ = open_directory(dir);
      directory_path_ = dir;
    }
    return *directory_;
  }
  // Where `path` goes on disk, its directories created; nothing when one of them exists as
  // something else. `dir` is set to the file's directory. The path lasts until the next call.
  const fs::path* place(const RepoPath& path, const fs::path*& dir);

  TreeState& state_;
  const TermLabels& new_labels_;
  std::ostream& notes_;
  StoreFileMergeStore merge_store_;
  std::vector<std::pair<RepoPath, FileState>> changed_states_;
  std::unordered_set<RepoPath> deleted_paths_;
  // The directory whose directories were created last, and its disk path while that is known:
  // the next files of the same directory go there without creating or checking them again.
  // `file_path_` is the path of the last file placed there, whose name the next one replaces.
  RepoPath last_created_parent_;
  // Unset before the first placement and again after a path was removed, since the directory may
  // have gone with it.
  std::optional<fs::path> last_created_dir_;
  fs::path file_path_;
  // The path of a file replacing a directory, which is no created parent, and its directory.
  fs::path other_path_;
  fs::path other_dir_;
  std::optional<File> directory_;
  // Has a meaning only while `directory_` holds an open directory.
  fs::path directory_path_;
};

// Takes one of three ways: a path in the same directory as the last one just swaps the file name,
// a path at or above the last created parent needs no directories, and any other path has them
// created below the part it shares with that parent.
const fs::path* Update::place(const RepoPath& path, const fs::path*& dir) {
  const std::optional<std::pair<RepoPathView, RepoPathComponentView>> split = repo_path_split(path);
  QV_ASSERT(split.has_value(), "diff path has no parent");
  // After a/b/x, the path a/b/y takes this shortcut. The test for a set directory matters at the
  // start, when the empty last parent equals the parent of a top-level path although nothing has
  // been placed.
  if (last_created_dir_ && split->first == last_created_parent_) {
    std::string_view name;
    try {
      // The directory part was checked when it was first placed, so just the last component is
      // left to check.
      name = check_fs_safe_component(split->second.as_string());
    } catch (const InvalidRepoPathComponentError& e) {
      throw CheckoutError::invalid_repo_path(InvalidRepoPathError(path, e));
    }
    dir = &*last_created_dir_;
    file_path_.replace_filename(name);
    return &file_path_;
  }
  // With a/b as the last parent and a/c/f as the path, `common` is a and `rest` is c/f, so only c
  // may have to be created.
  const auto [common, rest] = repo_path_split_common_prefix(path, last_created_parent_);
  // Nothing is left when the path is the last created parent or lies above it, say a after a/b/x.
  // Its directory exists then, and the remembered parent stays as it is.
  if (rest.is_root()) {
    other_path_ = fs_path_or_error(path, state_.working_copy_path());
    other_dir_ = other_path_.parent_path();
    dir = &other_dir_;
    return &other_path_;
  }
  const fs::path base = fs_path_or_error(common, state_.working_copy_path());
  std::optional<fs::path> placed = create_parent_dirs(base, rest);
  // Returns before the remembered values change, so the earlier directory remains usable for the
  // next path.
  if (!placed) return nullptr;
  // Parent, directory and file path change together; the shortcut above replaces the name in
  // `file_path_` and depends on its being in this directory.
  last_created_parent_ = RepoPath(split->first);
  last_created_dir_ = placed->parent_path();
  file_path_ = std::move(*placed);
  dir = &*last_created_dir_;
  return &file_path_;
}

// A file checkout created and has not finished writing, removed again when the write fails (a
// full disk): what was half written must neither be taken for the user's edit by a later snapshot
// nor occupy the path when a later update writes it again.
class UnfinishedFile {
 public:
  explicit UnfinishedFile(const fs::path& disk_path) : disk_path_(disk_path) {}
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;
  ~UnfinishedFile() {
    // Null means that no file was created or that it was completed, so there is nothing to remove.
    if (dir_ == nullptr) return;
    // The name after the last slash is unlinked relative to the open directory: for /w/a/f, rfind
    // gives 4 and the name starts at 5.
    const std::string& full = disk_path_.native();
    ::unlinkat(dir_->fd(), full.c_str() + full.rfind('/') + 1, 0);
  }

  // The file was created in `dir`, the directory open_directory() gave.
  void created_in(const File& dir) { dir_ = &dir; }
  void finished() { dir_ = nullptr; }

 private:
  // Refers to the caller's path, so that path must not change while the guard lives; step() meets
  // this by not calling place() again.
  const fs::path& disk_path_;
  // Points at the directory Update keeps open, so finished() has to come before that one is closed
  // or replaced.
  const File* dir_ = nullptr;
};

// Whether the content is written as a regular file, created and written through one descriptor.
bool is_regular_file_content(const TreeState& state, const PathContent& content) {
  // Without symlink support a link is written as a plain file holding its target, and so counts as
  // regular here.
  return std::holds_alternative<FileContent>(content.value) ||
         std::holds_alternative<FileConflictContent>(content.value) ||
         std::holds_alternative<PathContent::OtherConflict>(content.value) ||
         (std::holds_alternative<PathContent::Symlink>(content.value) &&
          !state.symlinks_supported());
}

// Handles one path: counts it, finds its place on disk, removes the old file, writes the new
// content and records a state or a deletion. Counting comes first, so paths that are skipped later
// are included. `old_value` decides whether a file at the path may be removed at all.
void Update::step(const RepoPath& path, const TreeValueMerge& old_value, PathContent content) {
  const bool new_absent = std::holds_alternative<PathContent::Absent>(content.value);
  if (new_absent) {
    ++stats.removed_count;
  } else if (merge_is_absent(old_value)) {
    ++stats.added_count;
  } else {
    ++stats.updated_count;
  }

  const std::optional<TreeValue>* old_one = old_value.as_resolved();
  // A submodule that stays a submodule touches neither the disk nor the recorded states, yet it
  // has been counted as updated.
  if (old_one != nullptr && *old_one && (*old_one)->as_git_submodule() != nullptr &&
      std::holds_alternative<PathContent::GitSubmodule>(content.value)) {
    note_submodule(path);
    return;
  }

  const fs::path* dir = nullptr;
  const fs::path* placed = place(path, dir);
  if (!placed) {
    skip(path);
    return;
  }
  const fs::path& disk_path = *placed;

  // Removal is tried only when the old tree had something here; otherwise a file found at the path
  // is not a checked-out one and is left alone.
  const bool removed = is_present(old_value) && remove_old_file(disk_path);
  // A regular file is created where it is written, which is also the probe for an occupied path.
  if (!removed && !is_regular_file_content(state_, content) && !can_create_new_file(disk_path)) {
    skip(path);
    return;
  }

  // Tells the two empty results of the visit apart: a path that was taken, and content that calls
  // for no file.
  bool occupied = false;
  // Lives outside the visit, so an exception from any of the writers below unwinds through it and
  // removes the partial file.
  UnfinishedFile unfinished(disk_path);
  const auto create = [&](bool executable) {
    const File& directory = directory_at(*dir);
    std::optional<File> file = create_checkout_file(state_, directory, disk_path, executable);
    occupied = !file;
    // The guard is armed only for a file created here; one that already existed must not be
    // unlinked.
    if (file) unfinished.created_in(directory);
    return file;
  };
  const std::optional<FileState> written = std::visit(
      Overloaded{
          [&](const PathContent::Absent&) -> std::optional<FileState> { return std::nullopt; },
          [&](const PathContent::AccessDenied&) -> std::optional<FileState> {
            return std::nullopt;
          },
          [&](FileContent& file) -> std::optional<FileState> {
            const std::optional<File> created = create(file.executable);
            if (!created) return std::nullopt;
            return write_new_file(state_, *created, disk_path, std::move(file.reader), true,
                                  file.executable);
          },
          [&](const PathContent::Symlink& link) -> std::optional<FileState> {
            if (state_.symlinks_supported())
              return create_symlink_with_state(disk_path, link.target);
            // The target is written without EOL conversion, since changed bytes would name a
            // different target.
            const std::optional<File> created = create(false);
            if (!created) return std::nullopt;
            return write_new_file(state_, *created, disk_path,
                                  std::make_unique<StringReader>(link.target), false, false);
          },
          [&](const FileConflictContent& conflict) -> std::optional<FileState> {
            const std::size_t marker_len = choose_conflict_marker_len(conflict.contents);
            const ConflictMaterializeSettings settings{state_.conflict_marker_style(), marker_len,
                                                       state_.store()->merge_settings()};
            const bool executable = conflict.executable.value_or(false);
            // Materialised and converted before the file is created, so a failure up to here
            // leaves no file behind.
            std::unique_ptr<ByteReader> converted = conflict_for_checkout(
                state_, materialize_file_merge_bytes(conflict.contents, conflict.labels, settings));
            const std::optional<File> created = create(executable);
            if (!created) return std::nullopt;
            FileState state =
                write_materialized_conflict(*created, disk_path, *converted, executable);
            // Records the marker length used for this file. It is clamped before the cast, which
            // on its own would turn 4294967296 into 0 instead of 4294967295.
            state.materialized_conflict_data = MaterializedConflictData{static_cast<std::uint32_t>(
                std::min<std::size_t>(marker_len, std::numeric_limits<std::uint32_t>::max()))};
            return state;
          },
          [&](const PathContent::OtherConflict& conflict) -> std::optional<FileState> {
            std::unique_ptr<ByteReader> converted =
                conflict_for_checkout(state_, describe_conflict(conflict.value, conflict.labels));
            const std::optional<File> created = create(false);
            if (!created) return std::nullopt;
            return write_materialized_conflict(*created, disk_path, *converted, false);
          },
          [&](const PathContent::GitSubmodule&) -> std::optional<FileState> {
            // The path gets a submodule state, but nothing is created on disk.
            note_submodule(path);
            return FileState::placeholder(FileType::git_submodule());
          },
          [&](const PathContent::Tree&) -> std::optional<FileState> {
            // The diff is expected to yield the entries inside directories, never a directory
            // itself, so a tree here stops the program.
            invariant_failed("unexpected tree entry in diff at " +
                             debug_text(path.as_internal_string()));
          },
      },
      content.value);
  // Disarmed before `directory_` is reset below, because the guard points at it. From here on the
  // file stays.
  unfinished.finished();

  if (occupied) {
    skip(path);
    return;
  }
  if (!written) {
    // Forgets the created parent so that the next place() creates its directories afresh.
    // `disk_path` refers to `file_path_` or `other_path_`, which are left alone, so it can still
    // be used below; `dir` may now dangle.
    last_created_parent_ = RepoPath();
    last_created_dir_.reset();
    // The directories below may go, and the open one with them.
    directory_.reset();
    remove_empty_dirs_above(disk_path);
    deleted_paths_.insert(path);
    return;
  }
  changed_states_.emplace_back(path, *written);
}

}  // namespace

std::optional<File> create_checkout_file(const TreeState& state, const File& dir,
                                         const fs::path& disk_path, bool executable) {
  // An executable file gets 0755 only if the state respects the bit; otherwise it is created with
  // 0644 like any other.
  return create_new_file_in(dir, disk_path, executable && state.respect_exec_bit() ? 0755 : 0644);
}

// `file` must be the newly created file at `disk_path`; the path itself serves for messages and
// for the returned state.
FileState write_new_file(const TreeState& state, const File& file, const fs::path& disk_path,
                         std::unique_ptr<ByteReader> content, bool apply_eol_conversion,
                         bool executable) {
  if (apply_eol_conversion) {
    try {
      content = eol_for_checkout(state.eol_conversion_mode(), std::move(content));
    } catch (const std::exception&) {
      throw CheckoutError::other("Failed to convert the EOL for the content",
                                 std::current_exception());
    }
  }
  // Copies the converted reader, so the size is that of the content on disk: if conversion turns
  // \n into \r\n, a line of 3 bytes counts as 4.
  const std::uint64_t size =
      copy_content(*content, file, "Failed to write the content to the file ", disk_path);
  return written_file_state(file, disk_path, size, executable);
}

// Kept apart from the writing so that callers can convert first and create the file afterwards.
std::unique_ptr<ByteReader> conflict_for_checkout(const TreeState& state, std::string content) {
  try {
    return eol_for_checkout(state.eol_conversion_mode(),
                            std::make_unique<StringReader>(std::move(content)));
  } catch (const std::exception&) {
    throw CheckoutError::other("Failed to convert the EOL when writing a merge conflict",
                               std::current_exception());
  }
}

// Expects content that has been through conflict_for_checkout() and does not convert it again.
FileState write_materialized_conflict(const File& file, const fs::path& disk_path,
                                      ByteReader& converted, bool executable) {
  const std::uint64_t size =
      copy_content(converted, file, "Failed to write conflict to file ", disk_path);
  return written_file_state(file, disk_path, size, executable);
}

// Updates the files and their states but not the tree or the sparse patterns of `state`; the
// callers set those once this has returned.
CheckoutStatistics update_working_files(TreeState& state, const MergedTree& old_tree,
                                        const MergedTree& new_tree, const Matcher& matcher,
                                        std::ostream& notes) {
  Update update(state, new_tree.labels(), notes);
  std::unique_ptr<TreeDiffStream> diff =
      from_store([&] { return working_copy_tree_diff_stream(old_tree, new_tree, matcher); });

  // Conflicts are materialised with their labels, so new labels on the same conflicts mean
  // rewriting every conflicted file even where the diff sees no change.
  std::map<RepoPath, TreeValueMerge> conflicts_to_rewrite;
  if (old_tree.tree_ids().num_sides() == new_tree.tree_ids().num_sides() &&
      !(old_tree.labels() == new_tree.labels())) {
    MergedTreeEntries conflicts = merged_tree_conflicts_matching(new_tree, matcher);
    // All conflicts are collected before the first file is touched, so a failed read here leaves
    // the disk unchanged.
    while (std::optional<MergedTreeEntry> entry = from_store([&] { return conflicts.next(); })) {
      if (const auto* error = std::get_if<BackendError>(&entry->value))
        throw CheckoutError::internal_backend_error(*error);
      conflicts_to_rewrite.emplace(std::move(entry->path),
                                   std::move(std::get<TreeValueMerge>(entry->value)));
    }
  }

  while (std::optional<TreeDiffEntry> entry = from_store([&] { return diff->next(); })) {
    // Store failures arrive in two ways, thrown by next() or carried in the entry, and both become
    // the same checkout error.
    if (const auto* error = std::get_if<BackendError>(&entry->values))
      throw CheckoutError::internal_backend_error(*error);
    auto& values = std::get<TreeDiffValues>(entry->values);
    // Reads before step() removes the old file, so content that cannot be read does not cost the
    // file on disk.
    PathContent content = update.read_content(entry->path, std::move(values.after));
    // The diff already writes this path with the new labels; without the erase it would be written
    // a second time below.
    conflicts_to_rewrite.erase(entry->path);
    update.step(entry->path, values.before, std::move(content));
  }
  // These conflicts did not change, so the same value is passed as old and new: the old file is
  // removed, written again and counted as updated. read_content() gets a copy because step() still
  // needs the value.
  for (auto& [path, value] : conflicts_to_rewrite) {
    PathContent content = update.read_content(path, value);
    update.step(path, value, std::move(content));
  }
  update.finish();
  return update.stats;
}

CheckoutStatistics check_out_tree(TreeState& state, const MergedTree& new_tree,
                                  std::ostream& notes) {
  // A separate copy, so the old side of the diff does not depend on the state while that is being
  // changed.
  const MergedTree old_tree = state.tree().clone();
  // Paths outside the sparse patterns are not touched on disk, although the whole new tree is
  // recorded below.
  const std::unique_ptr<Matcher> matcher = state.sparse_path_matcher();
  const CheckoutStatistics stats = update_working_files(state, old_tree, new_tree, *matcher, notes);
  // Reached only when the update did not throw; after a failure the state still names the old
  // tree.
  state.set_tree(new_tree.clone());
  return stats;
}

CheckoutStatistics check_out_tree(TreeState& state, const MergedTree& new_tree) {
  return check_out_tree(state, new_tree, std::cerr);
}

CheckoutStatistics apply_sparse_patterns(TreeState& state, std::vector<RepoPath> patterns,
                                         std::ostream& notes) {
  auto old_matcher = std::make_shared<PrefixMatcher>(state.sparse_patterns());
  auto new_matcher = std::make_shared<PrefixMatcher>(patterns);
  // With old patterns {a} and new patterns {b}, `entering` matches what is below b and `leaving`
  // what is below a. Paths covered by both match neither and are left alone.
  const DifferenceMatcher entering(new_matcher, old_matcher);
  const DifferenceMatcher leaving(old_matcher, new_matcher);
  // Against an empty tree, the matched paths become pure additions in one pass and pure removals
  // in the other.
  const MergedTree empty = state.store()->empty_merged_tree();
  const MergedTree current = state.tree().clone();

  const CheckoutStatistics added = update_working_files(state, empty, current, entering, notes);
  const CheckoutStatistics removed = update_working_files(state, current, empty, leaving, notes);
  // Set after both passes, so an exception in either keeps the old patterns recorded.
  state.set_sparse_patterns(std::move(patterns));
  // Holds even when files were skipped, because step() counts those as added, or as removed in the
  // second pass, before it skips them.
  QV_ASSERT(added.updated_count == 0 && added.removed_count == 0,
            "files entering the sparse set were updated or removed");
  QV_ASSERT(removed.updated_count == 0 && removed.added_count == 0,
            "files leaving the sparse set were updated or added");
  // A file that could not be removed (a directory now stands at its path, or a parent became a
  // file) is reported too, so that the caller learns the working copy holds more than it asked.
  return CheckoutStatistics{0, added.added_count, removed.removed_count,
                            added.skipped_count + removed.skipped_count};
}

CheckoutStatistics apply_sparse_patterns(TreeState& state, std::vector<RepoPath> patterns) {
  return apply_sparse_patterns(state, std::move(patterns), std::cerr);
}

}  // namespace qv
