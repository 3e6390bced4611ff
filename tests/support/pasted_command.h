// For tests of hints that print a command to paste into a shell: the words real bash hands to the
// command's program for the command line as printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/process.h"

namespace qv::testing {

// The arguments (after its name) bash passes to `program` when it runs `command_line`. A shell
// function stands in for the program, so nothing else is run.
inline std::vector<std::string> pasted_command_words(std::string_view program,
                                                     const std::string& command_line) {
  const ProcessOutput out = run_process(
      {.argv = {"bash", "-c",
                std::string(program) + "() { printf '%s\\0' \"$@\"; }\n" + command_line}});
  EXPECT_TRUE(out.success()) << command_line << ": " << out.stderr_data;
  std::vector<std::string> words;
  for (std::size_t at = 0; at < out.stdout_data.size();) {
    const std::size_t end = out.stdout_data.find('\0', at);
    words.push_back(out.stdout_data.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

}  // namespace qv::testing
