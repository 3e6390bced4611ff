/*
 * Answers index queries from one CompositeIndex and grows it, commit by commit through
 * add_commit_to_index or by copying segments through merge_in. Both add commit entries first and
 * changed paths after, because paths are stored by position: the changed-path part covers one
 * unbroken run of commits from its start. Paths are therefore appended only while that run ends
 * exactly where the new commits begin. Once a commit goes in without its paths, later commits
 * added here get none either, though they are still indexed.
 */
#include "qv/index/default_index.h"

#include <utility>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/core/log.h"
#include "qv/index/commit_tree_diff.h"
#include "qv/index/index_error.h"
#include "qv/index/revset_engine.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

constexpr std::string_view kMutableTarget = "qv_lib::default_index::mutable";

// The segments of `other`'s chain that `target`'s parent chain lacks, newest first: both chains
// are walked in step by segment end, and the first segment they share ends the search.
std::vector<const ReadonlyCommitIndexSegment*> segments_to_copy(
    const MutableCommitIndexSegment& target, const ReadonlyCommitIndexSegment& other_top) {
  auto end_of = [](const CommitIndexSegment& s) {
    return s.parent_commit_count() + s.local_commit_count();
  };
  // The search starts below the mutable segment, whose own commits belong to no file yet. `left`
  // is null when the target has no parent file, and then the whole of `other`'s chain is taken.
  const ReadonlyCommitIndexSegment* left = target.parent_file().get();
  const ReadonlyCommitIndexSegment* right = &other_top;
  std::vector<const ReadonlyCommitIndexSegment*> taken;
  while (right != nullptr) {
    // The chain with the higher end steps down until the ends meet. With `left` ending at 100 and
    // `right` at 150 over a parent ending at 100, the 150 segment is taken and the two 100
    // segments are compared next.
    if (left == nullptr || end_of(*right) > end_of(*left)) {
      taken.push_back(right);
      right = right->parent_file().get();
    } else if (end_of(*left) > end_of(*right)) {
      left = left->parent_file().get();
    } else {
      // Equal ends do not make equal segments: two chains can reach the same count with different
      // commits, so only matching ids end the walk early.
      if (left->id() == right->id()) break;
      taken.push_back(right);
      left = left->parent_file().get();
      right = right->parent_file().get();
    }
  }
  return taken;
}

// The paths `other` records for its position `pos`; none when it does not cover it.
std::optional<std::vector<RepoPath>> recorded_paths(const CompositeChangedPathIndex& other,
                                                    GlobalCommitPosition pos) {
  const std::optional<GlobalCommitPosition> start = other.start_commit_pos();
  if (!start || pos.value < start->value) return std::nullopt;
  // Offset into the covered run, reduced segment by segment below. With start 10 and position 17
  // it is 7; a first segment of 5 commits leaves 2, the third entry of the next. The check above
  // keeps the unsigned subtraction from wrapping.
  std::uint32_t i = pos.value - start->value;
  auto collect = [](ChangedPathsIter it) {
    std::vector<RepoPath> paths;
    paths.reserve(it.remaining());
    while (std::optional<RepoPathView> p = it.next()) paths.emplace_back(*p);
    return paths;
  };
  for (const ReadonlyChangedPathSegmentPtr& segment : other.readonly_segments()) {
    if (i < segment->local_commit_count()) return collect(segment_changed_paths_at(segment, i));
    i -= segment->local_commit_count();
  }
  const auto& mutable_segment = other.mutable_segment();
  // Nullopt means no record, unlike an empty vector, which records a commit that changed nothing.
  if (!mutable_segment || i >= mutable_segment->local_commit_count()) return std::nullopt;
  return mutable_segment->entries()[i];
}

}  // namespace

// ---- read-only index ----

DefaultReadonlyIndex::DefaultReadonlyIndex(CompositeIndex index) : index_(std::move(index)) {
  (void)index_.commits().readonly_segment();
}

std::unique_ptr<ChangeIdLookup> DefaultReadonlyIndex::change_id_lookup(
    std::span<const CommitId> heads) const {
  return build_change_id_lookup(CompositeIndex(index_), heads);
}

std::unique_ptr<Revset> DefaultReadonlyIndex::evaluate_to_owning_revset(
    const IndexExpression& expression, std::shared_ptr<Store> store) const {
  return qv::evaluate_to_owning_revset(CompositeIndex(index_), expression, std::move(store),
                                       installed_commit_tree_diff());
}

std::unique_ptr<MutableIndex> DefaultReadonlyIndex::begin_mutation() const {
  return std::make_unique<DefaultMutableIndex>(mutable_index_on_readonly(index_));
}

std::string DefaultReadonlyIndex::debug_string() const {
  return "DefaultReadonlyIndex(" + qv::debug_string(index_) + ")";
}

