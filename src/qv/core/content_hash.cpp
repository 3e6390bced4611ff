/*
 * Streams bytes into BLAKE2b through a small buffer, which is flushed before larger input and
 * before the digest is taken.
 */
#include "qv/core/content_hash.h"

#include <cstring>

#include "qv/core/error.h"

namespace qv {

ContentHasher::ContentHasher() {
  // The static runs sodium_init once per process, before any state is set up.
  static const bool ready = [] { return ::sodium_init() >= 0; }();
  if (!ready) invariant_failed("libsodium failed to initialise");
  crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void ContentHasher::update_beyond_pending(std::span<const std::uint8_t> bytes) {
  // Buffered bytes go first, or the input would be hashed out of order.
  flush();
  // Pieces under 256 bytes restart the buffer; larger ones go straight to the library.
  if (bytes.size() < pending_.size()) {
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pending_size_ = bytes.size();
    return;
  }
  crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
}

void ContentHasher::flush() {
  if (pending_size_ == 0) return;
  crypto_generichash_blake2b_update(&state_, pending_.data(), pending_size_);
  pending_size_ = 0;
}

ContentDigest ContentHasher::finish() {
  flush();
  ContentDigest out;
  crypto_generichash_blake2b_final(&state_, out.data(), out.size());
  return out;
}

}  // namespace qv
