// A real Watchman service for a test, with everything it keeps in a temporary directory: started
// as `watchman --foreground --sockname=... --statefile=... --logfile=... --pidfile=...`, waited
// for until its socket answers, and stopped with shutdown-server when the object goes away.
//
// When `watchman` is not installed, start() returns nullptr so that the test can skip; under
// CI=true it also records a test failure, so that a machine without it cannot pass quietly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv::testing {

class WatchmanService {
 public:
  // `trigger_path` becomes the service's PATH, where the commands of its triggers are looked up.
  static std::unique_ptr<WatchmanService> start(const std::filesystem::path& trigger_path);
  ~WatchmanService();
  WatchmanService(const WatchmanService&) = delete;
  WatchmanService& operator=(const WatchmanService&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  const std::filesystem::path& log_file() const { return log_; }

 private:
  WatchmanService() = default;

  TempDir dir_;
  std::filesystem::path socket_;
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> child_;
};

// Why the service is missing, for GTEST_SKIP.
inline constexpr const char* kNoWatchman = "watchman is not installed";

}  // namespace qv::testing
