#include "qv/store/git_ref_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <git2/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "qv/core/hex_util.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHexIdLength = 40;
constexpr std::string_view kRefsDir = "refs/";
// A loose file longer than this is not a reference (a symbolic one names a path).
constexpr std::size_t kLooseFileLimit = 64 * 1024;

GitLibraryError ref_files_error(std::string message) {
  return GitLibraryError(std::move(message), GIT_ERROR, GIT_ERROR_REFERENCE);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<CommitId> parse_hex_id(std::string_view text) {
  if (text.size() != kHexIdLength) return std::nullopt;
  std::vector<std::uint8_t> bytes(kHexIdLength / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return CommitId(std::move(bytes));
}

// The file's bytes, up to `limit` of them; nullopt when it cannot be opened or read (errno set)
// or holds more than `limit` bytes (errno 0).
std::optional<std::string> read_small_file(const char* path, std::size_t limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string data;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit) {
      ::close(fd);
      errno = 0;
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

bool could_hold(const std::string& dir_name, std::string_view prefix) {
  return dir_name.starts_with(prefix) || prefix.starts_with(dir_name);
}

// Adds the loose references below `dir` (whose names start with `dir_name`, ending in "/") that
// start with `prefix`; only directories that can hold such names are entered.
void walk_loose(const std::string& dir, const std::string& dir_name, std::string_view prefix,
                std::vector<GitRefInfo>& out) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw ref_files_error(
        fmt::format("could not list references in '{}': {}", dir, std::strerror(errno)));
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view base = entry->d_name;
    if (base == "." || base == "..") continue;
    entries.emplace_back(std::string(base), entry->d_type);
  }
  const int read_errno = errno;
  ::closedir(handle);
  if (read_errno != 0) {
    throw ref_files_error(
        fmt::format("could not list references in '{}': {}", dir, std::strerror(read_errno)));
  }
  std::sort(entries.begin(), entries.end());
  for (auto& [base, type] : entries) {
    const std::string path = dir + "/" + base;
    std::string name = dir_name + base;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    // A link is read as the file it names; a linked directory is not entered, so that a link
    // back up the tree cannot make the walk endless.
    if (type == DT_LNK) {
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      type = DT_REG;
    }
    if (type == DT_DIR) {
      name.push_back('/');
      if (could_hold(name, prefix)) walk_loose(path, name, prefix, out);
    } else if (type == DT_REG && name.starts_with(prefix) && !name.ends_with(".lock")) {
      const std::optional<std::string> content = read_loose_ref_file(path);
      // Gone since the directory was read (a concurrent pack-refs removes what it packed).
      if (!content && errno == ENOENT) continue;
      if (std::optional<GitRefInfo> info = parse_loose_ref(std::move(name), content)) {
        out.push_back(std::move(*info));
      }
    }
  }
}

// Adds the packed references that start with `prefix` and are not in `shadowed`. Ids are decoded
// only for the references taken; the others are checked for their shape alone.
void read_packed(const fs::path& file, std::string_view prefix,
                 const std::unordered_set<std::string_view>& shadowed,
                 std::vector<GitRefInfo>& out) {
  std::optional<std::string> data = read_small_file(file.c_str(), std::string::npos - 1);
  if (!data) {
    if (errno == ENOENT) return;
    throw ref_files_error(fmt::format("could not read packed references '{}': {}", file.string(),
                                      std::strerror(errno)));
  }
  PackedRefsReader reader(*data, file);
  while (std::optional<PackedRefLines> ref = reader.next()) {
    if (!ref->name.starts_with(prefix) || shadowed.contains(ref->name)) continue;
    GitRefInfo info;
    info.target = parse_hex_id(ref->id_hex);
    if (!info.target) throw reader.corrupted(ref->line_number);
    if (!ref->peeled_hex.empty()) {
      info.peeled = parse_hex_id(ref->peeled_hex);
      if (!info.peeled) throw reader.corrupted(ref->line_number + 1);
    }
    info.name = std::string(ref->name);
    out.push_back(std::move(info));
  }
}

}  // namespace

