#include "qv/index/segment_bytes.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include "qv/core/content_hash.h"
#include "qv/core/file_util.h"

namespace qv {

SegmentBuffer SegmentBuffer::map_file(const std::filesystem::path& path) {
  File file = File::open_read(path);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw IoError::last();
  // An empty file cannot be mapped; it has no bytes to keep.
  if (st.st_size == 0) return SegmentBuffer();
  const auto len = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED) throw IoError::last();
  SegmentBuffer buffer;
  buffer.mapped_ = static_cast<const char*>(p);
  buffer.mapped_len_ = len;
  return buffer;
}

SegmentBuffer::SegmentBuffer(SegmentBuffer&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_len_(std::exchange(other.mapped_len_, 0)) {}

SegmentBuffer& SegmentBuffer::operator=(SegmentBuffer&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_len_);
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_len_ = std::exchange(other.mapped_len_, 0);
  }
  return *this;
}

SegmentBuffer::~SegmentBuffer() {
  if (mapped_) ::munmap(const_cast<char*>(mapped_), mapped_len_);
}

std::vector<std::uint8_t> segment_digest(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  const ContentDigest digest = hasher.finish();
  return std::vector<std::uint8_t>(digest.begin(), digest.end());
}

}  // namespace qv
