/*
 * Aligns several texts against the first one and reports the stretches they all share as regions,
 * each a byte range in the base plus one in every other text. Each text is cut into tokens, each
 * other text is matched against the base on its own, and only base tokens matched in all of them
 * become regions. The list runs in text order between a start and an end region, and whatever lies
 * between two neighbours is changed text. Regions that touch in every text are then merged. The
 * word diff adds a second pass that diffs each remaining gap with another tokenizer and shifts the
 * results back into place.
 */
#include "qv/diff/content_diff.h"

#include <algorithm>

#include "qv/core/error.h"
#include "qv/diff/unchanged_region_search.h"

namespace qv {
namespace {

ByteRange range_of_token(const TokenSequence& sequence, uint64_t index) {
  QV_ASSERT(index < sequence.ranges.size(), "token index out of bounds");
  return {sequence.ranges[index].start, sequence.ranges[index].end};
}

std::string_view slice(std::string_view text, uint64_t start, uint64_t end) {
  // Checked first because substr would quietly clamp an end past the text, and the unsigned end -
  // start would wrap if the bounds were reversed.
  QV_ASSERT(start <= end && end <= text.size(), "slice out of bounds");
  return text.substr(start, end - start);
}

// Base index and the indices of the other texts' tokens matched to it so far.
struct MatchedToken {
  uint64_t base_index;
  // Entry k is a token index in other text k, the order in which new_aligned_region pairs them up.
  SmallVector<uint64_t, 2> other_indices;
};

// Keeps the entries whose base index `pairs` matched too, extended by the new other index.
std::vector<MatchedToken> intersect_unchanged_pairs(std::vector<MatchedToken> running,
                                                    std::span<const TokenPair> pairs) {
  // A merge join, so both lists must ascend by base index. With running at 1, 4, 7 and pairs at 4,
  // 5, 7, the entries for 4 and 7 survive. An entry is moved out only as i steps past it, so it is
  // not read again.
  std::vector<MatchedToken> result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < running.size() && j < pairs.size()) {
    if (running[i].base_index < pairs[j].left) {
      ++i;
    } else if (pairs[j].left < running[i].base_index) {
      ++j;
    } else {
      result.push_back(std::move(running[i]));
      result.back().other_indices.push_back(pairs[j].right);
      ++i;
      ++j;
    }
  }
  return result;
}

}  // namespace

bool AlignedRegion::empty_in_every_input() const {
  return base.empty() &&
         std::all_of(others.begin(), others.end(), [](const ByteRange& r) { return r.empty(); });
}

MultiTextDiff content_diff_by_lines(std::span<const std::string_view> texts,
                                    TokenComparatorKind kind) {
  return content_diff_with_tokenizer(texts, split_line_ranges, kind);
}

MultiTextDiff content_diff_by_lines(std::initializer_list<std::string_view> texts,
                                    TokenComparatorKind kind) {
  return content_diff_by_lines(std::span<const std::string_view>(texts.begin(), texts.size()),
                               kind);
}

MultiTextDiff content_diff_by_words(std::span<const std::string_view> texts) {
  MultiTextDiff diff =
      content_diff_with_tokenizer(texts, split_word_ranges, TokenComparatorKind::CompareExact);
  // The second tokenizer sees only the text between regions already matched, so its matches cannot
  // displace those of the first pass.
  refine_changed_gaps(diff, split_nonword_ranges, TokenComparatorKind::CompareExact);
  return diff;
}

MultiTextDiff content_diff_by_words(std::initializer_list<std::string_view> texts) {
  return content_diff_by_words(std::span<const std::string_view>(texts.begin(), texts.size()));
}

