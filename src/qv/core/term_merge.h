// A term merge: a value made of an odd number of terms, adds and removes alternating
// (add0 - remove0 + add1 - ... + addk), one more add than removes. A resolved value has exactly one
// term. Conflicted trees, path values, ref targets, file contents and conflict labels are term
// merges.
//
// Add i is term 2i and remove i is term 2i + 1. A one-term merge keeps its term inside the object,
// so a resolved value costs no allocation; a merge built from a vector with more room adopts the
// vector's buffer instead of copying the terms.
//
// Terms that stand for references to values held elsewhere are pointers (`const V*`, null for an
// absent value); optional values are `std::optional<V>`. Simplification and the trivial merge
// compare pointer terms by what they point at.
//
// Threading: values; a const merge may be read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/object_id.h"

namespace qv {

class ContentHasher;

template <class T>
class TermMerge;

namespace detail {

// Stops the program with a failed equality assertion naming both counts, `left` first.
[[noreturn]] void term_counts_differ(std::size_t left, std::size_t right);

// Term equality as simplification and the trivial merge see it: pointer terms compare what they
// point at, two null pointers being equal and a null pointer equal to nothing else.
struct TermEqual {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_pointer_v<T>) {
      if (a == nullptr || b == nullptr) return a == b;
      return (*this)(*a, *b);
    } else {
      return a == b;
    }
  }
};

// Access to the value of a term that may be absent: `std::optional<V>` or `const V*`.
template <class T>
struct OptionalTerm;
template <class V>
struct OptionalTerm<std::optional<V>> {
  using Value = V;
  static const V* get(const std::optional<V>& term) { return term ? &*term : nullptr; }
};
template <class V>
struct OptionalTerm<const V*> {
  using Value = V;
  static const V* get(const V* term) { return term; }
};

template <class T>
using OptionalTermValue = typename OptionalTerm<T>::Value;

}  // namespace detail

// Every other term of a merge, starting at `offset`: the adds (offset 0) or the removes (1).
template <class T>
class StridedTerms {
 public:
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    const T& operator*() const { return data_[index_]; }
    const T* operator->() const { return data_ + index_; }
    iterator& operator++() {
      index_ += 2;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      index_ += 2;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class StridedTerms;
    iterator(const T* data, std::size_t index) : data_(data), index_(index) {}
    const T* data_ = nullptr;
    std::size_t index_ = 0;
  };

  StridedTerms(std::span<const T> terms, std::size_t offset) : terms_(terms), offset_(offset) {}

  std::size_t size() const {
    return terms_.size() > offset_ ? (terms_.size() - offset_ + 1) / 2 : 0;
  }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const {
    QV_ASSERT(i < size(), "index out of bounds");
    return terms_[offset_ + 2 * i];
  }
  iterator begin() const { return iterator(terms_.data(), offset_); }
  iterator end() const { return iterator(terms_.data(), offset_ + 2 * size()); }

 private:
  std::span<const T> terms_;
  std::size_t offset_;
};

template <class T>
class TermMerge {
  // std::vector<bool> holds no addressable terms; flags are std::optional<bool> or const bool*.
  static_assert(!std::is_same_v<T, bool>, "hold flags as std::optional<bool> or const bool*");

 public:
  using value_type = T;

  // Takes the terms over in order; an even count stops the program.
  static TermMerge from_terms(std::vector<T> terms) {
    QV_ASSERT(terms.size() % 2 == 1, "must have an odd number of terms");
    if (terms.capacity() <= 1) return TermMerge(std::move(terms.front()));
    return TermMerge(std::move(terms));
  }
  static TermMerge resolved(T value) { return TermMerge(std::move(value)); }

