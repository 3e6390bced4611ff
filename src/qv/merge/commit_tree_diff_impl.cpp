/*
 * Answers three questions about a commit by comparing its tree with its parents' merged trees:
 * whether a path changed, whether lines matching a pattern changed, and which paths changed. Each
 * query builds both trees and runs them through one shared walk, any_changed_value. The walk
 * resolves the parents' value at each differing path, drops the paths that turn out equal and
 * hands the rest to a callback, whose answer decides whether the walk stops early.
 */
#include "qv/merge/commit_tree_diff_impl.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/overloaded.h"
#include "qv/index/composite.h"
#include "qv/merge/content_comparison.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/merge/term_contents.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/merge/tree_merge.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

// A path whose resolved values differ between the parents' side and the commit's side.
struct ChangedValues {
  RepoPath path;
  // Resolved by the walk, while `after` is the value as the diff reported it. Both are owned here,
  // so a visitor may move them out.
  TreeValueMerge before;
  TreeValueMerge after;
};

// Calls `visit` with every changed path under `matcher` until it answers true; the parents' side
// is resolved first, so a conflict between the parents that merges into what the commit holds is
// no change.
template <class Visit>
bool any_changed_value(const Store& store, const Matcher& matcher, const MergedTree& before,
                       const MergedTree& after, Visit&& visit) {
  std::unique_ptr<TreeDiffStream> stream = tree_diff_entries_stream(before, after, matcher);
  while (std::optional<TreeDiffEntry> entry = stream->next()) {
    // A failed read arrives as an entry of the stream. Throwing it ends the query, so that it
    // cannot pass for a path without changes.
    if (const auto* error = std::get_if<BackendError>(&entry->values)) throw *error;
    TreeDiffValues& values = std::get<TreeDiffValues>(entry->values);
    TreeValueMerge resolved = resolve_merged_value(store, entry->path, values.before);
    // The diff compares unresolved trees and so reports more than real changes. If one parent adds
    // a line at the top of a file and the other adds one at the end, a commit holding both lines
    // equals the resolved value and is skipped.
    if (resolved == values.after) continue;
    ChangedValues changed{std::move(entry->path), std::move(resolved), std::move(values.after)};
    if (visit(changed)) return true;
  }
  return false;
}

MergedTree parents_tree(const CompositeIndex& index, const StoreCommit& commit,
                        std::span<const StoreCommit> parents) {
  // Conflicts between the parents stay in this tree; any_changed_value resolves them path by path,
  // and only where the diff reports a difference.
  return merge_commit_trees_no_resolve_without_repo(
      commit.store, index, std::vector<StoreCommit>(parents.begin(), parents.end()));
}

// The texts one side of a changed path offers to a line search.
TermMerge<std::string> to_text_terms(const RepoPath& path, PathContent content) {
  // Files and symlinks give one resolved text, and a file conflict keeps its terms apart so that
  // the line search sees each of them. Kinds without text, caught by the last handler, count as
  // empty.
  return std::visit(
      Overloaded{
          [&](FileContent& file) {
            return TermMerge<std::string>::resolved(read_file_content_to_end(file, path));
          },
          [](PathContent::Symlink& link) {
            return TermMerge<std::string>::resolved(std::move(link.target));
          },
          [](FileConflictContent& conflict) { return std::move(conflict.contents); },
          [&](PathContent::Tree& tree) -> TermMerge<std::string> {
            // The handler does not return normally, so its return type is spelled out: std::visit
            // needs the same type from each handler.
            invariant_failed("tree " + tree.id.hex() + " as a diff value at " +
                             std::string(path.as_internal_string()));
          },
          [](auto&) { return TermMerge<std::string>::resolved(std::string()); },
      },
      content.value);
}

class MergedCommitTreeDiff final : public CommitTreeDiff {
 public:
  bool modifies_matching_paths(const CompositeIndex& index, const StoreCommit& commit,
                               std::span<const StoreCommit> parents,
                               const Matcher& matcher) const override {
    const MergedTree before = parents_tree(index, commit, parents);
    const MergedTree after = commit_merged_tree(commit);
    // The first path that is still different after resolving settles the answer, so the walk stops
    // there.
    return any_changed_value(*commit.store, matcher, before, after,
                             [](const ChangedValues&) { return true; });
  }

  bool diff_matches_lines(const CompositeIndex& index, const StoreCommit& commit,
                          std::span<const StoreCommit> parents, const Matcher& matcher,
                          const StringPatternMatcher& text) const override {
    const MergedTree before = parents_tree(index, commit, parents);
    const MergedTree after = commit_merged_tree(commit);
    StoreFileMergeStore files(*commit.store);
    const FileMergeSettings settings = commit.store->merge_settings();
    return any_changed_value(
        *commit.store, matcher, before, after, [&](ChangedValues& changed) {
          // Each side is read with the labels of its own tree. The values are moved out, but the
          // path is needed for both reads and stays in place.
          TermMerge<std::string> old_text = to_text_terms(
              changed.path, read_path_value_contents(files, changed.path, std::move(changed.before),
                                                     before.labels()));
          TermMerge<std::string> new_text = to_text_terms(
              changed.path, read_path_value_contents(files, changed.path, std::move(changed.after),
                                                     after.labels()));
          // False sends the walk on to the next path, so a change without a matching line does not
          // end the search.
          return matching_lines_differ(old_text, new_text, text, settings);
        });
  }

  std::vector<RepoPath> changed_paths(const CompositeIndex& index, const StoreCommit& commit,
                                      std::span<const StoreCommit> parents) const override {
    const MergedTree before = parents_tree(index, commit, parents);
    const MergedTree after = commit_merged_tree(commit);
    std::vector<RepoPath> paths;
    any_changed_value(*commit.store, EverythingMatcher(), before, after,
                      [&](ChangedValues& changed) {
                        paths.push_back(std::move(changed.path));
                        // Answering false keeps the walk going to the end of the stream, so the
                        // list is complete and in stream order.
                        return false;
                      });
    return paths;
  }
};

}  // namespace

std::shared_ptr<const CommitTreeDiff> new_merged_commit_tree_diff() {
  return std::make_shared<const MergedCommitTreeDiff>();
}

void install_merged_commit_tree_diff() { install_commit_tree_diff(new_merged_commit_tree_diff()); }

}  // namespace qv
