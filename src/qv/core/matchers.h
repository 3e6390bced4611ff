// Path matchers: which files of the repository a command looks at, and which directories a walk
// over trees or the working copy can skip.
//
// A matcher answers two questions: whether a file path matches, and, for a directory, which of its
// entries can still lead to a match (DirVisit). Walkers use the second to skip whole subtrees,
// list only a few entries, or stop asking below a directory whose every path matches.
//
// Kinds: EverythingMatcher and NothingMatcher; FilesMatcher (exact file paths), PrefixMatcher
// (paths and everything below them) and GlobsMatcher (globs attached to directories), which keep
// their data in a PathTree; UnionMatcher, IntersectionMatcher and DifferenceMatcher, which combine
// two matchers of any kinds and ask the second only when the first answer leaves the result open.
//
// Threading: a matcher is immutable once built and both questions only read it; one matcher is
// asked from many threads at once by the parallel snapshot walk. Each visit_dir() call builds its
// own answer.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <concepts>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv/core/glob.h"
#include "qv/core/path_tree.h"
#include "qv/core/repo_path.h"

namespace qv {

// The names of a set of directory entries, sorted so that answers print and compare
// deterministically.
using ComponentSet = std::set<RepoPathComponent, std::less<>>;

// Which children of a directory a walk has to look at: every one, or those of a set.
class NameSelection {
 public:
  static NameSelection any() { return NameSelection(true, {}); }
  static NameSelection only(ComponentSet names) { return NameSelection(false, std::move(names)); }

  bool is_any() const { return any_; }
  // The names of an Only selection (empty for Any).
  const ComponentSet& names() const { return names_; }
  bool contains(RepoPathComponentView name) const;

  friend bool operator==(const NameSelection&, const NameSelection&) = default;
  std::string debug_string() const;

 private:
  NameSelection(bool any, ComponentSet names) : any_(any), names_(std::move(names)) {}

  bool any_;
  ComponentSet names_;
};

// A matcher's answer for a directory.
class DirVisit {
 public:
  enum class Kind {
    // Every path inside the directory, at any depth, matches.
    EverythingBelow,
    // Only the selected child directories can hold matches, and only the selected entries can
    // match as files.
    Listed,
    // No path inside the directory matches.
    NothingBelow,
  };

  static DirVisit everything_below() { return DirVisit(Kind::EverythingBelow); }
  static DirVisit nothing_below() { return DirVisit(Kind::NothingBelow); }
  static DirVisit listed(NameSelection dirs, NameSelection files) {
    return DirVisit(std::move(dirs), std::move(files));
  }

  Kind kind() const { return kind_; }
  // Listed only.
  const NameSelection& dirs() const { return dirs_; }
  const NameSelection& files() const { return files_; }

  friend bool operator==(const DirVisit&, const DirVisit&) = default;
  std::string debug_string() const;

 private:
  explicit DirVisit(Kind kind)
      : kind_(kind), dirs_(NameSelection::only({})), files_(NameSelection::only({})) {}
  DirVisit(NameSelection dirs, NameSelection files)
      : kind_(Kind::Listed), dirs_(std::move(dirs)), files_(std::move(files)) {}

  Kind kind_;
  NameSelection dirs_;
  NameSelection files_;
};

bool dir_visit_is_nothing(const DirVisit& visit);

class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual std::string debug_string() const = 0;
  // Whether the file at `path` matches.
  virtual bool matches_path(RepoPathView path) const = 0;
  // Which entries inside the directory `dir` can contain matching paths.
  virtual DirVisit visit_dir(RepoPathView dir) const = 0;
};

// An input of a combinator: a matcher it owns, shares, or borrows from a caller that keeps it
// alive for as long as the combinator lives.
class MatcherInput {
 public:
  template <std::derived_from<Matcher> M>
  MatcherInput(std::unique_ptr<M> owned)  // NOLINT(google-explicit-constructor)
      : matcher_(std::move(owned)) {}
  template <class M>
  requires std::derived_from<std::remove_const_t<M>, Matcher> MatcherInput(
      std::shared_ptr<M> shared)  // NOLINT(google-explicit-constructor)
      : matcher_(std::move(shared)) {}
  static MatcherInput borrowed(const Matcher& matcher) {
    return MatcherInput(std::shared_ptr<const Matcher>(std::shared_ptr<void>(), &matcher));
  }

  const Matcher& get() const { return *matcher_; }

 private:
  std::shared_ptr<const Matcher> matcher_;
};

