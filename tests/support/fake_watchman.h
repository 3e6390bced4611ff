// A stand-in for the Watchman service on a Unix socket of a temporary directory, for tests of the
// monitor's failure paths and exact requests: it records every command it receives and answers
// each with what the test's handler returns (the bytes of a PDU), or not at all.
//
// Threading: the service runs on a thread of its own, one connection at a time; commands() may
// be read from the test's thread at any time.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/fsmonitor/bser.h"
#include "support/temp_dir.h"

namespace qv::testing {

class FakeWatchman {
 public:
  // The bytes to send for `command` (one or more PDUs), nothing to leave it unanswered, or the
  // empty text to close the connection without an answer.
  using Handler = std::function<std::optional<std::string>(const watchman::BserValue& command)>;

  explicit FakeWatchman(Handler handler);
  ~FakeWatchman();
  FakeWatchman(const FakeWatchman&) = delete;
  FakeWatchman& operator=(const FakeWatchman&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  // The commands received so far, in order.
  std::vector<watchman::BserValue> commands() const;
  // Their names (first elements), for short assertions.
  std::vector<std::string> command_names() const;

  // An answer PDU: an object with these members.
  static std::string answer(watchman::BserValue::Object members);

 private:
  void serve();
  void serve_connection(File connection);

  Handler handler_;
  TempDir dir_;
  std::filesystem::path socket_;
  File listener_;
  File stop_read_;
  File stop_write_;
  mutable std::mutex mutex_;
  std::vector<watchman::BserValue> commands_;
  std::thread thread_;
};

}  // namespace qv::testing
