/*
 * Climbs from a directory towards the root, testing each level for the workspace marker.
 */
#include "qvcli/cli/cli_util.h"

#include <system_error>

namespace qv::cli {

namespace fs = std::filesystem;

std::filesystem::path locate_workspace_root(const fs::path& start) {
  for (fs::path dir = start;;) {
    std::error_code ec;
    if (fs::is_directory(dir / ".qv", ec)) return dir;
    fs::path parent = dir.parent_path();
    // A relative "x/y" ends at an empty parent, an absolute path at a root that is its own parent.
    if (parent.empty() || parent == dir) return start;
    dir = std::move(parent);
  }
}

}  // namespace qv::cli
