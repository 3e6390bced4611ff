/*
 * Finds the tokens that two windows share in the same order and appends them as pairs of sequence
 * indices. The driver at the end works through a stack of window pairs: equal windows are paired
 * outright; otherwise the tokens are counted, rare ones with the same count on both sides become
 * anchors, and a chain of anchor pairs splits the windows into smaller gaps. Where no anchor
 * exists, just the common ends are paired. The two histograms are reused between window pairs, so
 * pointers into their entries hold only until the next rebuild. Positions stay local to a window
 * until first_index turns them into sequence indices.
 */
#include "qv/diff/unchanged_region_search.h"

#include <algorithm>
#include <array>
#include <bit>

#include "qv/core/error.h"

namespace qv {
namespace {

// The top value stands for "101 or more", so arrays indexed by count need kMaxCount + 1 elements.
constexpr uint64_t kMaxCount = kOccurrenceLimit + 1;

// Hashes are compared first because that is cheap and rejects most unequal tokens without reading
// their bytes. Equal tokens must carry equal hashes in both windows, or a match is missed.
bool tokens_match(const TokenWindow& left, uint64_t i, const TokenWindow& right, uint64_t j,
                  const TokenComparator& comparator) {
  return left.hashes[i] == right.hashes[j] &&
         tokens_equal(comparator, left.token(i), right.token(j));
}

// Pairs the common leading tokens, then the common trailing tokens of what is left.
void append_common_ends(std::vector<TokenPair>& found, const TokenWindow& left,
                        const TokenWindow& right, const TokenComparator& comparator) {
  const uint64_t shorter = std::min(left.size(), right.size());
  uint64_t p = 0;
  while (p < shorter && tokens_match(left, p, right, p, comparator)) ++p;
  uint64_t s = 0;
  // The bound keeps the two ends from claiming one token twice. For "p p p" against "p p" the
  // prefix takes 2 tokens, shorter - p is 0 and no trailing token is paired.
  while (s < shorter - p &&
         tokens_match(left, left.size() - 1 - s, right, right.size() - 1 - s, comparator)) {
    ++s;
  }
  for (uint64_t i = 0; i < p; ++i) found.push_back({left.first_index + i, right.first_index + i});
  // s was counted from the end, so t runs downwards to give increasing pairs: with 5 left tokens
  // and s = 2 the left positions are 3, then 4.
  for (uint64_t t = s; t >= 1; --t) {
    found.push_back({left.first_index + left.size() - t, right.first_index + right.size() - t});
  }
}

// Memory reused from one window pair to the next.
struct SearchScratch {
  OccurrenceHistogram left;
  OccurrenceHistogram right;
};

// The chain of anchor positions (left, right) of two non-empty windows, in increasing order, or
// nothing when the windows have no anchor.
std::vector<TokenPair> anchor_positions(const TokenWindow& left, const TokenWindow& right,
                                        const TokenComparator& comparator, SearchScratch& scratch) {
  scratch.left.rebuild(left, comparator);
  const CountGroups groups = group_by_occurrence_count(scratch.left);
  // Groups ascend by count, so the front one holds the rarest left tokens. If even these exceed
  // the limit, the right side need not be counted at all. front() relies on the left window being
  // non-empty.
  if (groups.groups.front().count > kOccurrenceLimit) return {};
  scratch.right.rebuild(right, comparator);

  std::vector<const OccurrenceHistogram::Entry*> anchors;
  for (const CountGroups::Group& group : groups.groups) {
    for (const OccurrenceHistogram::Entry* entry : group.entries) {
      // Counts are capped, so two tokens with more than 100 occurrences each count as equally
      // frequent even if their true numbers differ. Their first 101 occurrences are then paired.
      const OccurrenceHistogram::Entry* partner =
          scratch.right.find(entry->hash, entry->representative, comparator);
      if (partner && partner->count == group.count) anchors.push_back(entry);
    }
    // The rarest group that yields an anchor ends the search. More frequent tokens are counted
    // afresh inside the gaps, where they may become anchors.
    if (!anchors.empty()) break;
  }
  if (anchors.empty()) return {};

  const auto [left_list, right_list] =
      pair_anchor_occurrences(anchors, scratch.left, scratch.right, comparator);
  // rank_of turns a serial into a place in the left list, so permutation[j] is the left rank of
  // the j-th right occurrence. For "a b" against "b a" the serials are a = 0 and b = 1, the right
  // list carries 1, 0 and the permutation is {1, 0}.
  std::vector<uint64_t> rank_of(left_list.size());
  for (uint64_t i = 0; i < left_list.size(); ++i) rank_of[left_list[i].serial] = i;
  std::vector<uint64_t> permutation(right_list.size());
  for (uint64_t j = 0; j < right_list.size(); ++j) permutation[j] = rank_of[right_list[j].serial];

  const std::vector<AnchorLink> chain = find_anchor_chain(permutation);
  std::vector<TokenPair> positions;
  positions.reserve(chain.size());
  for (const AnchorLink& link : chain) {
    positions.push_back({left_list[link.left_rank].position, right_list[link.right_rank].position});
  }
  return positions;
}

// Whether the windows hold equal tokens at every position. The search pairs such windows
// position by position: every count then matches across the sides, so each anchor group pairs
// equal positions, the chain takes all of them, and every gap is again such a pair of windows.
bool windows_match(const TokenWindow& left, const TokenWindow& right,
                   const TokenComparator& comparator) {
  if (left.size() != right.size()) return false;
  for (uint64_t i = 0; i < left.size(); ++i) {
    if (!tokens_match(left, i, right, i, comparator)) return false;
  }
  return true;
}

}  // namespace

TokenWindow whole_window(const TokenSequence& sequence) {
  QV_ASSERT(sequence.hashes.size() == sequence.ranges.size(),
            "token sequence has one hash per token");
  return TokenWindow{sequence.text, sequence.ranges, sequence.hashes, 0};
}

// Offsets add up over repeated narrowing: [1, 3) of a whole window has first_index 1, and [1, 2)
// of that has first_index 2, so results still refer to the full sequence.
TokenWindow narrow_window(const TokenWindow& window, uint64_t a, uint64_t b) {
  QV_ASSERT(a <= b && b <= window.size(), "window narrowed beyond its tokens");
  return TokenWindow{window.text, window.ranges.subspan(a, b - a), window.hashes.subspan(a, b - a),
                     window.first_index + a};
}

std::vector<HashedToken> hashed_tokens(const TokenWindow& window) {
  QV_ASSERT(window.hashes.size() == window.ranges.size(), "token window has one hash per token");
  std::vector<HashedToken> tokens;
  tokens.reserve(window.size());
  for (uint64_t p = 0; p < window.size(); ++p) {
    tokens.push_back({window.hashes[p], window.token(p)});
  }
  return tokens;
}

// Probes linearly from the hash's low bits; a free slot proves the token absent. An entry with
// another hash is passed over even if its bytes are equal, so `hash` must be computed the same way
// as the window's hashes.
const OccurrenceHistogram::Entry* OccurrenceHistogram::find(
    uint64_t hash, std::string_view token, const TokenComparator& comparator) const {
  // Without any rebuild there are no slots, and the mask below would wrap around.
  if (slots_.empty()) return nullptr;
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t s = hash & mask;; s = (s + 1) & mask) {
    const uint64_t slot = slots_[s];
    if (slot == 0) return nullptr;
    const Entry& entry = entries_[slot - 1];
    if (entry.hash == hash && tokens_equal(comparator, entry.representative, token)) return &entry;
  }
}

