/*
 * Prints the colour-words diff of a file whose sides may be conflicts. Two resolved sides, or two
 * sides materialized into marker text, go straight to the plain word diff. Otherwise the terms of
 * both sides are compared by lines together: unchanged hunks are held back as context, and each
 * changed hunk is written as ordinary lines or as a conflict block. The line position is handed
 * from step to step, so numbering carries on across blocks.
 */
#include "qvcli/render/diff_conflict_render.h"

#include <algorithm>

#include "qv/merge/content_comparison.h"
#include "qv/merge/text_merge.h"

namespace qv::cli {
namespace {

// Term i of a part, or its first term once the part has no more.
std::pair<std::size_t, std::string_view> term_or_first(const TermMerge<std::string_view>& part,
                                                       std::size_t i) {
  // The index is returned with the text because the block's headings are made from it: 0 gives
  // side #1, 1 gives base #1, 2 gives side #2.
  if (i < part.num_terms()) return {i, part.terms()[i]};
  return {0, part.first_term()};
}

LinePosition write_conflict_block(Formatter& formatter, const TermMerge<std::string_view>& left,
                                  const TermMerge<std::string_view>& right, LinePosition position,
                                  const SideLabels& labels, const ColorWordsSettings& settings) {
  const std::string_view title = left.is_resolved()    ? "Created conflict"
                                 : right.is_resolved() ? "Resolved conflict"
                                                       : "Modified conflict";
  {
    ScopedLabel header(formatter, "hunk_header");
    formatter.write_formatted("<<<<<<< {}\n", title);
  }
  LinePosition end = position;
  const std::size_t pairs = std::max(left.num_terms(), right.num_terms());
  const auto kind = [](std::size_t index) { return index % 2 == 0 ? "side" : "base"; };
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto [li, ltext] = term_or_first(left, i);
    const auto [ri, rtext] = term_or_first(right, i);
    {
      ScopedLabel header(formatter, "hunk_header");
      formatter.write_formatted("{} left {} #{} to right {} #{}\n", i % 2 == 0 ? "+++++++" : "-------",
                                kind(li), li / 2 + 1, kind(ri), ri / 2 + 1);
    }
    // Odd terms are bases, which count against a side. Swapping the labels shows text found only
    // in the right base as removed, and text found only on the left as added.
    const SideLabels pair_labels =
        i % 2 == 0 ? labels : SideLabels{labels.right, labels.left};
    const LinePosition reached =
        write_color_words_hunks(formatter, ltext, rtext, position, pair_labels, settings);
    end.left = std::max(end.left, reached.left);
    end.right = std::max(end.right, reached.right);
  }
  ScopedLabel header(formatter, "hunk_header");
  formatter.write_all(">>>>>>> Conflict ends\n");
  return end;
}

}  // namespace

void write_color_words_file_hunks(Formatter& formatter, const TermMerge<std::string>& left,
                                  const TermMerge<std::string>& right, const TermLabels& left_labels,
                                  const TermLabels& right_labels, const ColorWordsSettings& settings,
                                  const ConflictMaterializeSettings& materialize) {
  const SideLabels labels;
  if (left.is_resolved() && right.is_resolved()) {
    write_color_words_hunks(formatter, left.first_term(), right.first_term(), {}, labels, settings);
    return;
  }
  if (settings.conflict_method == ConflictDiffMethod::Materialize) {
    const std::string left_text = materialize_file_merge_bytes(left, left_labels, materialize);
    const std::string right_text = materialize_file_merge_bytes(right, right_labels, materialize);
    write_color_words_hunks(formatter, left_text, right_text, {}, labels, settings);
    return;
  }
  // Merging first leaves conflicts only where the terms really differ, so a block covers those
  // lines and not the whole file.
  write_color_words_conflict_hunks(
      formatter, merge_file_texts_to_term_merge(left, materialize.merge_settings),
      merge_file_texts_to_term_merge(right, materialize.merge_settings), {}, labels, settings);
}

LinePosition write_color_words_conflict_hunks(Formatter& formatter,
                                              const TermMerge<std::string>& lefts,
                                              const TermMerge<std::string>& rights,
                                              LinePosition position, const SideLabels& labels,
                                              const ColorWordsSettings& settings) {
  // Views into `lefts` and `rights`, left terms first; the count of left terms passed below tells
  // the iterator where the right ones begin.
  std::vector<std::string_view> inputs;
  inputs.reserve(lefts.num_terms() + rights.num_terms());
  for (const std::string& text : lefts.terms()) inputs.push_back(text);
  for (const std::string& text : rights.terms()) inputs.push_back(text);
  const MultiTextDiff diff = content_diff_by_lines(inputs, settings.whitespace_mode);
  TermMergeDiffHunkIterator hunks = term_merge_diff_hunks(diff, lefts.num_terms());
  ContextRun pending;
  bool emitted = false;
  while (std::optional<TermMergeDiffHunk> hunk = hunks.next()) {
    if (hunk->kind == TextDiffHunkKind::Unchanged) {
      pending.emplace_back(hunk->left.first_term(), hunk->right.first_term());
      continue;
    }
    // The last two arguments are the context lines kept after the previous change and before this
    // one. Before the first change there is nothing to follow, so the former is 0.
    position = write_color_words_context(formatter, pending, position, labels, settings,
                                         emitted ? settings.context_lines : 0,
                                         settings.context_lines);
    pending.clear();
    // A hunk may be resolved on both sides even though the files are conflicted elsewhere; it then
    // needs no block.
    if (hunk->left.is_resolved() && hunk->right.is_resolved()) {
      position = write_color_words_lines(formatter, hunk->left.first_term(),
                                         hunk->right.first_term(), position, labels, settings);
    } else {
      position = write_conflict_block(formatter, hunk->left, hunk->right, position, labels, settings);
    }
    emitted = true;
  }
  // No change follows the last run, so it keeps no leading context, only the lines after the last
  // change, if there was one.
  return write_color_words_context(formatter, pending, position, labels, settings,
                                   emitted ? settings.context_lines : 0, 0);
}

}  // namespace qv::cli
