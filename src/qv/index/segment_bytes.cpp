/*
 * Maps segment files into memory, places new ones on disk and ties their bytes to the digest that
 * names them. map_file hands back a buffer that owns its mapping, and the moves and the destructor
 * pass that ownership along so that it is unmapped once. map_file does not look at the content;
 * comparing it with an id is a separate step, segment_matches_id.
 */
#include "qv/index/segment_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "qv/core/content_hash.h"
#include "qv/core/file_util.h"
#include "qv/index/index_error.h"

namespace qv {

namespace {

// The mode comes from fstat on an open descriptor, so a symbolic link shows as what it points to.
const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

}  // namespace

SegmentBuffer SegmentBuffer::map_file(const std::filesystem::path& path) {
  // Non-blocking, so that opening a named pipe in the file's place does not wait for a writer.
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.is_open()) throw IoError::last();
  // Read before fstat, so that the file's times are not judged against a clock reading later than
  // the moment they were fetched.
  const timespec before = coarse_clock_now();
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw IoError::last();
  // Mapping anything else fails with "No such device", which says nothing of the cause.
  if (!S_ISREG(st.st_mode)) {
    throw IndexDataError::invalid_data(
        fmt::format("{} is {}, not a regular file", path.string(), file_kind(st.st_mode)));
  }
  // An empty file cannot be mapped; it has no bytes to keep.
  if (st.st_size == 0) return SegmentBuffer();
  const auto len = static_cast<std::size_t>(st.st_size);
  // The mapping stays valid once the descriptor is closed, so the buffer need not keep the file
  // open.
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED) throw IoError::last();
  SegmentBuffer buffer;
  buffer.mapped_ = static_cast<const char*>(p);
  buffer.mapped_len_ = len;
  buffer.stamp_ = settled_stamp(st, before);
  return buffer;
}

// Clearing the source's pointer keeps its destructor from unmapping the pages. The stamp is
// exchanged because a moved-from optional still holds a value.
SegmentBuffer::SegmentBuffer(SegmentBuffer&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_len_(std::exchange(other.mapped_len_, 0)),
      stamp_(std::exchange(other.stamp_, std::nullopt)) {}

SegmentBuffer& SegmentBuffer::operator=(SegmentBuffer&& other) noexcept {
  if (this != &other) {
    // The old mapping goes before its pointer is overwritten; without the self-check,
    // self-assignment would unmap the bytes being kept.
    if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_len_);
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_len_ = std::exchange(other.mapped_len_, 0);
    stamp_ = std::exchange(other.stamp_, std::nullopt);
  }
  return *this;
}

SegmentBuffer::~SegmentBuffer() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_len_);
}

std::optional<FileStamp> write_segment_file(const std::filesystem::path& dir,
                                            const std::filesystem::path& target,
                                            std::string_view bytes, std::string_view what) {
  const std::optional<File> placed = write_content_named_file(dir, target, bytes, what);
  return placed ? settled_stamp_of(placed->fd()) : std::nullopt;
}

std::vector<std::uint8_t> segment_digest(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  const ContentDigest digest = hasher.finish();
  return std::vector<std::uint8_t>(digest.begin(), digest.end());
}

bool segment_matches_id(std::string_view bytes, ByteView id) {
  const std::vector<std::uint8_t> digest = segment_digest(bytes);
  // The four-iterator form compares lengths too: a 20-byte id against the 64-byte digest gives
  // false, with no read past its end.
  return std::equal(digest.begin(), digest.end(), id.begin(), id.end());
}

}  // namespace qv
