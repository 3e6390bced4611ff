#include "qv/core/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/dir_handle.h"
#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/core/log.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "qv_lib::leftover_files";

using FileKey = std::pair<dev_t, ino_t>;

std::chrono::system_clock::time_point modified(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool all_digits(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// The files that some process has open, as far as /proc shows them to this user.
std::set<FileKey> open_files() {
  std::set<FileKey> open;
  DirHandle proc(::opendir("/proc"));
  if (!proc) return open;
  while (const dirent* process = ::readdir(proc.get())) {
    if (!all_digits(process->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + process->d_name + "/fd";
    DirHandle fds(::opendir(fd_dir.c_str()));
    // Gone meanwhile, or another user's.
    if (!fds) continue;
    while (const dirent* fd = ::readdir(fds.get())) {
      if (!all_digits(fd->d_name)) continue;
      struct stat st {};
      // Follows the descriptor's link to the open file itself, wherever it is now.
      if (::fstatat(::dirfd(fds.get()), fd->d_name, &st, 0) == 0) open.emplace(st.st_dev, st.st_ino);
    }
  }
  return open;
}

}  // namespace

std::chrono::system_clock::time_point leftover_cutoff() {
  return std::chrono::system_clock::now() - kLeftoverAge;
}

bool is_temp_file_name(std::string_view name) {
  return name.size() == 10 && name.starts_with(".tmp");
}

std::size_t remove_leftover_files(const fs::path& dir, const LeftoverName& is_leftover,
                                  std::chrono::system_clock::time_point cutoff) {
  DirHandle d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return 0;
    throw PathError(dir, IoError::last());
  }
  struct Candidate {
    std::string name;
    FileKey key;
  };
  std::vector<Candidate> candidates;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(d.get());
    if (!entry) {
      if (errno != 0) throw PathError(dir, IoError::last());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_leftover(dir, name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || modified(st) > cutoff) continue;
    candidates.push_back({std::string(name), {st.st_dev, st.st_ino}});
  }
  if (candidates.empty()) return 0;

  const std::set<FileKey> open = open_files();
  std::size_t removed = 0;
  for (const Candidate& c : candidates) {
    if (open.contains(c.key)) {
      QV_LOG_EVENT(LogLevel::Debug, kLogTarget, "open, not removing",
                   {"path", debug_text((dir / c.name).string())});
      continue;
    }
    // The same file, still unmodified: a name taken again meanwhile is someone else's.
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileKey{st.st_dev, st.st_ino} != c.key || modified(st) > cutoff) {
      continue;
    }
    QV_LOG_EVENT(LogLevel::Info, kLogTarget, "removing leftover",
                 {"path", debug_text((dir / c.name).string())});
    if (::unlinkat(::dirfd(d.get()), c.name.c_str(), 0) != 0 && errno != ENOENT) {
      throw PathError(dir / c.name, IoError::last());
    }
    ++removed;
  }
  return removed;
}

}  // namespace qv
