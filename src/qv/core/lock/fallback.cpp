#include "qv/core/lock/fallback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "qv/core/log.h"

namespace qv {

namespace {

constexpr float kWaitLimitSeconds = 10.0f;
constexpr std::string_view kLogTarget = "qv_lib::lock::fallback";

[[noreturn]] void fail_to_create(const std::filesystem::path& path) {
  throw FileLockError(FileLockError::kCreateFailed, path, IoError::last());
}

// The mark of a lock file of ours, held with flock: the writers' mark (core/file_util.h), which
// comes with the file in the one step of its creation.
constexpr mode_t kFlockMark = kWriterMark;

// `file`, opened at `path`, flocked and still the lock file, if it can be held: one this attempt
// created, or one of ours whose holder has ended. Nullopt while someone holds it, and for a lock
// file without the mark (another program's lock by exclusive creation alone, held as long as the
// file exists).
std::optional<File> hold(const std::filesystem::path& path, File file, bool created) {
  if (flock_retrying(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    fail_to_create(path);
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) fail_to_create(path);
  // Released meanwhile (a release unlinks the file before its flock goes, and a lock file has no
  // other name): the name is free again or another holder's.
  if (st.st_nlink == 0) return std::nullopt;
  if (created) return file;
  if (S_ISDIR(st.st_mode)) throw FileLockError(FileLockError::kCreateFailed, path, IoError(EISDIR));
  if (S_ISREG(st.st_mode) && (st.st_mode & kFlockMark) != 0) return file;
  return std::nullopt;
}

// One attempt at the lock: the held lock file, or nullopt while someone holds it.
std::optional<File> try_lock(const std::filesystem::path& path) {
  File created(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 | kFlockMark));
  // Someone who found the new file before its flock may have taken it as left behind and hold it
  // now; this attempt then waits like any other.
  if (created.is_open()) return hold(path, std::move(created), true);
  if (errno != EEXIST) fail_to_create(path);
  File found(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!found.is_open()) {
    // Released meanwhile (the next attempt may create it), or not ours to inspect: both wait.
    if (errno == ENOENT || errno == EACCES) return std::nullopt;
    fail_to_create(path);
  }
  return hold(path, std::move(found), false);
}

float uniform_draw() {
  thread_local std::mt19937 rng{std::random_device{}()};
  // The top 24 bits fill a float's mantissa exactly, so the result stays below 1.
  return static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
}

}  // namespace

FileLockError::FileLockError(std::string message, std::filesystem::path path, const IoError& err)
    : Error(fmt::format("{}: {}", message, path.string()), err),
      lock_message_(std::move(message)),
      path_(std::move(path)) {}

std::string FileLockError::debug_string() const {
  return fmt::format("FileLockError {{ message: {}, path: {}, err: {} }}",
                     debug_text(lock_message_), debug_text(path_.string()),
                     debug_of(cause_exception()));
}

std::optional<float> detail::LockBackoff::next_wait(float u) {
  if (elapsed_ >= kWaitLimitSeconds) return std::nullopt;
  float wait = next_sleep_ * (0.5f + u);
  next_sleep_ *= 1.5f;
  // The last pause only fills the time left, so a held lock is given up after the limit and not
  // up to half as long again.
  const float left = kWaitLimitSeconds - elapsed_;
  if (wait >= left) {
    elapsed_ = kWaitLimitSeconds;
    return left;
  }
  elapsed_ += wait;
  return wait;
}

FileLock::~FileLock() {
  if (!file_.is_open()) return;
  LogSpan span(LogLevel::Info, kLogTarget, "release");
  // Deleted before the flock goes, so that a waiter that takes the flock of this file next finds
  // the path gone (or naming a newer file) and does not mistake it for a lock it holds.
  if (::unlink(path_.c_str()) != 0) {
    const IoError err = IoError::last();
    QV_LOG_EVENT(LogLevel::Warn, kLogTarget, "Failed to delete lock file", {"err", err.message()},
                 {"self.path", debug_text(path_.string())});
  }
  file_.close();
}

FileLock detail::acquire_file_lock_with(const std::filesystem::path& path, const LockSleep& sleep) {
  QV_LOG_EVENT(LogLevel::Info, kLogTarget,
               fmt::format("Attempting to lock {}", debug_text(path.string())));
  detail::LockBackoff backoff;
  while (true) {
    std::optional<File> held = try_lock(path);
    if (held) {
      QV_LOG_EVENT(LogLevel::Info, kLogTarget, fmt::format("Locked {}", debug_text(path.string())));
      return FileLock(path, std::move(*held));
    }
    std::optional<float> wait = backoff.next_wait(uniform_draw());
    // Whatever refused the last attempt, the lock file was there and held.
    if (!wait) throw FileLockError(FileLockError::kTimedOut, path, IoError(EEXIST));
    sleep(std::chrono::duration<float>(*wait));
  }
}

FileLock acquire_file_lock(const std::filesystem::path& path) {
  return detail::acquire_file_lock_with(
      path, [](std::chrono::duration<float> d) { std::this_thread::sleep_for(d); });
}

}  // namespace qv
