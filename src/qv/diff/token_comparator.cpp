/*
 * Compares tokens under a whitespace rule and hashes them so that equal tokens get equal hashes.
 * Exact comparison works on the raw bytes; the other rules stream tokens through NormalisedBytes,
 * which tokens_equal and token_hash share, so a change to normalisation reaches both.
 * new_token_sequence hashes a text's ranges one by one, and hashes[i] belongs to ranges[i].
 */
#include "qv/diff/token_comparator.h"

#include <cstring>
#include <random>

#include "qv/core/error.h"
#include "qv/diff/siphash.h"

namespace qv {
namespace {

// Keys only need to differ between comparisons; they never leave the process. One draw from the
// OS per thread seeds a cheap generator, since word diffs create a comparator per changed part.
uint64_t next_random_key() {
  thread_local uint64_t state = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Yields the normalised bytes of a token one at a time.
class NormalisedBytes {
 public:
  NormalisedBytes(std::string_view token, TokenComparatorKind kind)
      : p_(reinterpret_cast<const unsigned char*>(token.data())),
        end_(p_ + token.size()),
        kind_(kind) {}

  // Returns false at the end.
  bool next(unsigned char& out) {
    // Spaces are skipped before the end test, so a token of nothing but trailing spaces ends here
    // instead of yielding a byte.
    if (kind_ == TokenComparatorKind::CompareIgnoreAllSpace) {
      while (p_ != end_ && is_space_byte(*p_)) ++p_;
      if (p_ == end_) return false;
      out = *p_++;
      return true;
    }
    if (p_ == end_) return false;
    // The whole run is consumed for one 0x20: "a \t\n" yields 'a', 0x20 and then the end.
    if (is_space_byte(*p_)) {
      while (p_ != end_ && is_space_byte(*p_)) ++p_;
      out = 0x20;
      return true;
    }
    out = *p_++;
    return true;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  TokenComparatorKind kind_;
};

}  // namespace

TokenComparator::TokenComparator(TokenComparatorKind kind)
    : kind_(kind), key0_(next_random_key()), key1_(next_random_key()) {}

bool tokens_equal(const TokenComparator& comparator, std::string_view left,
                  std::string_view right) {
  if (comparator.kind() == TokenComparatorKind::CompareExact) return left == right;
  NormalisedBytes a(left, comparator.kind());
  NormalisedBytes b(right, comparator.kind());
  for (;;) {
    unsigned char x = 0;
    unsigned char y = 0;
    const bool more_a = a.next(x);
    const bool more_b = b.next(y);
    // One token ran out first, as with "a" against "ab"; equality needs both to end in the same
    // step.
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (x != y) return false;
  }
}

uint64_t token_hash(const TokenComparator& comparator, std::string_view token) {
  detail::SipHasher<1, 3> hasher(comparator.key0(), comparator.key1());
  if (comparator.kind() == TokenComparatorKind::CompareExact) {
    // The raw length is known up front. The normalised length below is known only after the pass,
    // so there the count is written last.
    hasher.write_u64_le(token.size());
    hasher.write(token);
    return hasher.finish();
  }
  NormalisedBytes bytes(token, comparator.kind());
  uint64_t count = 0;
  unsigned char b = 0;
  while (bytes.next(b)) {
    hasher.write_byte(b);
    ++count;
  }
  hasher.write_u64_le(count);
  return hasher.finish();
}

std::vector<uint64_t> hash_tokens_of_text(const TokenComparator& comparator, std::string_view text,
                                          std::span<const TokenRange> ranges) {
  std::vector<uint64_t> hashes;
  hashes.reserve(ranges.size());
  for (const TokenRange& r : ranges) {
    // start <= end keeps the subtraction below from wrapping, and the bound on end matters because
    // substr would silently shorten a range that runs past the text.
    QV_ASSERT(r.start <= r.end && r.end <= text.size(), "token range out of bounds of its text");
    hashes.push_back(token_hash(comparator, text.substr(r.start, r.end - r.start)));
  }
  return hashes;
}

TokenSequence new_token_sequence(const TokenComparator& comparator, std::string_view text,
                                 std::span<const TokenRange> ranges) {
  return TokenSequence{text, ranges, hash_tokens_of_text(comparator, text, ranges)};
}

}  // namespace qv
