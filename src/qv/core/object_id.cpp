/*
 * Backs the id templates with the steps that need the complete hasher type or end the process on
 * bad hex.
 */
#include "qv/core/object_id.h"

#include "qv/core/content_hash.h"
#include "qv/core/error.h"

namespace qv::detail {

std::vector<std::uint8_t> decode_known_hex(std::string_view hex) {
  auto bytes = full_hex_decode(hex);
  if (!bytes) invariant_failed("object id constant must be valid hex");
  return std::move(*bytes);
}

void hash_id_bytes(ContentHasher& h, ByteView bytes) { hash_content(h, bytes); }

}  // namespace qv::detail
