/*
 * Holds the parts of term merges that need no templates: the rules for conflict labels, and
 * simplification of tree and file ids with labels attached. Labels read from a stored list or left
 * after cancelling go through normalize_conflict_labels, which reduces them to one empty label
 * when they say nothing. The readers take more than one term as the sign that labels exist and do
 * not normalise first.
 */
#include "qv/core/term_merge.h"

#include <algorithm>

namespace qv {

namespace detail {

void term_counts_differ(std::size_t left, std::size_t right) {
  invariant_failed("assertion failed: term counts are equal (left: " + std::to_string(left) +
                   ", right: " + std::to_string(right) + ")");
}

}  // namespace detail

TermLabels no_conflict_labels() { return TermLabels::resolved(std::string()); }

TermLabels normalize_conflict_labels(TermLabels labels) {
  const std::span<const std::string> all = labels.terms();
  // The count matters as much as the text: {"x"} loses its label, while {"", "base", ""} is kept
  // whole.
  if (all.size() > 1 &&
      std::any_of(all.begin(), all.end(), [](const std::string& l) { return !l.empty(); })) {
    return labels;
  }
  return no_conflict_labels();
}

TermLabels conflict_labels_from_vec(std::vector<std::string> labels) {
  // Caught before from_terms, which stops the program on an even count, zero included.
  if (labels.empty()) return no_conflict_labels();
  return normalize_conflict_labels(TermLabels::from_terms(std::move(labels)));
}

std::vector<std::string> conflict_labels_to_vec(const TermLabels& labels) {
  // Without this check the no-labels value would be stored as a list holding one empty string
  // instead of an empty list.
  if (!conflict_labels_present(labels)) return {};
  const std::span<const std::string> all = labels.terms();
  return {all.begin(), all.end()};
}

bool conflict_labels_present(const TermLabels& labels) { return labels.num_terms() > 1; }

std::optional<std::size_t> conflict_labels_num_sides(const TermLabels& labels) {
  if (!conflict_labels_present(labels)) return std::nullopt;
  return labels.num_sides();
}

std::optional<std::string_view> conflict_label_of_remove(const TermLabels& labels, std::size_t i) {
  if (!conflict_labels_present(labels)) return std::nullopt;
  const std::string* label = labels.remove_at(i);
  if (label == nullptr || label->empty()) return std::nullopt;
  // The view points into `labels`, so it must not outlive that merge or a change to it.
  return *label;
}

std::optional<std::string_view> conflict_label_of_add(const TermLabels& labels, std::size_t i) {
  // No presence check is needed for the no-labels value: its single add is empty and gives nothing
  // below.
  const std::string* label = labels.add_at(i);
  if (label == nullptr || label->empty()) return std::nullopt;
  return *label;
}

namespace {

template <class Value>
std::pair<TermLabels, TermMerge<Value>> cancel_matching_terms_with_labels(
    const TermLabels& labels, const TermMerge<Value>& values) {
  // A single label cannot be zipped with three or more values; zip_merges would stop the program,
  // so the values are simplified alone.
  if (labels.is_resolved()) return {no_conflict_labels(), cancel_matching_terms(values)};
  // The pairs point into `labels` and `values`, so strings and ids are copied for surviving terms
  // only. The key is the value pointer, compared by what it points at; labels never decide a
  // cancellation.
  const TermMerge<std::pair<const std::string*, const Value*>> pairs =
      cancel_matching_terms_by_key(zip_merges(labels.map_refs(), values.map_refs()));
  auto [kept_labels, kept_values] =
      unzip_merge(pairs.map([](const std::pair<const std::string*, const Value*>& p) {
        return std::pair<std::string, Value>(*p.first, *p.second);
      }));
  // Cancelling may leave one term, or only empty labels, so the result is normalised again.
  return {normalize_conflict_labels(std::move(kept_labels)), std::move(kept_values)};
}

}  // namespace

std::pair<TermLabels, TermMerge<TreeId>> cancel_matching_tree_terms_with_labels(
    const TermLabels& labels, const TermMerge<TreeId>& ids) {
  return cancel_matching_terms_with_labels(labels, ids);
}

std::pair<TermLabels, TermMerge<std::optional<FileId>>> cancel_matching_file_terms_with_labels(
    const TermLabels& labels, const TermMerge<std::optional<FileId>>& ids) {
  return cancel_matching_terms_with_labels(labels, ids);
}

}  // namespace qv
