// Pushing bookmarks to a Git remote through the `git` executable.
//
// Every update is a forced refspec guarded by a lease: the remote ref only changes if it still
// points where the repository last saw it (the remote bookmark's tracked target), and a ref the
// remote must not have yet is leased as absent. After the push, the remote-tracking refs of the
// refs the remote accepted are written into the backing Git repository through the export (which
// usually finds that `git push` moved them already and only records them), and those remote
// bookmarks become tracked in the view. Refs git or the remote refused are reported and left
// alone, and so is the remote bookmark of an accepted ref whose remote-tracking ref could not be
// written, so that the next push still leases on the old location.
//
// Threading: runs on the caller's thread; git's output is read as the subprocess runner does, with
// the sink called on the caller's thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/git/git_progress.h"
#include "qv/git/git_report.h"
#include "qv/git/git_settings.h"
#include "qv/git/refspec.h"
#include "qv/op/ref_target.h"
#include "qv/repo/mutable_repo.h"
#include "qv/revset/repo_access.h"
#include "qv/store/git_repo.h"

namespace qv {

// One bookmark's move on the remote; never both absent.
struct BookmarkPushUpdate {
  // Where the remote bookmark is expected to be now; nothing: it must not exist there.
  std::optional<CommitId> old_target;
  // Where it is to point; nothing deletes it.
  std::optional<CommitId> new_target;

  friend bool operator==(const BookmarkPushUpdate&, const BookmarkPushUpdate&) = default;
};

struct BookmarkPushPlan {
  enum class Kind { Update, AlreadyMatches, LocalConflicted, RemoteConflicted, RemoteUntracked };
  Kind kind;
  // Set for Update only.
  std::optional<BookmarkPushUpdate> update;

  friend bool operator==(const BookmarkPushPlan&, const BookmarkPushPlan&) = default;
};

// The bookmarks to push, in the order they are pushed and reported.
struct BookmarkPushTargets {
  std::vector<std::pair<RefNameBuf, BookmarkPushUpdate>> bookmark_updates;
};

// One ref to push: "refs/heads/<bookmark>" and its expected and new commits.
struct GitPushRefUpdate {
  GitRefNameBuf ref_name;
  std::optional<CommitId> expected_target;
  std::optional<CommitId> new_target;
};

// How a bookmark's local target relates to its remote bookmark: the remote's target counts only
// when tracked, and a present untracked remote bookmark blocks the push.
BookmarkPushPlan classify_bookmark_push_update(const RefTarget& local_target,
                                               const RemoteRef& remote_ref);

// Pushes the updates and records what the remote accepted: the remote-tracking refs in Git and
// the view's Git refs, and the remote bookmarks as tracked. The returned stats list `pushed`
// sorted by ref name (bytes), `rejected` and `remote_rejected` by name and reason, and in
// `unexported_bookmarks` the accepted bookmarks whose remote-tracking ref could not be written.
// Throws GitPushFailure (RemoteName, NoSuchRemote, UnexpectedBackend, Subprocess), with nothing
// recorded.
GitPushStats push_bookmarks_to_remote(EditableRepo& repo, GitProcessOptions options,
                                      RemoteName remote, const BookmarkPushTargets& targets,
                                      GitProgressSink& sink);

// Pushes the updates and changes nothing in the repository. Throws GitPushFailure (NoSuchRemote,
// UnexpectedBackend, Subprocess).
GitPushStats push_ref_updates(const RepoAccess& repo, GitProcessOptions options, RemoteName remote,
                              const std::vector<GitPushRefUpdate>& updates, GitProgressSink& sink);

// The refspec with the expected commit of its destination; the map was built from the same
// updates, so a destination it lacks stops the program.
RefToPush expected_location_for_ref(RefSpec refspec,
                                    const std::map<std::string, std::optional<CommitId>>& expected);

// Whether the Git configuration of the repository names the remote (with URL rewriting applied);
// a remote whose configuration fails to load counts as present.
bool git_remote_exists(const GitRepo& git_repo, RemoteName remote);

}  // namespace qv