// Counts first, then lays out the positions once the size of each stretch is known. "a b a" gives
// a (count 2, first_position 0) and b (count 1, first_position 2), entry_of_token_ {0, 1, 0} and
// positions_ {0, 2, 1}. Entries view the window's text, which must outlive their use.
void OccurrenceHistogram::rebuild(const TokenWindow& window, const TokenComparator& comparator) {
  QV_ASSERT(window.hashes.size() == window.ranges.size(), "token window has one hash per token");
  const uint64_t n = window.size();
  entries_.clear();
  // At most half full, so probing stays short and always finds a free slot.
  slots_.assign(std::bit_ceil(std::max<uint64_t>(2 * n, 8)), 0);
  entry_of_token_.resize(n);
  // Works as a modulo because the slot count is a power of two: 5 tokens ask for 10 slots and get
  // 16, so the mask is 15.
  const uint64_t mask = slots_.size() - 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t hash = window.hashes[i];
    const std::string_view token = window.token(i);
    for (uint64_t s = hash & mask;; s = (s + 1) & mask) {
      const uint64_t slot = slots_[s];
      if (slot == 0) {
        entries_.push_back({hash, token, 1, 0});
        slots_[s] = entries_.size();
        entry_of_token_[i] = entries_.size() - 1;
        break;
      }
      Entry& entry = entries_[slot - 1];
      if (entry.hash == hash && tokens_equal(comparator, entry.representative, token)) {
        if (entry.count < kMaxCount) ++entry.count;
        entry_of_token_[i] = slot - 1;
        break;
      }
    }
  }
  // Each entry's positions go to its own stretch of one array, in window order.
  uint64_t total = 0;
  filled_.assign(entries_.size(), 0);
  for (Entry& entry : entries_) {
    entry.first_position = total;
    total += entry.count;
  }
  positions_.resize(total);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = entry_of_token_[i];
    // Occurrences past the cap are skipped, since writing them would run into the next entry's
    // stretch.
    if (filled_[e] < entries_[e].count) positions_[entries_[e].first_position + filled_[e]++] = i;
  }
}

