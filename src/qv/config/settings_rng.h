// The random source of new change ids and config ids: a ChaCha20 keystream (20 rounds, 64-bit
// nonce of zeros, 64-bit block counter from 0) read as consecutive little-endian 32-bit words.
// The buffer holds four blocks (64 words); when it is used up the next four blocks are computed
// and the counter advances by 4. Each drawn byte is the low 8 bits of one whole word, so a 16-byte
// change id takes 16 words and one refill serves four such ids.
//
// The 32-byte key comes from a 64-bit seed (debug.randomness-seed or QV_RANDOMNESS_SEED), which
// makes ids reproducible, or else from the operating system's cryptographic random source. The
// seed is expanded by eight steps of a 64-bit linear congruential generator, each giving one
// 32-bit word through the PCG32 output permutation; the words, little-endian in order, are the
// key.
//
// Threading: a ChaCha20Generator belongs to one thread at a time. SettingsRng wraps one behind a
// mutex and is shared between threads and between settings records; a whole id is drawn under
// one hold of the lock, so ids drawn concurrently are disjoint runs of the keystream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"

namespace qv {

using ChaCha20Key = std::array<std::uint8_t, 32>;

// The key derived from a 64-bit seed.
ChaCha20Key chacha20_key_from_seed(std::uint64_t seed);

class ChaCha20Generator {
 public:
  explicit ChaCha20Generator(const ChaCha20Key& key);
  // From the seed when there is one, else from operating-system randomness.
  static ChaCha20Generator from_seed(std::optional<std::uint64_t> seed);

  std::uint32_t next_u32();
  // `length` bytes, each the low byte of the next word.
  std::vector<std::uint8_t> draw_bytes(std::size_t length);

 private:
  static constexpr std::size_t kBlocksPerRefill = 4;
  static constexpr std::size_t kWords = kBlocksPerRefill * 16;

  void refill();

  ChaCha20Key key_;
  std::uint64_t block_counter_ = 0;
  std::array<std::uint32_t, kWords> buffer_{};
  std::size_t index_ = kWords;
};

class SettingsRng {
 public:
  explicit SettingsRng(ChaCha20Generator generator) : generator_(std::move(generator)) {}
  static std::shared_ptr<SettingsRng> from_seed(std::optional<std::uint64_t> seed) {
    return std::make_shared<SettingsRng>(ChaCha20Generator::from_seed(seed));
  }

  // The generator held under the lock, for callers that draw several things in one go (a config
  // id load holds it for the whole load).
  class Locked {
   public:
    ChaCha20Generator& generator() { return *generator_; }

   private:
    friend class SettingsRng;
    Locked(std::mutex& mutex, ChaCha20Generator& generator)
        : lock_(mutex), generator_(&generator) {}
    std::unique_lock<std::mutex> lock_;
    ChaCha20Generator* generator_;
  };
  Locked lock() { return Locked(mutex_, generator_); }

  ChangeId new_change_id(std::size_t length);

 private:
  std::mutex mutex_;
  ChaCha20Generator generator_;
};

}  // namespace qv
