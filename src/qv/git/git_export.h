// Export: the backing Git repository is made to show what the view holds. Local bookmarks become
// branches ("refs/heads/"), bookmarks of real remotes remote-tracking branches ("refs/remotes/"),
// local tags tags ("refs/tags/"); refs the view no longer has are deleted. Remote tags are never
// exported.
//
// Each Git ref is compared with the value the view last recorded for it (the view's Git refs): a
// ref changed in Git behind the view's back is not overwritten but listed as failed with its
// reason, and so is a ref that cannot be written. What was exported is recorded in the view's Git
// refs and in the bookmarks and tags of the remote "git", so a later import sees no difference;
// failed refs keep their recorded values and are tried again by the next export.
//
// Every reference written carries the reflog message "export from qv"; each write is guarded by
// the value it expects (commit_ref_edits, git_backing_repo.h).
//
// Threading: runs on the thread of the transaction that owns the EditableRepo.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_ref_name.h"
#include "qv/op/op_store.h"
#include "qv/repo/mutable_repo.h"

namespace qv {

using RefExportFailures = std::vector<std::pair<RemoteRefSymbolBuf, RefExportFailureKind>>;

// The changes of one kind of ref; each list sorted by symbol when built by the export.
struct RefsToExport {
  // (symbol, (the Git ref's recorded commit if any, the commit to write))
  std::vector<std::pair<RemoteRefSymbolBuf, std::pair<std::optional<CommitId>, CommitId>>>
      to_update;
  // (symbol, the Git ref's recorded commit)
  std::vector<std::pair<RemoteRefSymbolBuf, CommitId>> to_delete;
  RefExportFailures failed;
};

struct GitExportStats {
  RefExportFailures failed_bookmarks;
  RefExportFailures failed_tags;
};

// Exports every bookmark and tag of the view. Throws GitExportFailure: UnexpectedBackend, or Git
// when "HEAD" cannot be read or moved (refs written before stay written).
GitExportStats export_view_refs_to_git(EditableRepo& repo);

// Writes one kind's changes (deletions first, then updates) and records each success in the
// view's Git refs. Never fails as a whole: returns the failures, those handed in included, sorted
// by symbol.
RefExportFailures export_refs_to_git(EditableRepo& repo, const GitRepo& git_repo, GitRefKind kind,
                                     RefsToExport refs);

// Points "HEAD" itself (not the branch it names) at `new_id`, detached, or, without one, at the
// unborn branch "refs/qv/root" (deleting that ref first). `expected` is what "HEAD" must still
// hold. Throws GitLibraryError.
void update_git_head(const GitRepo& git_repo, const std::optional<GitRefTarget>& expected,
                     const std::optional<CommitId>& new_id, const GitReflogIdentity& identity);

// The refs of one kind whose record under the remote "git" must change after an export, with the
// target each must take: every name (in name order) whose local target is resolved and differs
// from the recorded one, unless its export failed (`failed`, sorted, lists it under "git").
std::vector<std::pair<RefNameBuf, RefTarget>> exported_ref_updates(
    const RefTargetMap& local, const RemoteRefMap* git_remote_refs,
    const RefExportFailures& failed);

// The reflog identity of the repository's user.
GitReflogIdentity reflog_identity_of(const EditableRepo& repo);

}  // namespace qv