// ---- mutable index ----

DefaultMutableIndex::DefaultMutableIndex(CompositeIndex index) : index_(std::move(index)) {
  (void)index_.commits().mutable_segment();
}

std::unique_ptr<ChangeIdLookup> DefaultMutableIndex::change_id_lookup(
    std::span<const CommitId> heads) const {
  return build_change_id_lookup(index_, heads);
}

void DefaultMutableIndex::add_commit(const StoreCommit& commit) {
  try {
    add_commit_to_index(index_, commit.id, commit.data->change_id, commit.data->parents,
                        [&] { return commit; });
  } catch (const BackendError&) {
    throw IndexQueryError::other(std::current_exception());
  }
}

void DefaultMutableIndex::merge_in(const ReadonlyIndex& other_index) {
  const auto* other_default = dynamic_cast<const DefaultReadonlyIndex*>(&other_index);
  QV_ASSERT(other_default != nullptr, "index to merge in must be a DefaultReadonlyIndex");
  const CompositeIndex& other = other_default->index();
  // Taken before any copying, so that the positions from here up to the new total are the commits
  // this merge added.
  const std::uint32_t old_total = index_.index_commit_count();
  MutableCommitIndexSegment& target = index_.commits().mutable_segment();
  const ReadonlySegmentPtr& other_top = other.commits().readonly_segment();

  const auto taken = segments_to_copy(target, *other_top);
  // `taken` is newest first, so it is walked backwards to add parents before their children.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) copy_segment_commits(target, **it);

  CompositeChangedPathIndex& paths = index_.changed_paths();
  const std::optional<GlobalCommitPosition> start = paths.start_commit_pos();
  if (!paths.mutable_segment() || !start || start->value + paths.num_commits() != old_total) {
    return;
  }
  const std::uint32_t new_total = index_.index_commit_count();
  for (std::uint32_t q = old_total; q < new_total; ++q) {
    const CommitId id = index_.commit_entry_at(GlobalCommitPosition{q}).commit_id();
    // The same commit may sit at different positions in the two indexes, so it is looked up by id.
    const std::optional<GlobalCommitPosition> p = other.commit_id_to_pos(id);
    QV_ASSERT(p.has_value(), "a merged-in commit must be indexed in the index it came from");
    std::optional<std::vector<RepoPath>> recorded = recorded_paths(other.changed_paths(), *p);
    // Stops instead of skipping: the next commit's paths would otherwise be stored at this
    // commit's position, and those after it would be shifted too.
    if (!recorded) break;
    paths.changed_path_add_commit(std::move(*recorded));
  }
}

// ---- changed paths ----

std::vector<RepoPath> collect_changed_paths(const CompositeIndex& index,
                                            const StoreCommit& commit) {
  const std::vector<StoreCommit> parents = commit_parents(commit);
  // Only a single parent allows this shortcut. It comes before the check for an installed diff, so
  // such a commit succeeds without one.
  if (parents.size() == 1 && same_tree_terms(*commit.data, parents.front().data->root_tree)) {
    return {};
  }
  QV_LOG_EVENT(LogLevel::Trace, kMutableTarget, "calculating diffs", {"commit", commit.id.hex()},
               {"parents_count", std::to_string(parents.size())});
  const std::shared_ptr<const CommitTreeDiff> tree_diff = installed_commit_tree_diff();
  if (!tree_diff) {
    throw BackendError::unsupported("Changed paths cannot be computed: no tree diff is available");
  }
  return tree_diff->changed_paths(index, commit, parents);
}

void add_commit_to_index(CompositeIndex& index, const CommitId& id, const ChangeId& change_id,
                         std::span<const CommitId> parent_ids,
                         const std::function<StoreCommit()>& read_commit) {
  LogSpan span(LogLevel::Info, kMutableTarget, "add_commit", [&] {
    return std::vector<LogField>{{"commit", id.hex()}};
  });
  const std::uint32_t before = index.index_commit_count();
  index.index_add_commit_entry(id, change_id, parent_ids);
  // An unchanged count means the commit was already there; appending paths now would record them
  // at a position that is not its own.
  if (index.index_commit_count() == before) return;
  CompositeChangedPathIndex& paths = index.changed_paths();
  const std::optional<GlobalCommitPosition> start = paths.start_commit_pos();
  // Compared with `before`, as the new entry is already counted. With start 0 and 50 recorded
  // commits, a commit added at position 50 gets paths; if computing them throws, the next one sees
  // 51 against 50 and is indexed without paths.
  if (!paths.mutable_segment() || !start || start->value + paths.num_commits() != before) return;
  std::vector<RepoPath> changed = collect_changed_paths(index, read_commit());
  paths.changed_path_add_commit(std::move(changed));
}

}  // namespace qv
