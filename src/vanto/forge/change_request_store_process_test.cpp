// Saves of the change-request store killed with SIGKILL in another process
// (tests/programs/change_request_child.cpp): the file is always a whole save, and the lock file a
// killed save leaves behind is taken over by the next save at once instead of failing it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "qv/core/process.h"
#include "support/temp_dir.h"
#include "vanto/forge/change_request_store.h"

namespace vanto {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::run_ok;

class KilledChangeRequestSaveTest : public ::testing::Test {
 protected:
  KilledChangeRequestSaveTest() : store_dir(ensure_store_dir(dir.path())) {}

  fs::path log_path() const { return dir / "child.log"; }
  fs::path lock_path() const { return store_dir / (std::string(kChangeRequestsFile) + ".lock"); }

  qv::ProcessSpec child_spec(const char* kill_at = nullptr) const {
    qv::ProcessSpec spec;
    spec.argv = {QV_CHANGE_REQUEST_CHILD, store_dir.string(), "feature", log_path().string()};
    spec.stdin_mode = qv::Stdio::Null;
    spec.env["CR_CHILD_KILL_AT"] =
        kill_at != nullptr ? std::optional<std::string>(kill_at) : std::nullopt;
    return spec;
  }

  // The number of the last save the child finished, 0 for none.
  std::uint64_t last_logged_save() const {
    if (!fs::exists(log_path())) return 0;
    std::istringstream in(read_file(log_path()));
    std::uint64_t last = 0;
    std::string word;
    for (std::uint64_t n; in >> word >> n;) last = n;
    return last;
  }

  // What the next command does: saves a record of its own on top of what the store holds. The
  // file protoc decodes then has both that record and the child's.
  void save_next(const std::string& name) {
    const ChangeRequests loaded = load_change_requests(store_dir);
    ChangeRequests current = loaded;
    current[name] = GitLabMeta{.id = 1, .iid = 2, .source_branch = name};
    save_change_request_changes(store_dir, loaded, current);
    EXPECT_FALSE(fs::exists(lock_path()));
    const std::string decoded =
        run_ok(fs::path(QV_SOURCE_DIR) / "src/vanto/forge/testdata",
               {"protoc", "-I.", "--decode=vanto.ChangeRequests", "change_requests.proto"},
               read_file(store_dir / kChangeRequestsFile));
    EXPECT_NE(decoded.find("key: \"" + name + "\""), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("key: \"feature\""), std::string::npos) << decoded;
  }

  qv::testing::TempDir dir;
  fs::path store_dir;
};

TEST_F(KilledChangeRequestSaveTest, WhileHoldingTheLock) {
  save_change_requests(store_dir, {{"feature", GitHubMeta{.number = 3}}});
  const qv::ProcessOutput out = qv::ChildProcess(child_spec("locked")).wait();
  ASSERT_EQ(out.signal, SIGKILL) << out.status_text() << "\n" << out.stderr_data;
  EXPECT_TRUE(fs::exists(lock_path()));
  save_next("next");
}

TEST_F(KilledChangeRequestSaveTest, AtRandomMoments) {
  std::mt19937 random(19);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  int stale_locks = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove(log_path());
    qv::ChildProcess child(child_spec());
    while (last_logged_save() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.kill_and_wait();
    if (fs::exists(lock_path())) ++stale_locks;

    // The file holds the last finished save, or the one the kill interrupted after its rename.
    const std::uint64_t last = last_logged_save();
    const ChangeRequests stored = load_change_requests(store_dir);
    ASSERT_TRUE(stored.contains("feature"));
    const GitHubMeta* meta = as_github(stored.at("feature"));
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->number == last || meta->number == last + 1) << meta->number << " " << last;
    save_next("after-" + std::to_string(round));
  }
  RecordProperty("stale_locks", stale_locks);
}

}  // namespace
}  // namespace vanto