  // Interleaves add0, remove0, add1, ..., addk; k removes need exactly k + 1 adds. Elements are
  // moved out of containers given as rvalues and copied otherwise (a view, even a temporary one,
  // refers to terms the caller still owns).
  template <std::ranges::input_range Removes, std::ranges::input_range Adds>
  static TermMerge from_removes_and_adds(Removes&& removes, Adds&& adds) {
    std::vector<T> terms;
    if constexpr (std::ranges::sized_range<Removes>) {
      terms.reserve(2 * std::ranges::size(removes) + 1);
    }
    auto remove = std::ranges::begin(removes);
    const auto removes_end = std::ranges::end(removes);
    auto add = std::ranges::begin(adds);
    const auto adds_end = std::ranges::end(adds);
    QV_ASSERT(add != adds_end, "must have at least one add");
    terms.push_back(take<Adds>(*add));
    ++add;
    for (;;) {
      const bool has_remove = remove != removes_end;
      const bool has_add = add != adds_end;
      if (!has_remove && !has_add) break;
      QV_ASSERT(has_remove && has_add, "must have one more adds than removes");
      terms.push_back(take<Removes>(*remove));
      terms.push_back(take<Adds>(*add));
      ++remove;
      ++add;
    }
    return from_terms(std::move(terms));
  }

  std::span<const T> terms() const {
    if (const T* one = std::get_if<0>(&storage_)) return {one, 1};
    return std::get<1>(storage_);
  }
  // The terms for changing in place; the count stays as it is.
  std::span<T> mutable_terms() {
    if (T* one = std::get_if<0>(&storage_)) return {one, 1};
    return std::get<1>(storage_);
  }
  std::size_t num_terms() const { return storage_.index() == 0 ? 1 : std::get<1>(storage_).size(); }

  StridedTerms<T> adds() const { return {terms(), 0}; }
  StridedTerms<T> removes() const { return {terms(), 1}; }
  // Add i, or nullptr past the last add.
  const T* add_at(std::size_t i) const { return term_at(2 * i); }
  // Remove i, or nullptr past the last remove.
  const T* remove_at(std::size_t i) const { return term_at(2 * i + 1); }
  const T& first_term() const { return terms().front(); }
  std::size_t num_sides() const { return num_terms() / 2 + 1; }

  bool is_resolved() const { return num_terms() == 1; }
  // The single term of a resolved merge, or nullptr when conflicted.
  const T* as_resolved() const { return is_resolved() ? terms().data() : nullptr; }
  // The single term moved out of a resolved merge, or the conflicted merge unchanged.
  std::variant<T, TermMerge> into_single_term() && {
    if (T* one = std::get_if<0>(&storage_))
      return std::variant<T, TermMerge>(std::in_place_index<0>, std::move(*one));
    if (num_terms() == 1) {
      return std::variant<T, TermMerge>(std::in_place_index<0>,
                                        std::move(std::get<1>(storage_).front()));
    }
    return std::variant<T, TermMerge>(std::in_place_index<1>, std::move(*this));
  }

  // Each term mapped, positions kept. A function that throws ends the mapping with that failure;
  // later terms are not visited.
  template <class F>
  auto map(F&& f) const& {
    using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
    if (const T* one = as_resolved()) return TermMerge<U>::resolved(std::invoke(f, *one));
    std::vector<U> out;
    out.reserve(num_terms());
    for (const T& term : terms()) out.push_back(std::invoke(f, term));
    return TermMerge<U>::from_terms(std::move(out));
  }
  template <class F>
  auto map(F&& f) && {
    using U = std::decay_t<std::invoke_result_t<F&, T&&>>;
    std::span<T> all = mutable_terms();
    if (all.size() == 1) return TermMerge<U>::resolved(std::invoke(f, std::move(all[0])));
    std::vector<U> out;
    out.reserve(all.size());
    for (T& term : all) out.push_back(std::invoke(f, std::move(term)));
    return TermMerge<U>::from_terms(std::move(out));
  }
  // Pointers to the terms, positions kept.
  TermMerge<const T*> map_refs() const {
    return map([](const T& term) { return &term; });
  }
  // `f` gives std::optional<U>; nothing as soon as one term gives nothing (later terms are not
  // visited).
  template <class F>
  auto map_all_or_none(F&& f) const
      -> std::optional<TermMerge<typename std::invoke_result_t<F&, const T&>::value_type>> {
    using U = typename std::invoke_result_t<F&, const T&>::value_type;
    if (const T* one = as_resolved()) {
      std::optional<U> mapped = std::invoke(f, *one);
      if (!mapped) return std::nullopt;
      return TermMerge<U>::resolved(std::move(*mapped));
    }
    std::vector<U> out;
    out.reserve(num_terms());
    for (const T& term : terms()) {
      std::optional<U> mapped = std::invoke(f, term);
      if (!mapped) return std::nullopt;
      out.push_back(std::move(*mapped));
    }
    return TermMerge<U>::from_terms(std::move(out));
  }

