// Runs the command a parsed command line names, to completion, on the calling thread. Printing a
// failure and the exit status are start-up's (startup.h).
#pragma once

#include "vanto/cli/tool_cli.h"

namespace vanto {

// Throws the command's error (a qv::Error or another std::exception).
void dispatch_command(const Cli& cli);

}  // namespace vanto
