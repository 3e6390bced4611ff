/*
 * Builds the parts of one side of a file diff: content with its binary flag, a shortened object
 * id, and the errors for a side that cannot be read.
 */
#include "qv/diff/file_diff_part.h"

#include <algorithm>

namespace qv {

FileDiffContent file_diff_content(std::string bytes) {
  // Shorter content is searched to its end; in longer content a zero byte at offset 8000 or beyond
  // goes unnoticed.
  const auto probe_end = bytes.begin() + static_cast<std::ptrdiff_t>(
                                             std::min<uint64_t>(bytes.size(), kBinaryProbeLength));
  // Has to be settled before the bytes are moved into the result.
  const bool is_binary = std::find(bytes.begin(), probe_end, '\0') != probe_end;
  return {is_binary, std::move(bytes)};
}

std::string abbreviated_object_hash(ByteView id) {
  // Ten hex digits are five bytes.
  return hex_encode(id.first(std::min<std::size_t>(id.size(), 5)));
}

FileDiffPartError FileDiffPartError::backend(const BackendError& err) {
  return FileDiffPartError(Kind::Backend, ShowInner{}, std::make_exception_ptr(err));
}

FileDiffPartError FileDiffPartError::access_denied(RepoPathView path, std::exception_ptr source) {
  std::string text(path.as_internal_string());
  FileDiffPartError error(Kind::AccessDenied, "Access denied to " + text, std::move(source));
  // The text is moved only now because the message above is built from it.
  error.path_ = std::move(text);
  return error;
}

std::string FileDiffPartError::debug_string() const {
  if (kind() == Kind::Backend) return debug_variant("Backend");
  return "AccessDenied { path: " + debug_text(path_) + ", source: " + debug_of(held_exception()) +
         " }";
}

}  // namespace qv
