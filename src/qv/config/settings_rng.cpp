/*
 * Expands a 64-bit seed, or operating-system randomness, into a ChaCha20 key and serves the
 * keystream one word at a time. ChaCha20Generator::from_seed picks the key source, next_u32 hands
 * out buffered words and calls refill once they are used up, and draw_bytes and new_change_id
 * build on next_u32. Key, block counter, buffer and index are the whole state, so equal keys give
 * equal sequences.
 */
#include "qv/config/settings_rng.h"

#include <sodium.h>

#include <bit>

#include "qv/core/error.h"

namespace qv {
namespace {

void ensure_sodium() {
  // sodium_init returns 1 when the library is already initialised, hence >= 0; the static makes
  // racing threads wait for one call.
  static const bool ready = [] { return ::sodium_init() >= 0; }();
  if (!ready) invariant_failed("libsodium failed to initialise");
}

void store_le32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t load_le32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

ChaCha20Key chacha20_key_from_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr std::uint64_t kIncrement = 11634580027462260723ULL;
  ChaCha20Key key{};
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < key.size() / 4; ++i) {
    state = state * kMultiplier + kIncrement;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    // The top five bits give a rotation of 0 to 31.
    const auto rot = static_cast<int>(state >> 59);
    store_le32(key.data() + 4 * i, std::rotr(xorshifted, rot));
  }
  return key;
}

ChaCha20Generator::ChaCha20Generator(const ChaCha20Key& key) : key_(key) {}

ChaCha20Generator ChaCha20Generator::from_seed(std::optional<std::uint64_t> seed) {
  if (seed) return ChaCha20Generator(chacha20_key_from_seed(*seed));
  ensure_sodium();
  ChaCha20Key key;
  ::randombytes_buf(key.data(), key.size());
  return ChaCha20Generator(key);
}

void ChaCha20Generator::refill() {
  ensure_sodium();
  static_assert(crypto_stream_chacha20_NONCEBYTES == 8 && crypto_stream_chacha20_KEYBYTES == 32);
  const std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
  std::array<std::uint8_t, kWords * 4> stream{};
  // XOR over zeros is the keystream itself, starting at the given block.
  ::crypto_stream_chacha20_xor_ic(stream.data(), stream.data(), stream.size(), nonce.data(),
                                  block_counter_, key_.data());
  for (std::size_t i = 0; i < kWords; ++i) buffer_[i] = load_le32(stream.data() + 4 * i);
  // The counter is in 64-byte blocks, not bytes; without this step each refill would repeat the
  // same 64 words.
  block_counter_ += kBlocksPerRefill;
  index_ = 0;
}

std::uint32_t ChaCha20Generator::next_u32() {
  // index_ starts at kWords, so the first draw also lands here.
  if (index_ >= kWords) refill();
  return buffer_[index_++];
}

std::vector<std::uint8_t> ChaCha20Generator::draw_bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(next_u32());
  return bytes;
}

ChangeId SettingsRng::new_change_id(std::size_t length) {
  auto locked = lock();
  return ChangeId(locked.generator().draw_bytes(length));
}

}  // namespace qv
