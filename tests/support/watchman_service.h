// A real Watchman service for a test, with everything it keeps in a temporary directory: started
// as `watchman --foreground --sockname=... --statefile=... --logfile=... --pidfile=...`, waited
// for until its socket answers, and stopped with shutdown-server when the object goes away.
//
// When `watchman` is not installed, start() returns nullptr so that the test can skip; under
// CI=true it also records a fatal test failure, so that a machine without it cannot pass quietly. Tests
// that use pywatchman as their oracle skip the same way through QV_REQUIRE_PYWATCHMAN().
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
inline constexpr const char* kNoWatchman =
    "watchman is not installed (scripts/bootstrap.sh installs it); skipping";

// The reason to skip a test that needs `what`, which is missing; under CI=true the test also gets
// a fatal failure (so a body after a skip in SetUp() does not run), since the bootstrap installs
// everything these tests need.
std::string missing_for_test(std::string_view what);

// Why pywatchman's codec (imported by /usr/bin/python3) cannot serve as an oracle, or nothing
// when it can. Asked once per test binary.
std::optional<std::string> pywatchman_unavailable();

}  // namespace qv::testing

// Skips the test when pywatchman is not installed.
#define QV_REQUIRE_PYWATCHMAN()                                        \
  do {                                                                 \
    if (auto qv_why = ::qv::testing::pywatchman_unavailable()) {       \
      GTEST_SKIP() << ::qv::testing::missing_for_test(*qv_why);        \
    }                                                                  \
  } while (false)