MultiTextDiff content_diff_with_tokenizer(std::span<const std::string_view> texts,
                                          Tokenizer tokenizer, TokenComparatorKind kind) {
  QV_ASSERT(!texts.empty(), "inputs must not be empty");
  const std::string_view base = texts.front();
  const std::span<const std::string_view> others = texts.subspan(1);
  // An empty text shares no token with anything, so nothing needs comparing at all.
  const bool any_empty =
      std::any_of(texts.begin(), texts.end(), [](std::string_view t) { return t.empty(); });
  // With an empty text these lists stay empty, yet other_ranges still has one list per other text,
  // as the alignment requires. The result is then just the start and end regions, merged into one
  // if every text is empty.
  std::vector<TokenRange> base_ranges;
  std::vector<std::vector<TokenRange>> other_ranges(others.size());
  if (!any_empty) {
    base_ranges = tokenizer(base);
    for (std::size_t k = 0; k < others.size(); ++k) other_ranges[k] = tokenizer(others[k]);
  }
  return align_regions_for_comparator(base, others, base_ranges, other_ranges, kind);
}

MultiTextDiff align_regions_for_comparator(std::string_view base,
                                           std::span<const std::string_view> others,
                                           std::span<const TokenRange> base_ranges,
                                           std::span<const std::vector<TokenRange>> other_ranges,
                                           TokenComparatorKind kind) {
  QV_ASSERT(others.size() == other_ranges.size(), "one token list per other text");
  const TokenComparator comparator(kind);
  const TokenSequence base_sequence = new_token_sequence(comparator, base, base_ranges);
  std::vector<TokenSequence> other_sequences;
  other_sequences.reserve(others.size());
  for (std::size_t k = 0; k < others.size(); ++k) {
    other_sequences.push_back(new_token_sequence(comparator, others[k], other_ranges[k]));
  }

  MultiTextDiff diff;
  diff.base = base;
  diff.others = SmallVector<std::string_view, 1>(others);
  // With nothing to compare against, the whole base counts as one unchanged region.
  if (others.empty()) {
    diff.regions.push_back({{0, base.size()}, {}});
    return diff;
  }

  // A zero-length region at offset 0 of every text, so that changed text before the first match
  // also lies between two regions. If the first match starts at 0 everywhere, compaction absorbs
  // it.
  AlignedRegion start{{0, 0}, {}};
  for (std::size_t k = 0; k < others.size(); ++k) start.others.push_back({0, 0});
  diff.regions.push_back(std::move(start));

  const TokenWindow base_window = whole_window(base_sequence);
  std::vector<TokenPair> first_pairs;
  find_unchanged_regions(first_pairs, base_window, whole_window(other_sequences[0]), comparator);
  if (others.size() == 1) {
    // Two more than the matches, for the start and end regions.
    diff.regions.reserve(first_pairs.size() + 2);
    for (const TokenPair& pair : first_pairs) {
      const uint64_t other_index = pair.right;
      diff.regions.push_back(new_aligned_region(base_sequence, other_sequences, pair.left,
                                                std::span<const uint64_t>(&other_index, 1)));
    }
  } else {
    std::vector<MatchedToken> running;
    running.reserve(first_pairs.size());
    for (const TokenPair& pair : first_pairs) running.push_back({pair.left, {pair.right}});
    // Each pass drops the tokens that text k did not match and appends one index to the survivors,
    // so every remaining entry ends with exactly one index per other text.
    for (std::size_t k = 1; k < others.size(); ++k) {
      std::vector<TokenPair> pairs;
      find_unchanged_regions(pairs, base_window, whole_window(other_sequences[k]), comparator);
      running = intersect_unchanged_pairs(std::move(running), pairs);
    }
    for (const MatchedToken& matched : running) {
      diff.regions.push_back(new_aligned_region(base_sequence, other_sequences, matched.base_index,
                                                matched.other_indices));
    }
  }

  // The counterpart of the start region, zero-length at the end of each text, so that a changed
  // tail is also a gap between two regions.
  AlignedRegion end{{base.size(), base.size()}, {}};
  for (const std::string_view other : others) end.others.push_back({other.size(), other.size()});
  diff.regions.push_back(std::move(end));
  compact_regions(diff);
  return diff;
}