  // Takes remove `r` and add `a` out of a merge of three or more terms: the last term (an add)
  // fills the add's place, then the new last term (a remove) fills the remove's place. The order of
  // the remaining sides changes. Gives (remove r, add a).
  std::pair<T, T> swap_remove_pair(std::size_t r, std::size_t a) {
    const std::size_t n = num_terms();
    QV_ASSERT(n >= 3 && 2 * a < n && 2 * r + 1 < n, "index out of bounds");
    std::vector<T>& v = std::get<1>(storage_);
    T add = std::move(v[2 * a]);
    if (2 * a != v.size() - 1) v[2 * a] = std::move(v.back());
    v.pop_back();
    T remove = std::move(v[2 * r + 1]);
    if (2 * r + 1 != v.size() - 1) v[2 * r + 1] = std::move(v.back());
    v.pop_back();
    return {std::move(remove), std::move(add)};
  }

  // The two-list form: the removes, then the adds, each in term order.
  std::pair<std::vector<T>, std::vector<T>> to_removes_and_adds() const {
    std::pair<std::vector<T>, std::vector<T>> out;
    out.first.assign(removes().begin(), removes().end());
    out.second.assign(adds().begin(), adds().end());
    return out;
  }

  // Same number of terms and equal terms in order (pointer terms compare as addresses).
  friend bool operator==(const TermMerge& a, const TermMerge& b) {
    const std::span<const T> x = a.terms();
    const std::span<const T> y = b.terms();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i] == y[i])) return false;
    }
    return true;
  }

 private:
  explicit TermMerge(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  explicit TermMerge(std::vector<T> terms) : storage_(std::in_place_index<1>, std::move(terms)) {}

  const T* term_at(std::size_t i) const {
    const std::span<const T> all = terms();
    return i < all.size() ? &all[i] : nullptr;
  }

  template <class Range, class Element>
  static T take(Element&& element) {
    if constexpr (std::is_lvalue_reference_v<Range> ||
                  std::ranges::view<std::remove_cvref_t<Range>>) {
      return T(element);
    } else {
      return T(std::move(element));
    }
  }

  std::variant<T, std::vector<T>> storage_;
};

// The pairs (a's term, b's term) position by position; the counts must be equal.
template <class T, class U>
TermMerge<std::pair<T, U>> zip_merges(TermMerge<T> a, TermMerge<U> b) {
  if (a.num_terms() != b.num_terms()) detail::term_counts_differ(a.num_terms(), b.num_terms());
  const std::span<T> x = a.mutable_terms();
  const std::span<U> y = b.mutable_terms();
  if (x.size() == 1)
    return TermMerge<std::pair<T, U>>::resolved({std::move(x[0]), std::move(y[0])});
  std::vector<std::pair<T, U>> out;
  out.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out.emplace_back(std::move(x[i]), std::move(y[i]));
  return TermMerge<std::pair<T, U>>::from_terms(std::move(out));
}

template <class T, class U>
std::pair<TermMerge<T>, TermMerge<U>> unzip_merge(TermMerge<std::pair<T, U>> merge) {
  const std::span<std::pair<T, U>> all = merge.mutable_terms();
  if (all.size() == 1) {
    return {TermMerge<T>::resolved(std::move(all[0].first)),
            TermMerge<U>::resolved(std::move(all[0].second))};
  }
  std::vector<T> first;
  std::vector<U> second;
  first.reserve(all.size());
  second.reserve(all.size());
  for (std::pair<T, U>& pair : all) {
    first.push_back(std::move(pair.first));
    second.push_back(std::move(pair.second));
  }
  return {TermMerge<T>::from_terms(std::move(first)), TermMerge<U>::from_terms(std::move(second))};
}

