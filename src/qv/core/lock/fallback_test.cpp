#include "qv/core/lock/fallback.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/log.h"
#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

int io_code(const std::exception* e) {
  const auto* io = dynamic_cast<const IoError*>(e);
  return io ? io->code().value() : -1;
}

// The nominal waits grow by half from 1 ms and the limit is tested before each wait: with the
// smallest jitter 23 waits (24 attempts) fit in, with the largest 21 waits (22 attempts). The last
// wait is cut to the time left, so the waits add up to the 10-second limit and never beyond it
// (uncut, they came to 11.2 s with the smallest jitter and 15 s with the largest).
TEST(FileLockTest, BackoffScheduleAtTheExtremesOfTheJitter) {
  struct Case {
    float u;
    int waits;
  };
  for (const Case& c : {Case{0.0f, 23}, Case{0.5f, 22}, Case{0.99999994f, 21}}) {
    detail::LockBackoff backoff;
    std::vector<float> waits;
    float nominal = 0.001f;
    while (auto w = backoff.next_wait(c.u)) {
      EXPECT_LE(*w, nominal * (0.5f + c.u)) << c.u << " wait " << waits.size();
      if (waits.empty()) {
        EXPECT_FLOAT_EQ(*w, nominal * (0.5f + c.u));
      }
      waits.push_back(*w);
      nominal *= 1.5f;
    }
    EXPECT_EQ(static_cast<int>(waits.size()), c.waits) << c.u;
    float before_last = 0;
    for (std::size_t i = 0; i + 1 < waits.size(); ++i) before_last += waits[i];
    EXPECT_LT(before_last, 10.0f) << c.u;
    EXPECT_FLOAT_EQ(before_last + waits.back(), 10.0f) << c.u;
  }
}

TEST(FileLockTest, HeldLockTimesOutWithTheLastError) {
  TempDir dir;
  fs::path path = dir / "lock";
  FileLock held = acquire_file_lock(path);
  std::vector<float> waits;
  try {
    detail::acquire_file_lock_with(
        path, [&](std::chrono::duration<float> d) { waits.push_back(d.count()); });
    FAIL() << "expected a time-out";
  } catch (const FileLockError& e) {
    EXPECT_EQ(e.message(), "Timed out while trying to create lock file: " + path.string());
    EXPECT_EQ(e.lock_message(), "Timed out while trying to create lock file");
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(io_code(e.cause()), EEXIST);
  }
  // Whatever the jitter, 21 to 23 waits; the waits before the last one stay under 10 seconds and
  // the last one fills the time left, so that the lock is given up after 10 seconds of waiting.
  ASSERT_GE(waits.size(), 21u);
  ASSERT_LE(waits.size(), 23u);
  float before_last = 0;
  for (std::size_t i = 0; i + 1 < waits.size(); ++i) before_last += waits[i];
  EXPECT_LT(before_last, 10.0f);
  EXPECT_NEAR(before_last + waits.back(), 10.0f, 1e-4f);
  EXPECT_TRUE(fs::exists(path));
}

TEST(FileLockTest, OtherCreationFailuresFailAtOnce) {
  TempDir dir;
  write_file(dir / "file", "");
  struct Case {
    fs::path path;
    int err;
  };
  for (const Case& c :
       {Case{dir / "missing" / "lock", ENOENT}, Case{dir / "file" / "lock", ENOTDIR}}) {
    int sleeps = 0;
    try {
      detail::acquire_file_lock_with(c.path, [&](std::chrono::duration<float>) { ++sleeps; });
      ADD_FAILURE() << c.path;
    } catch (const FileLockError& e) {
      EXPECT_EQ(e.message(), "Failed to create lock file: " + c.path.string());
      EXPECT_EQ(io_code(e.cause()), c.err);
    }
    EXPECT_EQ(sleeps, 0);
  }
}