std::optional<std::string> read_loose_ref_file(const fs::path& path) {
  return read_small_file(path.c_str(), kLooseFileLimit);
}

// A loose file holds "<id>" followed by nothing or white space, or "ref:" and the name of another
// reference; a "ref:" without a name Git takes for a reference to nothing.
std::optional<GitRefInfo> parse_loose_ref(std::string name,
                                          const std::optional<std::string>& file) {
  GitRefInfo info;
  info.name = std::move(name);
  const std::string_view content = file ? std::string_view(*file) : std::string_view();
  if (file && content.starts_with("ref:")) {
    std::string_view target = content.substr(4);
    while (!target.empty() && is_space(target.front())) target.remove_prefix(1);
    while (!target.empty() && is_space(target.back())) target.remove_suffix(1);
    if (target.empty()) return std::nullopt;
    info.symbolic_target = std::string(target);
    return info;
  }
  if (file && (content.size() <= kHexIdLength || is_space(content[kHexIdLength]))) {
    info.target = parse_hex_id(content.substr(0, std::min(content.size(), kHexIdLength)));
  }
  info.broken = !info.target;
  return info;
}

PackedRefsReader::PackedRefsReader(std::string_view text, const fs::path& file)
    : text_(text), file_(file) {
  while (pos_ < text_.size() && text_[pos_] == '#') line();
  header_end_ = pos_;
}

GitLibraryError PackedRefsReader::corrupted(std::size_t line_number) const {
  return ref_files_error(
      fmt::format("corrupted packed references file '{}' (line {})", file_.string(), line_number));
}

// The next line (without its line feed, or a carriage return before it).
std::string_view PackedRefsReader::line() {
  const std::size_t end = text_.find('\n', pos_);
  std::string_view line =
      text_.substr(pos_, end == std::string_view::npos ? text_.size() - pos_ : end - pos_);
  pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  ++line_number_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::optional<PackedRefLines> PackedRefsReader::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  const std::string_view first = line();
  // A peel line belongs to the reference line just before it.
  if (first.size() <= kHexIdLength + 1 || first[kHexIdLength] != ' ' || first.starts_with('^')) {
    throw corrupted(line_number_);
  }
  PackedRefLines ref;
  ref.name = first.substr(kHexIdLength + 1);
  ref.id_hex = first.substr(0, kHexIdLength);
  ref.line_number = line_number_;
  if (pos_ < text_.size() && text_[pos_] == '^') {
    const std::string_view peel = line();
    if (peel.size() != kHexIdLength + 1) throw corrupted(line_number_);
    ref.peeled_hex = peel.substr(1);
  }
  ref.lines = text_.substr(start, pos_ - start);
  return ref;
}

std::vector<GitRefInfo> list_ref_files(const fs::path& common_dir, std::string_view prefix) {
  std::vector<GitRefInfo> refs;
  // Loose references live under "refs/" only; the walk starts there and enters only directories
  // whose names can lead to the prefix, so the prefix never names a path itself.
  if (could_hold(std::string(kRefsDir), prefix)) {
    walk_loose((common_dir / "refs").string(), std::string(kRefsDir), prefix, refs);
  }
  const std::size_t loose_count = refs.size();
  std::unordered_set<std::string_view> shadowed;
  shadowed.reserve(loose_count);
  std::vector<std::string> loose_names;
  loose_names.reserve(loose_count);
  for (const GitRefInfo& ref : refs) loose_names.push_back(ref.name);
  for (const std::string& name : loose_names) shadowed.insert(name);
  read_packed(common_dir / "packed-refs", prefix, shadowed, refs);
  auto by_name = [](const GitRefInfo& a, const GitRefInfo& b) { return a.name < b.name; };
  if (!std::is_sorted(refs.begin(), refs.end(), by_name)) {
    std::sort(refs.begin(), refs.end(), by_name);
  }
  return refs;
}

}  // namespace qv
