// Translation between the paths a user types or sees (relative to the current directory) and
// repository paths (relative to the workspace root).
//
// Threading: stateless functions.
#pragma once

#include <filesystem>
#include <string>

#include "qv/core/repo_path.h"

namespace qv {

struct WorkspacePathBase {
  // The current directory, absolute.
  std::filesystem::path cwd;
  // The workspace root directory, absolute.
  std::filesystem::path workspace_root;
};

// A path typed by the user (relative to the current directory, or absolute) as a repository path.
// Resolved lexically, without touching the file system. Throws FsPathParseError when the path
// leaves the workspace.
RepoPath repo_path_from_cwd_path(const WorkspacePathBase& base, const std::filesystem::path& input);

// The path as the user would type it from the current directory ("." for the directory itself).
std::string format_repo_path_relative(const WorkspacePathBase& base, RepoPathView path);

// A moved or copied file as one text, with the differing middle in braces: dir/{a.txt => b.txt},
// {x => y}/a.txt, a/{ => b}/c. Equal paths print once.
std::string format_copied_path_pair(const WorkspacePathBase& base, RepoPathView source,
                                    RepoPathView target);

}  // namespace qv
