#include "qv/working_copy/working_copy_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "qv/core/file_util.h"
#include "qv/working_copy/working_copy_error.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

CheckoutError io_failure(std::string message, const fs::path& path, int err) {
  return CheckoutError::other(message + display_fs_path(path),
                              std::make_exception_ptr(IoError(err)));
}

// The identity of the entry at `path` itself; nothing when it does not exist.
std::optional<FileIdentity> identity_for_validation(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return file_identity_of(st);
  if (errno == ENOENT) return std::nullopt;
  throw io_failure("Failed to validate path ", path, errno);
}

// After an exclusive create failed with `create_err`: 0 when an entry is at the path (the error
// says so, or `stat_entry` finds one), else `create_err`. The creation's own failure (no space,
// no permission, a read-only file system) is the one to report, not the look that followed it.
template <class StatEntry>
int create_error_unless_occupied(int create_err, StatEntry&& stat_entry) {
  if (create_err == EEXIST) return 0;
  struct stat st {};
  return stat_entry(st) == 0 ? 0 : create_err;
}

// A component of a repository path that names exactly one ordinary entry.
std::string_view safe_component(RepoPathView whole, std::string_view component) {
  try {
    return check_fs_safe_component(component);
  } catch (const InvalidRepoPathComponentError& e) {
    throw CheckoutError::invalid_repo_path(InvalidRepoPathError(RepoPath(whole), e));
  }
}

// Refuses the entry `identity` at `disk_path` when it is one of the reserved entries, whose
// identities `reserved_identity` gives (nothing for an absent one).
template <class ReservedIdentity>
void reject_reserved_identity(const FileIdentity& identity, const fs::path& disk_path,
                              ReservedIdentity&& reserved_identity) {
  for (const std::string_view name : kReservedNames) {
    const std::optional<FileIdentity> reserved = reserved_identity(name);
    if (reserved && *reserved == identity)
      throw CheckoutError::reserved_path_component(disk_path, std::string(name));
  }
}

}  // namespace

void reject_reserved_existing_file(const FileIdentity& identity, const fs::path& disk_path) {
  QV_ASSERT(disk_path.has_parent_path() && disk_path.has_relative_path(),
            "content path shouldn't be root");
  const fs::path parent = disk_path.parent_path();
  reject_reserved_identity(identity, disk_path, [&](std::string_view name) {
    return identity_for_validation(parent / name);
  });
}

void reject_reserved_existing_path(const fs::path& disk_path) {
  if (const std::optional<FileIdentity> identity = identity_for_validation(disk_path))
    reject_reserved_existing_file(*identity, disk_path);
}

std::optional<fs::path> create_parent_dirs(const fs::path& base, RepoPathView path) {
  const auto split = repo_path_split(path);
  QV_ASSERT(split.has_value(), "repo path shouldn't be root");
  fs::path dir = base;
  for (const RepoPathComponentView component : split->first.components()) {
    dir /= safe_component(path, component.as_string());
    const bool created = ::mkdir(dir.c_str(), 0777) == 0;
    bool is_dir = true;
    if (!created) {
      const int create_err = errno;
      struct stat st {};
      if (::lstat(dir.c_str(), &st) != 0) {
        throw io_failure("Failed to create parent directories for ",
                         repo_path_to_fs_path_unchecked(path, base), create_err);
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    try {
      reject_reserved_existing_path(dir);
    } catch (...) {
      if (created) ::rmdir(dir.c_str());
      throw;
    }
    if (!is_dir) return std::nullopt;
  }
  return dir / safe_component(path, split->second.as_string());
}

bool can_create_new_file(const fs::path& disk_path) {
  File file(::open(disk_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.is_open()) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
      const int err = errno;
      ::unlink(disk_path.c_str());
      throw io_failure("Failed to validate path ", disk_path, err);
    }
    try {
      reject_reserved_existing_file(file_identity_of(st), disk_path);
    } catch (...) {
      ::unlink(disk_path.c_str());
      throw;
    }
    if (::unlink(disk_path.c_str()) != 0)
      throw io_failure("Failed to remove temporary file ", disk_path, errno);
    return true;
  }
  const int err = create_error_unless_occupied(
      errno, [&](struct stat& st) { return ::lstat(disk_path.c_str(), &st); });
  if (err != 0) throw io_failure("Failed to create file ", disk_path, err);
  reject_reserved_existing_path(disk_path);
  return false;
}

File open_directory(const fs::path& disk_dir) {
  File dir(::open(disk_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) throw io_failure("Failed to open directory ", disk_dir, errno);
  return dir;
}

bool may_name_reserved_entry(std::string_view name) {
  if (name.empty() || name.front() == '.') return true;
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return c == '~' || static_cast<unsigned char>(c) >= 0x80; });
}

