#include "qv/index/segment_bytes.h"

#include "qv/core/content_hash.h"
#include "qv/core/file_util.h"

namespace qv {

std::vector<std::uint8_t> segment_digest(std::string_view bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  const ContentDigest digest = hasher.finish();
  return std::vector<std::uint8_t>(digest.begin(), digest.end());
}

void write_content_named_file(const std::filesystem::path& dir, const std::filesystem::path& target,
                              std::string_view bytes) {
  std::optional<TempFile> temp;
  try {
    temp.emplace(TempFile::create_in(dir));
  } catch (const IoError& e) {
    throw PathError(dir, e);
  }
  try {
    write_all(temp->file(), bytes);
  } catch (const IoError& e) {
    throw PathError(temp->path(), e);
  }
  try {
    persist_hash_named_temp_file(std::move(*temp), target);
  } catch (const IoError& e) {
    throw PathError(target, e);
  }
}

}  // namespace qv
