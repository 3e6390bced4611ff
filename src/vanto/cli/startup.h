// The program's start-up and exit: a pending completion request is answered first; then the
// output handle is built with the pre-scanned `--no-pager` and `--color`, the command line is
// parsed and the command dispatched.
//
//   completion request answered   standard output                     0 (2 for an unknown shell)
//   command succeeded             the command's own output            0
//   help or version requested     standard output (help paged)        0
//   other command-line error      standard error (help paged)         2
//   output handle failed          "error: <report>" on standard error 1
//   command failed                "error: <report>" on standard error 1
// The report is the error's message, then its causes and hints (see error_report.h): what the
// user needs to act on a failure is mostly in its causes (the file and line of a bad setting,
// what a forge answered).
// A command that fails because standard output was closed (`qv-vanto ... | head`) ends quietly,
// through the default action of SIGPIPE.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vanto {

struct PreScan {
  bool no_pager = false;
  std::optional<std::string> color;
};

// "--no-pager" anywhere; the first "--color" (the next argument) or "--color=<value>".
PreScan pre_scan_arguments(const std::vector<std::string>& args);

// `args` are the process arguments, the program path first. Returns the exit status.
int run_main(const std::vector<std::string>& args);

}  // namespace vanto
