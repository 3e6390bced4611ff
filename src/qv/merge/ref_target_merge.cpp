#include "qv/merge/ref_target_merge.h"

#include <array>
#include <optional>

#include "qv/merge/trivial_merge.h"

namespace qv {
namespace {

using IdMerge = TermMerge<std::optional<CommitId>>;

// An add that is explained by another add of the merge: the older of two related adds, with the
// first remove that is absent or an ancestor of it. Nothing when no pair qualifies.
struct Explained {
  std::size_t add;
  std::size_t remove;
};

std::optional<std::size_t> explaining_remove(const IndexQueries& index, const IdMerge& merge,
                                             const CommitId& add) {
  for (std::size_t r = 0; r < merge.removes().size(); ++r) {
    const std::optional<CommitId>& remove = merge.removes()[r];
    // An absent ref counts as a root: it precedes every commit.
    if (!remove.has_value() || index.is_ancestor_of(*remove, add)) return r;
  }
  return std::nullopt;
}

std::optional<Explained> find_explained_pair(const IndexQueries& index, const IdMerge& merge) {
  const StridedTerms<std::optional<CommitId>> adds = merge.adds();
  for (std::size_t i = 0; i < adds.size(); ++i) {
    for (std::size_t j = i + 1; j < adds.size(); ++j) {
      if (!adds[i].has_value() || !adds[j].has_value()) continue;
      const CommitId& a = *adds[i];
      const CommitId& b = *adds[j];
      std::optional<std::size_t> older;
      if (a == b || index.is_ancestor_of(a, b)) {
        older = i;
      } else if (index.is_ancestor_of(b, a)) {
        older = j;
      }
      if (!older) continue;
      if (std::optional<std::size_t> r = explaining_remove(index, merge, *adds[*older])) {
        return Explained{*older, *r};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

RefTarget three_way_merge_ref_target(const IndexQueries& index, const RefTarget& left,
                                     const RefTarget& base, const RefTarget& right) {
  const std::array<const RefTarget*, 3> sides = {&left, &base, &right};
  if (const RefTarget* const* resolved =
          trivial_merge(std::span<const RefTarget* const>(sides), SameChange::Accept)) {
    return **resolved;
  }

  IdMerge merge = cancel_matching_terms(flatten_merge(
      TermMerge<IdMerge>::from_terms({left.as_merge(), base.as_merge(), right.as_merge()})));
  if (const std::optional<CommitId>* resolved = trivial_merge(merge, SameChange::Accept)) {
    return RefTarget::from_merge(IdMerge::resolved(*resolved));
  }

  // The pair order depends on the term order, which each removal changes, so the search starts
  // over after every removal.
  while (std::optional<Explained> pair = find_explained_pair(index, merge)) {
    merge.swap_remove_pair(pair->remove, pair->add);
  }
  return RefTarget::from_merge(std::move(merge));
}

RemoteRef three_way_merge_remote_ref(const IndexQueries& index, const RemoteRef& left,
                                     const RemoteRef& base, const RemoteRef& right) {
  RefTarget target = three_way_merge_ref_target(index, left.target, base.target, right.target);
  const std::array<RemoteRefState, 3> states = {left.state, base.state, right.state};
  const RemoteRefState* state =
      trivial_merge(std::span<const RemoteRefState>(states), SameChange::Accept);
  // Two possible states in three terms always leave one.
  QV_ASSERT(state != nullptr, "assertion failed: tracking states resolve");
  return RemoteRef{std::move(target), *state};
}

}  // namespace qv