std::optional<File> create_new_file_in(const File& dir, const fs::path& disk_path, mode_t mode) {
  const std::string& full = disk_path.native();
  const std::size_t slash = full.rfind('/');
  QV_ASSERT(slash != std::string::npos, "new file path has no directory");
  // The tail of the path's text, so it ends in a NUL.
  const char* const name = full.c_str() + slash + 1;
  File file(::openat(dir.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.is_open()) {
    const int err = create_error_unless_occupied(errno, [&](struct stat& st) {
      return ::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW);
    });
    if (err != 0) throw io_failure("Failed to create file ", disk_path, err);
    reject_reserved_existing_path(disk_path);
    return std::nullopt;
  }
  // The file is new, so it is a reserved entry only when its name resolves to one that was absent
  // until now, which only a name that may name a reserved entry can.
  if (!may_name_reserved_entry(std::string_view(full).substr(slash + 1))) return file;
  try {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
      throw io_failure("Failed to validate path ", disk_path, errno);
    // Looked up in the open directory: the names are string literals, so data() ends in a NUL.
    reject_reserved_identity(
        file_identity_of(st), disk_path, [&](std::string_view name) -> std::optional<FileIdentity> {
          struct stat entry {};
          if (::fstatat(dir.fd(), name.data(), &entry, AT_SYMLINK_NOFOLLOW) == 0)
            return file_identity_of(entry);
          if (errno == ENOENT) return std::nullopt;
          throw io_failure("Failed to validate path ", disk_path.parent_path() / name, errno);
        });
  } catch (...) {
    ::unlinkat(dir.fd(), name, 0);
    throw;
  }
  return file;
}

bool remove_old_file(const fs::path& disk_path) {
  reject_reserved_existing_path(disk_path);
  if (::unlink(disk_path.c_str()) == 0) return true;
  const int err = errno;
  if (err == ENOENT) return false;
  struct stat st {};
  if (::lstat(disk_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  throw io_failure("Failed to remove file ", disk_path, err);
}

FileState create_symlink_with_state(const fs::path& disk_path, std::string_view target) {
  const std::string text(target);
  if (::symlink(text.c_str(), disk_path.c_str()) != 0) {
    throw CheckoutError::other(
        "Failed to create symlink from " + display_fs_path(disk_path) + " to " + text,
        std::make_exception_ptr(IoError::last()));
  }
  struct stat st {};
  if (::lstat(disk_path.c_str(), &st) != 0)
    throw io_failure("Failed to stat file ", disk_path, errno);
  return checked_file_state(FileType::symlink(), static_cast<std::uint64_t>(st.st_size), st,
                            disk_path);
}

bool exec_bits_kept_in(const fs::path& dir) {
  // An unnamed file where the file system can make one, so that nothing ever shows in `dir`.
  File file(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  fs::path named;
  if (!file.is_open()) {
    std::string name = (dir / ".exec-probe-XXXXXX").native();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return true;
    file = File(fd);
    named = name;
  }
  const auto mode_after = [&](mode_t mode) -> std::optional<mode_t> {
    struct stat st {};
    if (::fchmod(file.fd(), mode) != 0 || ::fstat(file.fd(), &st) != 0) return std::nullopt;
    return st.st_mode & 0777;
  };
  const std::optional<mode_t> executable = mode_after(0700);
  const std::optional<mode_t> plain = mode_after(0600);
  if (!named.empty()) ::unlink(named.c_str());
  if (!executable || !plain) return true;
  return (*executable & S_IXUSR) != 0 && (*plain & S_IXUSR) == 0;
}

std::optional<FileState> file_state_from_metadata(FileType type, std::uint64_t size,
                                                  const struct stat& metadata) {
  const std::optional<MillisSinceEpoch> mtime = millis_since_epoch(metadata.st_mtim);
  if (!mtime) return std::nullopt;
  return FileState{type, *mtime, size, std::nullopt};
}

FileState checked_file_state(FileType type, std::uint64_t size, const struct stat& metadata,
                             const fs::path& disk_path) {
  if (std::optional<FileState> state = file_state_from_metadata(type, size, metadata))
    return *state;
  throw CheckoutError::other("Failed to process file metadata " + display_fs_path(disk_path),
                             std::make_exception_ptr(MtimeOutOfRange()));
}

}  // namespace qv
