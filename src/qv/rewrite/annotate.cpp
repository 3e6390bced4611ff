/*
 * Traces the lines of a text back to the commits that introduced them. An annotator is seeded with
 * the text, its lines pending at one commit; a walk takes pending commits in turn, passes
 * unchanged lines to their parents and records the rest as introduced there. The pending sources,
 * line origins and unresolved roots are updated in place, so a later walk resumes from what is
 * still pending. The closing functions turn recorded origins and text into per-line views or
 * byte-range runs.
 */
#include "qv/rewrite/annotate.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "qv/core/error.h"
#include "qv/diff/diff_hunks.h"
#include "qv/diff/tokenizers.h"
#include "qv/expr/fileset_node.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/store.h"

namespace qv {

namespace {

using LineMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Two line feeds, or one followed by more bytes, both make two lines; an empty text has none. The
// line indexes here rest on this rule, so it has to agree with the splitting used when the
// annotation is read out.
std::uint64_t count_lines(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Pending commits are united in without conditions, because one that does not change the path, or
// lies outside the domain, must still come up as a node to have its lines handed on.
ResolvedRevsetNodePtr walk_expression(const std::vector<CommitId>& pending,
                                      const ResolvedRevsetNodePtr& domain, const RepoPath& path) {
  auto pending_node = new_commits_node<ResolvedRevsetState>(pending);
  auto in_domain =
      new_intersection_node(domain, new_ancestors_node<ResolvedRevsetState>(pending_node));
  auto touching = new_filter_intersection_node(
      std::move(in_domain),
      RevsetPredicate{RevsetPredicate::File{fileset_pattern(PathPattern::file_path(path))}});
  return new_union_node(std::move(pending_node), std::move(touching));
}

// Hands the lines of `current` that are unchanged in `parent_text` over to the parent: returns
// them as (line in the parent, starting line), ascending, and leaves the rest in `current`.
LineMap split_lines_to_parent(std::string_view current_text, std::string_view parent_text,
                              LineMap& current) {
  const MultiTextDiff diff =
      content_diff_by_lines({current_text, parent_text}, TokenComparatorKind::CompareExact);
  if (diff.regions.empty()) invariant_failed("a line diff must have at least one region");
  LineMap kept;
  LineMap to_parent;
  kept.reserve(current.size());
  auto entry = current.begin();
  std::uint64_t c = 0;
  std::uint64_t p = 0;
  DiffHunkIterator hunks = diff_hunks(diff);
  while (std::optional<TextDiffHunk> hunk = hunks.next()) {
    if (entry == current.end()) break;
    const std::uint64_t n = count_lines(hunk->contents[0]);
    if (hunk->kind == TextDiffHunkKind::Changed) {
      c += n;
      p += count_lines(hunk->contents[1]);
      continue;
    }
    for (; entry != current.end() && entry->first < c; ++entry) kept.push_back(*entry);
    for (; entry != current.end() && entry->first < c + n; ++entry) {
      to_parent.emplace_back(entry->first - c + p, entry->second);
    }
    c += n;
    p += n;
  }
  kept.insert(kept.end(), entry, current.end());
  current = std::move(kept);
  return to_parent;
}

LineMap merge_line_maps(LineMap a, const LineMap& b) {
  if (a.empty()) return b;
  LineMap merged;
  merged.reserve(a.size() + b.size());
  // Both inputs must be sorted, and so is the result, as the single forward pass of the line split
  // requires. Nothing is deduplicated: two starting lines that reach the same parent line through
  // different children both stay.
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
  return merged;
}

AnnotationSource read_source(const RepoAccess& repo, const CommitId& id, const RepoPath& path) {
  try {
    return commit_file_content_for_annotation(repo.store()->read_commit(id), path);
  } catch (const BackendError& e) {
    throw RevsetEvaluationError::backend(e);
  }
}

}  // namespace

LineAnnotator annotator_from_text(const CommitId& starting_commit, const RepoPath& path,
                                  std::string text) {
  LineAnnotator annotator;
  annotator.file_path_ = path;
  const std::uint64_t lines = count_lines(text);
  annotator.line_origins_.reserve(lines);
  LineMap map;
  map.reserve(lines);
  for (std::uint64_t i = 0; i < lines; ++i) {
    annotator.line_origins_.push_back({LineResolution::Unresolved, starting_commit, i});
    map.emplace_back(i, i);
  }
  // The text is copied here and moved away in the next statement, so the two cannot trade places.
  // An empty text still leaves the commit pending, with an empty map.
  annotator.pending_sources_.emplace(starting_commit, AnnotationSource{std::move(map), text});
  annotator.starting_text_ = std::move(text);
  return annotator;
}

LineAnnotator annotator_from_commit(const StoreCommit& starting_commit, const RepoPath& path) {
  AnnotationSource source = commit_file_content_for_annotation(starting_commit, path);
  return annotator_from_text(starting_commit.id, path, std::move(source.text));
}

void annotate_file_lines(LineAnnotator& annotator, const RepoAccess& repo,
                         const ResolvedRevsetNodePtr& domain) {
  auto& pending = annotator.pending_sources_;
  auto& origins = annotator.line_origins_;
  std::vector<CommitId> pending_ids;
  pending_ids.reserve(pending.size());
  for (const auto& [id, source] : pending) pending_ids.push_back(id);

  // Evaluated before the roots are cleared, so a failure here leaves the annotator as it was.
  const std::unique_ptr<Revset> revset =
      optimize_and_evaluate(walk_expression(pending_ids, domain, annotator.file_path_), repo);
  // Every commit pending now is a member of the new set.
  annotator.unresolved_roots_.clear();
  const auto set_origin = [&](std::uint64_t starting_line, LineProvenance origin) {
    if (starting_line >= origins.size()) {
      invariant_failed("annotated line index is out of range of the starting text");
    }
    origins[starting_line] = std::move(origin);
  };

  const std::unique_ptr<RevsetIterator<RevsetGraphNode>> nodes = revset->graph_nodes();
  while (pending.size() > annotator.unresolved_roots_.size()) {
    std::optional<RevsetGraphNode> node = nodes->next();
    if (!node) break;
    const CommitId& commit = node->node;
    auto found = pending.find(commit);
    if (found == pending.end()) continue;
    AnnotationSource current = std::move(found->second);
    pending.erase(found);

    try {
      for (const auto& edge : node->edges) {
        auto target = pending.find(edge.target);
        if (target == pending.end()) {
          // Read on first contact; a parent that another child already reached keeps its text and
          // gains lines.
          target =
              pending.emplace(edge.target, read_source(repo, edge.target, annotator.file_path_))
                  .first;
        }
        AnnotationSource& parent = target->second;
        LineMap to_parent = split_lines_to_parent(current.text, parent.text, current.line_map);
        parent.line_map = merge_line_maps(std::move(parent.line_map), to_parent);
        // A parent that received nothing must not linger, since the loop condition counts pending
        // commits.
        if (parent.line_map.empty()) {
          pending.erase(target);
        } else if (edge.kind == dag::GraphEdgeKind::Missing) {
          // The edge leaves the set, so this walk will not visit the parent. Its lines are
          // recorded there for now, including those from other children, and a later walk may
          // overwrite them.
          annotator.unresolved_roots_.insert(edge.target);
          for (const auto& [line, starting_line] : parent.line_map) {
            set_origin(starting_line, {LineResolution::Unresolved, edge.target, line});
          }
        }
      }
    } catch (...) {
      // Lines not yet handed to a parent stay with this commit, so that a later walk can take
      // them further.
      pending.emplace(commit, std::move(current));
      throw;
    }
    // Whatever no parent took was introduced here; a commit without edges gets everything it still
    // holds.
    for (const auto& [line, starting_line] : current.line_map) {
      set_origin(starting_line, {LineResolution::Resolved, commit, line});
    }
  }
}

AnnotatedFile clone_annotation_source(const LineAnnotator& annotator) {
  return AnnotatedFile{annotator.line_origins(), annotator.starting_text()};
}

std::vector<AnnotatedLine> annotated_lines(const AnnotatedFile& annotation) {
  const std::vector<std::string_view> lines = split_lines(annotation.text);
  if (lines.size() != annotation.line_origins.size()) {
    invariant_failed("the number of annotated lines differs from the number of lines");
  }
  std::vector<AnnotatedLine> result;
  result.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    result.push_back({&annotation.line_origins[i], lines[i]});
  }
  return result;
}

std::vector<LineOriginRun> line_origin_runs(const AnnotatedFile& annotation) {
  const std::vector<TokenRange> lines = split_line_ranges(annotation.text);
  if (lines.size() != annotation.line_origins.size()) {
    invariant_failed("the number of annotated lines differs from the number of lines");
  }
  std::vector<LineOriginRun> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineProvenance& origin = annotation.line_origins[i];
    // Line numbers are not compared, so lines from distant places in one commit still join. Three
    // two-byte lines from D1, D1 and D2 give the runs 0 to 4 and 4 to 6.
    if (!runs.empty() && runs.back().resolved == origin.resolved &&
        *runs.back().commit_id == origin.commit_id) {
      runs.back().range.end = lines[i].end;
    } else {
      runs.push_back({origin.resolved, &origin.commit_id, {lines[i].start, lines[i].end}});
    }
  }
  return runs;
}

}  // namespace qv
