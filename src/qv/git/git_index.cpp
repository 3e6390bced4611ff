#include "qv/git/git_index.h"

#include <git2.h>
#include <git2/sys/index.h>
#include <git2/sys/repository.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/matchers.h"
#include "qv/core/term_merge.h"
#include "qv/git/git_head.h"
#include "qv/git/git_tree_entry_mode.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_diff.h"
#include "qv/store/git_library.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

void GitIndexFree::operator()(git_index* index) const { git_index_free(index); }

namespace {

void check_git(int code) {
  if (code < 0) throw GitResetHeadError::git(std::make_exception_ptr(GitLibraryError::last(code)));
}
// The same for a call that was to `doing` on the file `path`.
void check_git(int code, std::string_view doing, const std::filesystem::path& path) {
  if (code < 0) {
    throw GitResetHeadError::git(std::make_exception_ptr(GitLibraryError::last(code, doing, path)));
  }
}

template <class F>
auto git_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const GitLibraryError&) {
    throw GitResetHeadError::git(std::current_exception());
  }
}

using git_library::to_oid;

// A new entry with zero stat data.
git_index_entry new_entry(const char* path, const git_oid& id, std::uint32_t mode) {
  git_index_entry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.path = path;
  entry.id = id;
  entry.mode = mode;
  return entry;
}

// The index entry a term of a merged value adds: nothing for an absent term or a directory.
std::optional<git_index_entry> entry_for_term(const char* path,
                                              const std::optional<TreeValue>& term) {
  if (!term || term->as_tree()) return std::nullopt;
  const ByteView id = std::visit([](const auto& v) { return v.id.bytes(); }, term->variant());
  return new_entry(path, to_oid(id), git_tree_entry_mode(*term));
}

bool index_has_path(git_index* index, const char* path) {
  for (int stage = 0; stage <= 3; ++stage) {
    if (git_index_get_bypath(index, path, stage) != nullptr) return true;
  }
  return false;
}

void clear_index(git_index* index) {
  check_git(git_index_clear(index));
  check_git(git_index_reuc_clear(index));
  check_git(git_index_name_clear(index));
}

// Fills the (empty) index with the conflicted tree's entries.
void fill_index_from_merged_tree(const GitRepo& git_repo, git_index* index,
                                 const MergedTree& tree) {
  bool unrepresentable = false;
  MergedTreeEntries entries = merged_tree_entries(tree);
  while (std::optional<MergedTreeEntry> item = entries.next()) {
    if (const BackendError* err = std::get_if<BackendError>(&item->value)) {
      throw GitResetHeadError::backend(*err);
    }
    const std::string path(item->path.as_internal_string());
    const auto& value = std::get<TreeValueMerge>(item->value);
    if (const std::optional<TreeValue>* resolved = value.as_resolved()) {
      if (std::optional<git_index_entry> entry = entry_for_term(path.c_str(), *resolved)) {
        check_git(git_index_add(index, &*entry));
      }
      continue;
    }
    const TreeValueMerge simplified = cancel_matching_terms(value);
    const std::span<const std::optional<TreeValue>> terms = simplified.terms();
    if (terms.size() == 3) {
      const std::optional<git_index_entry> ours = entry_for_term(path.c_str(), terms[0]);
      const std::optional<git_index_entry> base = entry_for_term(path.c_str(), terms[1]);
      const std::optional<git_index_entry> theirs = entry_for_term(path.c_str(), terms[2]);
      if (ours || base || theirs) {
        check_git(git_index_conflict_add(index, base ? &*base : nullptr, ours ? &*ours : nullptr,
                                         theirs ? &*theirs : nullptr));
      }
    } else {
      if (std::optional<git_index_entry> entry = entry_for_term(path.c_str(), terms[0])) {
        check_git(git_index_add(index, &*entry));
      }
      unrepresentable = true;
    }
  }
  const std::string placeholder(kUnrepresentableConflictPath);
  if (unrepresentable && !index_has_path(index, placeholder.c_str())) {
    const std::vector<std::uint8_t> blob = git_call(
        [&] { return git_repo.write(GitObjectType::Blob, kUnrepresentableConflictContent); });
    const git_index_entry ours = new_entry(placeholder.c_str(), to_oid(blob), kGitFileMode);
    check_git(git_index_conflict_add(index, nullptr, &ours, nullptr));
  }
}

