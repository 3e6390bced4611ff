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

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Marks the held file as one held by flock, and tells a person which process holds it. The id is
// written before the old text is cut, so that the file is never empty on the way. A lock whose id
// could not be written is held all the same.
void write_holder_id(int fd) {
  const std::string id = fmt::format("{}\n", ::getpid());
  if (::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) return;
  [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(id.size()));
}

// On a file system without hard links: the lock file created in place, then flocked and given
// this process's id. A holder killed in between leaves an empty file, which is waited for.
std::optional<File> create_in_place(const std::filesystem::path& path);

// The lock file made by this attempt: a file prepared beside it (flocked, with this process's id)
// is linked to the lock's name, which fails if the name is taken. So the lock file appears whole
// or not at all, however the process ends; the prepared name is removed again either way. Nullopt
// when the name is taken.
std::optional<File> link_prepared(const std::filesystem::path& path) {
  std::optional<TempFile> prepared;
  try {
    prepared.emplace(
        TempFile::create_in(path.parent_path(), 0666, "." + path.filename().string() + "."));
  } catch (const IoError& e) {
    throw FileLockError(FileLockError::kCreateFailed, path, e);
  }
  const int fd = prepared->file().fd();
  if (flock_retrying(fd, LOCK_EX) != 0) fail_to_create(path);
  write_holder_id(fd);
  if (::link(prepared->path().c_str(), path.c_str()) != 0) {
    const int err = errno;
    prepared.reset();
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return create_in_place(path);
    errno = err;
    if (err == EEXIST) return std::nullopt;
    fail_to_create(path);
  }
  // Its own descriptor of the same open file keeps the flock when the prepared one is closed.
  File held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!held.is_open()) {
    const IoError err = IoError::last();
    ::unlink(path.c_str());
    throw FileLockError(FileLockError::kCreateFailed, path, err);
  }
  return held;
}

std::optional<File> create_in_place(const std::filesystem::path& path) {
  File created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!created.is_open()) {
    if (errno == EEXIST) return std::nullopt;
    fail_to_create(path);
  }
  // Someone who opened the file in the instant before this flock lets go as soon as it sees the
  // file empty, so this waits for nothing longer.
  if (flock_retrying(created.fd(), LOCK_EX) != 0) fail_to_create(path);
  write_holder_id(created.fd());
  return created;
}

// The lock file found at `path`, if its holder has ended: flocked by this attempt, still the file
// the path names, and now carrying this process's id. Nullopt while someone holds it.
std::optional<File> take_over_ended(const std::filesystem::path& path) {
  bool writable = true;
  File file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!file.is_open() && errno == EACCES) {
    // Someone else's file: the flock works as well through a descriptor that only reads.
    writable = false;
    file = File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!file.is_open()) {
    // Released meanwhile (the next attempt may create it), or not ours to inspect: both wait.
    if (errno == ENOENT || errno == EACCES) return std::nullopt;
    fail_to_create(path);
  }
  if (flock_retrying(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    fail_to_create(path);
  }
  struct stat opened {};
  struct stat named {};
  if (::fstat(file.fd(), &opened) != 0) fail_to_create(path);
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_to_create(path);
  }
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return std::nullopt;
  // Not a file this system makes: left alone, as something that holds the path.
  if (!S_ISREG(opened.st_mode)) return std::nullopt;
  // Empty: held by exclusive creation alone, by a program that does not flock (or, on a file
  // system without hard links, by one of ours about to flock it). Closing the descriptor lets go
  // of the flock taken here.
  if (opened.st_size == 0) return std::nullopt;
  if (writable) write_holder_id(file.fd());
  return file;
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
    std::optional<File> held = link_prepared(path);
    if (!held) held = take_over_ended(path);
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