OccurrenceHistogram build_occurrence_histogram(const TokenWindow& window,
                                               const TokenComparator& comparator) {
  OccurrenceHistogram h;
  h.rebuild(window, comparator);
  return h;
}

std::optional<std::span<const uint64_t>> histogram_lookup(const OccurrenceHistogram& histogram,
                                                          uint64_t hash, std::string_view token,
                                                          const TokenComparator& comparator) {
  const OccurrenceHistogram::Entry* entry = histogram.find(hash, token, comparator);
  if (!entry) return std::nullopt;
  return histogram.occurrences(*entry);
}

// A counting sort: the first pass sizes the groups, group_of maps a count to its group's index,
// and the last pass distributes the entries. The groups point into the histogram, which must stay
// unchanged while they are used.
CountGroups group_by_occurrence_count(const OccurrenceHistogram& histogram) {
  std::array<uint64_t, kMaxCount + 1> sizes{};
  for (const OccurrenceHistogram::Entry& entry : histogram.entries()) ++sizes[entry.count];
  CountGroups result;
  std::array<uint64_t, kMaxCount + 1> group_of{};
  for (uint64_t count = 1; count <= kMaxCount; ++count) {
    if (sizes[count] == 0) continue;
    group_of[count] = result.groups.size();
    result.groups.push_back({count, {}});
    result.groups.back().entries.reserve(sizes[count]);
  }
  for (const OccurrenceHistogram::Entry& entry : histogram.entries()) {
    result.groups[group_of[entry.count]].entries.push_back(&entry);
  }
  return result;
}

