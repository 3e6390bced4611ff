#include "qv/store/git_packed_refs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/store/git_ref_files.h"
#include "qv/store/git_repo.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackedHeaderStart = "# pack-refs with:";
constexpr std::string_view kNewPackedHeader = "# pack-refs with: peeled fully-peeled sorted \n";
constexpr std::size_t kPackedHexLength = 40;

GitLibraryError packed_refs_error(std::string message, int code = GIT_ERROR) {
  return GitLibraryError(std::move(message), code, GIT_ERROR_REFERENCE);
}

// Whether the loose reference of `ref`'s name exists below `common_dir`; one that exists must
// point at `ref`'s id, as the listing reads it.
bool loose_ref_exists(const fs::path& common_dir, const std::pair<std::string, CommitId>& ref) {
  const fs::path path = common_dir / ref.first;
  const std::optional<std::string> content = read_loose_ref_file(path);
  // Not there; or a file where a directory of the name should be (ENOTDIR), a directory of that
  // name (EISDIR) or a file too long to be a reference (0), none of which is a reference of this
  // id, and the name cannot be created.
  if (!content && errno == ENOENT) return false;
  if (!content && errno != ENOTDIR && errno != EISDIR && errno != 0) {
    throw packed_refs_error(
        fmt::format("could not read reference '{}': {}", path.string(), std::strerror(errno)));
  }
  const std::optional<GitRefInfo> info = parse_loose_ref(ref.first, content);
  if (!info || info->target != ref.second) throw ref_points_elsewhere(ref.first);
  return true;
}

// "packed-refs.lock", created exclusively as a writer's file of ours (core/file_util.h: marked and
// held until it is in place, so that only a sweep of our killed writers' files takes it, never
// Git's); removed again unless it was moved into place.
class PackedRefsLock {
 public:
  // Not taken (`taken()` false) when the lock file exists: another writer holds it, or one that
  // ended part-way left it behind.
  explicit PackedRefsLock(const fs::path& common_dir) : path_(common_dir / "packed-refs.lock") {
    File file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | kWriterMark));
    if (file.is_open()) {
      if (hold_new_writer_file(file)) file_ = std::move(file);
    } else if (errno != EEXIST) {
      throw packed_refs_error(
          fmt::format("could not create '{}': {}", path_.string(), std::strerror(errno)));
    }
  }
  bool taken() const { return file_.is_open(); }
  ~PackedRefsLock() {
    if (file_.is_open()) {
      // Removed while still held: closed first, it would be a marked file nobody holds, which a
      // sweep could take for a leftover and another writer could then lock anew.
      ::unlink(path_.c_str());
      file_.close();
    }
  }
  PackedRefsLock(const PackedRefsLock&) = delete;
  PackedRefsLock& operator=(const PackedRefsLock&) = delete;

  // Writes `content` into the lock file, flushes it and renames it onto `target`.
  void commit(std::string_view content, const fs::path& target) {
    try {
      write_all(file_, content);
      if (::fsync(file_.fd()) != 0) throw IoError::last();
      if (::rename(path_.c_str(), target.c_str()) != 0) throw IoError::last();
      clear_writer_mark(file_);
      file_.close();
      sync_parent_dir(target);
    } catch (const IoError& e) {
      throw packed_refs_error(
          fmt::format("could not write '{}': {}", target.string(), e.message()));
    }
  }

 private:
  fs::path path_;
  File file_;
};

void append_packed_line(std::string& out, const std::pair<std::string, CommitId>& ref) {
  out += ref.second.hex();
  out += ' ';
  out += ref.first;
  out += '\n';
}

}  // namespace

