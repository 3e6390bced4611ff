// Byte-level helpers shared by the commit and changed-path segment formats: the buffer a segment's
// bytes live in, little-endian words, a bounds-checked reader over a file's bytes, and the searches
// over sorted id tables.
//
// Threading: stateless helpers over borrowed bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/hex_util.h"
#include "qv/index/entry.h"
#include "qv/index/verified_files.h"

namespace qv {

// The bytes of a segment: its file mapped read-only, or bytes held in memory (a segment just
// written, or made by a test). Files are mapped rather than read because a segment is checked
// once and then read in place, and a private mapping of the page cache costs neither a copy nor
// fresh zeroed memory. Segment files are never changed once they have their name; one truncated
// while mapped (by something outside this system) would end the process on the next read.
class SegmentBuffer {
 public:
  SegmentBuffer() = default;
  // `stamp`: that of the file these bytes were just written to, when it is settled.
  explicit SegmentBuffer(std::string bytes, std::optional<FileStamp> stamp = std::nullopt)
      : owned_(std::move(bytes)), stamp_(stamp) {}
  // Throws IoError, or IndexDataError (invalid data) when the path names something other than a
  // regular file, such as a directory or a link to a device.
  static SegmentBuffer map_file(const std::filesystem::path& path);

  SegmentBuffer(SegmentBuffer&& other) noexcept;
  SegmentBuffer& operator=(SegmentBuffer&& other) noexcept;
  SegmentBuffer(const SegmentBuffer&) = delete;
  SegmentBuffer& operator=(const SegmentBuffer&) = delete;
  ~SegmentBuffer();

  std::string_view view() const {
    return mapped_ ? std::string_view(mapped_, mapped_len_) : std::string_view(owned_);
  }
  const std::uint8_t* data() const { return as_byte_view(view()).data(); }
  std::size_t size() const { return view().size(); }
  // The settled stamp of the file the bytes are those of (verified_files.h), by which the record
  // of checked files knows it; nothing for bytes of no file or a file changed too recently.
  const std::optional<FileStamp>& stamp() const { return stamp_; }

 private:
  std::string owned_;
  const char* mapped_ = nullptr;
  std::size_t mapped_len_ = 0;
  std::optional<FileStamp> stamp_;
};

inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void append_le32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

inline void store_le32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
}

// Reads a file's header fields front to back; every read says whether the bytes were there.
class SegmentByteReader {
 public:
  explicit SegmentByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (bytes_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = load_le32(as_byte_view(bytes_).data() + pos_);
    pos_ += 4;
    return v;
  }
  std::optional<std::string_view> bytes(std::size_t count) {
    if (bytes_.size() - pos_ < count) return std::nullopt;
    std::string_view v = bytes_.substr(pos_, count);
    pos_ += count;
    return v;
  }
  bool skip(std::size_t count) { return bytes(count).has_value(); }
  std::size_t offset() const { return pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Whether the `len`-byte id at `a` sorts before the one at `b`, byte-wise. Ids are digests, so
// their first eight bytes nearly always decide; comparing those as one word keeps the checks of a
// large segment's sorted tables, which run on every load, a tight loop.
inline bool fixed_id_less(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
  if (len >= 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      // Byte order becomes word order once the first byte is the most significant.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y;
    }
    a += 8;
    b += 8;
    len -= 8;
  }
  return len > 0 && std::memcmp(a, b, len) < 0;
}

// Byte-wise order, a proper prefix first.
inline int compare_id_bytes(ByteView a, ByteView b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (int r = std::memcmp(a.data(), b.data(), n)) return r;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Over `count` ids ascending by `id_at(i)`: the index of the first id not less than `key`, and
// whether it equals `key`.
template <class IdAt>
std::pair<std::uint32_t, bool> binary_search_ids(std::uint32_t count, ByteView key, IdAt id_at) {
  std::uint32_t lo = 0;
  std::uint32_t hi = count;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int cmp = compare_id_bytes(id_at(mid), key);
    if (cmp == 0) return {mid, true};
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {lo, false};
}

// The neighbours of a searched id among `count` ascending ids, from the search's index and whether
// the id was found there.
template <class Id, class IdAt>
IdNeighbors<Id> neighbors_around(std::uint32_t index, bool found, std::uint32_t count, IdAt id_at) {
  IdNeighbors<Id> result;
  if (index > 0) result.previous = Id(id_at(index - 1));
  const std::uint64_t next = std::uint64_t{index} + (found ? 1 : 0);
  if (next < count) result.next = Id(id_at(static_cast<std::uint32_t>(next)));
  return result;
}

// Writes the segment file `target` in `dir` with write_content_named_file and returns its settled
// stamp when this call placed it. A file of that name that was there already is not known to hold
// `bytes` until a load checks it, so it has none. Throws PathOperationError saying what could not
// be done to `what` (such as "the commit index file") where.
std::optional<FileStamp> write_segment_file(const std::filesystem::path& dir,
                                            const std::filesystem::path& target,
                                            std::string_view bytes, std::string_view what);

// The BLAKE2b-512 digest of a segment file's bytes: its id, whose hex is its name.
std::vector<std::uint8_t> segment_digest(std::string_view bytes);
// Whether `bytes` are those of the segment `id`: loading checks every file this way, so that a
// damaged file that still fits the format is refused rather than answering queries wrongly.
bool segment_matches_id(std::string_view bytes, ByteView id);

inline void check_local_position(LocalCommitPosition pos, std::uint32_t count) {
  QV_ASSERT(pos.value < count, "commit index position out of bounds");
}

}  // namespace qv
