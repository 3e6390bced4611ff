#include "qv/core/content_hash.h"

#include "qv/core/error.h"

namespace qv {

ContentHasher::ContentHasher() {
  static const bool ready = [] { return ::sodium_init() >= 0; }();
  if (!ready) invariant_failed("libsodium failed to initialise");
  crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void ContentHasher::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
}

void ContentHasher::update(std::string_view bytes) {
  crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
}

ContentDigest ContentHasher::finish() {
  ContentDigest out;
  crypto_generichash_blake2b_final(&state_, out.data(), out.size());
  return out;
}

}  // namespace qv
