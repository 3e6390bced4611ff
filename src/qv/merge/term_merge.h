// A term merge: a value made of an odd number of terms, adds and removes alternating
// (add0 - remove0 + add1 - ... + addk), one more add than removes. A resolved value has exactly one
// term. Conflicted trees, path values, ref targets and conflict labels are term merges.
//
// Threading: values; a const merge may be read from any number of threads.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "qv/core/error.h"

namespace qv {

class ContentHasher;

template <class T>
class TermMerge {
 public:
  static TermMerge resolved(T value) {
    std::vector<T> terms;
    terms.push_back(std::move(value));
    return TermMerge(std::move(terms));
  }
  // `terms` must have an odd number of elements.
  static TermMerge from_terms(std::vector<T> terms) { return TermMerge(std::move(terms)); }

  const std::vector<T>& terms() const { return terms_; }
  std::size_t num_terms() const { return terms_.size(); }
  bool is_resolved() const { return terms_.size() == 1; }
  // The resolved value, or nothing when conflicted.
  const T* as_resolved() const { return is_resolved() ? &terms_[0] : nullptr; }
  const T& first() const { return terms_.front(); }

  // Same number of terms and equal terms in order.
  friend bool operator==(const TermMerge&, const TermMerge&) = default;

 private:
  explicit TermMerge(std::vector<T> terms) : terms_(std::move(terms)) {
    QV_ASSERT(terms_.size() % 2 == 1, "must have an odd number of terms");
  }

  std::vector<T> terms_;
};

// Content hashing (content_hash.h): the terms as a plain list, in stored order.
template <class T>
void hash_content(ContentHasher& h, const TermMerge<T>& merge) {
  hash_content(h, merge.terms());
}

}  // namespace qv
