// The working-copy lock between processes (tests/programs/lock_child.cpp): a process killed while
// it updates the working copy leaves its lock file behind, and the next writer takes it over at
// once instead of timing out.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/process.h"
#include "qv/working_copy/local_working_copy.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Each child run and each writer in the test opens the same store, working copy and state
// directory by path, so they meet only through the files under ws.root().
class KilledWorkingCopyUpdateTest : public ::testing::Test {
 protected:
  // Both commits hold the same 40 paths and differ in every file's text, so moving from one to the
  // other has to rewrite every file. File f lies in directory f % 4.
  KilledWorkingCopyUpdateTest() {
    fs::create_directories(wc_dir());
    fs::create_directories(state_dir());
    for (int i = 0; i < 2; ++i) {
      std::map<std::string, std::string> files;
      for (int f = 0; f < 40; ++f) {
        files.emplace("dir" + std::to_string(f % 4) + "/file" + std::to_string(f),
                      "version " + std::to_string(i) + " of " + std::to_string(f) + "\n");
      }
      commits.push_back(ws.write_commit({}, files, "version " + std::to_string(i)));
    }
    // Comes before the working copy is created, since that takes the repository's operation id as
    // its own.
    ws.record_operation("two versions");
    LocalWorkingCopyLoader().create_working_copy(ws.store(), wc_dir(), state_dir(),
                                                 ws.repo()->op_id(), WorkspaceNameBuf("default"),
                                                 ws.settings());
  }

  fs::path wc_dir() const { return ws.root() / "wc"; }
  fs::path state_dir() const { return ws.root() / "wc-state"; }
  fs::path log_path() const { return ws.root() / "child.log"; }
  fs::path lock_path() const { return state_dir() / "working_copy.lock"; }

  ProcessSpec child_spec(const char* kill_at = nullptr) const {
    ProcessSpec spec;
    spec.argv = {QV_LOCK_CHILD,       "checkout",           ws.repo_path().string(),
                 wc_dir().string(),   state_dir().string(), log_path().string(),
                 commits[0].id.hex(), commits[1].id.hex()};
    spec.stdin_mode = Stdio::Null;
    // Without a kill point the entry holds nullopt, not an empty string.
    spec.env["LOCK_CHILD_KILL_AT"] =
        kill_at != nullptr ? std::optional<std::string>(kill_at) : std::nullopt;
    return spec;
  }

  // Counts the lines of the child's log. A log that does not exist yet counts as zero, which is
  // what AtRandomMoments polls for after removing the previous round's log.
  std::size_t updates_logged() const {
    if (!fs::exists(log_path())) return 0;
    std::istringstream in(read_file(log_path()));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // The next writer: takes the lock (a file left behind is taken over), records what a killed
  // checkout left on disk, checks out the second version and finishes; the files on disk are
  // then that version's.
  void update_to_second_version() {
    std::unique_ptr<WorkingCopyReader> reader = LocalWorkingCopyLoader().open_working_copy(
        ws.store(), wc_dir(), state_dir(), ws.settings());
    std::unique_ptr<WorkingCopyWriter> writer;
    try {
      writer = reader->lock_working_copy();
    } catch (const std::exception& e) {
      // FAIL returns from this helper only, so the calling test goes on; the whole chain of causes
      // is printed because the outermost message alone rarely tells why the lock was refused.
      FAIL() << format_error_chain(e, " | ");
    }
    writer->take_snapshot({});
    writer->checkout_commit(commits[1]);
    writer->finish(ws.repo()->op_id());
    EXPECT_FALSE(fs::exists(lock_path()));
    // 5 % 4 is 1 and 39 % 4 is 3, hence the two directories.
    EXPECT_EQ(read_file(wc_dir() / "dir1/file5"), "version 1 of 5\n");
    EXPECT_EQ(read_file(wc_dir() / "dir3/file39"), "version 1 of 39\n");
  }

  testing::TestWorkspace ws;
  // The index is the version number in the files' text.
  std::vector<StoreCommit> commits;
};

TEST_F(KilledWorkingCopyUpdateTest, WhileHoldingTheLock) {
  const ProcessOutput out = ChildProcess(child_spec("locked")).wait();
  // A child that ended in some other way would not have left the lock as a kill does, so the rest
  // would prove nothing.
  ASSERT_EQ(out.signal, SIGKILL) << out.status_text() << "\n" << out.stderr_data;
  EXPECT_TRUE(fs::exists(lock_path()));
  update_to_second_version();
}

TEST_F(KilledWorkingCopyUpdateTest, AtRandomMoments) {
  // The fixed seed repeats the same delays on a given standard library; where the kill lands still
  // varies with the machine's timing.
  std::mt19937 random(55);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  int stale_locks = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    fs::remove(log_path());
    ChildProcess child(child_spec());
    while (updates_logged() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.kill_and_wait();
    // Counted and not asserted, because a kill may also land while the child does not hold the
    // lock.
    if (fs::exists(lock_path())) ++stale_locks;
    update_to_second_version();
  }
  RecordProperty("stale_locks", stale_locks);
}

}  // namespace
}  // namespace qv
