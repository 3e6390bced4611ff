// Resolving an id prefix against a collection of ids.
//
// All ids matching a prefix are contiguous in ascending byte order and begin at the lower bound of
// the prefix's bytes (an odd prefix's last byte has a zero low half). The scans here serve indexes
// that walk such ascending runs, possibly mixed with candidates that do not match.
//
// Threading: values and stateless function templates.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"

namespace qv {

template <class T>
class PrefixLookupResult {
 public:
  enum class Kind { Absent, Unique, Ambiguous };

  static PrefixLookupResult absent() { return PrefixLookupResult(Kind::Absent, std::nullopt); }
  static PrefixLookupResult unique(T value) {
    return PrefixLookupResult(Kind::Unique, std::move(value));
  }
  static PrefixLookupResult ambiguous() {
    return PrefixLookupResult(Kind::Ambiguous, std::nullopt);
  }

  Kind kind() const { return kind_; }
  bool is_absent() const { return kind_ == Kind::Absent; }
  bool is_unique() const { return kind_ == Kind::Unique; }
  bool is_ambiguous() const { return kind_ == Kind::Ambiguous; }
  const T& value() const {
    QV_ASSERT(kind_ == Kind::Unique, "prefix lookup result is not unique");
    return *value_;
  }
  // The value of a unique match, else nothing.
  std::optional<T> unique_value() && { return std::move(value_); }

  // Combines the results of one lookup over two disjoint parts of a collection: two unique
  // matches are ambiguous even when they carry equal values.
  PrefixLookupResult plus(PrefixLookupResult other) && {
    if (kind_ == Kind::Absent) return other;
    if (other.kind_ == Kind::Absent) return std::move(*this);
    return ambiguous();
  }

  template <class F>
  auto map(F f) && -> PrefixLookupResult<std::invoke_result_t<F, T>> {
    using U = std::invoke_result_t<F, T>;
    switch (kind_) {
      case Kind::Unique:
        return PrefixLookupResult<U>::unique(f(std::move(*value_)));
      case Kind::Ambiguous:
        return PrefixLookupResult<U>::ambiguous();
      case Kind::Absent:
        break;
    }
    return PrefixLookupResult<U>::absent();
  }

  friend bool operator==(const PrefixLookupResult&, const PrefixLookupResult&) = default;

 private:
  PrefixLookupResult(Kind kind, std::optional<T> value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  std::optional<T> value_;
};

// Default projection of a candidate to its id bytes: ids and byte views are taken as they are.
struct IdBytes {
  template <ObjectIdType Id>
  ByteView operator()(const Id& id) const {
    return id.bytes();
  }
  ByteView operator()(ByteView bytes) const { return bytes; }
};

// The first candidate of a run whose id matches the prefix (`last` when none does). The others
// are skipped.
template <std::input_iterator It, std::sentinel_for<It> S, class Proj = IdBytes>
It find_first_id_with_prefix(It first, S last, const HexPrefix& prefix, Proj proj = {}) {
  for (; first != last; ++first) {
    if (hex_prefix_matches(prefix, std::invoke(proj, *first))) break;
  }
  return first;
}

// Whether the rest of a run holds a matching candidate with an id other than `found`.
template <std::input_iterator It, std::sentinel_for<It> S, class Proj = IdBytes>
bool run_has_other_id_with_prefix(It first, S last, const HexPrefix& prefix, ByteView found,
                                  Proj proj = {}) {
  for (; first != last; ++first) {
    ByteView id = std::invoke(proj, *first);
    if (std::ranges::equal(id, found)) continue;
    if (hex_prefix_matches(prefix, id)) return true;
  }
  return false;
}

// Over ascending candidates after `found`: whether an id other than `found` matches before the
// first candidate that does not match.
template <std::input_iterator It, std::sentinel_for<It> S, class Proj = IdBytes>
bool find_other_id_with_prefix(It first, S last, const HexPrefix& prefix, ByteView found,
                               Proj proj = {}) {
  for (; first != last; ++first) {
    ByteView id = std::invoke(proj, *first);
    if (!hex_prefix_matches(prefix, id)) return false;
    if (!std::ranges::equal(id, found)) return true;
  }
  return false;
}

// Resolves a prefix over ids sorted ascending by their bytes; a unique match gives its position.
template <std::forward_iterator It, class Proj = IdBytes>
PrefixLookupResult<It> resolve_prefix_in_sorted_ids(It first, It last, const HexPrefix& prefix,
                                                    Proj proj = {}) {
  ByteView key = prefix.bytes();
  It candidate = std::lower_bound(first, last, key, [&](const auto& elem, ByteView k) {
    return std::ranges::lexicographical_compare(std::invoke(proj, elem), k);
  });
  if (candidate == last || !hex_prefix_matches(prefix, std::invoke(proj, *candidate))) {
    return PrefixLookupResult<It>::absent();
  }
  if (find_other_id_with_prefix(std::next(candidate), last, prefix, std::invoke(proj, *candidate),
                                proj)) {
    return PrefixLookupResult<It>::ambiguous();
  }
  return PrefixLookupResult<It>::unique(candidate);
}

}  // namespace qv
