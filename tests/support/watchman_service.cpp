/*
 * Runs a Watchman process for a test and decides how a test reacts when a required tool is absent.
 * Starting launches the process with its socket, log and state in a temporary directory, then
 * polls the socket until a client connects; the destructor asks the server to shut down and falls
 * back to killing it. The pywatchman probe runs once and its answer is kept for later calls.
 */
#include "support/watchman_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "qv/fsmonitor/watchman_client.h"

namespace qv::testing {

namespace fs = std::filesystem;

std::unique_ptr<WatchmanService> WatchmanService::start(const fs::path& trigger_path) {
  const auto program = find_program_in_path("watchman");
  if (!program) {
    missing_for_test("watchman");
    return nullptr;
  }
  std::unique_ptr<WatchmanService> service(new WatchmanService());
  service->socket_ = service->dir_ / "sock";
  service->log_ = service->dir_ / "log";
  ProcessSpec spec;
  spec.argv = {program->string(),
               "--foreground",
               "--sockname=" + service->socket_.string(),
               "--statefile=" + (service->dir_ / "state").string(),
               "--logfile=" + service->log_.string(),
               "--pidfile=" + (service->dir_ / "pid").string()};
  spec.env["PATH"] = trigger_path.string();
  spec.stdin_mode = Stdio::Null;
  spec.stdout_mode = Stdio::Null;
  spec.stderr_mode = Stdio::Null;
  service->child_ = std::make_unique<ChildProcess>(spec);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      watchman::WatchmanClient::connect_to(service->socket_, std::chrono::seconds(5));
      return service;
    } catch (const watchman::WatchmanClientError&) {
      // Until the service listens, connecting fails and is retried; after 30 seconds the last
      // error propagates, and destroying service stops the child.
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

WatchmanService::~WatchmanService() {
  // child_ stays null when launching the process threw in start().
  if (!child_) return;
  try {
    auto client = watchman::WatchmanClient::connect_to(socket_, std::chrono::seconds(10));
    client.request(watchman::BserValue::array({watchman::BserValue::text("shutdown-server")}));
    // Members are destroyed after this body, so the process has ended before dir_ removes its
    // files.
    child_->wait();
  } catch (const std::exception&) {
    child_->kill_and_wait();
  }
}

std::string missing_for_test(std::string_view what) {
  const char* ci = std::getenv("CI");
  // FAIL() expands to a return without a value, which this string-returning function could not
  // hold, hence the lambda.
  if (ci && std::string_view(ci) == "true") {
    // Fatal, so that a fixture which skips from SetUp() does not run its body: gtest runs the
    // body after a skip that follows a non-fatal failure, with the fixture half set up.
    [what] { FAIL() << what << " is missing under CI=true; scripts/bootstrap.sh installs it"; }();
  }
  return std::string(what) + " is missing (scripts/bootstrap.sh installs it); skipping";
}

std::optional<std::string> pywatchman_unavailable() {
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    // Only the name is returned, since QV_REQUIRE_PYWATCHMAN passes it to missing_for_test, which
    // builds the sentence.
    const std::string what = "python3-pywatchman";
    if (!fs::exists("/usr/bin/python3")) return what;
    ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", "-c", "from pywatchman import bser"};
    spec.stdout_mode = Stdio::Null;
    spec.stderr_mode = Stdio::Null;
    try {
      if (run_process(spec).success()) return std::nullopt;
    } catch (const std::exception&) {
    }
    return what;
  }();
  return why;
}

}  // namespace qv::testing
