// Lock files: exclusive use of some on-disk state by one process (and one thread) at a time.
//
// The lock is a file at a path the caller names, created with O_EXCL when the lock is taken and
// held with flock(2) on an open descriptor; releasing deletes the file, then closes the
// descriptor. The file is created with the sticky bit set, the mark of a lock held by flock: the
// bit means nothing on a regular file, comes with the file in the one step of its creation (so no
// lock file of ours is ever without it) and is left alone by the umask. The operating system drops
// the flock when its holder dies, however it dies, so a marked file on which nobody holds the
// flock was left by a holder that ended, and is taken over at once.
//
// A file without the mark is another program's lock of the same paths, made by exclusive creation
// alone and held as long as the file exists: it is waited for, as is a file whose flock another
// process or thread holds. Waits grow from about 1 ms by half each time, each scaled by a random
// factor in [0.5, 1.5), the last one cut to the time left, and the attempt gives up once 10
// seconds of waiting have been spent ("Timed out while trying to create lock file", with "File
// exists" as its cause). Any other failure to create or open the file is reported at once; so is
// a directory at the lock's path. (On a file system that does not keep the sticky bit, such as
// FAT, a file left by a holder that ended is waited for like another program's.)
//
// A found file is checked after its flock is taken: if it is no longer linked (its holder released
// it meanwhile, and maybe someone else created a new one), the attempt counts as refused and is
// retried after the next wait. A file just created is checked the same way, and one that someone
// took in the instant before its flock is waited for.
//
// Log records (target "qv_lib::lock::fallback"): "Attempting to lock {path}" and "Locked {path}" at
// info level, the path in its quoted debug form; releasing runs in the info span "release" and
// logs the warning "Failed to delete lock file" (fields `err`, `self.path`) when the file cannot
// be deleted.
//
// Threading: acquisition blocks the calling thread. There is no in-process lock: every attempt
// opens its own descriptor, and flock(2) excludes descriptors of one process from one another as
// it excludes processes, so two threads that take the same lock file exclude each other. Lock
// descriptors are close-on-exec, so a child program never inherits a lock. The random delays come
// from a per-thread generator so that waiters spread out.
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

// A held lock; dropping it deletes the lock file and then lets go of the flock.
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

// Takes the lock file `path` (its directory must exist), waiting while a live holder has it and
// taking over a file whose holder has ended. Throws FileLockError.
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
