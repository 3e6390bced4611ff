/*
 * Lets a later load skip the full check of a segment file by remembering the file's status from
 * when it was checked. A caller reads the record, takes a stamp of the open file, asks whether id,
 * stamp and parameters all match, notes the file once it counts as checked, and saves at the end.
 * Entries read from disk and entries noted in this run stay in separate lists until saving merges
 * them. A missing stamp makes both the query and the note do nothing, so doubt costs a check.
 */
#include "qv/index/verified_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/file_util.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "qvverif1";
constexpr std::size_t kIdLen = 64;
// Eight words follow the id, seven for the stamp and one for the parameters: 64 + 64 = 128 bytes.
// The loops in read and save must keep to this layout together.
constexpr std::size_t kEntryLen = kIdLen + 8 * 8;

std::uint64_t load_le64(const char* p) {
  std::uint64_t v = 0;
  // Goes from the highest byte down, so 34 12 followed by six zeros gives 0x1234. Without the
  // unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the bits above it.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void append_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Strict on purpose: an equal time counts as not before, since another change could still come
// within the same tick.
bool timespec_before(std::int64_t sec, std::int64_t nsec, const timespec& t) {
  return sec < t.tv_sec || (sec == t.tv_sec && nsec < t.tv_nsec);
}

}  // namespace

timespec coarse_clock_now() {
  timespec now{};
  // The clock the kernel dates file changes with; where it is missing, the precise clock is
  // never behind it, which only makes fewer stamps settled.
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::optional<FileStamp> settled_stamp(const struct stat& st, const timespec& before) {
  // Both times: a change time in the future of the clock (set by a clock that went back) is
  // not settled either.
  if (!timespec_before(st.st_ctim.tv_sec, st.st_ctim.tv_nsec, before) ||
      !timespec_before(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, before)) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_sec = st.st_mtim.tv_sec;
  stamp.mtime_nsec = st.st_mtim.tv_nsec;
  stamp.ctime_sec = st.st_ctim.tv_sec;
  stamp.ctime_nsec = st.st_ctim.tv_nsec;
  return stamp;
}

std::optional<FileStamp> settled_stamp_of(int fd) {
  // Must precede fstat. With the reverse order the clock could tick in between, and a file changed
  // again after fstat, in its old tick, would pass as settled.
  const timespec before = coarse_clock_now();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return settled_stamp(st, before);
}

VerifiedFiles VerifiedFiles::read(const fs::path& path) {
  VerifiedFiles record;
  // Set before the early returns, so that save has a target even when no record could be read.
  record.path_ = path;
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const Error&) {
    return record;
  }
  // Two entries need 8 + 2 * 128 = 264 bytes; at 265 the whole record is dropped, not just its
  // tail.
  if (bytes.size() < kMagic.size() || std::string_view(bytes).substr(0, kMagic.size()) != kMagic ||
      (bytes.size() - kMagic.size()) % kEntryLen != 0) {
    return record;
  }
  const std::size_t count =
      std::min((bytes.size() - kMagic.size()) / kEntryLen, std::size_t{kMaxEntries});
  record.entries_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* p = bytes.data() + kMagic.size() + i * kEntryLen;
    Entry entry;
    std::memcpy(entry.id.data(), p, kIdLen);
    const char* w = p + kIdLen;
    entry.stamp.device = load_le64(w);
    entry.stamp.inode = load_le64(w + 8);
    entry.stamp.size = load_le64(w + 16);
    entry.stamp.mtime_sec = static_cast<std::int64_t>(load_le64(w + 24));
    entry.stamp.mtime_nsec = static_cast<std::int64_t>(load_le64(w + 32));
    entry.stamp.ctime_sec = static_cast<std::int64_t>(load_le64(w + 40));
    entry.stamp.ctime_nsec = static_cast<std::int64_t>(load_le64(w + 48));
    entry.params = load_le64(w + 56);
    record.entries_.push_back(entry);
  }
  return record;
}

const VerifiedFiles::Entry* VerifiedFiles::find(ByteView id) const {
  // Keeps memcmp from reading past a shorter id.
  if (id.size() != kIdLen) return nullptr;
  for (const Entry& entry : entries_) {
    if (std::memcmp(entry.id.data(), id.data(), kIdLen) == 0) return &entry;
  }
  return nullptr;
}

bool VerifiedFiles::contains(ByteView id, const std::optional<FileStamp>& stamp,
                             std::uint64_t params) const {
  if (!stamp) return false;
  const Entry* entry = find(id);
  return entry != nullptr && entry->params == params && entry->stamp == *stamp;
}

void VerifiedFiles::note(ByteView id, const std::optional<FileStamp>& stamp, std::uint64_t params) {
  // Files noted after the first kMaxEntries could not be kept anyway.
  if (!stamp || id.size() != kIdLen || noted_.size() == kMaxEntries) return;
  Entry entry;
  std::copy(id.begin(), id.end(), entry.id.begin());
  entry.stamp = *stamp;
  entry.params = params;
  // The first note of an id wins; a repeat changes neither its place nor its stamp.
  for (const Entry& noted : noted_) {
    if (noted.id == entry.id) return;
  }
  // Compared with the entries as read, so noting known files in a new order alone causes no
  // rewrite.
  if (!contains(id, stamp, params)) changed_ = true;
  noted_.push_back(entry);
}

void VerifiedFiles::save() const {
  if (!changed_) return;
  std::string bytes(kMagic);
  std::size_t written = 0;
  auto append = [&](const Entry& entry) {
    if (written == kMaxEntries) return;
    bytes.append(reinterpret_cast<const char*>(entry.id.data()), kIdLen);
    append_le64(bytes, entry.stamp.device);
    append_le64(bytes, entry.stamp.inode);
    append_le64(bytes, entry.stamp.size);
    append_le64(bytes, static_cast<std::uint64_t>(entry.stamp.mtime_sec));
    append_le64(bytes, static_cast<std::uint64_t>(entry.stamp.mtime_nsec));
    append_le64(bytes, static_cast<std::uint64_t>(entry.stamp.ctime_sec));
    append_le64(bytes, static_cast<std::uint64_t>(entry.stamp.ctime_nsec));
    append_le64(bytes, entry.params);
    ++written;
  };
  for (const Entry& entry : noted_) append(entry);
  for (const Entry& entry : entries_) {
    // Leaves out the old entry of a noted id, whose stamp may be outdated. With 3 noted and 64
    // read, one of them shared, 66 remain and the last two are dropped.
    const bool is_noted = std::any_of(noted_.begin(), noted_.end(),
                                      [&](const Entry& noted) { return noted.id == entry.id; });
    if (!is_noted) append(entry);
  }
  // Not flushed: a record lost or torn by a crash reads as empty or as entries that no longer
  // match, and the files are checked again.
  try {
    // Created beside the record because rename cannot cross file systems.
    TempFile temp = TempFile::create_in(path_.parent_path());
    write_all(temp.file(), bytes);
    const fs::path written = std::move(temp).keep();
    if (::rename(written.c_str(), path_.c_str()) != 0) ::unlink(written.c_str());
  } catch (const Error&) {
    // A directory this process cannot write to: the files are checked on every load instead.
  }
}

}  // namespace qv
