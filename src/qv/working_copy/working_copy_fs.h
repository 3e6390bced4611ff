// File-system helpers of checkout, shared with the snapshot's walk: creating parent directories,
// probing and removing files, creating symbolic links, and refusing to write through a name that
// the file system resolves to a directory's ".git" or ".qv" entry.
//
// Nothing here follows a symbolic link: parent directories are created one component at a time
// and a component that exists as anything but a real directory (a link included) stops the
// placement, files are created with O_CREAT|O_EXCL|O_NOFOLLOW, and removal unlinks the entry
// itself. A link planted in the working copy therefore never makes checkout write outside it.
//
// File identity is (st_dev, st_ino). Symbolic-link targets are written exactly as stored: on
// Linux "\" is an ordinary byte of a name, so no separator is converted.
//
// Threading: no shared state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qv/core/file_util.h"
#include "qv/core/repo_path.h"
#include "qv/working_copy/file_state.h"

namespace qv {

// The names never written through and never snapshotted.
inline constexpr std::string_view kReservedNames[] = {".git", ".qv"};

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

inline FileIdentity file_identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Throws CheckoutError ReservedPathComponent when `disk_path` is, by identity, the ".git" or
// ".qv" entry of its parent; Other "Failed to validate path ..." when an identity cannot be read
// (not-found is no clash).
void reject_reserved_existing_file(const FileIdentity& identity,
                                   const std::filesystem::path& disk_path);
void reject_reserved_existing_path(const std::filesystem::path& disk_path);

// Creates the directories of `path` (a file path, not the root) below `base`; returns the disk
// path of the file, or nothing when one of the directories exists as something else. Throws
// CheckoutError (InvalidRepoPath, ReservedPathComponent, Other).
std::optional<std::filesystem::path> create_parent_dirs(const std::filesystem::path& base,
                                                        RepoPathView path);

// Whether a new file can be created at `disk_path` (probed by creating and removing one).
bool can_create_new_file(const std::filesystem::path& disk_path);

// The directory at `disk_dir` opened for creating and looking up its entries (as a path would
// reach it: the directories below the working copy were checked by create_parent_dirs). Throws
// CheckoutError Other "Failed to open directory ...".
File open_directory(const std::filesystem::path& disk_dir);

// Whether a file system may resolve `name` to a reserved entry of its directory although it is
// spelled otherwise: a name beginning with "." (case folding, dropped trailing dots and spaces,
// stream suffixes), one holding "~" (short names such as "GIT~1") or any byte outside ASCII
// (folded or ignored code points). Any other name names only itself.
bool may_name_reserved_entry(std::string_view name);

// Creates the new regular file `disk_path` in `dir`, its directory opened by open_directory(),
// with permission bits `mode`, and keeps it open: the one creation of a file that checkout
// writes. Nothing when something exists there already (and is no reserved entry); otherwise as
// can_create_new_file, whose probe this is: a new file that is, by identity, the ".git" or ".qv"
// entry of its directory is removed again and refused. Created exclusively, the file is a new
// entry, so only one whose name may_name_reserved_entry() can be a reserved entry, and only such
// a file costs the lookups of the reserved names.
std::optional<File> create_new_file_in(const File& dir, const std::filesystem::path& disk_path,
                                       mode_t mode);

// Removes the file or link at `disk_path`; false when there was none or it is a directory.
bool remove_old_file(const std::filesystem::path& disk_path);

// Creates a symbolic link to `target` at `disk_path` and returns its recorded state.
FileState create_symlink_with_state(const std::filesystem::path& disk_path,
                                    std::string_view target);

// Whether the file system holding `dir` keeps the executable bits given to a file there, probed
// with a file made in `dir` and removed again. True when the probe cannot be made: that is what
// Linux file systems do.
bool exec_bits_kept_in(const std::filesystem::path& dir);

// The state {type, the metadata's modification time, size}; nothing when the time does not fit.
std::optional<FileState> file_state_from_metadata(FileType type, std::uint64_t size,
                                                  const struct stat& metadata);

// The state of the metadata of a file just written at `disk_path`, or CheckoutError Other
// "Failed to process file metadata ..." caused by MtimeOutOfRange.
FileState checked_file_state(FileType type, std::uint64_t size, const struct stat& metadata,
                             const std::filesystem::path& disk_path);

}  // namespace qv
