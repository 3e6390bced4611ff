// Keyed 64-bit SipHash, fed incrementally. The diff engine uses it only to spread tokens over hash
// tables and to reject unequal tokens early; no result depends on its values.
//
// Threading: a value type; no shared state.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::detail {

// SipHash-C-D: C compression rounds per message word, D finalisation rounds.
template <int C, int D>
class SipHasher {
 public:
  SipHasher(uint64_t key0, uint64_t key1)
      : v0_(key0 ^ 0x736f6d6570736575ULL),
        v1_(key1 ^ 0x646f72616e646f6dULL),
        v2_(key0 ^ 0x6c7967656e657261ULL),
        v3_(key1 ^ 0x7465646279746573ULL) {}

  // Completes a word left partial by earlier calls, then takes whole words, then stores the rest,
  // so the hash does not depend on how the message is cut up. With 3 bytes pending and 10
  // arriving, 5 fill the word and 5 become the new tail.
  void write(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    if (tail_size_ > 0) {
      while (n > 0 && tail_size_ < 8) {
        tail_ |= static_cast<uint64_t>(*p++) << (8 * tail_size_++);
        --n;
      }
      if (tail_size_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
    for (; n >= 8; n -= 8, p += 8) compress(load_le(p));
    // The tail is zero at this point, either untouched or just compressed, so OR places the bytes
    // correctly.
    for (std::size_t i = 0; i < n; ++i) tail_ |= static_cast<uint64_t>(p[i]) << (8 * i);
    tail_size_ = n;
  }

  void write_byte(unsigned char b) {
    ++length_;
    tail_ |= static_cast<uint64_t>(b) << (8 * tail_size_++);
    if (tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }

  void write_u64_le(uint64_t value) {
    if (tail_size_ == 0) {
      length_ += 8;
      // On a word boundary the value already equals what load_le would read from its eight
      // little-endian bytes.
      compress(value);
      return;
    }
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(std::string_view(reinterpret_cast<const char*>(bytes), 8));
  }

  // Runs on a copy, so the hasher can take more bytes afterwards or be finished again.
  uint64_t finish() const {
    SipHasher s = *this;
    // The tail holds at most 7 bytes, which leaves the top byte free for the length modulo 256. A
    // 15-byte message ends with 7 tail bytes under 0x0f.
    const uint64_t last = (static_cast<uint64_t>(s.length_ & 0xff) << 56) | s.tail_;
    s.compress(last);
    s.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static uint64_t load_le(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  // Pending bytes, the earliest in the lowest bits; unused bits must stay zero because new bytes
  // are ORed in. Between calls tail_size_ is 0 to 7.
  uint64_t tail_ = 0;
  std::size_t tail_size_ = 0;
  uint64_t length_ = 0;
};

}  // namespace qv::detail
