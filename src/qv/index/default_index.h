// The repository's two holds on the commit index: ReadonlyIndex, the index of one loaded operation
// (shared, never changed), and MutableIndex, the index of a transaction, which accepts new commits
// and can absorb another read-only index. DefaultReadonlyIndex and DefaultMutableIndex implement
// them as thin owners of one CompositeIndex, which answers every query.
//
// Adding a commit also records its changed paths while the index's changed-path part covers every
// commit before it (see add_commit_to_index). Computing those paths needs the tree diff and the
// tree merger, which live above the index: they are asked through the installed CommitTreeDiff
// (commit_tree_diff.h). Until one is installed, recording a commit's paths fails with an
// Unsupported BackendError (the commit itself stays indexed).
//
// Threading: a DefaultReadonlyIndex may be queried from any thread; a DefaultMutableIndex belongs
// to one transaction and one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qv/core/commit.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/index/change_id_lookup.h"
#include "qv/index/composite.h"
#include "qv/index/index_queries.h"

namespace qv {

class MutableIndex;

class ReadonlyIndex {
 public:
  virtual ~ReadonlyIndex() = default;
  virtual const IndexQueries& as_index_queries() const = 0;
  // A lookup that owns what it reads; it does not depend on this index.
  virtual std::unique_ptr<ChangeIdLookup> change_id_lookup(
      std::span<const CommitId> heads) const = 0;
  // A mutable index whose new commits go on top of this one's.
  virtual std::unique_ptr<MutableIndex> begin_mutation() const = 0;
  virtual std::string debug_string() const = 0;
};

class MutableIndex {
 public:
  virtual ~MutableIndex() = default;
  virtual const IndexQueries& as_index_queries() const = 0;
  // A lookup that borrows this index: drop it before the index changes or goes away.
  virtual std::unique_ptr<ChangeIdLookup> change_id_lookup(
      std::span<const CommitId> heads) const = 0;
  // Adds the commit, whose parents must be indexed; an indexed commit is left alone. Throws
  // IndexQueryError holding the store's BackendError when the commit's changed paths cannot be
  // computed (the commit then stays indexed without them).
  virtual void add_commit(const StoreCommit& commit) = 0;
  // Adds every commit of `other` that this index lacks, with their changed paths where both
  // indexes record them. `other` must be a DefaultReadonlyIndex (else the program stops).
  virtual void merge_in(const ReadonlyIndex& other) = 0;
};

class DefaultReadonlyIndex final : public ReadonlyIndex {
 public:
  // `index` must have a read-only top segment ("must have readonly").
  explicit DefaultReadonlyIndex(CompositeIndex index);

  const CompositeIndex& index() const { return index_; }
  const ReadonlySegmentPtr& readonly_segment() const { return index_.commits().readonly_segment(); }

  const IndexQueries& as_index_queries() const override { return index_; }
  std::unique_ptr<ChangeIdLookup> change_id_lookup(std::span<const CommitId> heads) const override;
  std::unique_ptr<MutableIndex> begin_mutation() const override;
  // The set of `expression` over a copy of this index, so that it may outlive this index (a
  // shared index evaluating through its handle). Throws RevsetEvaluationError.
  std::unique_ptr<Revset> evaluate_to_owning_revset(const IndexExpression& expression,
                                                    std::shared_ptr<Store> store) const;
  // `DefaultReadonlyIndex(<composite index>)`.
  std::string debug_string() const override;

 private:
  CompositeIndex index_;
};

class DefaultMutableIndex final : public MutableIndex {
 public:
  // `index` must have a mutable top segment ("must have mutable").
  explicit DefaultMutableIndex(CompositeIndex index);

  const CompositeIndex& index() const { return index_; }
  CompositeIndex& index() { return index_; }
  CompositeIndex into_index() && { return std::move(index_); }

  const IndexQueries& as_index_queries() const override { return index_; }
  std::unique_ptr<ChangeIdLookup> change_id_lookup(std::span<const CommitId> heads) const override;
  void add_commit(const StoreCommit& commit) override;
  void merge_in(const ReadonlyIndex& other) override;

 private:
  CompositeIndex index_;
};

// The changed paths of `commit` against `index` (which holds the commit and its parents): empty
// without reading trees when the commit has one parent with the same tree ids; otherwise the
// installed tree comparison's answer. Throws BackendError (Unsupported when none is installed).
std::vector<RepoPath> collect_changed_paths(const CompositeIndex& index, const StoreCommit& commit);

// Adds a commit to the mutable index `index` (traced as `add_commit`): its entry, and its changed
// paths when the changed-path part has a mutable segment covering every commit before it.
// `read_commit` gives the full commit, and is called only when the paths are recorded. An
// indexed commit changes nothing. Throws BackendError when the paths cannot be computed.
void add_commit_to_index(CompositeIndex& index, const CommitId& id, const ChangeId& change_id,
                         std::span<const CommitId> parent_ids,
                         const std::function<StoreCommit()>& read_commit);

}  // namespace qv
