/*
 * Merges the terms of a conflicted text and returns the result in three shapes. One walker,
 * for_each_merge_hunk, diffs the terms by lines and hands the merge hunks to a visitor in text
 * order; the visitors differ in what they collect and when they stop. A visited hunk is made of
 * views that may die once the visitor returns, so the visitors copy bytes into strings of their
 * own. The overloads for owned strings wrap them in views and forward.
 */
#include "qv/merge/text_merge.h"

#include <span>

#include "qv/diff/content_diff.h"
#include "qv/diff/merge_hunks.h"
#include "qv/diff/merge_text_hunks.h"

namespace qv {
namespace {

// The views point into `terms`, which must outlive them; the callers below pass them straight into
// a call that returns owned strings.
TermMerge<std::string_view> as_views(const TermMerge<std::string>& terms) {
  return terms.map([](const std::string& text) { return std::string_view(text); });
}

// Calls `visit` with every merge hunk of `terms` in text order until it returns false. The hunks
// borrow `terms` or, after a word-level merge, a text that lives for the call.
template <class Visit>
void for_each_merge_hunk(const TermMerge<std::string_view>& terms,
                         const FileMergeSettings& settings, Visit&& visit) {
  const MultiTextDiff diff =
      content_diff_by_lines(merge_diff_inputs(terms), TokenComparatorKind::CompareExact);
  MergeDiffHunkIterator iterator =
      merge_diff_hunk_iter(diff, terms.removes().size(), settings.same_change);
  while (std::optional<TermMerge<std::string_view>> hunk = merge_hunks_next(iterator)) {
    bool more;
    // The retry is limited to hunks that the line merge left conflicted, so word level cannot
    // alter a region that lines already settled.
    if (settings.hunk_level == FileMergeHunkLevel::Word && !hunk->is_resolved()) {
      TextMergeHunk retried = merge_text_hunks(std::move(*hunk), settings.same_change);
      if (auto* merged = std::get_if<TextMergeHunk::Merged>(&retried.value)) {
        more = visit(TermMerge<std::string_view>::resolved(merged->hunk.first_term()));
      } else {
        more = visit(std::get<TextMergeHunk::Kept>(retried.value).hunk);
      }
    } else {
      more = visit(*hunk);
    }
    if (!more) return;
  }
}

TermMerge<std::string> owned(const TermMerge<std::string_view>& hunk) {
  return hunk.map([](std::string_view text) { return std::string(text); });
}

}  // namespace

TextMergeOutcome merge_file_texts(const TermMerge<std::string_view>& terms,
                                  const FileMergeSettings& settings) {
  std::string pending;
  std::vector<TermMerge<std::string>> hunks;
  for_each_merge_hunk(terms, settings, [&](const TermMerge<std::string_view>& hunk) {
    if (const std::string_view* text = hunk.as_resolved()) {
      pending += *text;
      return true;
    }
    if (!pending.empty()) {
      hunks.push_back(TermMerge<std::string>::resolved(std::move(pending)));
      // A moved-from string has an unspecified value; clearing it makes the next resolved run
      // start empty.
      pending.clear();
    }
    hunks.push_back(owned(hunk));
    return true;
  });
  // The walk adds entries just when a conflicted hunk arrives, so no entries means no conflict,
  // and `pending` holds the whole text, possibly empty.
  if (hunks.empty()) return {TextMergeOutcome::Resolved{std::move(pending)}};
  if (!pending.empty()) hunks.push_back(TermMerge<std::string>::resolved(std::move(pending)));
  return {TextMergeOutcome::Conflict{std::move(hunks)}};
}

TextMergeOutcome merge_file_texts(const TermMerge<std::string>& terms,
                                  const FileMergeSettings& settings) {
  return merge_file_texts(as_views(terms), settings);
}

std::optional<std::string> try_merge_file_contents(const TermMerge<std::string_view>& terms,
                                                   const FileMergeSettings& settings) {
  std::string text;
  bool conflicted = false;
  for_each_merge_hunk(terms, settings, [&](const TermMerge<std::string_view>& hunk) {
    const std::string_view* resolved = hunk.as_resolved();
    if (resolved == nullptr) {
      // One conflict decides the answer, so the walk stops and the partial `text` is dropped.
      conflicted = true;
      return false;
    }
    text += *resolved;
    return true;
  });
  if (conflicted) return std::nullopt;
  return text;
}

std::optional<std::string> try_merge_file_contents(const TermMerge<std::string>& terms,
                                                   const FileMergeSettings& settings) {
  return try_merge_file_contents(as_views(terms), settings);
}

TermMerge<std::string> merge_file_texts_to_term_merge(const TermMerge<std::string_view>& terms,
                                                      const FileMergeSettings& settings) {
  TermMerge<std::string> merged = TermMerge<std::string>::resolved(std::string());
  for_each_merge_hunk(terms, settings, [&](const TermMerge<std::string_view>& hunk) {
    if (const std::string_view* text = hunk.as_resolved()) {
      for (std::string& term : merged.mutable_terms()) term += *text;
      return true;
    }
    if (const std::string* so_far = merged.as_resolved()) {
      merged =
          TermMerge<std::string>::from_terms(std::vector<std::string>(hunk.num_terms(), *so_far));
    }
    // The loop below indexes `hunk` by the term count of `merged`, so the counts must agree before
    // it runs.
    if (merged.num_terms() != hunk.num_terms()) {
      detail::term_counts_differ(merged.num_terms(), hunk.num_terms());
    }
    const std::span<std::string> out = merged.mutable_terms();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += hunk.terms()[i];
    return true;
  });
  return merged;
}

TermMerge<std::string> merge_file_texts_to_term_merge(const TermMerge<std::string>& terms,
                                                      const FileMergeSettings& settings) {
  return merge_file_texts_to_term_merge(as_views(terms), settings);
}

}  // namespace qv