// One merge standing for the same alternating sum as a merge of merges: the first inner merge as
// it is, then for each outer remove its terms with adds and removes exchanged (x2, x1, x4, x3, ...,
// x0), then the outer add after it as it is.
template <class T>
TermMerge<T> flatten_merge(TermMerge<TermMerge<T>> outer) {
  const std::span<TermMerge<T>> parts = outer.mutable_terms();
  if (parts.size() == 1) return std::move(parts[0]);
  std::size_t total = 0;
  for (const TermMerge<T>& part : parts) total += part.num_terms();
  std::vector<T> out;
  out.reserve(total);
  const auto append = [&](TermMerge<T>& part) {
    for (T& term : part.mutable_terms()) out.push_back(std::move(term));
  };
  append(parts[0]);
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
    const std::span<T> removed = parts[i].mutable_terms();
    for (std::size_t j = 1; j + 1 < removed.size(); j += 2) {
      out.push_back(std::move(removed[j + 1]));
      out.push_back(std::move(removed[j]));
    }
    out.push_back(std::move(removed[0]));
    append(parts[i + 1]);
  }
  return TermMerge<T>::from_terms(std::move(out));
}

// --- Merges of terms that may be absent (std::optional<V> or const V*) ---

// One term, and that term absent.
template <class T>
bool merge_is_absent(const TermMerge<T>& merge) {
  const T* one = merge.as_resolved();
  return one != nullptr && detail::OptionalTerm<T>::get(*one) == nullptr;
}
// Anything but one absent term: a conflict counts as present even when all its terms are absent.
template <class T>
bool is_present(const TermMerge<T>& merge) {
  return !merge_is_absent(merge);
}
// The value of a resolved, present merge; nullptr otherwise.
template <class T>
const detail::OptionalTermValue<T>* merge_single_present_term(const TermMerge<T>& merge) {
  const T* one = merge.as_resolved();
  return one != nullptr ? detail::OptionalTerm<T>::get(*one) : nullptr;
}
// The present values among the removes, in order.
template <class T>
std::vector<const detail::OptionalTermValue<T>*> merge_present_removes(const TermMerge<T>& merge) {
  std::vector<const detail::OptionalTermValue<T>*> out;
  for (const T& remove : merge.removes()) {
    if (const auto* value = detail::OptionalTerm<T>::get(remove)) out.push_back(value);
  }
  return out;
}

// --- Conflict labels ---

// One label per term of the labelled value, or the no-labels value: one empty label. An empty label
// leaves its term unlabelled. Normalised labels are the no-labels value or more than one term with
// at least one non-empty label. The stored form is a list: empty for no labels, else every label.
using TermLabels = TermMerge<std::string>;

TermLabels no_conflict_labels();
// Unchanged when there is more than one term and some label is non-empty; else no labels.
TermLabels normalize_conflict_labels(TermLabels labels);
// From the stored form; a list of even length stops the program.
TermLabels conflict_labels_from_vec(std::vector<std::string> labels);
std::vector<std::string> conflict_labels_to_vec(const TermLabels& labels);
bool conflict_labels_present(const TermLabels& labels);
std::optional<std::size_t> conflict_labels_num_sides(const TermLabels& labels);
// The non-empty label of remove i of present labels; nothing otherwise.
std::optional<std::string_view> conflict_label_of_remove(const TermLabels& labels, std::size_t i);
// The non-empty label of add i; nothing otherwise.
std::optional<std::string_view> conflict_label_of_add(const TermLabels& labels, std::size_t i);

// --- Simplification: cancelling a remove against an equal add ---
//
// The index map lists, for each term of the simplified merge, its position in the full merge.
// Scanning adds from the front, each add is compared with the removes from the first one on; the
// first equal remove cancels with it, and the add that followed that remove takes the cancelled
// add's place and is examined next. The map is deterministic, so computing it again from the same
// merge gives the same map (the write-back relies on that).

