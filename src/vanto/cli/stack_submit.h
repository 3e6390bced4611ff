// `stack submit`: the stack of bookmarks between the trunk and the working-copy commit becomes a
// stack of change requests on the forge of the push remote (or of the upstream remote in a fork
// workflow). The bookmarks are pushed first; then, parents first, each bookmark's change request
// is found or created and retargeted onto its parent's branch; then every change request of the
// stack gets the stack comment.
//
// Nothing learnt from the forge is lost: the records are saved after each bookmark that changed
// them, after the stack comments, and before any error is reported, each time by applying this
// run's changes to what the store holds then (another command's records stay). A re-run after a
// failure at any step therefore finds the change requests and comments this run made. The store's
// lock is tried before the first change on the forge, so a lock that another command holds past
// the wait ends this one before it does any work there.
//
// In a fork workflow the change requests open in the upstream project, which has none of the
// fork's branches to base them on: a stack in which one bookmark would be based on another is
// refused before anything is pushed.
//
// Threading: runs on the main thread; the stack comments are posted from threads of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/core/object_id.h"
#include "vanto/cli/env.h"
#include "vanto/cli/tool_cli.h"

namespace vanto {

// The configured boolean `table`.`key`, or nullopt when the key is missing or not a boolean.
std::optional<bool> configured_bool(const Env& env, std::string_view table, std::string_view key);

// Throws the error of the first step that failed.
void run_stack_submit(Env& env, const SubmitArgs& args, const qv::CommitId& trunk,
                      const std::string& trunk_bookmark, const qv::CommitId& head);

}  // namespace vanto
