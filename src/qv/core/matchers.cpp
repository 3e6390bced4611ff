/*
 * Decides whether a path matches, and tells a directory walk what it may find below a directory so
 * that it can skip subtrees. File and prefix matchers mark nodes in a tree of path components,
 * glob matchers hang a compiled glob set on the node of each glob's directory, and the combinators
 * merge the answers of two other matchers. A listed answer may name more than really matches, and
 * matches_path then settles each path. "Everything below" has to be exact, because a difference
 * turns it into "nothing below" for the unwanted side.
 */
#include "qv/core/matchers.h"

#include <fmt/format.h>

#include <map>

#include "qv/core/held_error.h"
#include "qv/core/log.h"

namespace qv {

namespace {

constexpr std::string_view kLogTarget = "qv_lib::matchers";

// `keep` is given the child node and not its name, so one helper serves both halves of a visit
// answer: the callers pass a different test for directories and for files.
ComponentSet child_names(const auto& node, auto&& keep) {
  ComponentSet names;
  for (const auto& [name, child] : node.entries) {
    if (keep(*child)) names.insert(RepoPathComponent(RepoPathComponentView(name)));
  }
  return names;
}

// Two empty selections become NothingBelow, the kind that the combinators shortcut on and
// dir_visit_is_nothing looks for; a Listed answer with two empty sets would slip past both.
DirVisit listed_or_nothing(ComponentSet dirs, ComponentSet files) {
  if (dirs.empty() && files.empty()) return DirVisit::nothing_below();
  return DirVisit::listed(NameSelection::only(std::move(dirs)),
                          NameSelection::only(std::move(files)));
}

std::string debug_mark(FilesMark mark) { return mark == FilesMark::File ? "File" : "Dir"; }
std::string debug_mark(PrefixMark mark) { return mark == PrefixMark::Prefix ? "Prefix" : "Dir"; }
std::string debug_mark(const std::unique_ptr<GlobSet>& set) {
  if (!set) return "None";
  std::string out = "Some([";
  for (size_t i = 0; i < set->expressions().size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_text(set->expressions()[i]);
  }
  return out + "])";
}

// `<mark> {"name": <child>, ...}`, children in name order. Paths can be deep, so the tree is
// written from an explicit stack rather than by recursion.
template <class V>
std::string debug_tree(const PathTree<V>& root) {
  struct Frame {
    const PathTree<V>* node;
    typename PathTree<V>::Entries::const_iterator next;
  };
  std::string out = debug_mark(root.value) + " {";
  std::vector<Frame> stack = {{&root, root.entries.begin()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->entries.end()) {
      out += '}';
      stack.pop_back();
      continue;
    }
    if (top.next != top.node->entries.begin()) out += ", ";
    const auto& [name, child] = *top.next;
    // Advance before the push_back below, which may reallocate the stack and leave `top` dangling.
    // `name` and `child` refer into the tree and stay valid.
    ++top.next;
    out += debug_text(name) + ": " + debug_mark(child->value) + " {";
    stack.push_back({child.get(), child->entries.begin()});
  }
  return out;
}

template <class Mark>
void mark_paths(PathTree<Mark>& tree, const auto& paths, Mark mark) {
  // Only the node of the path itself is marked here, which is how a listed path is told apart from
  // a mere ancestor of one. A repeated path just sets the same mark again.
  for (const auto& path : paths) path_tree_insert(tree, RepoPathView(path)).value = mark;
}

// Unions and intersections of selections. Any is every name.
NameSelection unite(const NameSelection& a, const NameSelection& b) {
  if (a.is_any() || b.is_any()) return NameSelection::any();
  ComponentSet names = a.names();
  names.insert(b.names().begin(), b.names().end());
  return NameSelection::only(std::move(names));
}

// Any leaves the other side unchanged, and two of them give Any. Otherwise only shared names stay:
// {a, b} and {b, c} give {b}. The result can be an empty Only, which the caller has to handle.
NameSelection intersect(const NameSelection& a, const NameSelection& b) {
  if (a.is_any()) return b;
  if (b.is_any()) return a;
  ComponentSet names;
  for (const RepoPathComponent& name : a.names()) {
    if (b.names().contains(name)) names.insert(name);
  }
  return NameSelection::only(std::move(names));
}

}  // namespace

// --- answers ------------------------------------------------------------------------------------

bool NameSelection::contains(RepoPathComponentView name) const {
  return any_ || names_.find(name) != names_.end();
}

std::string NameSelection::debug_string() const {
  if (any_) return "Any";
  std::string out = "Only({";
  bool first = true;
  for (const RepoPathComponent& name : names_) {
    if (!first) out += ", ";
    first = false;
    out += debug_text(name.as_string());
  }
  return out + "})";
}

std::string DirVisit::debug_string() const {
  switch (kind_) {
    case Kind::EverythingBelow:
      return "EverythingBelow";
    case Kind::NothingBelow:
      return "NothingBelow";
    case Kind::Listed:
      break;
  }
  return fmt::format("Listed {{ dirs: {}, files: {} }}", dirs_.debug_string(),
                     files_.debug_string());
}

bool dir_visit_is_nothing(const DirVisit& visit) {
  return visit.kind() == DirVisit::Kind::NothingBelow;
}

// --- files --------------------------------------------------------------------------------------

FilesMatcher::FilesMatcher(const std::vector<RepoPath>& paths) {
  mark_paths(tree_, paths, FilesMark::File);
}

FilesMatcher::FilesMatcher(const std::vector<RepoPathView>& paths) {
  mark_paths(tree_, paths, FilesMark::File);
}

std::string FilesMatcher::debug_string() const {
  return fmt::format("FilesMatcher {{ tree: {} }}", debug_tree(tree_));
}

bool FilesMatcher::matches_path(RepoPathView path) const {
  // Finding a node is not enough: with only a/b listed, "a" has a node too, but its mark is not
  // File.
  const PathTree<FilesMark>* node = path_tree_get(tree_, path);
  return node && node->value == FilesMark::File;
}

DirVisit FilesMatcher::visit_dir(RepoPathView dir) const {
  const PathTree<FilesMark>* node = path_tree_get(tree_, dir);
  if (!node) return DirVisit::nothing_below();
  // A child counts as a directory when it has children and as a file when it is marked, so one
  // name can be in both sets. For the files a/b and c, visiting the root gives dirs {a} and files
  // {c}.
  return listed_or_nothing(
      child_names(*node, [](const auto& child) { return !child.entries.empty(); }),
      child_names(*node, [](const auto& child) { return child.value == FilesMark::File; }));
}

// --- prefixes -----------------------------------------------------------------------------------

PrefixMatcher::PrefixMatcher(const std::vector<RepoPath>& paths) {
  LogSpan span(LogLevel::Info, kLogTarget, "new");
  mark_paths(tree_, paths, PrefixMark::Prefix);
}

PrefixMatcher::PrefixMatcher(const std::vector<RepoPathView>& paths) {
  LogSpan span(LogLevel::Info, kLogTarget, "new");
  mark_paths(tree_, paths, PrefixMark::Prefix);
}

std::string PrefixMatcher::debug_string() const {
  return fmt::format("PrefixMatcher {{ tree: {} }}", debug_tree(tree_));
}

bool PrefixMatcher::matches_path(RepoPathView path) const {
  // The walk goes from the root of the tree towards `path`, so a marked node on the way is the
  // path or one of its ancestors. The prefix foo/bar matches foo/bar and foo/bar/baz, but not foo.
  for (const auto& step : path_tree_walk_to(tree_, path)) {
    if (step.node.value == PrefixMark::Prefix) return true;
  }
  return false;
}

DirVisit PrefixMatcher::visit_dir(RepoPathView dir) const {
  for (const auto& step : path_tree_walk_to(tree_, dir)) {
    // A prefix at the directory or at any ancestor covers everything below.
    if (step.node.value == PrefixMark::Prefix) return DirVisit::everything_below();
    // Nothing is left of `dir`, so this is its own node and no prefix lies at or above it. Each
    // child is a prefix or leads to one, hence all are dirs; only a prefix can itself be a
    // matching file. For the prefixes foo/bar and baz, the root gives dirs {foo, baz} and files
    // {baz}.
    if (step.rest.is_root()) {
      return listed_or_nothing(child_names(step.node, [](const auto&) { return true; }),
                               child_names(step.node, [](const auto& child) {
                                 return child.value == PrefixMark::Prefix;
                               }));
    }
  }
  // The tree ended before reaching `dir`, so no prefix lies above, at or below it.
  return DirVisit::nothing_below();
}

// --- globs --------------------------------------------------------------------------------------

void add_glob(GlobsMatcherInput& input, RepoPath dir, Glob glob) {
  input.globs.emplace_back(std::move(dir), std::move(glob));
}

// Replaces the end anchor by "a slash or the end", so that a match may also stop at a component
// boundary: `foo$` becomes `foo(?:/|$)`, which from the start accepts "foo" and "foo/bar" but not
// "foobar".
std::string prefix_match_expression(std::string_view expression) {
  QV_ASSERT(expression.ends_with('$'), "glob regex should be anchored");
  expression.remove_suffix(1);
  return std::string(expression) + "(?:/|$)";
}

GlobSet::GlobSet(const std::vector<const Glob*>& globs, bool prefix_paths)
    : prefix_paths_(prefix_paths) {
  RE2::Options options = glob_regex_options();
  // Anchored at the start only: the end is governed by each expression's own tail, and anchoring
  // both ends would defeat the rewritten prefix form. RE2 wants every Add done before Compile, and
  // Compile before Match.
  auto set = std::make_unique<RE2::Set>(options, RE2::ANCHOR_START);
  for (const Glob* glob : globs) {
    std::string expression =
        prefix_paths ? prefix_match_expression(glob->regex_text()) : glob->regex_text();
    // A glob without wildcards becomes a set lookup and stays out of the regex set. Its expression
    // is still kept below, so the debug text shows all globs in input order.
    if (glob->literal()) {
      literals_.insert(*glob->literal());
    } else {
      patterns_.push_back(*glob);
      std::string error;
      QV_ASSERT(set->Add(expression, &error) >= 0, "glob regex should be valid");
    }
    expressions_.push_back(std::move(expression));
  }
  // A set too large for the engine's budget falls back to testing each glob on its own.
  if (!patterns_.empty() && set->Compile()) set_ = std::move(set);
}

bool GlobSet::matches(std::string_view rest) const {
  if (!literals_.empty()) {
    if (literals_.contains(rest)) return true;
    if (prefix_paths_) {
      // Literals have no regex tail to stop at a slash, so each leading directory is looked up in
      // turn: for "a/b/c" that is "a", then "a/b", the full path having been tried above.
      for (size_t slash = rest.find('/'); slash != std::string_view::npos;
           slash = rest.find('/', slash + 1)) {
        if (literals_.contains(rest.substr(0, slash))) return true;
      }
    }
  }
  if (patterns_.empty()) return false;
  if (set_) {
    // Match also returns false when the engine fails, for example by running out of memory. Only a
    // false with kNoError means "no match"; otherwise the globs are tried one by one.
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (set_->Match(rest, nullptr, &info)) return true;
    if (info.kind == RE2::Set::kNoError) return false;
  }
  return fallback_matches(rest);
}

// Tests the globs in their original form, anchored at the end, so prefix matching has to cut the
// path at each slash here. Literals are not tried, since matches() has already ruled them out.
bool GlobSet::fallback_matches(std::string_view rest) const {
  for (const Glob& glob : patterns_) {
    if (glob.is_match(rest)) return true;
    if (!prefix_paths_) continue;
    for (size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/', slash + 1)) {
      if (glob.is_match(rest.substr(0, slash))) return true;
    }
  }
  return false;
}

GlobsMatcher build_globs_matcher(GlobsMatcherInput input) {
  // Group by directory in path order, keeping the input order within a directory.
  std::map<RepoPathView, std::vector<const Glob*>> by_dir;
  // The keys are views and the values pointers into input.globs, so `input` must stay alive and
  // unchanged until the loop below is done. The sets copy the globs they keep, so the matcher does
  // not depend on it afterwards.
  for (const auto& [dir, glob] : input.globs) by_dir[dir.view()].push_back(&glob);

  GlobsMatcher matcher;
  matcher.matches_prefix_paths_ = input.matches_prefix_paths;
  for (const auto& [dir, globs] : by_dir) {
    auto& node = path_tree_insert(matcher.tree_, dir);
    // The map yields each directory once, so a node can get only one set; nodes without globs of
    // their own keep a null value.
    QV_ASSERT(!node.value, "assertion failed: sub.value().is_none()");
    node.value = std::make_unique<GlobSet>(globs, input.matches_prefix_paths);
  }
  return matcher;
}

std::string GlobsMatcher::debug_string() const {
  return fmt::format("GlobsMatcher {{ tree: {}, matches_prefix_paths: {} }}", debug_tree(tree_),
                     matches_prefix_paths_);
}

bool GlobsMatcher::matches_path(RepoPathView path) const {
  // The globs of a directory apply to the paths inside it, never to the directory itself.
  for (const auto& step : path_tree_walk_to(tree_, path)) {
    if (step.rest.is_root()) break;
    // The globs see the path relative to their own directory: for a glob in src, src/a.rs is
    // tested as "a.rs".
    if (step.node.value && step.node.value->matches(step.rest.as_internal_string())) return true;
  }
  return false;
}

DirVisit GlobsMatcher::visit_dir(RepoPathView dir) const {
  const DirVisit any = DirVisit::listed(NameSelection::any(), NameSelection::any());
  bool some_globs_above = false;
  for (const auto& step : path_tree_walk_to(tree_, dir)) {
    if (step.node.value) {
      // Without prefix matching, a glob at or above `dir` might match at any depth below it, so
      // nothing can be narrowed down.
      if (!matches_prefix_paths_) return any;
      if (step.node.value->matches(step.rest.as_internal_string())) {
        return DirVisit::everything_below();
      }
      // Noted and not returned at once, since a set further down the walk may still match and give
      // the stronger "everything below".
      some_globs_above = true;
    }
    // `dir` has its own node and no globs at or above it, so matches can only lie below globs
    // deeper in the tree. With globs only in a/b, visiting a gives dirs {b} and no files.
    if (step.rest.is_root() && !some_globs_above) {
      return listed_or_nothing(child_names(step.node, [](const auto&) { return true; }), {});
    }
  }
  return some_globs_above ? any : DirVisit::nothing_below();
}

// --- combinators --------------------------------------------------------------------------------

std::string UnionMatcher::debug_string() const {
  return fmt::format("UnionMatcher {{ input1: {}, input2: {} }}", first().debug_string(),
                     second().debug_string());
}

bool UnionMatcher::matches_path(RepoPathView path) const {
  return first().matches_path(path) || second().matches_path(path);
}

DirVisit UnionMatcher::visit_dir(RepoPathView dir) const {
  DirVisit a = first().visit_dir(dir);
  // EverythingBelow decides a union alone, and the second matcher is not asked; NothingBelow adds
  // nothing, so the other answer passes through unchanged, whatever its kind.
  switch (a.kind()) {
    case DirVisit::Kind::EverythingBelow:
      return a;
    case DirVisit::Kind::NothingBelow:
      return second().visit_dir(dir);
    case DirVisit::Kind::Listed:
      break;
  }
  DirVisit b = second().visit_dir(dir);
  switch (b.kind()) {
    case DirVisit::Kind::EverythingBelow:
      return b;
    case DirVisit::Kind::NothingBelow:
      return a;
    case DirVisit::Kind::Listed:
      break;
  }
  // Directories and files are merged separately: dirs {a} with no files, and dirs {b} with files
  // {c}, give dirs {a, b} and files {c}.
  return DirVisit::listed(unite(a.dirs(), b.dirs()), unite(a.files(), b.files()));
}

std::string IntersectionMatcher::debug_string() const {
  return fmt::format("IntersectionMatcher {{ input1: {}, input2: {} }}", first().debug_string(),
                     second().debug_string());
}

bool IntersectionMatcher::matches_path(RepoPathView path) const {
  return first().matches_path(path) && second().matches_path(path);
}

DirVisit IntersectionMatcher::visit_dir(RepoPathView dir) const {
  DirVisit a = first().visit_dir(dir);
  // The mirror image of the union: NothingBelow decides alone, and EverythingBelow passes the
  // other answer through.
  switch (a.kind()) {
    case DirVisit::Kind::NothingBelow:
      return a;
    case DirVisit::Kind::EverythingBelow:
      return second().visit_dir(dir);
    case DirVisit::Kind::Listed:
      break;
  }
  DirVisit b = second().visit_dir(dir);
  switch (b.kind()) {
    case DirVisit::Kind::NothingBelow:
      return b;
    case DirVisit::Kind::EverythingBelow:
      return a;
    case DirVisit::Kind::Listed:
      break;
  }
  NameSelection dirs = intersect(a.dirs(), b.dirs());
  NameSelection files = intersect(a.files(), b.files());
  // Two non-empty answers can have no name in common, such as dirs {a} and dirs {b}, and the
  // subtree can then be skipped. Any is tested first because it covers every name whatever its
  // name set holds.
  if (!dirs.is_any() && !files.is_any() && dirs.names().empty() && files.names().empty()) {
    return DirVisit::nothing_below();
  }
  return DirVisit::listed(std::move(dirs), std::move(files));
}

std::string DifferenceMatcher::debug_string() const {
  return fmt::format("DifferenceMatcher {{ wanted: {}, unwanted: {} }}", wanted().debug_string(),
                     unwanted().debug_string());
}

bool DifferenceMatcher::matches_path(RepoPathView path) const {
  return wanted().matches_path(path) && !unwanted().matches_path(path);
}

DirVisit DifferenceMatcher::visit_dir(RepoPathView dir) const {
  // The unwanted side is asked first: if it covers the whole subtree, the wanted side need not be
  // consulted, and if it has nothing there, the wanted answer holds exactly as it is.
  DirVisit unwanted_visit = unwanted().visit_dir(dir);
  switch (unwanted_visit.kind()) {
    case DirVisit::Kind::EverythingBelow:
      return DirVisit::nothing_below();
    case DirVisit::Kind::NothingBelow:
      return wanted().visit_dir(dir);
    case DirVisit::Kind::Listed:
      break;
  }
  // Some paths below are unwanted, so "everything below" no longer holds; the unwanted selections
  // are not subtracted, since a listed entry may still hold wanted paths deeper down.
  DirVisit wanted_visit = wanted().visit_dir(dir);
  // Any for both keeps the walk going into every entry while making it test each path, which is
  // where the unwanted ones drop out.
  if (wanted_visit.kind() == DirVisit::Kind::EverythingBelow) {
    return DirVisit::listed(NameSelection::any(), NameSelection::any());
  }
  return wanted_visit;
}

}  // namespace qv
