/*
 * Supplies the two hashes that `TermHash` falls back on when `trivial_merge` tallies more than
 * three terms, and resolves executable flags by that same merge.
 */
#include "qv/merge/trivial_merge.h"

#include <variant>

#include "qv/core/tree_record.h"
#include "qv/op/ref_target.h"

namespace qv {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t hash_term_value(const TreeValue& value) {
  const detail::TermHash hash;
  const std::size_t variant = value.variant().index();
  if (const TreeValue::File* file = value.as_file()) {
    return combine(combine(combine(variant, hash(file->id)), hash(file->executable)),
                   hash(file->copy_id));
  }
  // The lambda must compile for `File` too, though such values have returned above.
  return std::visit([&](const auto& v) { return combine(variant, hash(v.id)); }, value.variant());
}

std::size_t hash_term_value(const RefTarget& target) {
  const detail::TermHash hash;
  std::size_t seed = target.as_merge().terms().size();
  // Absent terms are hashed too, so their position counts.
  for (const std::optional<CommitId>& term : target.as_merge().terms()) {
    seed = combine(seed, hash(term));
  }
  return seed;
}

std::optional<bool> resolve_executable_bit(const TermMerge<std::optional<bool>>& flags) {
  const std::optional<bool>* resolved = trivial_merge(flags, SameChange::Accept);
  if (resolved == nullptr) return std::nullopt;
  if (resolved->has_value()) return *resolved;
  // The file is deleted: keep the flag its bases had, when they agree.
  std::optional<bool> agreed;
  // [absent, true, true, false, false] resolves to absent because both flags cancel, but its
  // removes are true and false, so nothing is returned; [absent, true, absent] gives true.
  for (const std::optional<bool>& remove : flags.removes()) {
    if (!remove.has_value()) continue;
    if (agreed.has_value() && *agreed != *remove) return std::nullopt;
    agreed = remove;
  }
  return agreed;
}

}  // namespace qv
