/*
 * Routes a parsed command line to the function that carries it out. Stack commands share one
 * preparation, which loads the environment, resolves the trunk commit and finds its bookmark
 * before a body is chosen; utility commands skip it. Errors pass through to the caller.
 */
#include "vanto/cli/dispatch.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qvcli/output/pager.h"
#include "vanto/cli/env.h"
#include "vanto/cli/env_trunk.h"
#include "vanto/cli/stack_clean.h"
#include "vanto/cli/stack_log.h"
#include "vanto/cli/stack_submit.h"
#include "vanto/cli/stack_sync.h"
#include "vanto/cli/stack_untrack.h"
#include "vanto/cli/util_commands.h"

namespace vanto {

namespace {

constexpr std::string_view kTrunkUnresolved =
    "could not resolve trunk()\n\nSet the trunk bookmark in your qv config:\n  [revset-aliases]\n"
    "  'trunk()' = 'main@origin'";

// What every stack command starts from.
struct StackPreparation {
  std::unique_ptr<Env> env;
  qv::CommitId trunk;
  std::string trunk_bookmark;
};

StackPreparation prepare_stack_command(const qv::cli::GlobalArgs& args) {
  StackPreparation prepared{env_load(args), {}, {}};
  // Whatever goes wrong here is replaced by the setup hint and its cause is dropped. Loading the
  // environment stays outside the try, so its errors keep their own text.
  try {
    prepared.trunk = resolve_single_revision(*prepared.env, "trunk()");
  } catch (const std::exception&) {
    throw qv::Error(std::string(kTrunkUnresolved));
  }
  // Remote bookmarks and conflicted targets never count: the trunk bookmark is fetched, and the
  // stack's bottom change request based on it. Failing here, before any body runs, nothing has
  // been pushed to or changed on a forge.
  const TrunkOnRemotes on_remotes = trunk_on_remotes(*prepared.env);
  std::optional<std::string> bookmark =
      local_trunk_bookmark(prepared.env->repo->view(), prepared.trunk, on_remotes);
  // This call must not return, because the next line dereferences the bookmark.
  if (!bookmark) fail_without_trunk_bookmark(*prepared.env->repo, prepared.trunk, on_remotes);
  prepared.trunk_bookmark = std::move(*bookmark);
  return prepared;
}

// Unlike the trunk lookup, this keeps the text of the cause in the new message.
qv::CommitId resolve_working_copy_commit(Env& env) {
  try {
    return resolve_single_revision(env, "@");
  } catch (const std::exception& error) {
    throw qv::Error(fmt::format("failed to resolve @: {}", error.what()));
  }
}

void run_stack_command(const qv::cli::GlobalArgs& args, const StackArgs& stack) {
  StackPreparation prepared = prepare_stack_command(args);
  Env& env = *prepared.env;
  if (const auto* clean = std::get_if<CleanArgs>(&stack.command)) {
    run_stack_clean(env, *clean);
  } else if (const auto* untrack = std::get_if<UntrackArgs>(&stack.command)) {
    run_stack_untrack(*untrack, env);
  } else if (const auto* log = std::get_if<LogArgs>(&stack.command)) {
    qv::cli::request_pager(env.ui);
    try {
      run_stack_log(env, prepared.trunk, log->revisions);
    } catch (...) {
      // The pager is finished on the failure path too, before the error travels on to the code
      // that prints it.
      qv::cli::finalize_pager(env.ui);
      throw;
    }
    qv::cli::finalize_pager(env.ui);
  } else if (const auto* submit = std::get_if<SubmitArgs>(&stack.command)) {
    // Only submit and sync resolve `@`, so an unresolvable working copy does not stop the other
    // commands here.
    run_stack_submit(env, *submit, prepared.trunk, prepared.trunk_bookmark,
                     resolve_working_copy_commit(env));
  } else {
    // Sync is the remaining alternative. A command added to the variant without its own branch
    // above would make std::get throw std::bad_variant_access.
    run_stack_sync(env, std::get<SyncArgs>(stack.command), prepared.trunk, prepared.trunk_bookmark,
                   resolve_working_copy_commit(env));
  }
}

}  // namespace

void dispatch_command(const Cli& cli) {
  if (const StackArgs* stack = std::get_if<StackArgs>(&cli.command)) {
    run_stack_command(cli.global_args, *stack);
    return;
  }
  const UtilArgs& util = std::get<UtilArgs>(cli.command);
  if (const CompletionArgs* completion = std::get_if<CompletionArgs>(&util.command)) {
    print_completion(completion->shell);
    return;
  }
  install_aliases(std::get<InstallAliasesArgs>(util.command).print);
}

}  // namespace vanto
