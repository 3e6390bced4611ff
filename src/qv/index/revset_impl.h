// The Revset of an evaluated set: the position-level set built by the evaluator over one
// composite index, read by converting positions to ids only for what the caller pulls.
//
// Threading: see revset.h.
#pragma once

#include <memory>

#include "qv/index/position_revset.h"
#include "qv/index/revset.h"

namespace qv {

class CompositeIndex;

class RevsetImpl final : public Revset {
 public:
  // Borrows `index`, which must outlive the set and everything made from it.
  RevsetImpl(std::unique_ptr<PositionRevset> inner, const CompositeIndex& index)
      : inner_(std::move(inner)), index_(&index) {}
  // Owns `index`, over which `inner` was evaluated, so the set does not depend on whoever made it.
  RevsetImpl(std::unique_ptr<PositionRevset> inner, std::unique_ptr<const CompositeIndex> index)
      : owned_(std::move(index)), inner_(std::move(inner)), index_(owned_.get()) {}

  const PositionRevset& inner() const { return *inner_; }

  // `RevsetImpl { inner: ..., .. }`.
  std::string debug_string() const override;
  std::unique_ptr<RevsetIterator<CommitId>> iter_commit_ids() const override;
  std::unique_ptr<RevsetIterator<std::pair<CommitId, ChangeId>>> iter_commit_change_ids()
      const override;
  std::unique_ptr<RevsetIterator<RevsetGraphNode>> graph_nodes() const override;
  bool is_empty_set() const override;
  std::pair<std::size_t, std::optional<std::size_t>> count_estimate_pair() const override;
  RevsetContainmentFn containment_fn() const override;

 private:
  // Declared first so that it outlives the position set evaluated over it.
  std::unique_ptr<const CompositeIndex> owned_;
  std::unique_ptr<PositionRevset> inner_;
  const CompositeIndex* index_;
};

}  // namespace qv
