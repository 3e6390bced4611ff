/*
 * Walks the regions of a diff in order, giving out each region that has bytes as an unchanged hunk
 * and the gap before the next region as a changed one. Between calls the iterator keeps only an
 * index and a flag, and it reads the diff through a pointer, so the diff must outlive it.
 */
#include "qv/diff/diff_hunks.h"

#include <algorithm>

#include "qv/core/error.h"

namespace qv {

DiffHunkIterator::DiffHunkIterator(const MultiTextDiff& diff) : diff_(&diff) {
  QV_ASSERT(!diff.regions.empty(), "diff has no regions");
  // An empty first region counts as already given out, so the walk opens with the changed part
  // after it.
  unchanged_done_ = diff.regions.front().empty_in_every_input();
}

std::optional<TextDiffHunk> DiffHunkIterator::next() {
  const std::vector<AlignedRegion>& regions = diff_->regions;
  if (!unchanged_done_) {
    unchanged_done_ = true;
    const AlignedRegion& region = regions[previous_];
    TextDiffHunk hunk{TextDiffHunkKind::Unchanged, {}};
    hunk.contents.push_back(diff_->base.substr(region.base.start, region.base.size()));
    const std::size_t shared = std::min(diff_->others.size(), region.others.size());
    for (std::size_t k = 0; k < shared; ++k) {
      hunk.contents.push_back(
          diff_->others[k].substr(region.others[k].start, region.others[k].size()));
    }
    return hunk;
  }
  // At the last region no gap is left. Neither field changes here, so later calls end the same
  // way.
  if (previous_ + 1 >= regions.size()) return std::nullopt;
  const AlignedRegion& p = regions[previous_];
  const AlignedRegion& c = regions[previous_ + 1];
  TextDiffHunk hunk{TextDiffHunkKind::Changed, changed_slices_between(*diff_, p, c)};
  ++previous_;
  unchanged_done_ = c.empty_in_every_input();
  return hunk;
}

DiffHunkIterator diff_hunks(const MultiTextDiff& diff) { return DiffHunkIterator(diff); }

std::optional<TextDiffHunk> diff_hunks_next(DiffHunkIterator& iterator) { return iterator.next(); }

MergeDiffHunkIterator merge_diff_hunk_iter(const MultiTextDiff& diff, uint64_t num_removes,
                                           SameChange same_change) {
  return MergeDiffHunkIterator{DiffHunkIterator(diff), num_removes, same_change};
}

}  // namespace qv
