// Duplicating commits: copies of a set of commits with their changes and their shape (a copy of a
// commit whose parent is also copied sits on that parent's copy), either on given parents, with
// given children moved on top of the copies, or each next to its source on the source's own
// parents.
//
// Copies are new commits with new change ids. The sources stay as they are and are not recorded as
// rewritten; each copy lists its source as its predecessor. Copies are never abandoned, even when
// their changes are already in their new parents.
//
// Failures: BackendError (revset and index failures as its Other variant). Commits written before
// a failure stay in the transaction.
//
// Threading: one thread, inside one transaction.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "qv/core/commit.h"
#include "qv/repo/mutable_repo.h"

namespace qv {

struct CopyStats {
  // Source id -> its copy, in the order the copies were made (parents first).
  InsertionOrderedMap<CommitId, StoreCommit> copies;
  // Commits rewritten because they are new children of the copies or descend from one.
  std::uint32_t rebased = 0;
};

// New descriptions by source commit; copies of other commits keep their source's.
using CopyDescriptions = std::map<CommitId, std::string>;

// `target_ids` lists children before parents (a repeated id counts once). The copies of the
// targets without a copied ancestor go on `parent_ids`; `child_ids` (and their descendants) are
// then rebased onto the copies' heads, a parent of theirs that is one of `parent_ids` giving way to
// the heads.
CopyStats copy_commits_onto(EditableRepo& repo, std::span<const CommitId> target_ids,
                            const CopyDescriptions& descriptions,
                            std::span<const CommitId> parent_ids,
                            std::span<const CommitId> child_ids);

// Each target copied onto its own parents, a parent that is itself copied replaced by its copy.
// Nothing is rebased.
CopyStats duplicate_onto_own_parents(EditableRepo& repo, std::span<const CommitId> target_ids,
                                     const CopyDescriptions& descriptions);

}  // namespace qv
