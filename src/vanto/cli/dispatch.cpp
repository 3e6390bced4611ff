#include "vanto/cli/dispatch.h"

#include "qv/core/error.h"
#include "vanto/cli/util_commands.h"

namespace vanto {

namespace {

// The stack commands load a workspace and talk to forges; they are not part of this build yet.
[[noreturn]] void run_stack_command(const qv::cli::GlobalArgs&, const StackArgs&) {
  throw qv::Error("the stack commands are not available in this build yet");
}

}  // namespace

void dispatch_command(const Cli& cli) {
  if (const StackArgs* stack = std::get_if<StackArgs>(&cli.command)) {
    run_stack_command(cli.global_args, *stack);
  }
  const UtilArgs& util = std::get<UtilArgs>(cli.command);
  if (const CompletionArgs* completion = std::get_if<CompletionArgs>(&util.command)) {
    print_completion(completion->shell);
    return;
  }
  install_aliases(std::get<InstallAliasesArgs>(util.command).print);
}

}  // namespace vanto
