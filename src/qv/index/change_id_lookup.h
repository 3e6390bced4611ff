// Change-id lookups: which indexed commits belong to the change a prefix names, and which of them
// are hidden (not ancestors of a fixed set of heads, normally a view's visible heads).
//
// Reachability from the heads is marked lazily in an AncestorsBitSet, only as deep as the commits
// asked about; what one query marks serves every later one. The result of a prefix lists every
// indexed commit of the change in the order the index resolves them: the newest segment's commits
// first, then each older segment's, ascending inside one segment (so not sorted as a whole).
//
// Threading: a lookup may be shared between threads. Prefix resolution in the segments and the
// shortest-prefix query run without a lock; marking and reading reachability hold the lookup's
// mutex for the whole step, so queries are serialised only there.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/index/bit_set.h"
#include "qv/index/composite.h"

namespace qv {

// One commit of a resolved change and whether it is hidden.
struct ChangeCommit {
  CommitId commit_id;
  bool hidden = false;
  friend bool operator==(const ChangeCommit&, const ChangeCommit&) = default;
};

class ChangeIdLookup {
 public:
  virtual ~ChangeIdLookup() = default;
  // No match; the commits of the one change whose id starts with the prefix; or ambiguous when
  // two or more change ids do (whether visible or not).
  virtual IdPrefixMatch<std::vector<ChangeCommit>> resolve_change_prefix(
      const HexPrefix& prefix) const = 0;
  // Hex digits needed to tell `id` from every other change id of the index, visible or not.
  virtual std::size_t shortest_unique_change_prefix_length(const ChangeId& id) const = 0;
};

class IndexChangeIdLookup final : public ChangeIdLookup {
 public:
  // Owning: keeps `index`, typically a copy (which shares read-only segments).
  IndexChangeIdLookup(CompositeIndex&& index, std::span<const CommitId> heads);
  // Borrowing: `index` must outlive the lookup and not change meanwhile.
  IndexChangeIdLookup(const CompositeIndex& index, std::span<const CommitId> heads);

  IdPrefixMatch<std::vector<ChangeCommit>> resolve_change_prefix(
      const HexPrefix& prefix) const override;
  std::size_t shortest_unique_change_prefix_length(const ChangeId& id) const override;

  // The first word of reachability not marked yet, for observing how far queries walked.
  std::uint32_t next_bitset_pos_to_visit() const;

 private:
  std::optional<CompositeIndex> owned_;
  const CompositeIndex* index_;
  mutable std::mutex mutex_;
  mutable AncestorsBitSet reachable_;
};

// A lookup over `index` for `heads`; every head must be indexed. The first form keeps the index it
// is given (pass a copy to own one), the second borrows it.
std::unique_ptr<ChangeIdLookup> build_change_id_lookup(CompositeIndex&& index,
                                                       std::span<const CommitId> heads);
std::unique_ptr<ChangeIdLookup> build_change_id_lookup(const CompositeIndex& index,
                                                       std::span<const CommitId> heads);

// The reachability step shared with the divergence predicate: marks `reachable` down to the
// lowest of `positions` (found by comparison; the list need not be sorted, and must not be empty),
// then gives each position's commit id with hidden = not reachable, in the given order.
std::vector<ChangeCommit> ancestors_bitset_walk(const CompositeIndex& index,
                                                std::span<const GlobalCommitPosition> positions,
                                                AncestorsBitSet& reachable);

}  // namespace qv
