#include <string>
#include <vector>

#include "vanto/cli/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vanto::run_main(args);
}
