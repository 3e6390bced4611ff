/*
 * Moves edits out of one commit and into the earlier commits that own the edited lines. Planning
 * reads both sides of each changed file, annotates the parent-side text to learn which commit each
 * line comes from, pairs those byte ranges with the line diff, and splices each commit's hunks
 * into a copy of the parent text. The spliced files gather in one tree overlay per destination,
 * built on the source's parent tree. Applying takes those overlays, so the same input must be
 * passed to both steps: its parent tree is the base that the overlays are merged against.
 */
#include "qv/rewrite/absorb.h"

#include <algorithm>
#include <variant>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/diff/diff_entry_path.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/materialized_diff.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/merge/term_contents.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/rewrite/annotate.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

AbsorbPlanError AbsorbPlanError::storage(std::exception_ptr backend_error) {
  return AbsorbPlanError(Kind::Storage, ShowInner{}, backend_error);
}

AbsorbPlanError AbsorbPlanError::evaluation(std::exception_ptr evaluation_error) {
  return AbsorbPlanError(Kind::Evaluation, ShowInner{}, evaluation_error);
}

std::string AbsorbPlanError::debug_string() const {
  // A kind other than Storage prints as "Evaluation", so a third kind would need its own branch
  // here.
  return debug_variant(kind() == Kind::Storage ? "Storage" : "Evaluation");
}

AbsorbInput absorb_input_from_commit(const RepoAccess& repo, const StoreCommit& source) {
  std::vector<StoreCommit> parents = commit_parents(source);
  MergedTree parent_tree = parent_tree_blocking(source, repo);
  return AbsorbInput{source, std::move(parents), std::move(parent_tree)};
}

namespace {

// The text of one side of a changed file, or why the file is left aside.
struct SideText {
  std::string text;
  bool executable = false;
  CopyId copy_id;
};
using SideReading = std::variant<std::monostate, SideText, std::string>;

// Absent: monostate. A readable file: its text. Anything else: the reason to skip the file.
SideReading read_side(PathContent& content, const RepoPath& path) {
  return std::visit(
      [&](auto& value) -> SideReading {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, PathContent::Absent>) {
          return std::monostate{};
        } else if constexpr (std::is_same_v<T, PathContent::AccessDenied>) {
          std::string message;
          try {
            // With no cause held, the message stays empty and the reason ends after the colon.
            if (value.cause) std::rethrow_exception(value.cause);
          } catch (const std::exception& e) {
            message = e.what();
          }
          return "Access is denied: " + message;
        } else if constexpr (std::is_same_v<T, FileContent>) {
          return SideText{read_file_content_to_end(value, path), value.executable, value.copy_id};
        } else if constexpr (std::is_same_v<T, PathContent::Symlink>) {
          return std::string("Is a symlink");
        } else if constexpr (std::is_same_v<T, FileConflictContent> ||
                             std::is_same_v<T, PathContent::OtherConflict>) {
          return std::string("Is a conflict");
        } else if constexpr (std::is_same_v<T, PathContent::GitSubmodule>) {
          return std::string("Is a Git submodule");
        } else {
          invariant_failed("diff should not contain trees");
        }
      },
      content.value);
}

// Intersects the destinations with the source alone, so the result is non-empty exactly when the
// source is one of them.
bool source_in_destinations(const RepoAccess& repo, const StoreCommit& source,
                            const ResolvedRevsetNodePtr& destinations) {
  const std::unique_ptr<Revset> revset =
      optimize_and_evaluate(new_intersection_node(destinations, new_commit_node(source.id)), repo);
  return !revset->is_empty_set();
}

