// Folding the view of a concurrent operation into a transaction's editable repository.
//
// Two operations written concurrently each leave a view. `merge_concurrent_view` changes the own
// view (the transaction's) so that it also carries every change the other side made relative to
// their closest common ancestor, the base, with a fixed three-way rule per component:
//
//   working-copy commits  own if both sides moved it (and both still have it), else the changed side;
//                         removed on either side stays removed
//   heads                 own heads plus the other side's new heads; rewrites of both sides recorded
//   bookmarks, tags,      the ref-target merge (which asks the index about ancestry)
//   Git refs
//   remote bookmarks/tags the target as above; the tracking state merged trivially, else the base's
//   Git head             the ref-target merge, always
//
// Only names whose base and other values differ are visited. Commits a side rewrote (replaced by a
// commit of the same change id) or abandoned are recorded in the EditableRepo's parent mapping, so
// the caller must rebase descendants (EditableRepo::rebase_descendants_of_rewrites) before the
// transaction is written. Where both sides rewrote one commit, the other side's record wins.
//
// Failures: RepoOpenerError (Index for the index or ref merges, Backend for rewrite detection).
// Nothing is rolled back; callers drop the transaction.
//
// Threading: runs on the transaction's thread; base and other are only read.
#pragma once

#include <span>

#include "qv/core/object_id.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/readonly_repo.h"

namespace qv {

// Throws RepoOpenerError.
void merge_concurrent_view(EditableRepo& own, const ReadonlyRepo& base, const ReadonlyRepo& other);

// Records every commit reachable from `old_heads` but not from `new_heads`: rewritten when commits
// of its change id entered (diverged when several did), else abandoned onto its own parents.
// Throws BackendError.
void record_rewrites_between_views(EditableRepo& own, std::span<const CommitId> old_heads,
                                   std::span<const CommitId> new_heads);

}  // namespace qv
