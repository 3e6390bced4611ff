/*
 * Reads, checks and replaces the working copy's record on disk. Loading first builds a default
 * state from the caller's settings, then overwrites its tree, file states, sparse prefixes and
 * clock with what the file holds. The settings, the symlink answer and the executable-bit rule are
 * worked out on each load and are not saved. Decoding and all checks come before the stored values
 * reach the state, so the conversion to a tree can rely on them. Saving builds the whole message
 * and moves it over the old file once it is written.
 */
#include "qv/working_copy/tree_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "qv/core/file_util.h"
#include "qv/core/hex_util.h"
#include "qv/proto/decode_error.h"
#include "qv/proto/local_working_copy.h"
#include "qv/store/store.h"
#include "qv/working_copy/symlink_support.h"
#include "qv/working_copy/working_copy_fs.h"

namespace qv {

namespace fs = std::filesystem;
namespace pb = proto::local_working_copy;

namespace {

constexpr const char* kTreeStateFile = "tree_state";

// Does not return, so the code after a call may rely on the condition it tested.
void damaged(const std::string& what) { throw proto::DecodeError("invalid tree state: " + what); }

// What the next load does without the file.
constexpr std::string_view kStartAfresh =
    " to start the working copy's record afresh (the next snapshot then reads every file again)";

// What a damaged file holds cannot be trusted (a recorded tree that the store cannot hold would
// fail every later use with "not found"), and a missing file is made afresh: the decode error
// says so, in its own words, wherever it was raised.
proto::DecodeError with_recovery_hint(const proto::DecodeError& error) {
  proto::DecodeError hinted(error.description() + "; remove the file" + std::string(kStartAfresh));
  // The new error starts with only a description, so the places the first one recorded are carried
  // over.
  for (const proto::DecodeError::PathEntry& entry : error.path())
    hinted.push_path(entry.message, entry.field);
  return hinted;
}

// The system's error reading the file, saying what to do about it.
class UnreadableTreeState final : public IoError {
 public:
  // Keeps the system's error code, so only the message differs from the error it is made from.
  explicit UnreadableTreeState(const IoError& error) : IoError(error.code()) {
    const int code = error.code().value();
    std::string text;
    // Opening with O_NOFOLLOW reports a link in the file's place this way.
    if (code == ELOOP) {
      text = "The file is a symbolic link, which is not followed; remove the link";
    } else if (code == EISDIR) {
      // A directory can be opened for reading; the error comes from the first read, so this case
      // arrives through the second catch in load_tree_state.
      text = error.message() + "; remove the directory";
    } else if (code == EACCES || code == EPERM) {
      text = error.message() + "; make the file readable and writable for you again, or remove it";
    } else {
      text = error.message() + "; remove the file";
    }
    set_message(text + std::string(kStartAfresh));
  }
};

// The checks every reader relies on; a file that breaks one is damaged, not a reason to stop.
void check_stored_tree_state(const pb::TreeState& stored, std::size_t tree_id_length) {
  // The legacy id counts only when there are no tree ids. A merge has one more added term than
  // removed ones, so 1 or 3 ids pass and 2 do not.
  if (stored.tree_ids.empty()) {
    if (stored.legacy_tree_id.empty()) damaged("no tree id");
  } else if (stored.tree_ids.size() % 2 == 0) {
    damaged("even number of tree ids (" + std::to_string(stored.tree_ids.size()) + ")");
  }
  auto check_tree_id = [&](const std::string& id) {
    if (id.size() != tree_id_length) {
      damaged("tree id of " + std::to_string(id.size()) + " bytes, where the store's have " +
              std::to_string(tree_id_length));
    }
  };
  if (stored.tree_ids.empty()) check_tree_id(stored.legacy_tree_id);
  for (const std::string& id : stored.tree_ids) check_tree_id(id);
  const std::size_t labels = stored.conflict_labels.size();
  const std::size_t terms = stored.tree_ids.empty() ? 1 : stored.tree_ids.size();
  // No label or a single one passes with any number of ids. Two labels for three ids are refused,
  // and so are three labels for a legacy id, which counts as one term.
  if (labels > 1 && labels != terms)
    damaged(std::to_string(labels) + " conflict labels for " + std::to_string(terms) + " tree ids");
  for (const pb::FileStateEntry& entry : stored.file_states) {
    // An empty path is refused here but not among the sparse prefixes, where the root is allowed.
    if (!is_valid_repo_path_str(entry.path) || entry.path.empty())
      damaged("invalid file state path " + debug_text(entry.path));
    if (!entry.state) damaged("no state for " + debug_text(entry.path));
  }
  if (stored.sparse_patterns) {
    for (const std::string& prefix : stored.sparse_patterns->prefixes)
      if (!is_valid_repo_path_str(prefix)) damaged("invalid sparse prefix " + debug_text(prefix));
  }
}

// Sorted and unique, checked after any sort the loader did.
void check_file_state_order(const std::vector<pb::FileStateEntry>& entries) {
  // Comparing neighbours is enough: in a sorted list equal paths are adjacent. The paths b, a, b
  // become a, b, b after the loader's sort and fail as recorded twice; a, b, a in a file that
  // claims to be sorted fails as out of order.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const std::strong_ordering order = stored_path_cmp(entries[i - 1].path, entries[i].path);
    if (order == 0) damaged("file state path " + debug_text(entries[i].path) + " recorded twice");
    if (order > 0) damaged("file state path " + debug_text(entries[i].path) + " out of order");
  }
}

// Needs a message that passed check_stored_tree_state, which settles the count and length of the
// ids. Moves the labels out of `stored`, so they are gone afterwards.
MergedTree tree_from_stored(const std::shared_ptr<Store>& store, pb::TreeState& stored) {
  if (stored.tree_ids.empty()) {
    return MergedTree(store,
                      TermMerge<TreeId>::resolved(TreeId(as_byte_view(stored.legacy_tree_id))),
                      no_conflict_labels());
  }
  std::vector<TreeId> ids;
  ids.reserve(stored.tree_ids.size());
  for (const std::string& id : stored.tree_ids) ids.emplace_back(as_byte_view(id));
  TermLabels labels = no_conflict_labels();
  // A single label is dropped here, even for a single id.
  if (stored.conflict_labels.size() > 1 && stored.conflict_labels.size() == ids.size())
    labels = normalize_conflict_labels(conflict_labels_from_vec(std::move(stored.conflict_labels)));
  return MergedTree(store, TermMerge<TreeId>::from_terms(std::move(ids)), std::move(labels));
}

}  // namespace