// The lines of `left_text` traced into the destination set, as ranges in text order.
std::vector<AnnotationRange> destination_ranges(const RepoAccess& repo, const AbsorbInput& input,
                                                const RepoPath& path, const std::string& left_text,
                                                const ResolvedRevsetNodePtr& destinations,
                                                std::optional<bool>& source_is_destination) {
  // The annotation starts from the parent-side text rather than the source's own file, so the
  // resulting ranges are byte offsets into `left_text`, the same coordinates as the base side of
  // the diff.
  LineAnnotator annotator = annotator_from_text(input.commit.id, path, left_text);
  annotate_file_lines(annotator, repo, destinations);
  const AnnotatedFile annotated = clone_annotation_source(annotator);
  std::vector<AnnotationRange> ranges;
  for (const LineOriginRun& run : line_origin_runs(annotated)) {
    // Lines that were not traced to a destination are dropped, which leaves gaps between the
    // ranges. assign_hunks_to_commits relies on those gaps to keep edits of such lines in the
    // source.
    if (run.resolved != LineResolution::Resolved) continue;
    // The walk resolves lines only in the destination set, except at the source itself, where
    // it starts.
    if (*run.commit_id == input.commit.id) {
      // The membership test evaluates a revset, so it runs on the first line left at the source,
      // and the caller's optional keeps the answer for the files that follow.
      if (!source_is_destination) {
        source_is_destination = source_in_destinations(repo, input.commit, destinations);
      }
      if (!*source_is_destination) continue;
    }
    ranges.push_back({*run.commit_id, run.range});
  }
  return ranges;
}

}  // namespace

AbsorbPlan plan_absorb_destinations(const RepoAccess& repo, const AbsorbInput& input,
                                    const ResolvedRevsetNodePtr& destinations,
                                    const Matcher& matcher) {
  AbsorbPlan plan;
  const std::shared_ptr<Store>& store = repo.store();
  const MergedTree& left_tree = input.parent_tree;
  const MergedTree right_tree = commit_merged_tree(input.commit);
  // An empty copy set means that no copy records are supplied to the tree diff.
  const CopyRecordSet no_copies;
  MaterializedDiffStream entries = read_diff_values_stream(
      store, tree_diff_stream_with_copies(left_tree, right_tree, matcher, no_copies),
      left_tree.labels(), right_tree.labels());
  std::optional<bool> source_is_destination;
  try {
    while (std::optional<MaterializedDiffEntry> entry = entries.next()) {
      // The stream hands over a read failure as a value. Throwing it here sends it to the handler
      // below, which turns it into a storage error.
      if (BackendError* error = std::get_if<BackendError>(&entry->values)) throw std::move(*error);
      auto& [left_content, right_content] =
          std::get<std::pair<PathContent, PathContent>>(entry->values);
      const RepoPath& left_path = diff_entry_source_path(entry->path);
      const RepoPath& right_path = entry->path.target;

      SideReading left = read_side(left_content, left_path);
      // A file that the source adds has no parent lines to trace, so it stays in the source and is
      // not listed as skipped.
      if (std::holds_alternative<std::monostate>(left)) continue;
      if (std::string* reason = std::get_if<std::string>(&left)) {
        plan.skipped_files.emplace_back(left_path, std::move(*reason));
        continue;
      }
      SideText& left_side = std::get<SideText>(left);
      SideReading right = read_side(right_content, right_path);
      if (std::string* reason = std::get_if<std::string>(&right)) {
        plan.skipped_files.emplace_back(right_path, std::move(*reason));
        continue;
      }
      // A file missing on the right counts as empty text, so its removal becomes a deletion of all
      // its lines. The flag later tells a removed file from one that was merely emptied.
      const bool deleted = std::holds_alternative<std::monostate>(right);
      const std::string right_text = deleted ? std::string() : std::get<SideText>(right).text;

      std::vector<AnnotationRange> ranges;
      try {
        ranges = destination_ranges(repo, input, left_path, left_side.text, destinations,
                                    source_is_destination);
      } catch (const RevsetEvaluationError&) {
        throw AbsorbPlanError::evaluation(std::current_exception());
      }
      const MultiTextDiff diff =
          content_diff_by_lines({left_side.text, right_text}, TokenComparatorKind::CompareExact);
      // Each destination gets the parent text with its own hunks alone. For parent "a\nb\nc\n" and
      // source "X\nb\nZ\n", the owner of the first line gets "X\nb\nc\n" and the owner of the last
      // gets "a\nb\nZ\n".
      for (auto& [destination, hunks] : assign_hunks_to_commits(ranges, diff)) {
        auto slot = plan.trees_by_destination.find(destination);
        // One overlay per destination is shared by all files of the plan, so it is created at the
        // first hunk and reused afterwards.
        if (slot == plan.trees_by_destination.end()) {
          slot =
              plan.trees_by_destination.emplace(destination, MergedTreeOverlay(left_tree.clone()))
                  .first;
        }
        std::string new_text = splice_selected_hunks(left_side.text, right_text, hunks);
        // The path is removed only if this destination's hunks delete the whole text. If two
        // commits own one line each of a deleted file, each share still holds the other's line and
        // is written as a file. A file emptied but not deleted is written as an empty file.
        if (new_text.empty() && deleted) {
          slot->second.set_path(left_path, TreeValueMerge::resolved(std::nullopt));
          continue;
        }
        StringReader reader{std::move(new_text)};
        const FileId id = store->write_file(left_path, reader);
        // The executable flag and copy id come from the parent side, so a mode change made by the
        // source is not part of the share.
        slot->second.set_path(left_path, TreeValueMerge::resolved(TreeValue::File{
                                             id, left_side.executable, left_side.copy_id}));
      }
    }
  } catch (const BackendError&) {
    throw AbsorbPlanError::storage(std::current_exception());
  }
  return plan;
}

