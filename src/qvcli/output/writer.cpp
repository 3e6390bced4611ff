/*
 * Builds the whole-text and slice writes of a writer on its single write(), which may take only
 * part of what it is given.
 */
#include "qvcli/output/writer.h"

#include <cerrno>

#include "qv/core/file_util.h"

namespace qv::cli {

void Writer::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = write(bytes);
    if (taken == 0) throw IoError(EIO);
    // The min() keeps remove_prefix() within the view should write() report more bytes than it
    // got.
    bytes.remove_prefix(std::min(taken, bytes.size()));
  }
}

std::size_t Writer::write_slices(std::span<const std::string_view> slices) {
  for (const std::string_view slice : slices) {
    if (!slice.empty()) return write(slice);
  }
  return write({});
}

void Writer::write_all_slices(std::span<const std::string_view> slices) {
  for (const std::string_view slice : slices) write_all(slice);
}

std::size_t BufferWriter::write(std::string_view bytes) {
  bytes_.append(bytes);
  return bytes.size();
}

}  // namespace qv::cli