TEST(FileLockTest, FileExistsExactlyWhileHeld) {
  TempDir dir;
  fs::path path = dir / "lock";
  {
    FileLock lock = acquire_file_lock(path);
    EXPECT_TRUE(fs::exists(path));
    FileLock moved = std::move(lock);
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Released, it can be taken again at once.
  { FileLock again = acquire_file_lock(path); }

  // Someone else removed the file: releasing still completes quietly.
  {
    FileLock lock = acquire_file_lock(path);
    fs::remove(path);
  }
  EXPECT_FALSE(fs::exists(path));
}

// Taking logs the attempt and the success; releasing runs in the span "release" and warns only when
// the file cannot be deleted; a failed attempt logs no success.
TEST(FileLockTest, LogRecords) {
  TempDir dir;
  const fs::path path = dir / "lock";
  const std::string quoted = "\"" + path.string() + "\"";
  auto capture = std::make_shared<LogCapture>();
  ScopedLogSink installed(capture);
  {
    FileLock lock = acquire_file_lock(path);
    fs::remove(path);
  }
  EXPECT_THROW(acquire_file_lock(dir / "missing" / "lock"), FileLockError);

  std::vector<std::string> seen;
  for (const LogRecord& r : capture->records()) {
    if (r.target != "qv_lib::lock::fallback") continue;
    EXPECT_EQ(r.level, r.message == "Failed to delete lock file" ? LogLevel::Warn : LogLevel::Info)
        << r.message;
    seen.push_back(std::string(r.kind == LogRecord::Kind::SpanEnter ? "span " : "") + r.message);
    if (r.message == "Failed to delete lock file") {
      EXPECT_EQ(r.spans, std::vector<std::string>{"release"});
      ASSERT_NE(r.field("err"), nullptr);
      EXPECT_EQ(*r.field("err"), IoError(ENOENT).message());
      ASSERT_NE(r.field("self.path"), nullptr);
      EXPECT_EQ(*r.field("self.path"), quoted);
    }
  }
  const std::string missing = "\"" + (dir / "missing" / "lock").string() + "\"";
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Attempting to lock " + quoted,
                      "Locked " + quoted,
                      "span release",
                      "Failed to delete lock file",
                      "Attempting to lock " + missing,
                  }));

  // An ordinary release deletes the file and warns of nothing.
  capture->clear();
  { FileLock lock = acquire_file_lock(path); }
  for (const LogRecord& r : capture->records()) EXPECT_NE(r.level, LogLevel::Warn) << r.message;
}

// A second thread cannot take the lock until the first one drops it: the holder lets go only after
// the waiter has slept at least once, so the waiter must have been refused before.
TEST(FileLockTest, SecondThreadWaitsForTheFirst) {
  TempDir dir;
  fs::path path = dir / "lock";
  std::optional<FileLock> first(acquire_file_lock(path));
  std::atomic<int> sleeps{0};
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    FileLock second = detail::acquire_file_lock_with(path, [&](std::chrono::duration<float> d) {
      ++sleeps;
      std::this_thread::sleep_for(d);
    });
    got = true;
    EXPECT_TRUE(fs::exists(path));
  });
  while (sleeps.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(got.load());
  first.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(fs::exists(path));
}

// What a lock attempt meets at the path decides: a file with the mark of ours (the sticky bit)
// whose flock nobody holds was left by a holder that ended and is taken at once; a file without it
// is the lock of a program that holds by exclusive creation alone and is waited for until the
// time-out, whatever it holds; a directory can never be a lock and fails at once.
TEST(FileLockTest, LeftoverAtThePathTakenOverWaitedForOrRefused) {
  enum class Outcome { Taken, TimedOut, Refused };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"marked, no flock",
       [](const fs::path& p) {
         write_file(p, "");
         fs::permissions(p, fs::perms::sticky_bit, fs::perm_options::add);
       },
       Outcome::Taken},
      {"empty file", [](const fs::path& p) { write_file(p, ""); }, Outcome::TimedOut},
      {"file with text", [](const fs::path& p) { write_file(p, "4321\n"); }, Outcome::TimedOut},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "lock";
    c.make(path);
    int sleeps = 0;
    auto count_sleeps = [&](std::chrono::duration<float>) { ++sleeps; };
    if (c.outcome == Outcome::Taken) {
      { FileLock lock = detail::acquire_file_lock_with(path, count_sleeps); }
      EXPECT_EQ(sleeps, 0);
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    try {
      detail::acquire_file_lock_with(path, count_sleeps);
      ADD_FAILURE() << "expected an error";
    } catch (const FileLockError& e) {
      if (c.outcome == Outcome::TimedOut) {
        EXPECT_EQ(e.lock_message(), FileLockError::kTimedOut);
        EXPECT_EQ(io_code(e.cause()), EEXIST);
        EXPECT_GE(sleeps, 21);
      } else {
        EXPECT_EQ(e.lock_message(), FileLockError::kCreateFailed);
        EXPECT_EQ(io_code(e.cause()), EISDIR);
        EXPECT_EQ(sleeps, 0);
      }
    }
    EXPECT_TRUE(fs::exists(path));
  }
}

