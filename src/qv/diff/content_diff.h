// The diff engine: one base text compared with any number of other texts at once.
//
// A MultiTextDiff records the regions unchanged in every input; the changed parts are the gaps
// between consecutive regions. A base token counts as unchanged only when the search against every
// other text matched it; the other texts are never compared with one another. Hunks are read with
// diff_hunks() (diff_hunks.h).
//
// A diff borrows its texts: regions, hunks and everything read from them are views into the
// caller's byte strings and must not outlive them. Nothing here fails on user data; broken internal
// invariants stop the program.
//
// Threading: a diff is built once by one thread and may then be read from any number of threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "qv/core/small_vector.h"
#include "qv/diff/token_comparator.h"
#include "qv/diff/tokenizers.h"

namespace qv {

// Bytes [start, end) of a text; may be empty.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One stretch unchanged in every input: its range in the base and, entry k, in other text k.
struct AlignedRegion {
  ByteRange base;
  SmallVector<ByteRange, 1> others;

  // Whether the region is empty in the base and in every other text.
  bool empty_in_every_input() const;
};

// Invariants of a constructed diff: every region has one range per other text; the first region
// starts at 0 and the last ends at the text's length in every input; regions are ordered and
// disjoint in every input; two consecutive regions never touch in every input; apart from the
// empty first and last regions, a region's bytes are equal in all inputs under the comparator.
struct MultiTextDiff {
  std::vector<AlignedRegion> regions;  // never empty
  std::string_view base;
  SmallVector<std::string_view, 1> others;
};

// Lines compared under the given rule.
MultiTextDiff content_diff_by_lines(std::span<const std::string_view> texts,
                                    TokenComparatorKind kind);
MultiTextDiff content_diff_by_lines(std::initializer_list<std::string_view> texts,
                                    TokenComparatorKind kind);

// Words compared exactly, then the changed parts refined by single non-word bytes, so that
// identical separators join the neighbouring unchanged words.
MultiTextDiff content_diff_by_words(std::span<const std::string_view> texts);
MultiTextDiff content_diff_by_words(std::initializer_list<std::string_view> texts);

// The shared constructor: texts[0] is the base. When any text is empty nothing is tokenized at all.
MultiTextDiff content_diff_with_tokenizer(std::span<const std::string_view> texts,
                                          Tokenizer tokenizer, TokenComparatorKind kind);

// The alignment half of the constructor, on already tokenized texts. Draws a fresh comparator.
MultiTextDiff align_regions_for_comparator(std::string_view base,
                                           std::span<const std::string_view> others,
                                           std::span<const TokenRange> base_ranges,
                                           std::span<const std::vector<TokenRange>> other_ranges,
                                           TokenComparatorKind kind);

// The region made of the base's token at `base_index` and other text k's token at
// `other_indices[k]`.
AlignedRegion new_aligned_region(const TokenSequence& base, std::span<const TokenSequence> others,
                                 uint64_t base_index, std::span<const uint64_t> other_indices);

// Merges consecutive regions that touch in every input.
void compact_regions(MultiTextDiff& diff);

// The bytes of every input between consecutive regions p and c, base first.
SmallVector<std::string_view, 2> changed_slices_between(const MultiTextDiff& diff,
                                                        const AlignedRegion& p,
                                                        const AlignedRegion& c);

// Diffs every changed part again with a finer tokenizer and adds the unchanged pieces it finds as
// regions. Existing regions all survive, possibly joined with new neighbours.
void refine_changed_gaps(MultiTextDiff& diff, Tokenizer tokenizer, TokenComparatorKind kind);

}  // namespace qv