class EverythingMatcher final : public Matcher {
 public:
  std::string debug_string() const override { return "EverythingMatcher"; }
  bool matches_path(RepoPathView) const override { return true; }
  DirVisit visit_dir(RepoPathView) const override { return DirVisit::everything_below(); }
};

class NothingMatcher final : public Matcher {
 public:
  std::string debug_string() const override { return "NothingMatcher"; }
  bool matches_path(RepoPathView) const override { return false; }
  DirVisit visit_dir(RepoPathView) const override { return DirVisit::nothing_below(); }
};

// The mark of a node in a FilesMatcher's or PrefixMatcher's tree: Dir (the default) only leads to
// other paths.
enum class FilesMark { Dir, File };
enum class PrefixMark { Dir, Prefix };

// Exactly the listed file paths. Order and duplicates of the list do not matter.
class FilesMatcher final : public Matcher {
 public:
  explicit FilesMatcher(const std::vector<RepoPath>& paths);
  explicit FilesMatcher(const std::vector<RepoPathView>& paths);

  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;

 private:
  PathTree<FilesMark> tree_;
};

// The listed paths and every path below them. The root path matches everything.
class PrefixMatcher final : public Matcher {
 public:
  explicit PrefixMatcher(const std::vector<RepoPath>& paths);
  explicit PrefixMatcher(const std::vector<RepoPathView>& paths);

  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;

 private:
  PathTree<PrefixMark> tree_;
};

// What a GlobsMatcher is built from: globs, each matching whole paths relative to its directory.
struct GlobsMatcherInput {
  std::vector<std::pair<RepoPath, Glob>> globs;
  // Also match every path below a matched path.
  bool matches_prefix_paths = false;
};

void add_glob(GlobsMatcherInput& input, RepoPath dir, Glob glob);

// The globs of one directory compiled as one set.
class GlobSet {
 public:
  GlobSet(const std::vector<const Glob*>& globs, bool prefix_paths);

  // Whether any glob matches `rest`, the path relative to the directory (in prefix mode: `rest` or
  // a leading part of it that ends before a "/").
  bool matches(std::string_view rest) const;
  // The expression texts the set was built from, for diagnostics.
  const std::vector<std::string>& expressions() const { return expressions_; }

 private:
  bool fallback_matches(std::string_view rest) const;

  bool prefix_paths_;
  // Globs without wildcards are whole names: one lookup instead of an expression test.
  std::set<std::string, std::less<>> literals_;
  std::vector<Glob> patterns_;
  // Absent when every glob is literal, or when the engine could not compile the combined set (the
  // patterns are then tested one by one).
  std::unique_ptr<RE2::Set> set_;
  std::vector<std::string> expressions_;
};

class GlobsMatcher final : public Matcher {
 public:
  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;

 private:
  friend GlobsMatcher build_globs_matcher(GlobsMatcherInput input);
  GlobsMatcher() = default;

  PathTree<std::unique_ptr<GlobSet>> tree_;
  bool matches_prefix_paths_ = false;
};

GlobsMatcher build_globs_matcher(GlobsMatcherInput input);

// A glob's whole-path expression turned into one that also matches every path below a match.
std::string prefix_match_expression(std::string_view expression);

// The two inputs of a combinator.
class BinaryMatcher : public Matcher {
 public:
  BinaryMatcher(MatcherInput first, MatcherInput second)
      : first_(std::move(first)), second_(std::move(second)) {}

 protected:
  const Matcher& first() const { return first_.get(); }
  const Matcher& second() const { return second_.get(); }

 private:
  MatcherInput first_;
  MatcherInput second_;
};

// Built from (input1, input2).
class UnionMatcher final : public BinaryMatcher {
 public:
  using BinaryMatcher::BinaryMatcher;
  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;
};

// Built from (input1, input2).
class IntersectionMatcher final : public BinaryMatcher {
 public:
  using BinaryMatcher::BinaryMatcher;
  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;
};

// Built from (wanted, unwanted): the paths of `wanted` that `unwanted` does not match. For a
// directory `unwanted` is asked first.
class DifferenceMatcher final : public BinaryMatcher {
 public:
  using BinaryMatcher::BinaryMatcher;
  std::string debug_string() const override;
  bool matches_path(RepoPathView path) const override;
  DirVisit visit_dir(RepoPathView dir) const override;

 private:
  const Matcher& wanted() const { return first(); }
  const Matcher& unwanted() const { return second(); }
};

}  // namespace qv
