/*
 * Splits a path on "/" in one pass, taking a leading root or "." first and then the pieces between
 * separators, each a view into the caller's text.
 */
#include "qv/core/path_components.h"

namespace qv {

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({PathComponentKind::RootDir, path.substr(0, 1)});
    while (i < path.size() && path[i] == '/') ++i;
  } else if (path == "." || path.starts_with("./")) {
    out.push_back({PathComponentKind::CurDir, path.substr(0, 1)});
    // For "./a" the scan resumes at the slash, which yields an empty piece that is dropped, and
    // then "a".
    i = 1;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    if (piece == "..") {
      out.push_back({PathComponentKind::ParentDir, piece});
    } else if (!piece.empty() && piece != ".") {
      out.push_back({PathComponentKind::Normal, piece});
    }
    i = end + 1;
  }
  return out;
}

}  // namespace qv
