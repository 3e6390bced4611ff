// For tests of what sweeps take for old: a file's modification time set back, as `touch -d` does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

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

}  // namespace qv::testing
