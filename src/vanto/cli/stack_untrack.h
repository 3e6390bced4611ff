// `stack untrack`: forgets the change-request records of the named bookmarks, or with
// `--all-inactive` of every record whose change request the forge reports closed, or merged while
// its bookmark is gone. Nothing changes on the forge or in the repository, and without
// `--all-inactive` the forge is never contacted.
//
// Per-record lines and the summary go to the status output; a name that is not tracked gives a
// warning, which `ui.quiet` does not silence. The records are saved once, after every line, and
// only when something was removed, by applying the removals to the file as it is then. Records
// whose change request the forge could not tell about are kept and said (once per forge, with
// the failure), and the command then fails instead of reporting that nothing was found.
//
// Threading: runs on the command's thread.
#pragma once

#include "vanto/cli/env.h"
#include "vanto/cli/tool_cli.h"

namespace vanto {

// Throws the forge selection's, the store's and the output's errors, and "could not look up {n}
// tracked change request(s); their records stay tracked" after what could be untracked was.
void run_stack_untrack(const UntrackArgs& args, Env& env);

}  // namespace vanto
