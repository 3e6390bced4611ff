/*
 * Answers which commits a change prefix names and whether the heads reach each of them.
 * Construction turns the heads into positions and adds them to the ancestor set before any query
 * can visit it. A query first lets the index find the positions of the change, then takes the
 * mutex and extends and reads the shared set in one step.
 */
#include "qv/index/change_id_lookup.h"

#include <algorithm>

#include "qv/core/error.h"

namespace qv {

namespace {

void add_heads(const CompositeIndex& index, std::span<const CommitId> heads,
               AncestorsBitSet& reachable) {
  for (GlobalCommitPosition pos : index.commit_ids_to_positions(heads)) reachable.add_head(pos);
}

}  // namespace

// `index_` points into `owned_`, so `owned_` must be filled first. The mutex member makes the
// lookup neither copyable nor movable, which keeps that pointer valid.
IndexChangeIdLookup::IndexChangeIdLookup(CompositeIndex&& index, std::span<const CommitId> heads)
    : owned_(std::move(index)), index_(&*owned_), reachable_(index_->index_commit_count()) {
  add_heads(*index_, heads, reachable_);
}

IndexChangeIdLookup::IndexChangeIdLookup(const CompositeIndex& index,
                                         std::span<const CommitId> heads)
    : index_(&index), reachable_(index.index_commit_count()) {
  add_heads(*index_, heads, reachable_);
}

IdPrefixMatch<std::vector<ChangeCommit>> IndexChangeIdLookup::resolve_change_prefix(
    const HexPrefix& prefix) const {
  return index_->resolve_change_prefix_all_segments(prefix).map([&](auto match) {
    // The lock covers the visit and the tests that follow it, since another query could otherwise
    // change the set between them.
    std::lock_guard lock(mutex_);
    return ancestors_bitset_walk(*index_, match.second, reachable_);
  });
}

std::size_t IndexChangeIdLookup::shortest_unique_change_prefix_length(const ChangeId& id) const {
  return index_->shortest_unique_change_prefix(id);
}

std::uint32_t IndexChangeIdLookup::next_bitset_pos_to_visit() const {
  std::lock_guard lock(mutex_);
  return reachable_.next_bitset_pos_to_visit();
}

std::unique_ptr<ChangeIdLookup> build_change_id_lookup(CompositeIndex&& index,
                                                       std::span<const CommitId> heads) {
  return std::make_unique<IndexChangeIdLookup>(std::move(index), heads);
}

std::unique_ptr<ChangeIdLookup> build_change_id_lookup(const CompositeIndex& index,
                                                       std::span<const CommitId> heads) {
  return std::make_unique<IndexChangeIdLookup>(index, heads);
}

std::vector<ChangeCommit> ancestors_bitset_walk(const CompositeIndex& index,
                                                std::span<const GlobalCommitPosition> positions,
                                                AncestorsBitSet& reachable) {
  QV_ASSERT(!positions.empty(), "ancestors walk needs at least one position");
  // Lower positions lie in later words, so visiting down to the lowest one makes the words of all
  // the others final too. For positions 121 and 30, a visit to 30 serves both.
  reachable.visit_until(index, *std::min_element(positions.begin(), positions.end()));
  std::vector<ChangeCommit> commits;
  commits.reserve(positions.size());
  for (GlobalCommitPosition pos : positions) {
    commits.push_back({index.commit_entry_at(pos).commit_id(), !reachable.contains(pos)});
  }
  return commits;
}

}  // namespace qv
