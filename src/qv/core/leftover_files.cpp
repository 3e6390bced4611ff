#include "qv/core/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A regular file with the writers' mark, unmodified since `cutoff`.
bool marked_and_old(const struct stat& st, std::chrono::system_clock::time_point cutoff) {
  return S_ISREG(st.st_mode) && (st.st_mode & kWriterMark) != 0 && modified(st) <= cutoff;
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
    if ((st.st_mode & kWriterMark) == 0) {
      // Another program's (Git's), which may be at work without holding it open.
      QV_LOG_EVENT(LogLevel::Debug, kLogTarget, "not a writer's of ours, not removing",
                   {"path", debug_text((dir / name).string())});
      continue;
    }
    candidates.push_back({std::string(name), {st.st_dev, st.st_ino}});
  }

  std::size_t removed = 0;
  for (const Candidate& c : candidates) {
    const File file(
        ::openat(::dirfd(d.get()), c.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Gone meanwhile, or not this user's to open: either way not this sweep's.
    if (!file.is_open()) continue;
    if (flock_retrying(file.fd(), LOCK_EX | LOCK_NB) != 0) {
      // Held: its writer is alive (or stopped). Without flock on this file system nobody can
      // tell, and the file stays.
      QV_LOG_EVENT(LogLevel::Debug, kLogTarget, "held by its writer, not removing",
                   {"path", debug_text((dir / c.name).string())});
      continue;
    }
    // The same file, still marked, unmodified and linked, and still at that name: one placed,
    // replaced or removed meanwhile is not a leftover.
    struct stat held {};
    struct stat named {};
    if (::fstat(file.fd(), &held) != 0 || FileKey{held.st_dev, held.st_ino} != c.key ||
        held.st_nlink == 0 || !marked_and_old(held, cutoff) ||
        ::fstatat(::dirfd(d.get()), c.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileKey{named.st_dev, named.st_ino} != c.key) {
      continue;
    }
    QV_LOG_EVENT(LogLevel::Info, kLogTarget, "removing leftover",
                 {"path", debug_text((dir / c.name).string())});
    // Removed under its flock, so that a writer that takes it next finds it unlinked.
    if (::unlinkat(::dirfd(d.get()), c.name.c_str(), 0) != 0 && errno != ENOENT) {
      throw PathError(dir / c.name, IoError::last());
    }
    ++removed;
  }
  return removed;
}

}  // namespace qv
