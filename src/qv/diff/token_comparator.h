// When two tokens count as equal, and the per-token hashes that go with that rule.
//
// A comparator is created per comparison with fresh random hash keys; every token sequence compared
// with another must be hashed by the same comparator instance. Tokens equal under a comparator
// always get equal hashes from it, so a hash mismatch rejects a pair before any byte comparison.
//
// Threading: a comparator is immutable after creation and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qv/diff/tokenizers.h"

namespace qv {

// The values are those of the whitespace mode byte of diff options.
enum class TokenComparatorKind : uint8_t {
  CompareExact = 0,
  // Space bytes do not count at all.
  CompareIgnoreAllSpace = 1,
  // Every run of space bytes counts as one 0x20, at the ends of the token too.
  CompareIgnoreSpaceChange = 2,
};

class TokenComparator {
 public:
  // Draws fresh hash keys.
  explicit TokenComparator(TokenComparatorKind kind);
  TokenComparator(TokenComparatorKind kind, uint64_t key0, uint64_t key1)
      : kind_(kind), key0_(key0), key1_(key1) {}

  TokenComparatorKind kind() const { return kind_; }
  uint64_t key0() const { return key0_; }
  uint64_t key1() const { return key1_; }

 private:
  TokenComparatorKind kind_;
  uint64_t key0_;
  uint64_t key1_;
};

// Whether the normalised bytes of both tokens are identical. No normalised copy is built.
bool tokens_equal(const TokenComparator& comparator, std::string_view left, std::string_view right);

// SipHash-1-3 with the comparator's keys: for exact comparison over the length (u64 little-endian)
// and then the bytes; otherwise over the normalised bytes and then their count.
uint64_t token_hash(const TokenComparator& comparator, std::string_view token);

// token_hash() of every range of `text`, in range order. A range outside the text is a broken
// invariant of the caller.
std::vector<uint64_t> hash_tokens_of_text(const TokenComparator& comparator, std::string_view text,
                                          std::span<const TokenRange> ranges);

// One hashed input of a comparison. Borrows the text and the ranges.
struct TokenSequence {
  std::string_view text;
  std::span<const TokenRange> ranges;
  std::vector<uint64_t> hashes;
};

TokenSequence new_token_sequence(const TokenComparator& comparator, std::string_view text,
                                 std::span<const TokenRange> ranges);

}  // namespace qv
