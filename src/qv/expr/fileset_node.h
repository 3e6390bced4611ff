// Lowered file-set expressions: the path patterns of a file set (exact files, prefixes, globs
// below a directory) combined by union, intersection and difference, and their path matchers.
// The path predicates of revision sets hold them (files(), diff_lines(), empty()); the revset
// layer builds them from file-set texts, the index's evaluator turns them into matchers.
//
// Trees may be arbitrarily deep along the first operands of Intersection and Difference (a
// chain like a & b & c & ... nests once per operator); copying, destroying, printing and building
// matchers never recurse along that chain, and the matcher of a chain is a balanced tree of
// combinators, so matching a path recurses only logarithmically in the chain's length.
//
// Threading: plain values; a built matcher is immutable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/glob.h"
#include "qv/core/matchers.h"
#include "qv/core/repo_path.h"

namespace qv {

// One file pattern. Paths are repository paths; the root is the empty path.
class PathPattern {
 public:
  enum class Kind {
    // Exactly that file path.
    FilePath,
    // That path and every path below it.
    PrefixPath,
    // Paths below `path` whose remainder matches the glob.
    FileGlob,
    // Like FileGlob, and also every path below a path that matches.
    PrefixGlob,
  };

  static PathPattern file_path(RepoPath path) { return {Kind::FilePath, std::move(path), {}}; }
  static PathPattern prefix_path(RepoPath path) { return {Kind::PrefixPath, std::move(path), {}}; }
  static PathPattern file_glob(RepoPath dir, Glob glob) {
    return {Kind::FileGlob, std::move(dir), std::move(glob)};
  }
  static PathPattern prefix_glob(RepoPath dir, Glob glob) {
    return {Kind::PrefixGlob, std::move(dir), std::move(glob)};
  }

  Kind kind() const { return kind_; }
  // The path of FilePath and PrefixPath; the directory of FileGlob and PrefixGlob.
  const RepoPath& path() const { return path_; }
  // The compiled glob (with its case mode) of FileGlob and PrefixGlob, else nullptr.
  const Glob* glob() const { return glob_ ? &*glob_ : nullptr; }

  // FilePath("a/b"), FileGlob { dir: "a", pattern: Glob("*.txt") } (GlobI when the glob ignores
  // case).
  std::string debug_string() const;

 private:
  PathPattern(Kind kind, RepoPath path, std::optional<Glob> glob)
      : kind_(kind), path_(std::move(path)), glob_(std::move(glob)) {}

  Kind kind_;
  RepoPath path_;
  std::optional<Glob> glob_;
};

class FilesetNode {
 public:
  struct None {};
  struct All {};
  struct Pattern {
    PathPattern pattern;
  };
  // Two or more nodes when built by fileset_union_list().
  struct UnionAll {
    std::vector<FilesetNode> items;
  };
  struct Intersection {
    std::unique_ptr<FilesetNode> first;
    std::unique_ptr<FilesetNode> second;
  };
  struct Difference {
    std::unique_ptr<FilesetNode> first;
    std::unique_ptr<FilesetNode> second;
  };
  using Kind = std::variant<None, All, Pattern, UnionAll, Intersection, Difference>;

  FilesetNode() = default;
  explicit FilesetNode(Kind kind) : kind_(std::move(kind)) {}
  // Copies every inner node.
  FilesetNode(const FilesetNode& other);
  FilesetNode& operator=(const FilesetNode& other);
  FilesetNode(FilesetNode&&) noexcept = default;
  FilesetNode& operator=(FilesetNode&&) noexcept = default;
  ~FilesetNode();

  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
};

FilesetNode fileset_none();
FilesetNode fileset_all();
FilesetNode fileset_pattern(PathPattern pattern);
// None for an empty list, the element itself for one, UnionAll of the list otherwise.
FilesetNode fileset_union_list(std::vector<FilesetNode> items);
FilesetNode fileset_intersection(FilesetNode first, FilesetNode second);
FilesetNode fileset_difference(FilesetNode first, FilesetNode second);

// The node's path matcher. Patterns of one union level share a matcher per form (one for exact
// files, one for prefixes, one per glob form); unions are balanced trees of UnionMatcher. Never
// fails.
std::unique_ptr<Matcher> fileset_node_matcher(const FilesetNode& node);

// None, All, Pattern(PrefixPath("src")), UnionAll([...]), Intersection(a, b), Difference(a, b).
std::string debug_string(const FilesetNode& node);

}  // namespace qv
