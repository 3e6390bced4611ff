/*
 * Passes the command-line arguments to run_main() and returns its result.
 */
#include <string>
#include <vector>

#include "qv/core/heap_settings.h"
#include "vanto/cli/startup.h"

int main(int argc, char** argv) {
  qv::keep_heap_until_exit();
  std::vector<std::string> args(argv, argv + argc);
  return vanto::run_main(args);
}