// What the stat-data copy needs of an entry of the previous index.
struct OldEntry {
  std::size_t path_offset;
  std::size_t path_size;
  int stage;
  git_oid id;
  std::uint32_t mode;
  git_index_time ctime, mtime;
  std::uint32_t dev, ino, uid, gid, file_size;
};

struct OldEntries {
  std::string paths;
  std::vector<OldEntry> entries;
  // Whole seconds of the index file's modification time, taken before it was read; nothing when
  // there was no file.
  std::optional<std::int64_t> written_at;

  std::string_view path(const OldEntry& e) const {
    return {paths.data() + e.path_offset, e.path_size};
  }
};

OldEntries snapshot_entries(git_index* index, std::optional<std::int64_t> written_at) {
  OldEntries old;
  old.written_at = written_at;
  const std::size_t count = git_index_entrycount(index);
  old.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    const std::size_t size = std::strlen(e->path);
    old.entries.push_back(OldEntry{old.paths.size(), size, git_index_entry_stage(e), e->id, e->mode,
                                   e->ctime, e->mtime, e->dev, e->ino, e->uid, e->gid,
                                   e->file_size});
    old.paths.append(e->path, size);
  }
  return old;
}

// Whether stat data kept from the old index may hide a change: a file changed again within the
// second its stat data was taken in looks unchanged by its stat data. Git guards against this by
// comparing entries with the time of the index file, which holds only while that file is the one
// the data was taken for; the index written here is newer.
bool too_recent_to_trust(const OldEntries& old, const OldEntry& entry) {
  return old.written_at && entry.mtime.seconds >= *old.written_at;
}

// Both in index order (path bytes, then stage): copies the stat data of every old entry whose path,
// stage, id and mode equal a new entry's. An entry too recent to trust gets size 0, as Git marks
// such entries itself, so that Git compares the file's content before calling it unchanged.
void copy_unchanged_stat_data(const OldEntries& old, git_index* index) {
  const std::size_t count = git_index_entrycount(index);
  std::size_t j = 0;
  for (std::size_t i = 0; i < count && j < old.entries.size(); ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    const std::string_view path(e->path);
    const int stage = git_index_entry_stage(e);
    while (j < old.entries.size()) {
      const OldEntry& o = old.entries[j];
      const int order = path.compare(old.path(o));
      if (order < 0 || (order == 0 && stage < o.stage)) break;
      ++j;
      if (order > 0 || stage > o.stage) continue;
      if (o.mode == e->mode && git_oid_equal(&o.id, &e->id)) {
        // Stat data is neither part of the index's ordering nor of its look-ups, so it is set in
        // place rather than by replacing every entry.
        auto* entry = const_cast<git_index_entry*>(e);
        entry->ctime = o.ctime;
        entry->mtime = o.mtime;
        entry->dev = o.dev;
        entry->ino = o.ino;
        entry->uid = o.uid;
        entry->gid = o.gid;
        entry->file_size = too_recent_to_trust(old, o) ? 0 : o.file_size;
      }
      break;
    }
  }
}

std::string index_file_path(const GitRepo& git_repo) {
  git_buf path = GIT_BUF_INIT;
  check_git(git_repository_item_path(&path, git_repo.raw(), GIT_REPOSITORY_ITEM_INDEX));
  std::string index_path(path.ptr, path.size);
  git_buf_dispose(&path);
  return index_path;
}

// Whole seconds of the file's modification time, or nothing when it does not exist.
std::optional<std::int64_t> modified_seconds(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const std::error_code ec(errno, std::generic_category());
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    throw GitResetHeadError::git(std::make_exception_ptr(PathError(path, IoError(ec))));
  }
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

}  // namespace

GitIndex open_git_index(const GitRepo& git_repo) {
  // Read once from the file, into a new index which then becomes the repository's own, so that it
  // is written for the repository's working tree. (The index the repository opens itself is read
  // on opening and would have to be read again to be sure it is not one cached from earlier;
  // reading 100,000 entries twice doubled the cost of a reset.)
  const std::string index_path = index_file_path(git_repo);
  git_index* raw = nullptr;
  check_git(git_index_open(&raw, index_path.c_str()), "read the Git index", index_path);
  GitIndex index(raw);
  check_git(git_repository_set_index(git_repo.raw(), raw));
  return index;
}

