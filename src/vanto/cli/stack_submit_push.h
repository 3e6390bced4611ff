// Bringing the stack's bookmarks to the push remote before any change request is touched: which
// bookmarks to push (tracking new ones on request, asking about each one that moved), the check
// of every commit that would reach the remote, signing the user's own commits on request, and the
// push itself, recorded as one operation.
//
// The operation that tracks new bookmarks is written first but goes into the operation log only
// once every commit to push has passed its checks (signed ones confirmed by their backend), just
// before the push; a refusal before that leaves no operation behind.
//
// What was pushed is recorded even when the push as a whole fails: after some bookmarks were
// rejected (or the push broke off) the operation is still committed with the remote bookmarks the
// remote accepted and the commits signed for them, and only then is the failure reported, so the
// next push leases on where the remote really is and pushes the same signed commits.
//
// Threading: runs on the command's thread; questions and `git` block it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/object_id.h"
#include "qv/git/git_push.h"
#include "qv/git/git_settings.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/transaction.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/forge/bookmark_graph.h"

namespace vanto {

using BookmarkUpdates = std::vector<std::pair<std::string, qv::BookmarkPushUpdate>>;

// Why a bookmark of the stack will not be on the push remote after the push, which leaves it
// without a change request.
enum class UnpushedReason {
  // The user declined its push, and the remote does not have it.
  Declined,
  // The push deletes it there.
  Deleted,
  // Not tracked there, and the remote does not have it.
  Untracked,
  // Left out of the push for its unexpected (conflicted) state, and the remote does not have it.
  UnexpectedState,
  // Not tracked there, and the remote has a branch of that name at another commit: what the
  // remote holds is not the bookmark's work, so it is no base for a change request.
  UntrackedElsewhere,
};

struct UnpushedBookmark {
  std::string name;
  UnpushedReason reason;
  bool operator==(const UnpushedBookmark&) const = default;
};

struct StackPushPlan {
  // The bookmarks to push, parents first.
  BookmarkUpdates updates;
  // The repository to go on with (after the tracking operation, when there was one).
  qv::ReadonlyRepoPtr repo;
  // The tracking operation, written but not yet recorded in the operation log (record_tracking).
  std::optional<qv::StagedOperation> tracking;
  // Every bookmark of the graph, parents first.
  std::vector<StackBookmark> stack;
  // Bookmarks of the stack that will not be on the push remote after the push, parents first.
  // They get no change request. A bookmark that is on the remote at its local commit without
  // being tracked there is not one of them: it is left as it is, and its change request is based
  // on what the remote has.
  std::vector<UnpushedBookmark> unpushed;
};

// Tracks the bookmarks the push remote lacks when `auto_track_bookmarks` ("tracked bookmark {}" /
// "tracked {} bookmarks", left in the plan unrecorded), then classifies each bookmark of the graph
// against its remote bookmark: an untracked one ends the command with a hint ("No remote ref found
// for bookmark {}") unless `auto_track_bookmarks` (then it is passed over, and is unpushed unless
// the remote has it at its local commit), a moved one is pushed after the warning "Untracked
// changes have been detected on bookmark {}." and the question "Do you want to push {} to {}?" (or
// at once with `auto_accept`), a conflicted one is left out with a warning.
StackPushPlan confirm_untracked_push(qv::cli::Ui& ui, qv::ReadonlyRepoPtr repo,
                                     const BookmarkGraph& graph, std::string_view push_remote,
                                     bool auto_accept, bool auto_track_bookmarks);

// Records the tracking operation, when there is one still unrecorded, in the operation log.
void record_tracking(std::optional<qv::StagedOperation>& tracking);

// The push's result as it is reported: an update the remote could not make because the ref moved
// or was locked meanwhile ("failed to update ref" after "cannot lock ref ...: reference already
// exists", when another push of the same branch got there at the same moment) is reported with
// the references that moved on the remote, whose hint is to fetch and push again; only the
// remote's other refusals get the hint to check permissions.
qv::GitPushStats push_stats_by_cause(qv::GitPushStats stats);

// Checks every commit between the trunk and the new targets ("Won't push commit {} since {}"),
// signs the user's own unsigned ones when `git.sign-on-push` is true (and fails, before anything
// is rewritten, recorded or pushed, when no signing backend is configured, one cannot sign, or
// the backend does not confirm a signature it made; "Signed {} commit(s)" counts the confirmed
// ones), records `tracking` (the plan's, whose repository `repo` is), pushes the updates and
// commits the operation "push stack bookmarks"; then "Pushed {} to {}" per bookmark. Throws
// "Failed to push some bookmarks" after the push report when the remote refused any bookmark.
// Returns the repository after the operation.
qv::ReadonlyRepoPtr push_stack_bookmarks(qv::cli::Ui& ui, qv::ReadonlyRepoPtr repo,
                                         std::optional<qv::StagedOperation> tracking,
                                         const qv::GitProcessOptions& git_options,
                                         std::string_view push_remote, const qv::CommitId& trunk,
                                         BookmarkUpdates updates);

}  // namespace vanto
