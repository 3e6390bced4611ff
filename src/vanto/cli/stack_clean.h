// `stack clean`: removes the change-request records that no longer serve a purpose, stale ones
// (the bookmark is gone from the view, locally and on every remote) and inactive ones (the forge
// reports the change request closed), or with `--dry-run` only lists them. Stale records are never
// sent to the forge; the others are looked up in one batch per forge client.
//
// Every line goes to the status output (nothing under `ui.quiet`). The records are saved once,
// after all per-record lines, and only when something was removed; the save applies the removals
// to the file as it is then, so a record another command saved meanwhile is kept. A record whose
// change request the forge could not tell about is kept and said (once per forge, with the
// failure), and the command then fails instead of reporting that there was nothing to clean.
//
// Threading: runs on the command's thread.
#pragma once

#include "vanto/cli/env.h"
#include "vanto/cli/tool_cli.h"
#include "vanto/forge/clean.h"

namespace vanto {

// Every bookmark name of the repository's view, local or on any remote.
BookmarkNames existing_bookmark_names(const Env& env);

// Throws the forge selection's, the store's and the output's errors, and "could not look up {n}
// tracked change request(s); their records stay tracked" after what could be cleaned was.
void run_stack_clean(Env& env, const CleanArgs& args);

}  // namespace vanto
