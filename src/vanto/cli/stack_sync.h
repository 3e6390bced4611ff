// `stack sync`: brings the change-request records in line with what already exists on the
// forges. In one run it lets the user pick the forge of remotes on unknown hosts, fetches the
// trunk bookmark, with `--restack` moves the stack onto the fetched trunk, then walks the stack's
// bookmarks parents first and, for each bookmark not tracked yet (every one with `--force`),
// searches the forges for change requests from the bookmark's projects and records the one found
// (asking when there are several); finally it drops inactive records (auto-clean) and saves.
// Nothing is created, changed or commented on any forge, and nothing is pushed.
//
// Only open and draft change requests are taken unless `--allow-inactive`, in the search of the
// bookmark's own projects and in the search of the other forges for change requests opened from
// them (a fork) alike. A record that `--force` replaces with one for the same change request keeps
// its stack-comment id, so the next submit updates that comment instead of posting another.
// Auto-clean asks about each record only the client of its own forge and repository, and says
// which records it could not learn about. A restack that leaves conflicts names the bookmarks
// they are in and how to resolve them, since `stack submit` refuses conflicted commits.
//
// The working-copy commit is looked up again after each repository step, so the stack found is
// the fetched and restacked one. The records are saved once, at the end, onto what the store
// holds then; an error on the way leaves the store file unchanged, while the operations already
// recorded stay.
//
// Threading: runs on the command's thread; forge requests are made one after another.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/core/object_id.h"
#include "qvcli/output/ui.h"
#include "vanto/cli/env.h"
#include "vanto/cli/tool_cli.h"
#include "vanto/forge/bookmark_graph.h"
#include "vanto/forge/forge.h"

namespace vanto {

enum class DiscoveryErrorKind { NoTrackedRemotes, NoForgeDetected, ForgeRequest, Io };

// Why no change request could be looked for, or the search failed, for one bookmark. Its text
// follows the bookmark's name in a warning: "no tracked remotes", "no forge detected for any
// tracked remote", "forge error: <forge error>", "I/O: <I/O error>"; the last two hold that
// error as their cause, so that the warning can show what it says further down its chain.
class DiscoveryError : public qv::Error {
 public:
  static DiscoveryError no_tracked_remotes();
  static DiscoveryError no_forge_detected();
  // `forge_error` and `io_error` hold an exception.
  static DiscoveryError forge_request(std::exception_ptr forge_error);
  static DiscoveryError io(std::exception_ptr io_error);

  DiscoveryErrorKind kind() const { return kind_; }

 private:
  DiscoveryError(DiscoveryErrorKind kind, std::string text, std::exception_ptr cause = nullptr);
  DiscoveryErrorKind kind_;
};

using ForgeClients = std::map<std::string, std::unique_ptr<ForgeClient>>;

// The record of the change request of the bookmark `node` names: searched for through the forges
// of the bookmark's tracked remotes, then on the other forges for change requests from those
// remotes' projects; one candidate is taken as it is, among several the user chooses (the first
// without a terminal). Nullopt when none is found. Throws DiscoveryError.
std::optional<ForgeMeta> discover_change_request(qv::cli::Ui& ui, const BookmarkNode& node,
                                                 const ForgeClients& forges, bool allow_inactive);

// `head` is the working-copy commit when the command started; the stack walked is the one below
// the working-copy commit after the fetch and the restack. Throws the error of the step that
// failed; per-bookmark problems are warnings.
void run_stack_sync(Env& env, const SyncArgs& args, const qv::CommitId& trunk,
                    const std::string& trunk_bookmark, const qv::CommitId& head);

}  // namespace vanto