bool remove_packed_refs(const fs::path& common_dir, std::span<const std::string> names) {
  if (names.empty()) return true;
  const fs::path path = common_dir / "packed-refs";
  // Looked at before the lock is taken: most removals find no packed file, or none of the names.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  PackedRefsLock lock(common_dir);
  if (!lock.taken()) return false;
  std::string old_text;
  try {
    old_text = read_file_bytes(path);
  } catch (const IoError& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return true;
    throw packed_refs_error(
        fmt::format("could not read packed references '{}': {}", path.string(), e.message()));
  }
  if (!old_text.empty() && old_text.back() != '\n') old_text.push_back('\n');
  const std::unordered_set<std::string_view> removed(names.begin(), names.end());
  PackedRefsReader reader(old_text, path);
  std::string out(reader.header());
  out.reserve(old_text.size());
  bool changed = false;
  while (std::optional<PackedRefLines> entry = reader.next()) {
    if (removed.contains(entry->name)) {
      changed = true;
    } else {
      out += entry->lines;
    }
  }
  if (changed) lock.commit(out, path);
  return true;
}

GitLibraryError ref_points_elsewhere(const std::string& name) {
  return packed_refs_error(fmt::format("reference '{}' points elsewhere", name), GIT_EMODIFIED);
}

bool add_packed_refs(const fs::path& common_dir,
                     std::span<const std::pair<std::string, CommitId>> refs) {
  std::vector<const std::pair<std::string, CommitId>*> added;
  added.reserve(refs.size());
  for (const auto& ref : refs) {
    if (!loose_ref_exists(common_dir, ref)) added.push_back(&ref);
  }
  if (added.empty()) return true;

  PackedRefsLock lock(common_dir);
  if (!lock.taken()) return false;
  const fs::path path = common_dir / "packed-refs";
  std::string old_text;
  try {
    old_text = read_file_bytes(path);
  } catch (const IoError& e) {
    if (e.code() != std::errc::no_such_file_or_directory) {
      throw packed_refs_error(
          fmt::format("could not read packed references '{}': {}", path.string(), e.message()));
    }
  }
  if (!old_text.empty() && old_text.back() != '\n') old_text.push_back('\n');
  PackedRefsReader reader(old_text, path);
  const std::string_view old_header = reader.header();
  std::vector<PackedRefLines> old_entries;
  while (std::optional<PackedRefLines> entry = reader.next()) old_entries.push_back(*entry);
  const std::string_view first_line = old_header.substr(0, old_header.find('\n'));
  const bool sorted =
      first_line.starts_with(kPackedHeaderStart) &&
      first_line.substr(kPackedHeaderStart.size()).find(" sorted ") != std::string_view::npos;

  // A packed line of a new name must hold its id already; the name is then left as it is.
  auto check_packed = [](const PackedRefLines& entry, const std::pair<std::string, CommitId>& ref) {
    if (entry.id_hex != ref.second.hex()) throw ref_points_elsewhere(ref.first);
  };
  std::string out;
  out.reserve(old_text.size() + kNewPackedHeader.size() +
              added.size() * (kPackedHexLength + 2 + added.front()->first.size()));
  const bool new_file = old_header.empty() && old_entries.empty();
  out += new_file ? kNewPackedHeader : old_header;
  if (sorted || new_file) {
    // Both lists are in name order: one merge keeps the file sorted.
    std::size_t i = 0;
    for (const PackedRefLines& entry : old_entries) {
      while (i < added.size() && added[i]->first < entry.name) append_packed_line(out, *added[i++]);
      if (i < added.size() && added[i]->first == entry.name) check_packed(entry, *added[i++]);
      out += entry.lines;
    }
    while (i < added.size()) append_packed_line(out, *added[i++]);
  } else {
    std::unordered_map<std::string_view, const PackedRefLines*> by_name;
    by_name.reserve(old_entries.size());
    for (const PackedRefLines& entry : old_entries) by_name.emplace(entry.name, &entry);
    out += std::string_view(old_text).substr(old_header.size());
    for (const auto* ref : added) {
      if (auto it = by_name.find(ref->first); it != by_name.end()) {
        check_packed(*it->second, *ref);
      } else {
        append_packed_line(out, *ref);
      }
    }
  }
  lock.commit(out, path);
  return true;
}

}  // namespace qv
