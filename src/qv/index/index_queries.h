// The commit index's query interface. The composite index (composite.h) implements it, and the
// read-only and mutable indexes answer through the composite index they hold.
//
// Ids given to the ancestry queries and `heads_of` must be indexed (callers
// pass commits of the repository's views); a missing one is a broken invariant. Revision-set
// evaluation is the engine of revset_engine.h.
//
// Threading: an implementation may be queried from any number of threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/index/changed_path.h"
#include "qv/index/entry.h"

namespace qv {

class IndexExpression;
class Revset;
class Store;

// A sequence of commit ids pulled one at a time.
class CommitIdIterator {
 public:
  virtual ~CommitIdIterator() = default;
  virtual std::optional<CommitId> next() = 0;
  // A lower bound and, when known, an upper bound of the ids still to come.
  virtual std::pair<std::size_t, std::optional<std::size_t>> size_hint() const = 0;
};

class IndexQueries {
 public:
  virtual ~IndexQueries() = default;

  // The number of hex digits that tell `id` from every other indexed commit id: 1 + the longest
  // run of leading digits it shares with its nearest indexed neighbours, 0 without neighbours. `id`
  // need not be indexed.
  virtual std::size_t shortest_unique_prefix_length(const CommitId& id) const = 0;
  virtual IdPrefixMatch<CommitId> lookup_commit_id_prefix(const HexPrefix& prefix) const = 0;
  virtual bool contains_commit(const CommitId& id) const = 0;
  // Whether `ancestor` is `descendant` or one of its ancestors.
  virtual bool is_ancestor_of(const CommitId& ancestor, const CommitId& descendant) const = 0;
  // For each of `descendants`, whether `ancestor` is it or one of its ancestors; for each of
  // `ancestors`, whether it is `descendant` or one of its ancestors. Answered here with one
  // is_ancestor_of per commit; the composite index walks once for all of them, so that a caller
  // with many commits to ask about pays for one walk instead of one each.
  virtual std::vector<bool> is_ancestor_of_each(const CommitId& ancestor,
                                                std::span<const CommitId> descendants) const {
    std::vector<bool> answers;
    answers.reserve(descendants.size());
    for (const CommitId& d : descendants) answers.push_back(is_ancestor_of(ancestor, d));
    return answers;
  }
  virtual std::vector<bool> each_is_ancestor_of(std::span<const CommitId> ancestors,
                                                const CommitId& descendant) const {
    std::vector<bool> answers;
    answers.reserve(ancestors.size());
    for (const CommitId& a : ancestors) answers.push_back(is_ancestor_of(a, descendant));
    return answers;
  }
  // The heads of the commits that are ancestors of (or equal to) some commit of each set.
  virtual std::vector<CommitId> common_ancestor_heads(std::span<const CommitId> set1,
                                                      std::span<const CommitId> set2) const = 0;
  // Every indexed commit that is no indexed commit's parent, oldest first.
  virtual std::unique_ptr<CommitIdIterator> all_heads_for_gc() const = 0;
  // The candidates that are not ancestors of another candidate, each once, newest first.
  virtual std::vector<CommitId> heads_of(std::span<const CommitId> candidates) const = 0;
  // The paths recorded for the commit; none when it is not indexed or its position is not
  // covered by the changed-path index.
  virtual std::optional<ChangedPathsIter> changed_paths_of_commit(const CommitId& id) const = 0;
  // The revision set `expression` evaluated over this index, which the result borrows (it must
  // not outlive the index). Throws RevsetEvaluationError.
  virtual std::unique_ptr<Revset> evaluate_to_revset(const IndexExpression& expression,
                                                     std::shared_ptr<Store> store) const = 0;
};

}  // namespace qv