// ---- other processes (tests/programs/lock_child.cpp) ----

ProcessSpec lock_child(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {QV_LOCK_CHILD};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return spec;
}

// A child that holds the lock `path` until its stdin ends, once it says so by creating `ready`.
std::unique_ptr<ChildProcess> start_holder(const fs::path& path, const fs::path& ready) {
  auto holder = std::make_unique<ChildProcess>(lock_child({"hold", path.string(), ready.string()}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ready)) {
    EXPECT_LT(std::chrono::steady_clock::now(), give_up) << "the child never took " << path;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return holder;
}

// A live holder in another process is waited for, the whole time limit if need be; once the
// holder is killed (SIGKILL: nothing of ours runs to release), its file is taken over at the next
// attempt, without the time-out that a file left behind used to cost.
TEST(FileLockProcessTest, LiveHolderIsWaitedForAndAKilledOneTakenOverAtOnce) {
  TempDir dir;
  const fs::path path = dir / "lock";
  std::unique_ptr<ChildProcess> holder = start_holder(path, dir / "ready");
  // The file it made carries the mark of a lock held by flock.
  EXPECT_NE(fs::status(path).permissions() & fs::perms::sticky_bit, fs::perms::none);

  try {
    detail::acquire_file_lock_with(path, [](std::chrono::duration<float>) {});
    FAIL() << "expected a time-out while the holder lives";
  } catch (const FileLockError& e) {
    EXPECT_EQ(e.message(), "Timed out while trying to create lock file: " + path.string());
  }

  // The holder dies while this attempt waits; the attempt after that wait gets the lock.
  int sleeps = 0;
  {
    FileLock lock = detail::acquire_file_lock_with(path, [&](std::chrono::duration<float>) {
      if (++sleeps == 2) holder->kill_and_wait();
    });
    EXPECT_EQ(sleeps, 2);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileLockProcessTest, HolderThatReleasesLetsTheWaiterIn) {
  TempDir dir;
  const fs::path path = dir / "lock";
  std::unique_ptr<ChildProcess> holder = start_holder(path, dir / "ready");
  int sleeps = 0;
  std::optional<ProcessOutput> out;
  FileLock lock = detail::acquire_file_lock_with(path, [&](std::chrono::duration<float>) {
    if (++sleeps == 1) out = holder->wait();
  });
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success()) << out->status_text() << "\n" << out->stderr_data;
  EXPECT_EQ(sleeps, 1);
}

// Processes that take the lock over and over around a read-modify-write of a shared file lose no
// update: at every moment one of them holds the lock, also while files are deleted by releases
// and created by new holders in between another's open and flock.
TEST(FileLockProcessTest, ProcessesTakingTurnsExcludeEachOther) {
  TempDir dir;
  const fs::path path = dir / "lock";
  const fs::path counter = dir / "counter";
  constexpr int kChildren = 4;
  constexpr int kTurns = 100;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        lock_child({"count", path.string(), counter.string(), std::to_string(kTurns)})));
  }
  for (auto& child : children) {
    const ProcessOutput out = child->wait();
    EXPECT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
  }
  EXPECT_EQ(read_file(counter), std::to_string(kChildren * kTurns));
  // No lock file is left, nor any other file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"counter"});
}

}  // namespace
}  // namespace qv