AlignedRegion new_aligned_region(const TokenSequence& base, std::span<const TokenSequence> others,
                                 uint64_t base_index, std::span<const uint64_t> other_indices) {
  QV_ASSERT(others.size() == other_indices.size(), "one token index per other text");
  AlignedRegion region{range_of_token(base, base_index), {}};
  for (std::size_t k = 0; k < others.size(); ++k) {
    region.others.push_back(range_of_token(others[k], other_indices[k]));
  }
  return region;
}

// Merges in place: pending is the last region kept, and i reads ahead of it. If base and others
// alike hold 0-0, 0-3, 3-5 and 8-8, the first three grow into 0-5 and 8-8 moves down to slot 1.
// Regions must already be in text order.
void compact_regions(MultiTextDiff& diff) {
  std::vector<AlignedRegion>& regions = diff.regions;
  if (regions.empty()) return;
  std::size_t pending = 0;
  for (std::size_t i = 1; i < regions.size(); ++i) {
    AlignedRegion& p = regions[pending];
    const AlignedRegion& c = regions[i];
    const std::size_t shared = std::min(p.others.size(), c.others.size());
    bool touching = p.base.end == c.base.start;
    // Touching in the base alone is not enough: if another text has an insertion there, merging
    // would hide it inside an unchanged region.
    for (std::size_t k = 0; touching && k < shared; ++k) {
      touching = p.others[k].end == c.others[k].start;
    }
    if (touching) {
      p.base.end = c.base.end;
      for (std::size_t k = 0; k < shared; ++k) p.others[k].end = c.others[k].end;
    } else {
      ++pending;
      // Until a first merge leaves a hole, the region is already in its slot and must not be moved
      // onto itself.
      if (pending != i) regions[pending] = std::move(regions[i]);
    }
  }
  regions.resize(pending + 1);
}

// Region p must come before c in every text, or the slice bounds check fails. The base slice comes
// first, which is the order content_diff_with_tokenizer expects.
SmallVector<std::string_view, 2> changed_slices_between(const MultiTextDiff& diff,
                                                        const AlignedRegion& p,
                                                        const AlignedRegion& c) {
  SmallVector<std::string_view, 2> slices;
  slices.push_back(slice(diff.base, p.base.end, c.base.start));
  const std::size_t shared = std::min({diff.others.size(), p.others.size(), c.others.size()});
  for (std::size_t k = 0; k < shared; ++k) {
    slices.push_back(slice(diff.others[k], p.others[k].end, c.others[k].start));
  }
  return slices;
}

void refine_changed_gaps(MultiTextDiff& diff, Tokenizer tokenizer, TokenComparatorKind kind) {
  QV_ASSERT(!diff.regions.empty(), "diff has no regions");
  std::vector<AlignedRegion> refined;
  refined.reserve(diff.regions.size());
  refined.push_back(diff.regions.front());
  for (std::size_t i = 1; i < diff.regions.size(); ++i) {
    const AlignedRegion& p = diff.regions[i - 1];
    const AlignedRegion& c = diff.regions[i];
    const SmallVector<std::string_view, 2> slices = changed_slices_between(diff, p, c);
    const MultiTextDiff local = content_diff_with_tokenizer(slices, tokenizer, kind);
    for (const AlignedRegion& r : local.regions) {
      // Local offsets count from the start of the gap, which is where p ends in each text. With p
      // ending at 10 in the base, a local 2-4 becomes 12-14.
      AlignedRegion shifted{{r.base.start + p.base.end, r.base.end + p.base.end}, {}};
      const std::size_t shared = std::min(r.others.size(), p.others.size());
      for (std::size_t k = 0; k < shared; ++k) {
        shifted.others.push_back(
            {r.others[k].start + p.others[k].end, r.others[k].end + p.others[k].end});
      }
      refined.push_back(std::move(shifted));
    }
    refined.push_back(c);
  }
  // Replaced only now, since p and c refer into the old list throughout the loop.
  diff.regions = std::move(refined);
  // Each gap's own start and end regions touch p and c, and this folds them in. A gap that yielded
  // no match thus comes out as it was.
  compact_regions(diff);
}

}  // namespace qv