std::map<CommitId, std::vector<SelectedHunk>> assign_hunks_to_commits(
    std::span<const AnnotationRange> ranges, const MultiTextDiff& diff) {
  std::map<CommitId, std::vector<SelectedHunk>> assigned;
  // `head` only moves forward. Ranges and hunks are both in text order, so a range that ends
  // before the current hunk's end cannot hold a later one.
  std::size_t head = 0;
  const std::size_t count = ranges.size();
  // A hunk is the gap between two neighbouring matched regions. Writing the bound as `i + 1 <`
  // avoids unsigned wraparound when there are no regions.
  for (std::size_t i = 0; i + 1 < diff.regions.size() && head < count; ++i) {
    const AlignedRegion& before = diff.regions[i];
    const AlignedRegion& after = diff.regions[i + 1];
    QV_ASSERT(before.others.size() == 1 && after.others.size() == 1,
              "called `Result::unwrap()` on an `Err` value");
    const ByteRange left{before.base.end, after.base.start};
    const ByteRange right{before.others[0].end, after.others[0].start};
    QV_ASSERT(!left.empty() || !right.empty(),
              "assertion failed: !left_range.is_empty() || !right_range.is_empty()");

    if (right.empty()) {
      // A deletion may span the lines of several destinations, each taking its own part.
      while (head < count && ranges[head].range.end <= left.start) ++head;
      if (head == count) break;
      // Counts the ranges that end before the deletion does; the one after them must reach its
      // end. With A at 0..10, B at 10..20 and a deletion of 5..15, `k` is 1, and A takes 5..10
      // while B takes 10..15.
      std::size_t k = 0;
      while (head + k < count && ranges[head + k].range.end < left.end) ++k;
      // The deletion runs past the last range, so it stays whole in the source, and later hunks
      // lie beyond all ranges too.
      if (count - head <= k) {
        head = count;
        break;
      }
      const std::span<const AnnotationRange> overlapped = ranges.subspan(head, k + 1);
      // The last overlapped range stays current because it may also hold the next hunk.
      head += k;
      // The ranges must cover the deletion without a gap, otherwise all of it stays in the source.
      // With A at 0..10 and B at 12..20, deleting 5..15 fails because 12 is greater than 10.
      bool covers = overlapped.front().range.start <= left.start;
      for (std::size_t j = 1; covers && j < overlapped.size(); ++j) {
        covers = overlapped[j].range.start <= overlapped[j - 1].range.end;
      }
      if (!covers) continue;
      QV_ASSERT(left.end <= overlapped.back().range.end,
                "assertion failed: left_range.end <= last_end");
      for (const AnnotationRange& range : overlapped) {
        const ByteRange part{std::max(range.range.start, left.start),
                             std::min(range.range.end, left.end)};
        QV_ASSERT(part.start < part.end, "assertion failed: start < end");
        assigned[range.commit_id].push_back({part, right});
      }
      continue;
    }

    // An insertion or replacement lies within one destination's lines or stays.
    while (head < count && ranges[head].range.end < left.end) ++head;
    if (head == count) break;
    const AnnotationRange& range = ranges[head];
    const bool contains = range.range.start <= left.start && left.end <= range.range.end;
    // Matters for pure insertions, where `left` is empty. Between A at 0..10 and B at 10..20, text
    // inserted at 10 could belong to either, so it stays. If B started at 12, the insertion would
    // go to A.
    const bool on_border = range.range.end == left.start && head + 1 < count &&
                           ranges[head + 1].range.start == left.end;
    if (contains && !on_border) assigned[range.commit_id].push_back({left, right});
  }
  return assigned;
}

