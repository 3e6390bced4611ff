// For the tests that stop a child process (SIGSTOP) at a chosen point, as Ctrl-Z or a debugger
// stops one, and continue it later: its state as /proc shows it, and a wait for it to stop.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv::testing {

// The process's state letter in /proc ("Z": ended, waiting to be reaped; "T": stopped).
inline std::string process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name is in parentheses and may hold blanks; the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  std::istringstream rest(close == std::string::npos ? stat : stat.substr(close + 1));
  std::string state;
  rest >> state;
  return state;
}

inline bool has_ended(const ChildProcess& child) { return process_state(child.pid()) == "Z"; }

// Waits until the child has stopped itself; fails when it ends instead, or has not stopped
// within `limit` (generous: the machines that run the tests are busy).
inline ::testing::AssertionResult stops(ChildProcess& child,
                                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_state(child.pid()) != "T") {
    if (has_ended(child)) {
      const ProcessOutput out = child.wait();
      return ::testing::AssertionFailure() << out.status_text() << "\n" << out.stderr_data;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "not stopped after " << limit.count() << " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::testing
