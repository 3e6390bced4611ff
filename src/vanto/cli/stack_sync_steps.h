// The two repository steps of `stack sync`, each one transaction recorded as one operation:
// bringing the trunk bookmark up to date from the remotes that track it ("fetch trunk"), and
// moving the stack onto the trunk commit ("restack bookmarks on trunk").
//
// The fetch asks each remote for the trunk bookmark alone and no tags, then imports what it
// fetched, so the trunk's remote bookmarks move and, through tracking, the local trunk bookmark
// with them. Commits the import rewrote or abandoned have their descendants rebased before the
// operation is written. The objects and remote-tracking refs git wrote stay in the backing Git
// repository even when a later step fails.
//
// Threading: runs on the command's thread; git runs as a child process per remote, one after
// another.
#pragma once

#include <string>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/repo/readonly_repo.h"
#include "qv/revset/repo_access.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/env.h"
#include "vanto/forge/bookmark_graph.h"

namespace vanto {

// The remotes the trunk bookmark is tracked on, in the view's order, without the reserved "git".
std::vector<std::string> trunk_fetch_remotes(const qv::View& view,
                                             const std::string& trunk_bookmark);

// Fetches the trunk bookmark from each of its tracked remotes into `env.repo` and imports it.
// The operation is recorded also when there is nothing to fetch, which is said in a warning,
// with how to track the trunk bookmark on each remote that has it. Returns the repository after
// it. Throws the refspec, backend ("The repo is not backed by a Git repo"), fetch, import, rebase
// or commit error.
qv::ReadonlyRepoPtr fetch_trunk(Env& env, const std::string& trunk_bookmark);

// Moves the commits between the trunk and the root bookmarks' commits onto `trunk`, with their
// descendants, and prints what moved on the status output. Returns the repository after it.
// Throws "could not find root bookmark: <name>" for a root bookmark without exactly one local
// target, and the evaluation, rebase, output or commit error.
qv::ReadonlyRepoPtr restack_on_trunk(Env& env, const qv::ReadonlyRepoPtr& repository,
                                     const std::vector<std::string>& root_names,
                                     const qv::CommitId& trunk);

// The commits of the stack that hold conflicts, each with the lowest bookmark whose commits
// (between the trunk and it) take it in, parents first and the lowest commit of a bookmark first.
struct ConflictedCommit {
  std::string bookmark;
  qv::CommitId commit;

  bool operator==(const ConflictedCommit&) const = default;
};
std::vector<ConflictedCommit> conflicted_stack_commits(const qv::RepoAccess& repository,
                                                       const BookmarkGraph& graph,
                                                       const qv::CommitId& trunk);

// After a restack: names the bookmarks it left with conflicts (a warning) and says how to resolve
// them (a hint), since `stack submit` refuses to push a conflicted commit. Nothing without any.
void warn_conflicted_bookmarks(qv::cli::Ui& ui, const std::vector<ConflictedCommit>& conflicted);

}  // namespace vanto
