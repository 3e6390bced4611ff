// Listing the directories of the operation log's stores, whose failures each store reports in its
// own error type.
//
// Threading: stateless.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace qv {

// Calls `visit(entry, file_name)` for each entry of `dir` until it returns false. A failure to
// open the directory or to read an entry is thrown as `fail(error_code)`.
template <class Fail, class Visit>
void visit_dir_entries(const std::filesystem::path& dir, Fail fail, Visit visit) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!visit(*it, it->path().filename().string())) return;
  }
  if (ec) throw fail(ec);
}

}  // namespace qv
