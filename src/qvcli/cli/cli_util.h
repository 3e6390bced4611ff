// Small services of the command environment that every command stands on.
//
// Threading: stateless functions.
#pragma once

#include <filesystem>

namespace qv::cli {

// The nearest of `start` and its ancestors that holds an entry ".qv" that is a directory (a link
// to one counts), or `start` itself when there is none up to the root of the path. Never fails: a
// ".qv" that cannot be examined counts as absent, so a caller that needs a workspace checks the
// answer again and reports its own error.
std::filesystem::path locate_workspace_root(const std::filesystem::path& start);

}  // namespace qv::cli
