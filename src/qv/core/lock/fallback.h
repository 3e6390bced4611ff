// Lock files: exclusive use of some on-disk state by one process (and one thread) at a time.
//
// The lock is a file created with O_EXCL while the lock is taken and deleted when it is released.
// While the file exists, other attempts wait with a growing, randomised delay (about 1 ms at first,
// growing by half each time, each wait scaled by a random factor in [0.5, 1.5), the last one cut to
// the time left) and give up once 10 seconds of waiting have been spent. Only "the file exists" means that someone holds the lock;
// any other failure to create the file is reported at once. A process that dies while holding a
// lock leaves the file behind, and later attempts time out: nothing breaks stale locks.
//
// Log records (target "qv_lib::lock::fallback"): "Attempting to lock {path}" and "Locked {path}" at
// info level, the path in its quoted debug form; releasing runs in the info span "release" and
// logs the warning "Failed to delete lock file" (fields `err`, `self.path`) when the file cannot
// be deleted.
//
// Threading: acquisition blocks the calling thread. There is no in-process lock; two threads of one
// process that take the same lock file exclude each other through the file system. The random
// delays come from a per-thread generator so that waiters spread out.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/held_error.h"

namespace qv {

// "{message}: {path}", with the I/O error of the last attempt as its cause.
class FileLockError : public Error, public DebugForm {
 public:
  static constexpr const char* kCreateFailed = "Failed to create lock file";
  static constexpr const char* kTimedOut = "Timed out while trying to create lock file";

  FileLockError(std::string message, std::filesystem::path path, const IoError& err);

  const std::string& lock_message() const noexcept { return lock_message_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  std::string debug_string() const override;

 private:
  std::string lock_message_;
  std::filesystem::path path_;
};

class FileLock;
using LockSleep = std::function<void(std::chrono::duration<float>)>;

namespace detail {
// acquire_file_lock, sleeping through `sleep` between attempts.
FileLock acquire_file_lock_with(const std::filesystem::path& path, const LockSleep& sleep);
}  // namespace detail

// A held lock; dropping it deletes the lock file.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  FileLock(std::filesystem::path path, File file)
      : path_(std::move(path)), file_(std::move(file)) {}
  friend FileLock detail::acquire_file_lock_with(const std::filesystem::path&, const LockSleep&);

  std::filesystem::path path_;
  File file_;
};

// Takes the lock file `path` (its directory must exist), waiting while another holder has it.
// Throws FileLockError.
FileLock acquire_file_lock(const std::filesystem::path& path);

namespace detail {

// The waits of one acquisition.
class LockBackoff {
 public:
  // The wait before the next attempt for a uniform draw `u` in [0, 1), at most the time left of
  // the 10 seconds; nullopt once they have been spent waiting.
  std::optional<float> next_wait(float u);

 private:
  float next_sleep_ = 0.001f;
  float elapsed_ = 0.0f;
};

}  // namespace detail

}  // namespace qv
