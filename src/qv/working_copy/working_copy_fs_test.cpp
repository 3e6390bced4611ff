#include "qv/working_copy/working_copy_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "qv/core/error.h"
#include "qv/working_copy/working_copy_error.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The error chain `f` throws in a child process that may not write to directories it does not
// own (root gives up its identity for nobody's), one link per line; "created" when it returns.
std::string error_chain_without_write_permission(const std::function<void()>& f) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  EXPECT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    std::string text = "created";
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) text = "cannot drop root";
    try {
      if (::geteuid() != 0) f();
    } catch (const std::exception& e) {
      text = format_error_chain(e, "\n");
    }
    const bool written = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

// An exclusive create that fails for another reason than an existing entry reports its own
// error, not the not-found of the look at the path that follows it.
TEST(WorkingCopyFsTest, FailedCreateReportsItsOwnError) {
  testing::TempDir temp;
  const fs::path dir = temp / "read-only";
  fs::create_directory(dir);
  const fs::path path = dir / "new.txt";
  // Searchable by anyone, so that looking at the path finds it absent; writable by nobody else.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const File opened = open_directory(dir);
  const struct {
    std::string name;
    std::function<void()> create;
  } cases[] = {
      {"probe", [&] { can_create_new_file(path); }},
      {"create", [&] { create_new_file_in(opened, path, 0644); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_chain_without_write_permission(c.create),
              "Failed to create file " + path.string() + "\n" + std::strerror(EACCES))
        << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

}  // namespace
}  // namespace qv
