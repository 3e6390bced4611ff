// The children of a completion request (the operation check, the listing queries). A shell waits
// for the candidates, so every child of one request shares one deadline, and nothing a child
// starts may outlive the request:
//   - while a child runs this process is a child subreaper: what the child starts becomes a child
//     of this process once its parent ends, also after it moved to a session or process group of
//     its own, where a kill of the child's group no longer reaches it;
//   - each child leads a process group of its own; once the reading of its output stops (its
//     end, the reader has had enough, or the deadline) the whole group is killed and the child
//     reaped, and then every process that came to this process from the child's tree is killed
//     and reaped, round after round, until none is left;
//   - once the child itself has exited, what it left running is killed that way at once: it may
//     hold the output open, and nothing would end that wait but the deadline;
//   - an interrupt, quit, hang-up or termination of this process while a child runs ends the
//     child's tree that way first, then this process ends of the signal as it would have.
// The children this process had before a child started are left alone; it must start no other
// while one runs.
// A child's standard error is discarded.
//
// Threading: main thread only (signal dispositions change while a child runs).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/process.h"

namespace qv::cli {

// How long one completion request may spend on all its children together before the rest is
// killed: a shell waiting for candidates must not hang.
inline constexpr std::chrono::milliseconds kCompletionRequestTime{10'000};

// The deadline of the completion request this process answers: fixed the first time it is asked
// for (a completing process answers one request, and its first child starts right after the
// request does), kCompletionRequestTime after that.
std::chrono::steady_clock::time_point completion_request_deadline();

struct GroupedChildEnd {
  // The output was read to its end before the deadline.
  bool read_to_end = false;
  // The child's exit status, when it exited of itself before the reading stopped.
  std::optional<int> exit_code;
};

// Runs `argv` (argv[0] looked up in PATH) with standard input `stdin_mode` (Null or Inherit) and
// hands each chunk of its standard output (at most `chunk_size` bytes, as read) to `on_output`,
// which returns false to stop reading.
// A deadline already passed starts nothing and ends as a child that printed nothing and never
// ended. Throws ProcessError (with the operating system's error) when the child cannot be started.
GroupedChildEnd run_grouped_child(const std::vector<std::string>& argv, Stdio stdin_mode,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool(std::string_view)>& on_output,
                                  std::size_t chunk_size = 8192);

}  // namespace qv::cli