TreeState::TreeState(std::shared_ptr<Store> store, MergedTree tree)
    : store_(std::move(store)), tree_(std::move(tree)) {}

std::unique_ptr<Matcher> TreeState::sparse_path_matcher() const {
  return std::make_unique<PrefixMatcher>(sparse_patterns_);
}

// Uses lstat, so a link in the file's place gives its own time. A time that does not convert to
// milliseconds also becomes 0.
void TreeState::refresh_state_file_mtime() {
  struct stat st {};
  if (::lstat((state_path_ / kTreeStateFile).c_str(), &st) != 0) {
    state_file_mtime_ = 0;
    return;
  }
  state_file_mtime_ = millis_since_epoch(st.st_mtim).value_or(0);
}

void TreeState::save() {
  pb::TreeState stored;
  for (const TreeId& id : tree_.tree_ids().terms()) stored.tree_ids.emplace_back(id.byte_string());
  // Labels of one term stand for no labels, so the field is left out.
  if (tree_.labels().num_terms() != 1)
    stored.conflict_labels = conflict_labels_to_vec(tree_.labels());
  stored.file_states = file_states_.entries();
  stored.is_file_states_sorted = true;
  // Set even when there are no prefixes: on load an absent field means the root, while an empty
  // list means that no path is included.
  stored.sparse_patterns.emplace();
  for (const RepoPath& prefix : sparse_patterns_)
    stored.sparse_patterns->prefixes.emplace_back(prefix.as_internal_string());
  stored.watchman_clock = watchman_clock_;

  // Declared outside the try block because the file is written under one kind of error and moved
  // under another.
  std::optional<TempFile> temp;
  try {
    temp.emplace(TempFile::create_in(state_path_));
    write_all(temp->file(), proto::encode(stored));
  } catch (const IoError&) {
    throw TreeStateFileError::write_tree_state(state_path_, std::current_exception());
  }
  // Runs before the move, so the state keeps the time of the file being replaced, or 0 when there
  // was none.
  refresh_state_file_mtime();
  const fs::path target = state_path_ / kTreeStateFile;
  try {
    sync_and_persist_temp_file(std::move(*temp), target);
  } catch (const IoError&) {
    throw TreeStateFileError::persist_tree_state(target, std::current_exception());
  }
}

