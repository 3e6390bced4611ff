// Import: the view catches up with what happened to the backing Git repository's references since
// it last looked (branches and tags created, moved or deleted by `git`, remote-tracking branches
// and remote tags written by a fetch).
//
// Git is compared with the view's record of it (the view's Git refs and remote refs). The commits
// the changed refs name are imported into the store and the index and become visible heads; the
// new state of every remote bookmark and remote tag is recorded; changes of tracked remote refs
// are merged into the local bookmarks and tags of the same name (where conflicted bookmarks
// arise); and, when asked, commits that only the old ref positions kept visible are recorded as
// abandoned. The caller rebases descendants (EditableRepo::rebase_descendants_of_rewrites) before
// it commits the transaction.
//
// A reference that cannot be imported (a name that is not UTF-8, one under the reserved
// "refs/remotes/git/", or a broken reference whose file Git cannot read) is listed in
// `failed_ref_names` and the import goes on; the view keeps what it recorded of a broken one. Every
// other failure ends the import with a GitImportFailure; what was changed in the EditableRepo
// before stays.
//
// Threading: runs on the thread of the transaction that owns the EditableRepo.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/core/str_util.h"
#include "qv/op/ref_target.h"
#include "qv/repo/mutable_repo.h"

namespace qv {

class GitFetcher;

struct GitImportOptions {
  // git.auto-local-bookmark: every new remote bookmark is tracked.
  bool auto_local_bookmark = false;
  // git.abandon-unreachable-commits
  bool abandon_unreachable_commits = true;
  // remotes.<name>.auto-track-bookmarks: new remote bookmarks whose names match are tracked.
  std::map<RemoteNameBuf, StringPatternMatcher> remote_auto_track_bookmarks;
};

// (symbol, (the remote ref before, its new target))
using RemoteRefChanges = std::vector<std::pair<RemoteRefSymbolBuf, std::pair<RemoteRef, RefTarget>>>;

struct GitImportStats {
  std::vector<CommitId> abandoned_commits;
  // Sorted by symbol.
  RemoteRefChanges changed_remote_bookmarks;
  RemoteRefChanges changed_remote_tags;
  // Sorted by bytes.
  std::vector<std::string> failed_ref_names;
};

// The options from the settings: the two `git` keys, and each remote's `auto-track-bookmarks`
// read as a string pattern expression. Throws ConfigLookupError, or the pattern's parse error.
GitImportOptions load_git_import_options(const ConfigSettings& settings);

// Imports the refs the fetcher's fetches asked for (the remote-tracking branches and remote tags
// they match, and the tags of the backing repository); local branches are left alone. Empties
// the fetcher's record on success. Throws GitImportFailure.
GitImportStats import_refs(GitFetcher& fetcher);

// Imports every branch, remote-tracking branch and tag of the backing repository, and gives the
// view a remote view for every remote configured in Git. Throws GitImportFailure.
GitImportStats import_colocated_git_refs(EditableRepo& repo, const GitImportOptions& options);

// Brings the commit Git's "HEAD" resolves to into the view's Git head. Throws GitImportFailure.
void import_git_head(EditableRepo& repo);

}  // namespace qv