void write_git_index(git_index* index) {
  const int code = git_index_write(index);
  if (code >= 0) return;
  const char* path = git_index_path(index);
  const std::filesystem::path index_path = path ? path : "index";
  if (code == GIT_ELOCKED) {
    // The library's own message names neither the file nor what to do about it.
    const int klass = GitLibraryError::last(code).klass();
    throw GitResetHeadError::git(std::make_exception_ptr(GitLibraryError(
        git_library::lock_file_in_the_way("the Git index " + index_path.string(), "the index",
                                          index_path.string() + ".lock"),
        code, klass)));
  }
  check_git(code, "write the Git index", index_path);
}

GitIndex build_index_from_merged_tree(const GitRepo& git_repo, const MergedTree& tree) {
  GitIndex index = open_git_index(git_repo);
  clear_index(index.get());
  fill_index_from_merged_tree(git_repo, index.get(), tree);
  return index;
}

void update_intent_to_add_entries(const GitRepo& git_repo, git_index* index,
                                  const MergedTree& old_tree, const MergedTree& new_tree) {
  std::vector<std::pair<std::string, bool>> added;
  std::set<std::string, std::less<>> removed;
  const EverythingMatcher everything;
  std::unique_ptr<TreeDiffStream> diff = new_tree_diff_stream(old_tree, new_tree, everything);
  while (std::optional<TreeDiffEntry> item = diff->next()) {
    if (const BackendError* err = std::get_if<BackendError>(&item->values)) {
      throw GitResetHeadError::backend(*err);
    }
    const auto& [before, after] = std::get<TreeDiffValues>(item->values);
    std::string path(item->path.as_internal_string());
    const std::optional<TreeValue>* old_value = before.as_resolved();
    const std::optional<TreeValue>* new_value = after.as_resolved();
    if (old_value && !*old_value) {
      if (!new_value || !*new_value) continue;
      const TreeValue::File* file = (*new_value)->as_file();
      if ((file || (*new_value)->as_symlink()) && !index_has_path(index, path.c_str())) {
        added.emplace_back(std::move(path), file && file->executable);
      }
    } else if (new_value && !*new_value) {
      removed.insert(std::move(path));
    }
  }
  if (!added.empty()) {
    const git_oid empty_blob =
        to_oid(git_call([&] { return git_repo.write(GitObjectType::Blob, ""); }));
    for (const auto& [path, executable] : added) {
      git_index_entry entry =
          new_entry(path.c_str(), empty_blob, executable ? kGitExecutableFileMode : kGitFileMode);
      entry.flags = GIT_INDEX_ENTRY_EXTENDED;
      entry.flags_extended = GIT_INDEX_ENTRY_INTENT_TO_ADD;
      check_git(git_index_add(index, &entry));
    }
  }
  if (!removed.empty()) {
    std::vector<std::pair<std::string, int>> to_remove;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
      const git_index_entry* e = git_index_get_byindex(index, i);
      if ((e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) && removed.contains(e->path)) {
        to_remove.emplace_back(e->path, git_index_entry_stage(e));
      }
    }
    for (const auto& [path, stage] : to_remove)
      check_git(git_index_remove(index, path.c_str(), stage));
  }
}

void reset_git_index(const RepoAccess& repo, const GitRepo& git_repo,
                     const StoreCommit& wc_commit) {
  MergedTree parent_tree = [&] {
    try {
      return commit_parent_tree(wc_commit, repo);
    } catch (const BackendError& err) {
      throw GitResetHeadError::backend(err);
    }
  }();
  // The file's time is taken before it is read: should the file be replaced in between, the
  // newer entries only look more recent, which errs on the safe side.
  const std::optional<std::int64_t> written_at = modified_seconds(index_file_path(git_repo));
  GitIndex index = open_git_index(git_repo);
  const OldEntries old = snapshot_entries(index.get(), written_at);
  clear_index(index.get());
  if (const TreeId* tree_id = parent_tree.tree_ids().as_resolved()) {
    if (*tree_id != repo.store()->empty_tree_id()) {
      git_tree* raw_tree = nullptr;
      const git_oid oid = to_oid(tree_id->bytes());
      check_git(git_tree_lookup(&raw_tree, git_repo.raw(), &oid));
      const std::unique_ptr<git_tree, void (*)(git_tree*)> tree(raw_tree, git_tree_free);
      check_git(git_index_read_tree(index.get(), tree.get()));
    }
  } else {
    fill_index_from_merged_tree(git_repo, index.get(), parent_tree);
  }
  update_intent_to_add_entries(git_repo, index.get(), parent_tree, commit_merged_tree(wc_commit));
  copy_unchanged_stat_data(old, index.get());
  write_git_index(index.get());
}

}  // namespace qv
