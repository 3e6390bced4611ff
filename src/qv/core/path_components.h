// The components of a file-system path as the platform's path rules see them: a root, "." at the
// very start of a relative path, "..", and ordinary names. Empty pieces (doubled or trailing
// separators) and "." anywhere else are dropped. On Linux only "/" separates; a backslash is an
// ordinary name character and there are no drive prefixes.
//
// Threading: stateless functions.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace qv {

enum class PathComponentKind { RootDir, CurDir, ParentDir, Normal };

struct PathComponent {
  PathComponentKind kind;
  // The component's text in the parsed string ("/" for the root).
  std::string_view text;

  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

// The views point into `path`.
std::vector<PathComponent> path_components(std::string_view path);
inline std::vector<PathComponent> path_components(const std::filesystem::path& path) {
  return path_components(std::string_view(path.native()));
}

}  // namespace qv
