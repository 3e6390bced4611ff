// Which bookmark stands for the trunk commit. Several local bookmarks may sit there: after a
// fast-forward merge the merged bookmark sits exactly on the new trunk, beside the trunk's own.
// The stack commands fetch, draw and base change requests on this bookmark, so it must be the one
// that is the trunk on the remote, whatever the names sort as, and whatever else sits there.
//
// When `trunk()` names bookmarks, only a bookmark it names can be the trunk's: a local bookmark
// it names itself ('trunk()' = 'main'), or the local bookmark of the name of a remote bookmark it
// names that sits at the trunk commit on that remote (main@origin, or with the built-in alias
// main, master or trunk on origin or upstream); it must sit at the trunk commit itself. The
// bookmark named first wins; among several that one pattern names, the one a remote's default
// branch names (refs/remotes/<remote>/HEAD in the backing Git repository, as `git clone` leaves
// it), else the first in name order. When none of them is there, no bookmark is the trunk's,
// however many others sit at the trunk commit: it is the local trunk bookmark that is missing,
// ahead or behind, and the failure says so.
//
// A bare name names a bookmark where revision resolution takes it for one: a local bookmark of
// that name and no tag before it. What a set excludes (the right side of "~", "~x") names no
// trunk. Only when `trunk()` names no bookmark at all (a commit id, an alias without names) is
// the trunk's bookmark any local bookmark at the trunk commit: the one a remote's default branch
// names, else the first in name order.
//
// Threading: stateless functions on the command's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/str_util.h"
#include "qv/expr/revset_node.h"
#include "qv/op/view.h"
#include "qv/revset/repo_access.h"
#include "vanto/cli/env.h"

namespace vanto {

// A bookmark `trunk()` names: a local one (no remote), or a remote one by name and remote.
struct TrunkReference {
  qv::StringPatternMatcher name;
  std::optional<qv::StringPatternMatcher> remote;
  // The name (and remote) as written when the reference is a bare name or name@remote, which a
  // tag of that name takes before a bookmark; none for a pattern.
  struct Written {
    std::string name;
    std::optional<std::string> remote;
  };
  std::optional<Written> written;
};

// What tells which bookmark is the trunk on the remotes.
struct TrunkOnRemotes {
  // In the order `trunk()` names them.
  std::vector<TrunkReference> references;
  // The branch a remote's HEAD points to; nullopt when it has none. Asked only when more than one
  // bookmark is left to choose from.
  std::function<std::optional<std::string>(std::string_view remote)> default_branch;
};

// The bookmarks `expression` names, in the order it names them (left operands first).
std::vector<TrunkReference> trunk_references(const qv::UserRevsetNode& expression);

// `trunk()` as the environment's aliases expand it (its diagnostics were printed when it was
// resolved), and the default branches of the remotes of the backing Git repository (none for a
// repository that is not Git-backed).
TrunkOnRemotes trunk_on_remotes(const Env& env);

// The local bookmark, among those whose target is exactly `trunk`, that is the trunk on the
// remote (see above); nullopt when none is.
std::optional<std::string> local_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                const TrunkOnRemotes& on_remotes);

// The remote bookmark `trunk()` names that sits at the trunk commit (the bookmark named first;
// among several that one pattern names, a remote's default branch, else the first by name and
// remote). The remote named "git" is the backing repository's own, no remote.
struct RemoteTrunk {
  std::string name;
  std::string remote;
  bool tracked = false;
};
std::optional<RemoteTrunk> remote_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                 const TrunkOnRemotes& on_remotes);

// Where the local bookmark of the remote trunk's name is, when it is not at the trunk commit.
enum class LocalTrunkPlace { Missing, Conflicted, Ahead, Behind, Sideways };
LocalTrunkPlace local_trunk_place(const qv::RepoAccess& repo, const qv::CommitId& trunk,
                                  std::string_view name);

// What to tell the user when the local bookmark of `remote` is in `place`: which bookmark is the
// trunk, where the local one is, and the command that puts it at the trunk commit.
std::vector<std::string> local_trunk_hints(const RemoteTrunk& remote, LocalTrunkPlace place);

// "no bookmark found at trunk commit", with the hints above when `trunk()` names a remote
// bookmark at the trunk commit.
[[noreturn]] void fail_without_trunk_bookmark(const qv::RepoAccess& repo, const qv::CommitId& trunk,
                                              const TrunkOnRemotes& on_remotes);

}  // namespace vanto
