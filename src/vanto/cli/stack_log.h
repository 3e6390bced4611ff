// `stack log`: the workspace's bookmarks as a graph from the trunk up to every stack's head, each
// with its tracked change request and that change request's state on the forge.
//
// The command only reads: the repository, the change-request store and the forges. What it cannot
// get is left out of the drawing instead of ending the command: an unreadable store draws as if
// nothing were tracked (and says so after the drawing, naming the file and the way out), failed
// forge detection gives every tracked bookmark "no forge detected", an unresolvable "@" marks no
// bookmark. The states are fetched with one batch call per forge client, one forge after the
// other. Why a state is missing is said after the drawing, in a warning per forge, and in one for
// the bookmarks no forge serves when some remotes are on hosts of unknown forge type (with how to
// declare them) or were left out by detection (with why): the drawing itself only shows "?".
//
// Threading: runs on the main thread; the forge calls block.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/op/op_store.h"
#include "qv/revset/repo_access.h"
#include "vanto/cli/env.h"
#include "vanto/cli/env_trunk.h"
#include "vanto/cli/stack_log_render.h"
#include "vanto/forge/bookmark_graph.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/forge_detection.h"
#include "vanto/forge/forge_meta.h"

namespace vanto {

// The status of a tracked bookmark whose record no detected forge serves.
inline constexpr std::string_view kNoForgeDetected = "no forge detected";

// The bookmark that stands for the trunk commit: among the local bookmarks there, the one that is
// the trunk on the remote (env_trunk.h); without any, the first name, in name order, whose first
// remote ref is there.
std::optional<std::string> find_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                               const TrunkOnRemotes& on_remotes = {});

// The records of the store under `repo_dir`; none when the directory or the file cannot be read,
// and then the error in `failure` when given.
ChangeRequests load_change_requests_or_none(const std::filesystem::path& repo_dir,
                                            std::exception_ptr* failure = nullptr);

// The client of the first of the bookmark's remotes that is tracked and has a detected forge.
const ForgeClient* forge_of_tracked_remote(const BookmarkNode& node,
                                           const DetectedForges& detected);

// The clients that may hold the record's change request, to be asked in order: the GitHub client
// of its repository; for a merge request from another project (a fork's), every other client
// that is not GitHub's in remote name order and then the one of the bookmark's tracked remote;
// else the client of the bookmark's tracked remote. None when no detected client can serve it.
std::vector<const ForgeClient*> lookup_clients(const BookmarkNode& node, const ForgeMeta& record,
                                               const DetectedForges& detected);

// The states of the tracked bookmarks among `order`: grouped by forge client in the order given,
// then one get_change_requests() call per client, and again with the next client for the
// records whose answer was not their own. A bookmark whose record no forge serves gets the text
// "no forge detected"; one no client could answer gets the first client's error, and is added to
// `failures` when given. An answer that is another change request than the record's (a fork's
// pull request of the same number), or none at all, counts as a failed look-up.
ChangeRequestStatuses fetch_change_request_statuses(std::span<const BookmarkNode* const> order,
                                                    const ChangeRequests& records,
                                                    const DetectedForges& detected,
                                                    LookupFailures* failures = nullptr);

// The stack bottoms (root bookmarks) whose commit has no parent that is the trunk commit itself.
// A commit that cannot be read marks nothing.
std::set<std::string> bookmarks_needing_rebase(const qv::RepoAccess& repository,
                                               const BookmarkGraph& graph,
                                               const qv::CommitId& trunk);

// The command: gathers the graph (of `revisions`, else of every bookmark above the trunk), the
// records, the forges' states and the current commit, and draws them. Throws the revision set's
// and the graph's errors and the drawing's write errors.
void run_stack_log(Env& env, const qv::CommitId& trunk, const std::optional<std::string>& revisions);

}  // namespace vanto
