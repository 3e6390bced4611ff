// A write that fails part-way, as on a full disk, without filling one: while a FileSizeLimit
// lives, this process cannot make a regular file grow beyond `bytes` (RLIMIT_FSIZE); a write past
// the limit fails with EFBIG instead of raising SIGXFSZ, which is ignored meanwhile.
//
// The limit holds for every thread of the process and every regular file it writes (standard
// output too, when that is a file): keep it around the one call under test.
//
// Threading: one at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace qv::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    struct rlimit limited = old_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace qv::testing
