// What the test programs in this folder share: appending a line to a log that a kill may
// interrupt, and the main function with its exit statuses.
#pragma once

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qv/core/error.h"

namespace qv::testing {

// Appends `line` and a newline with one write(2), so that a kill never leaves half a line.
inline void append_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw Error("cannot append to the log");
  }
}

// Runs `run` on the arguments. Exit status: what `run` returns (2, a bad command line, also
// prints `usage`), or 1 with the error chain on stderr.
inline int child_main(int argc, char** argv, int (*run)(const std::vector<std::string>&),
                      const char* usage) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const int status = run(args);
    if (status == 2) std::cerr << "usage: " << usage << "\n";
    return status;
  } catch (const std::exception& e) {
    std::cerr << format_error_chain(e, ": ") << "\n";
    return 1;
  }
}

}  // namespace qv::testing
