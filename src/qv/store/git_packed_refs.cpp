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
#include <vector>

#include "qv/core/file_util.h"
#include "qv/store/git_repo.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackedHeaderStart = "# pack-refs with:";
constexpr std::string_view kNewPackedHeader = "# pack-refs with: peeled fully-peeled sorted \n";
constexpr std::size_t kPackedHexLength = 40;
// Loose reference files are small; anything longer does not hold just an id.
constexpr std::size_t kLooseRefReadLimit = 256;

GitLibraryError packed_refs_error(std::string message, int code = GIT_ERROR) {
  return GitLibraryError(std::move(message), code, GIT_ERROR_REFERENCE);
}

GitLibraryError points_elsewhere(const std::string& name) {
  return packed_refs_error(fmt::format("reference '{}' points elsewhere", name), GIT_EMODIFIED);
}

// Whether the loose file `name` exists below `common_dir`; one that exists must hold `hex` (and
// nothing but white space after it).
bool loose_ref_exists(const fs::path& common_dir, const std::string& name, std::string_view hex) {
  const fs::path path = common_dir / name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    // A file where a directory of the name should be: the name cannot be created.
    if (errno == ENOTDIR) throw points_elsewhere(name);
    throw packed_refs_error(
        fmt::format("could not read reference '{}': {}", path.string(), std::strerror(errno)));
  }
  char buffer[kLooseRefReadLimit];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) {
    // A directory of that name, or a file that cannot be read: not a reference of this id.
    throw points_elsewhere(name);
  }
  const std::string_view content(buffer, static_cast<std::size_t>(n));
  if (content.size() < kPackedHexLength || content.substr(0, kPackedHexLength) != hex) {
    throw points_elsewhere(name);
  }
  for (char c : content.substr(kPackedHexLength)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') throw points_elsewhere(name);
  }
  return true;
}

// "packed-refs.lock", created exclusively; removed again unless it was moved into place.
class PackedRefsLock {
 public:
  // Not taken (`taken()` false) when the lock file exists: another writer holds it, or one that
  // was stopped left it behind.
  explicit PackedRefsLock(const fs::path& common_dir) : path_(common_dir / "packed-refs.lock") {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_ = File(fd);
    } else if (errno != EEXIST) {
      throw packed_refs_error(
          fmt::format("could not create '{}': {}", path_.string(), std::strerror(errno)));
    }
  }
  bool taken() const { return file_.is_open(); }
  ~PackedRefsLock() {
    if (file_.is_open()) {
      file_.close();
      ::unlink(path_.c_str());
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

// One reference of the file: its name and its lines (the reference line and a peel line after
// it), each line with its line feed.
struct PackedEntry {
  std::string_view name;
  std::string_view lines;
};

struct PackedFile {
  // The header and any other comment lines before the first reference, with their line feeds.
  std::string_view header;
  bool sorted = false;
  std::vector<PackedEntry> entries;
};

// `text` ends with a line feed (or is empty).
PackedFile parse_packed_file(std::string_view text, const fs::path& path) {
  PackedFile file;
  std::size_t pos = 0;
  std::size_t line_number = 0;
  auto next_packed_line = [&] {
    const std::size_t end = text.find('\n', pos) + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    ++line_number;
    return line;
  };
  while (pos < text.size() && text[pos] == '#') next_packed_line();
  file.header = text.substr(0, pos);
  if (file.header.starts_with(kPackedHeaderStart)) {
    const std::string_view first = file.header.substr(0, file.header.find('\n'));
    file.sorted =
        first.substr(kPackedHeaderStart.size()).find(" sorted ") != std::string_view::npos;
  }
  while (pos < text.size()) {
    const std::size_t start = pos;
    std::string_view line = next_packed_line();
    const bool peel = line.starts_with('^');
    if (peel && file.entries.empty()) {
      throw packed_refs_error(fmt::format("corrupted packed references file '{}' (line {})",
                                          path.string(), line_number));
    }
    if (peel) {
      PackedEntry& last = file.entries.back();
      last.lines = std::string_view(last.lines.data(), last.lines.size() + line.size());
      continue;
    }
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() <= kPackedHexLength + 1 || line[kPackedHexLength] != ' ') {
      throw packed_refs_error(fmt::format("corrupted packed references file '{}' (line {})",
                                          path.string(), line_number));
    }
    file.entries.push_back(
        PackedEntry{line.substr(kPackedHexLength + 1), text.substr(start, pos - start)});
  }
  return file;
}

void append_packed_line(std::string& out, const std::pair<std::string, CommitId>& ref) {
  out += ref.second.hex();
  out += ' ';
  out += ref.first;
  out += '\n';
}

}  // namespace

bool add_packed_refs(const fs::path& common_dir,
                     std::span<const std::pair<std::string, CommitId>> refs) {
  std::vector<const std::pair<std::string, CommitId>*> added;
  added.reserve(refs.size());
  for (const auto& ref : refs) {
    if (!loose_ref_exists(common_dir, ref.first, ref.second.hex())) added.push_back(&ref);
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
  const PackedFile old = parse_packed_file(old_text, path);

  // A packed line of a new name must hold its id already; the name is then left as it is.
  auto check_packed = [](const PackedEntry& entry, const std::pair<std::string, CommitId>& ref) {
    if (entry.lines.substr(0, kPackedHexLength) != ref.second.hex()) {
      throw points_elsewhere(ref.first);
    }
  };
  std::string out;
  out.reserve(old_text.size() + kNewPackedHeader.size() +
              added.size() * (kPackedHexLength + 2 + added.front()->first.size()));
  out += old.header.empty() && old.entries.empty() ? kNewPackedHeader : old.header;
  if (old.sorted || (old.header.empty() && old.entries.empty())) {
    // Both lists are in name order: one merge keeps the file sorted.
    std::size_t i = 0;
    for (const PackedEntry& entry : old.entries) {
      while (i < added.size() && added[i]->first < entry.name) append_packed_line(out, *added[i++]);
      if (i < added.size() && added[i]->first == entry.name) check_packed(entry, *added[i++]);
      out += entry.lines;
    }
    while (i < added.size()) append_packed_line(out, *added[i++]);
  } else {
    std::unordered_map<std::string_view, const PackedEntry*> by_name;
    by_name.reserve(old.entries.size());
    for (const PackedEntry& entry : old.entries) by_name.emplace(entry.name, &entry);
    out += std::string_view(old_text).substr(old.header.size());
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