template <class T, class Key = std::identity>
std::vector<std::size_t> cancel_matching_terms_index_map(const TermMerge<T>& merge, Key key = {}) {
  const std::span<const T> terms = merge.terms();
  std::vector<std::size_t> list(terms.size());
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = i;
  const detail::TermEqual equal;
  std::size_t p = 0;
  while (p < list.size()) {
    const auto& add = std::invoke(key, terms[list[p]]);
    std::size_t r = 1;
    while (r < list.size() && !equal(std::invoke(key, terms[list[r]]), add)) r += 2;
    if (r < list.size()) {
      std::swap(list[r + 1], list[p]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(r),
                 list.begin() + static_cast<std::ptrdiff_t>(r + 2));
    } else {
      p += 2;
    }
  }
  return list;
}

namespace detail {
template <class T>
TermMerge<T> select_terms(const TermMerge<T>& merge, const std::vector<std::size_t>& index_map) {
  const std::span<const T> terms = merge.terms();
  if (index_map.size() == 1) return TermMerge<T>::resolved(terms[index_map[0]]);
  std::vector<T> out;
  out.reserve(index_map.size());
  for (std::size_t i : index_map) out.push_back(terms[i]);
  return TermMerge<T>::from_terms(std::move(out));
}
}  // namespace detail

// The merge without the cancelled pairs, its terms in index-map order.
template <class T>
TermMerge<T> cancel_matching_terms(const TermMerge<T>& merge) {
  return detail::select_terms(merge, cancel_matching_terms_index_map(merge));
}

// Writes the terms of `simplified` back to the positions of `full` they were simplified from;
// cancelled positions keep their terms. `full` must be the merge that was simplified.
template <class T>
TermMerge<T> unsimplify_with_index_map(TermMerge<T> full, TermMerge<T> simplified) {
  const std::vector<std::size_t> index_map = cancel_matching_terms_index_map(full);
  if (index_map.size() != simplified.num_terms()) {
    detail::term_counts_differ(index_map.size(), simplified.num_terms());
  }
  const std::span<T> target = full.mutable_terms();
  const std::span<T> source = simplified.mutable_terms();
  for (std::size_t k = 0; k < index_map.size(); ++k) target[index_map[k]] = std::move(source[k]);
  return full;
}

// Simplification of pairs that compares only the second component.
template <class A, class B>
TermMerge<std::pair<A, B>> cancel_matching_terms_by_key(const TermMerge<std::pair<A, B>>& merge) {
  return detail::select_terms(
      merge, cancel_matching_terms_index_map(
                 merge, [](const std::pair<A, B>& p) -> const B& { return p.second; }));
}

// Tree ids simplified together with their labels; the labels come back parallel to the ids, or as
// the no-labels value.
std::pair<TermLabels, TermMerge<TreeId>> cancel_matching_tree_terms_with_labels(
    const TermLabels& labels, const TermMerge<TreeId>& ids);
std::pair<TermLabels, TermMerge<std::optional<FileId>>> cancel_matching_file_terms_with_labels(
    const TermLabels& labels, const TermMerge<std::optional<FileId>>& ids);

// The terms in brackets, for diagnostics and test output.
template <class T>
std::ostream& operator<<(std::ostream& os, const TermMerge<T>& merge) {
  os << "TermMerge[";
  for (std::size_t i = 0; i < merge.num_terms(); ++i) {
    if (i > 0) os << ", ";
    if constexpr (requires(std::ostream & o, const T& t) { o << t; }) {
      os << merge.terms()[i];
    } else {
      os << "?";
    }
  }
  return os << "]";
}

// Content hashing (content_hash.h): the terms as a plain list, in stored order.
template <class T, std::same_as<ContentHasher> H>
void hash_content(H& h, const TermMerge<T>& merge) {
  hash_length(h, merge.num_terms());
  for (const T& term : merge.terms()) hash_content(h, term);
}

}  // namespace qv
