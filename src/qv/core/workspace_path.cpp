/*
 * Converts between paths seen from the current directory and paths relative to the workspace root,
 * by lexical work on an absolute path in between. Input is joined to the current directory,
 * normalised and made relative to the root; output goes the opposite way and ends as text made
 * valid by utf8_lossy. The pair format compares two such texts, not the repository paths, to find
 * what they share at both ends.
 */
#include "qv/core/workspace_path.h"

#include <algorithm>
#include <string_view>

#include "qv/core/file_util.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

constexpr char kSeparator = '/';

// The pieces of `text` split after every separator; each keeps its separator, and a last piece
// without one counts only when it is not empty.
std::vector<std::string_view> pieces_after_separators(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t sep = text.find(kSeparator, start);
    std::size_t end = sep == std::string_view::npos ? text.size() : sep + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Prefix and suffix may share one separator: for "a/c" against "a/b/c" both are 2 long, more than
// the 3 bytes of "a/c", so its middle is empty.
std::string_view middle(std::string_view text, std::size_t prefix, std::size_t suffix) {
  if (prefix + suffix > text.size()) return {};
  return text.substr(prefix, text.size() - suffix - prefix);
}

}  // namespace

RepoPath repo_path_from_cwd_path(const WorkspacePathBase& base,
                                 const std::filesystem::path& input) {
  // An absolute `input` replaces the current directory in this join.
  std::filesystem::path absolute = normalize_path_lexically(base.cwd / input);
  std::filesystem::path relative = relative_fs_path(base.workspace_root, absolute);
  try {
    return repo_path_from_relative_path(relative);
  } catch (const RepoRelativePathError& e) {
    // The error names the root as seen from the current directory, such as "../.." from two levels
    // below it.
    throw FsPathParseError(relative_fs_path(base.cwd, base.workspace_root), input, e);
  }
}

std::string format_repo_path_relative(const WorkspacePathBase& base, RepoPathView path) {
  std::filesystem::path absolute = repo_path_to_fs_path_unchecked(path, base.workspace_root);
  return utf8_lossy(relative_fs_path(base.cwd, absolute).native());
}

std::string format_copied_path_pair(const WorkspacePathBase& base, RepoPathView source,
                                    RepoPathView target) {
  std::string from = format_repo_path_relative(base, source);
  std::string to = format_repo_path_relative(base, target);
  if (from == to) return from;

  auto from_pieces = pieces_after_separators(from);
  auto to_pieces = pieces_after_separators(to);
  std::size_t prefix = 0;
  for (std::size_t i = 0; i < from_pieces.size() && i < to_pieces.size(); ++i) {
    // Whole pieces are compared with their separators, so "b" and "b/" differ and "a/b" against
    // "a/b/c" shares only "a/".
    if (from_pieces[i] != to_pieces[i]) break;
    prefix += from_pieces[i].size();
  }

  // The prefix's last separator may also open the suffix.
  std::size_t start = prefix > 0 ? prefix - 1 : 0;
  std::string_view from_rest = std::string_view(from).substr(start);
  std::string_view to_rest = std::string_view(to).substr(start);
  std::size_t suffix = 0;
  // Takes one trailing component at a time, with the separator before it. For "a/c" and "a/b/c"
  // the rests are "/c" and "/b/c": "/c" matches, then the first rest is empty and the loop ends
  // with a suffix of 2.
  while (true) {
    std::size_t a = from_rest.rfind(kSeparator);
    std::size_t b = to_rest.rfind(kSeparator);
    if (a == std::string_view::npos || b == std::string_view::npos) break;
    if (from_rest.substr(a) != to_rest.substr(b)) break;
    suffix += from_rest.size() - a;
    from_rest = from_rest.substr(0, a);
    to_rest = to_rest.substr(0, b);
  }

  std::string out;
  // The 6 is for the braces and " => ".
  out.reserve(from.size() + to.size() + 6);
  out.append(from, 0, prefix);
  out += '{';
  out.append(middle(from, prefix, suffix));
  out += " => ";
  out.append(middle(to, prefix, suffix));
  out += '}';
  out.append(from, from.size() - suffix, suffix);
  return out;
}

}  // namespace qv
