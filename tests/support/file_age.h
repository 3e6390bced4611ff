// For tests of what sweeps take for leftovers: a file's modification time set back, as `touch -d`
// does, and a file made as a killed writer of ours leaves it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "qv/core/file_util.h"

namespace qv::testing {

// Makes `path` (a link itself, not what it names) last modified `age` ago.
inline void set_file_age(const std::filesystem::path& path,
                         std::chrono::system_clock::duration age) {
  const auto since_epoch = (std::chrono::system_clock::now() - age).time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const timespec times[2] = {{seconds.count(), nanos.count()}, {seconds.count(), nanos.count()}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives `path` the mark of our writers' files (core/file_util.h kWriterMark), held by nobody: what
// a writer of ours that was killed leaves.
inline void mark_as_killed_writers(const std::filesystem::path& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | kWriterMark), 0) << path;
}

}  // namespace qv::testing
