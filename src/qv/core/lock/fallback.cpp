#include "qv/core/lock/fallback.h"

#include <fcntl.h>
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
  // The last pause only fills the time left, so a stale lock is given up after the limit and not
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      QV_LOG_EVENT(LogLevel::Info, kLogTarget, fmt::format("Locked {}", debug_text(path.string())));
      return FileLock(path, File(fd));
    }
    IoError err = IoError::last();
    if (err.code().value() != EEXIST) throw FileLockError(FileLockError::kCreateFailed, path, err);
    std::optional<float> wait = backoff.next_wait(uniform_draw());
    if (!wait) throw FileLockError(FileLockError::kTimedOut, path, err);
    sleep(std::chrono::duration<float>(*wait));
  }
}

FileLock acquire_file_lock(const std::filesystem::path& path) {
  return detail::acquire_file_lock_with(
      path, [](std::chrono::duration<float> d) { std::this_thread::sleep_for(d); });
}

}  // namespace qv