TreeState new_empty_tree_state(std::shared_ptr<Store> store, fs::path working_copy_path,
                               fs::path state_path, const TreeStateSettings& settings) {
  // Taken before the store is moved into the state on the next line.
  MergedTree empty = store->empty_merged_tree();
  TreeState state(std::move(store), std::move(empty));
  state.working_copy_path_ = std::move(working_copy_path);
  state.state_path_ = std::move(state_path);
  state.sparse_patterns_ = {RepoPath()};
  state.symlinks_supported_ = symlinks_allowed_by_developer_mode();
  switch (settings.exec_change_setting) {
    case ExecChangeSetting::Ignore:
      state.respect_exec_bit_ = false;
      break;
    case ExecChangeSetting::Respect:
      state.respect_exec_bit_ = true;
      break;
    case ExecChangeSetting::Auto:
      // Reads the member, since the parameter has been moved from by now.
      state.respect_exec_bit_ = exec_bits_kept_in(state.state_path_);
      break;
  }
  state.fsmonitor_kind_ = settings.fsmonitor_kind;
  state.eol_conversion_mode_ = settings.eol_conversion_mode;
  state.conflict_marker_style_ = settings.conflict_marker_style;
  return state;
}

TreeState init_tree_state(std::shared_ptr<Store> store, fs::path working_copy_path,
                          fs::path state_path, const TreeStateSettings& settings) {
  TreeState state = new_empty_tree_state(std::move(store), std::move(working_copy_path),
                                         std::move(state_path), settings);
  state.save();
  return state;
}

TreeState load_tree_state(std::shared_ptr<Store> store, fs::path working_copy_path,
                          fs::path state_path, const TreeStateSettings& settings) {
  // Built before `state_path` is moved away; the errors below name it too.
  const fs::path file = state_path / kTreeStateFile;
  File handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!handle.is_open()) {
    // A missing state directory also ends here, and then save() throws WriteTreeState because it
    // has no place for its temporary file.
    if (errno == ENOENT)
      return init_tree_state(std::move(store), std::move(working_copy_path), std::move(state_path),
                             settings);
    throw TreeStateFileError::read_tree_state(
        file, std::make_exception_ptr(UnreadableTreeState(IoError::last())));
  }
  // The store is copied, not moved, because the checks and the tree below still need it.
  TreeState state =
      new_empty_tree_state(store, std::move(working_copy_path), std::move(state_path), settings);
  state.refresh_state_file_mtime();

  std::string bytes;
  try {
    FileReader reader(std::move(handle));
    copy_async_reader_blocking(reader, [&](std::string_view chunk) { bytes += chunk; });
  } catch (const IoError& e) {
    throw TreeStateFileError::read_tree_state(file,
                                              std::make_exception_ptr(UnreadableTreeState(e)));
  }
  pb::TreeState stored;
  // The content checks share this block with the decoder, so a broken rule and broken bytes both
  // become DecodeTreeState with the same advice.
  try {
    stored = proto::decode<pb::TreeState>(bytes);
    check_stored_tree_state(stored, store->empty_tree_id().bytes().size());
    // A file that claims to be sorted is not sorted again; if the claim is wrong, the next check
    // refuses it.
    if (!stored.is_file_states_sorted) sort_file_state_entries(stored.file_states);
    check_file_state_order(stored.file_states);
  } catch (const proto::DecodeError& e) {
    throw TreeStateFileError::decode_tree_state(file,
                                                std::make_exception_ptr(with_recovery_hint(e)));
  }

  state.tree_ = tree_from_stored(store, stored);
  state.file_states_ = FileStateTable(std::move(stored.file_states), true);
  if (stored.sparse_patterns) {
    // Drops the default root prefix, which would otherwise match every path beside the stored
    // ones. Without the field that default stays.
    state.sparse_patterns_.clear();
    for (std::string& prefix : stored.sparse_patterns->prefixes)
      state.sparse_patterns_.push_back(repo_path_from_internal_string(std::move(prefix)));
  }
  state.watchman_clock_ = std::move(stored.watchman_clock);
  return state;
}

}  // namespace qv