std::pair<std::vector<AnchorOccurrence>, std::vector<AnchorOccurrence>> pair_anchor_occurrences(
    std::span<const OccurrenceHistogram::Entry* const> anchors, const OccurrenceHistogram& left,
    const OccurrenceHistogram& right, const TokenComparator& comparator) {
  // The serials of an anchor's occurrences form one run, handed out in window order on each
  // side, so walking each window once yields both lists already sorted by position.
  struct SerialRun {
    uint64_t next = 0;
    uint64_t end = 0;
  };
  // Entries that are no anchor keep the empty run 0..0 and add nothing to the lists.
  std::vector<SerialRun> left_runs(left.entries().size());
  std::vector<SerialRun> right_runs(right.entries().size());
  uint64_t serial = 0;
  for (const OccurrenceHistogram::Entry* anchor : anchors) {
    const OccurrenceHistogram::Entry* partner =
        right.find(anchor->hash, anchor->representative, comparator);
    QV_ASSERT(partner && partner->count == anchor->count,
              "anchor occurs equally often on both sides");
    // Both sides receive the same run, so the k-th left and k-th right occurrence share a serial.
    // The index is a pointer difference, so the anchors must point into `left`'s own entries.
    const SerialRun run{serial, serial + anchor->count};
    left_runs[anchor - left.entries().data()] = run;
    right_runs[partner - right.entries().data()] = run;
    serial = run.end;
  }
  const auto collect = [serial](const OccurrenceHistogram& h, std::vector<SerialRun>& runs) {
    std::vector<AnchorOccurrence> list;
    list.reserve(serial);
    for (uint64_t p = 0; p < h.window_size(); ++p) {
      SerialRun& run = runs[h.entry_index_of(p)];
      // Occurrences of an anchor beyond the cap find their run used up and are left out.
      if (run.next < run.end) list.push_back({p, run.next++});
    }
    return list;
  };
  return {collect(left, left_runs), collect(right, right_runs)};
}

void find_unchanged_regions(std::vector<TokenPair>& found, const TokenWindow& left,
                            const TokenWindow& right, const TokenComparator& comparator) {
  // A task searches the windows [left_start, left_end) x [right_start, right_end) (positions in
  // `left` and `right`) and then, when `then_anchor` is set, appends the anchor at the two ends.
  // Tasks pop in the order a recursive search would visit them: gap, anchor, gap, ..., tail.
  struct Task {
    uint64_t left_start, left_end, right_start, right_end;
    bool then_anchor;
  };
  std::vector<Task> stack{{0, left.size(), 0, right.size(), false}};
  SearchScratch scratch;
  while (!stack.empty()) {
    Task task = stack.back();
    stack.pop_back();
    const bool window_empty =
        task.left_start == task.left_end || task.right_start == task.right_end;
    if (task.then_anchor) {
      if (window_empty) {
        // The gap ends just before the anchor, so its exclusive ends are the anchor's own
        // positions.
        found.push_back({left.first_index + task.left_end, right.first_index + task.right_end});
        continue;
      }
      // The anchor must follow whatever its gap yields. An empty task placed below the gap's own
      // tasks pops after them and takes the branch above.
      stack.push_back({task.left_end, task.left_end, task.right_end, task.right_end, true});
    }
    if (window_empty) continue;
    const TokenWindow l = narrow_window(left, task.left_start, task.left_end);
    const TokenWindow r = narrow_window(right, task.right_start, task.right_end);
    if (windows_match(l, r, comparator)) {
      for (uint64_t i = 0; i < l.size(); ++i) {
        found.push_back({l.first_index + i, r.first_index + i});
      }
      continue;
    }
    const std::vector<TokenPair> chain = anchor_positions(l, r, comparator, scratch);
    if (chain.empty()) {
      append_common_ends(found, l, r, comparator);
      continue;
    }
    // Chain positions are local to l and r, so the task's starts are added. The tail is pushed
    // first to pop last. For chain (2,1) in windows of 5 and 4 tokens the tail is [3, 5) x [2, 4)
    // and the gap [0, 2) x [0, 1). Anchors lie in neither, so windows shrink and the loop ends.
    stack.push_back({task.left_start + chain.back().left + 1, task.left_end,
                     task.right_start + chain.back().right + 1, task.right_end, false});
    for (std::size_t i = chain.size(); i-- > 0;) {
      const uint64_t gap_left = i == 0 ? 0 : chain[i - 1].left + 1;
      const uint64_t gap_right = i == 0 ? 0 : chain[i - 1].right + 1;
      stack.push_back({task.left_start + gap_left, task.left_start + chain[i].left,
                       task.right_start + gap_right, task.right_start + chain[i].right, true});
    }
  }
}

}  // namespace qv