std::string splice_selected_hunks(std::string_view left, std::string_view right,
                                  std::span<const SelectedHunk> hunks) {
  std::string out;
  std::uint64_t cursor = 0;
  for (const SelectedHunk& hunk : hunks) {
    QV_ASSERT(cursor <= hunk.left.start && hunk.left.start <= hunk.left.end &&
                  hunk.left.end <= left.size() && hunk.right.start <= hunk.right.end &&
                  hunk.right.end <= right.size(),
              "hunks must be in order and within their texts");
    // Copies the untouched text before the hunk, then the replacement. For left "a\nb\nc\n",
    // replacing 2..4 with "B\n" gives "a\nB\nc\n". The cursor then skips the replaced bytes, which
    // is why hunks must be ordered and disjoint.
    out.append(left.substr(cursor, hunk.left.start - cursor));
    out.append(right.substr(hunk.right.start, hunk.right.size()));
    cursor = hunk.left.end;
  }
  out.append(left.substr(cursor));
  return out;
}

AbsorbOutcome apply_absorbed_hunks(EditableRepo& repo, const AbsorbInput& input,
                                   std::map<CommitId, MergedTreeOverlay> trees_by_destination) {
  AbsorbOutcome outcome;
  if (trees_by_destination.empty()) return outcome;
  const std::string parents_label = format_commits_label(input.parents);
  const std::string source_label = format_commit_label(input.commit);
  std::vector<CommitId> roots;
  // The ids are copied out first because the callback below erases entries from the map.
  for (const auto& [id, tree] : trees_by_destination) roots.push_back(id);

  repo.rewrite_descendants_with_callback(roots, [&](CommitRewriteJob& job) {
    // The source is tested before the map, so a share keyed by the source itself is not merged
    // into it; its tree already has those changes.
    if (job.old_commit.id == input.commit.id) {
      CommitBuilder builder = rewrite_builder_with_new_parents(job);
      // Emptiness is asked of the draft with its new parents, not of the old commit. A source with
      // a description is kept even when it has no changes left.
      if (builder.draft().description().empty() && builder.draft().is_empty(repo)) {
        builder.abandon();
        return;
      }
      outcome.new_source = std::move(builder).write();
      ++outcome.rebased_count;
      return;
    }
    auto share = trees_by_destination.find(job.old_commit.id);
    if (share != trees_by_destination.end()) {
      // Writing consumes the overlay, so the entry is erased and the share is used once.
      MergedTree selected = std::move(share->second).write();
      trees_by_destination.erase(share);
      const std::string destination_label = format_commit_label(job.old_commit);
      CommitBuilder builder = rebase_job_keeping_empty(job);
      // The term order matters: the destination's tree, the parent tree as base, then the share.
      // The merge thus adds just the difference between share and parent tree. The first term is
      // read from the rebased draft, not from the old commit.
      std::vector<LabelledMergedTree> terms;
      terms.emplace_back(builder.draft().tree(), destination_label + " (absorb destination)");
      terms.emplace_back(input.parent_tree.clone(),
                         parents_label + " (parents of absorbed revision)");
      terms.emplace_back(std::move(selected), "absorbed changes (from " + source_label + ")");
      builder.set_tree(
          merge_trees_blocking(TermMerge<LabelledMergedTree>::from_terms(std::move(terms))));
      std::vector<CommitId> predecessors = builder.draft().predecessors();
      // The source is added to the predecessors already in the draft, so the rewritten destination
      // records both origins of its content.
      predecessors.push_back(input.commit.id);
      builder.set_predecessors(std::move(predecessors));
      outcome.new_destinations.push_back(std::move(builder).write());
      return;
    }
    commit_builder_write(rebase_job_keeping_empty(job));
    ++outcome.rebased_count;
  });
  return outcome;
}

}  // namespace qv
