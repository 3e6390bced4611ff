/*
 * Gives tests a private directory, file reading and writing, command execution and shell quoting.
 * TempDir creates its directory on construction and deletes the tree in its destructor, which
 * hands the filesystem calls an error code so that a failed cleanup does not throw. The file
 * helpers throw when a file cannot be opened, while run_ok reports a failed command to gtest and
 * still returns its output.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "qv/core/process.h"

namespace qv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp needs a writable, NUL-terminated buffer because it replaces the six X characters in
  // place.
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::path(buf.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // This has to precede the increment, which opens the directory to descend into it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iteration yields only entries below path_, so the root is handled separately.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run_ok(const std::filesystem::path& cwd, const std::vector<std::string>& argv,
                   std::string_view stdin_data) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  auto out = run_process(spec, stdin_data);
  if (!out.success()) {
    ADD_FAILURE() << argv[0] << " failed (" << out.status_text() << "): " << out.stderr_data;
  }
  return out.stdout_data;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace qv::testing
