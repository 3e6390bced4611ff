// Finding the tokens two sequences share, in order: the matching core of the diff engine.
//
// In a pair of windows the search takes the rarest tokens of the left window that occur exactly as
// often in the right window as anchors, pairs their occurrences in order, keeps a longest
// increasing chain of those pairs and searches the gaps between chain pairs again. A pair of
// windows without any anchor is matched only by its common leading and trailing tokens. Counts are
// capped at kOccurrenceLimit + 1, which also marks a window too repetitive to anchor.
//
// Threading: single-threaded per call; inputs are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv/diff/anchor_chain.h"
#include "qv/diff/token_comparator.h"

namespace qv {

inline constexpr uint64_t kOccurrenceLimit = 100;

// A contiguous run of a TokenSequence's tokens. Local position p is sequence index first_index + p.
// A view: it borrows the sequence and copies nothing.
struct TokenWindow {
  std::string_view text;
  std::span<const TokenRange> ranges;
  std::span<const uint64_t> hashes;
  uint64_t first_index = 0;

  uint64_t size() const { return ranges.size(); }
  bool empty() const { return ranges.empty(); }
  std::string_view token(uint64_t p) const {
    return text.substr(ranges[p].start, ranges[p].end - ranges[p].start);
  }
};

// Two sequence indices (not window positions) of tokens found unchanged.
struct TokenPair {
  uint64_t left = 0;
  uint64_t right = 0;

  friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

TokenWindow whole_window(const TokenSequence& sequence);

// The sub-window of local positions [a, b).
TokenWindow narrow_window(const TokenWindow& window, uint64_t a, uint64_t b);

// One token of a window with its stored hash.
struct HashedToken {
  uint64_t hash = 0;
  std::string_view bytes;

  friend bool operator==(const HashedToken&, const HashedToken&) = default;
};

// The window's tokens in order, each with its hash.
std::vector<HashedToken> hashed_tokens(const TokenWindow& window);

// One entry per distinct token of a window (tokens equal under the comparator are one token), with
// the ascending window positions of its first kOccurrenceLimit + 1 occurrences.
class OccurrenceHistogram {
 public:
  struct Entry {
    uint64_t hash = 0;
    std::string_view representative;  // the first occurrence's bytes
    uint64_t count = 0;               // 1 .. kOccurrenceLimit + 1
    uint64_t first_position = 0;      // where its occurrences start in positions_
  };

  std::span<const Entry> entries() const { return entries_; }
  std::span<const uint64_t> occurrences(const Entry& entry) const {
    return std::span<const uint64_t>(positions_).subspan(entry.first_position, entry.count);
  }
  // The entry whose representative equals `token` under the comparator.
  const Entry* find(uint64_t hash, std::string_view token, const TokenComparator& comparator) const;
  // The index in entries() of the token at window position p.
  uint64_t entry_index_of(uint64_t p) const { return entry_of_token_[p]; }
  uint64_t window_size() const { return entry_of_token_.size(); }

  // Replaces the contents with the histogram of `window`, keeping the allocated memory.
  void rebuild(const TokenWindow& window, const TokenComparator& comparator);

 private:
  std::vector<Entry> entries_;
  std::vector<uint64_t> positions_;
  std::vector<uint64_t> slots_;  // open addressing over the hashes: entry index + 1, 0 when free
  std::vector<uint64_t> entry_of_token_;
  std::vector<uint64_t> filled_;
};

OccurrenceHistogram build_occurrence_histogram(const TokenWindow& window,
                                               const TokenComparator& comparator);

// The occurrence list of the token, if the histogram has it.
std::optional<std::span<const uint64_t>> histogram_lookup(const OccurrenceHistogram& histogram,
                                                          uint64_t hash, std::string_view token,
                                                          const TokenComparator& comparator);

// Histogram entries grouped by count, groups in ascending count.
struct CountGroups {
  struct Group {
    uint64_t count = 0;
    std::vector<const OccurrenceHistogram::Entry*> entries;
  };
  std::vector<Group> groups;
};

CountGroups group_by_occurrence_count(const OccurrenceHistogram& histogram);

// A window position and the serial number of the anchor pair it belongs to.
struct AnchorOccurrence {
  uint64_t position = 0;
  uint64_t serial = 0;
};

// The k-th left occurrence of every anchor paired with its k-th right occurrence, serials given in
// production order (anchor by anchor, k ascending). Each anchor must have as many occurrences on
// the right as on the left. Both lists come out sorted by position.
std::pair<std::vector<AnchorOccurrence>, std::vector<AnchorOccurrence>> pair_anchor_occurrences(
    std::span<const OccurrenceHistogram::Entry* const> anchors, const OccurrenceHistogram& left,
    const OccurrenceHistogram& right, const TokenComparator& comparator);

// Appends the unchanged pairs of the two windows to `found`, strictly increasing in both indices.
// Pairs already in `found` are left alone. Runs with an explicit work stack, so the input cannot
// drive the call depth.
void find_unchanged_regions(std::vector<TokenPair>& found, const TokenWindow& left,
                            const TokenWindow& right, const TokenComparator& comparator);

}  // namespace qv
