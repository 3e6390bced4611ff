// The record of which content-named segment files were checked in full (their digest against their
// name, and their structure) and have not changed since, so that loading them again needs neither
// check. The index store keeps one for its commit and changed-path segments, each table store one
// for its table segments, as the file `verified_segments` in the store's directory.
//
// What it guarantees. A file is recognised by what the kernel reports of it: device, inode, size,
// modification time and change time, both in nanoseconds. The kernel sets a file's change time to
// the current time on every change made through the file system (a write, a truncation, a change
// of its times or permissions) and offers no call that sets it back, and a file put in another's
// place has another inode. A stamp is recorded only when the file's last change lies in an earlier
// tick of the kernel's coarse clock (which dates file changes) than a reading taken before the
// stamp, so no later change can leave the change time as it was. A file whose stamp equals the
// recorded one therefore holds the bytes that were checked (for a file the store wrote itself, the
// checked bytes it wrote), unless something changed them without the file system knowing: a fault
// of the storage below it, a write to the raw device, or another program writing to a new file in
// the moment between its placing and the reading of its stamp. Such a file is read with only its
// header checked, as git reads its pack indexes and commit-graph files.
//
// File format, rewritten whole through a temporary file and a rename. It is a cache: a missing,
// short or malformed record reads as empty and only costs the checks again, so it is not flushed
// to disk, and a failure to write it is ignored.
//
//   offset  size     content
//   0       8        "qvverif1": the record's format and the set of checks it vouches for; checks
//                    that change take a new version, so that files are checked by them again
//   8       k * 128  k entries, the most recently used first (k <= 64), each: the file's 64-byte
//                    id (the digest its name is the hex of), then eight little-endian u64:
//                    device, inode, size, modification time (seconds, nanoseconds), change time
//                    (seconds, nanoseconds), and the parameters the checks depended on (the id
//                    lengths of a commit segment, the key size of a table segment)
//
// Threading: a VerifiedFiles value belongs to one thread. Processes may read and rewrite the same
// record at once; each rewrite replaces the whole file, so the worst outcome of a race is that
// one process's new entries are lost and those files are checked once more.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

#include "qv/core/hex_util.h"

namespace qv {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;

  bool operator==(const FileStamp&) const = default;
};

// The coarse clock's current reading, to be taken before a file is looked at.
timespec coarse_clock_now();

// The stamp of a file from its status, when its last change came before the coarse clock's
// reading `before` (taken before the status was read); nothing otherwise.
std::optional<FileStamp> settled_stamp(const struct stat& st, const timespec& before);

// The settled stamp of the open file `fd`, or nothing (also when fstat fails).
std::optional<FileStamp> settled_stamp_of(int fd);

class VerifiedFiles {
 public:
  static constexpr const char* kFileName = "verified_segments";
  static constexpr std::size_t kMaxEntries = 64;

  // The record in the file `path`; empty when it is missing or malformed.
  static VerifiedFiles read(const std::filesystem::path& path);

  // Whether the file with the 64-byte id `id` was checked in full, with checks that depended on
  // `params`, while it had `stamp`.
  bool contains(ByteView id, const std::optional<FileStamp>& stamp, std::uint64_t params) const;

  // Notes that the file `id` with `stamp` was checked with `params`, now or before, and is in
  // use: it goes to the front of the record. Without a stamp the file cannot be recognised later;
  // nothing is noted.
  void note(ByteView id, const std::optional<FileStamp>& stamp, std::uint64_t params);

  // Rewrites the record when a noted file was not in it as noted: the noted files first, then the
  // others in their old order, up to kMaxEntries.
  void save() const;

 private:
  struct Entry {
    std::array<std::uint8_t, 64> id{};
    FileStamp stamp;
    std::uint64_t params = 0;
  };
  const Entry* find(ByteView id) const;

  std::filesystem::path path_;
  std::vector<Entry> entries_;
  std::vector<Entry> noted_;
  bool changed_ = false;
};

}  // namespace qv
