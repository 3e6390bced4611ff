// Which bookmark stands for the trunk commit. Several local bookmarks may sit there: after a
// fast-forward merge the merged bookmark sits exactly on the new trunk, beside the trunk's own.
// The stack commands fetch, draw and base change requests on this bookmark, so it must be the one
// that is the trunk on the remote, whatever the names sort as:
//
//   1. the one `trunk()` names: a bookmark it names itself ('trunk()' = 'main'), or one whose
//      same-name remote bookmark it names and which sits at the trunk commit on that remote
//      (main@origin, or with the built-in alias main, master or trunk on origin or upstream);
//      the bookmark named first wins;
//   2. else the one a remote's default branch names (refs/remotes/<remote>/HEAD in the backing
//      Git repository, as `git clone` leaves it);
//   3. else the first in name order.
//
// What a set excludes (the right side of "~", "~x") names no trunk.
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
#include "vanto/cli/env.h"

namespace vanto {

// A bookmark `trunk()` names: a local one (no remote), or a remote one by name and remote.
struct TrunkReference {
  qv::StringPatternMatcher name;
  std::optional<qv::StringPatternMatcher> remote;
};

// What tells which bookmark is the trunk on the remotes.
struct TrunkOnRemotes {
  // In the order `trunk()` names them.
  std::vector<TrunkReference> references;
  // The branch a remote's HEAD points to; nullopt when it has none. Asked only when the
  // references leave a choice.
  std::function<std::optional<std::string>(std::string_view remote)> default_branch;
};

// The bookmarks `expression` names, in the order it names them (left operands first).
std::vector<TrunkReference> trunk_references(const qv::UserRevsetNode& expression);

// `trunk()` as the environment's aliases expand it (its diagnostics were printed when it was
// resolved), and the default branches of the remotes of the backing Git repository (none for a
// repository that is not Git-backed).
TrunkOnRemotes trunk_on_remotes(const Env& env);

// The local bookmark, among those whose target is exactly `trunk`, that is the trunk on the
// remote (see above); nullopt when none sits there.
std::optional<std::string> local_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                const TrunkOnRemotes& on_remotes);

}  // namespace vanto
