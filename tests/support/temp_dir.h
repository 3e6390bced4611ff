// A temporary directory for a test, removed with everything in it when the fixture goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Runs a command (argument vector, no shell) in `cwd` and returns its stdout; fails the test with
// its stderr when it exits non-zero.
std::string run_ok(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                   std::string_view stdin_data = {});

// `text` as one word of a POSIX shell's command line: in single quotes.
std::string shell_quote(std::string_view text);

}  // namespace qv::testing
