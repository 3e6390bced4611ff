/*
 * Merges the trees of commits in stages. The commit ids are first expanded with their recursive
 * merge bases by asking the index; the resulting terms are then read as labelled trees and
 * flattened into one merged tree; last, the tree merger resolves what it can. The stages are
 * separate functions, so a caller can stop before resolving or resolve a tree obtained elsewhere.
 * Two of the entry points open a log span naming the commits.
 */
#include "qv/merge/merge_commit_trees.h"

#include <optional>
#include <span>

#include "qv/core/backend_error.h"
#include "qv/core/log.h"
#include "qv/merge/tree_merge.h"
#include "qv/store/store_commit.h"

namespace qv {
namespace {

constexpr std::string_view kLogTarget = "qv_lib::rewrite";

std::string commits_field(const std::vector<StoreCommit>& commits) {
  std::string out = "[";
  for (const StoreCommit& commit : commits) {
    if (out.size() > 1) out += ", ";
    out += debug_string(commit.id);
  }
  return out + "]";
}

// Asks for the best common ancestors of `id` and any commit in `before`, turning index failures
// into the error type callers of the merge expect.
std::vector<CommitId> ancestor_heads(const IndexQueries& index, std::span<const CommitId> before,
                                     const CommitId& id) {
  try {
    return index.common_ancestor_heads(before, std::span<const CommitId>(&id, 1));
  } catch (const BackendError&) {
    // This handler must stay ahead of the one for Error, so that a store error goes on unchanged
    // instead of being wrapped in another.
    throw;
  } catch (const Error&) {
    throw BackendError::other(std::current_exception());
  }
}

}  // namespace

MergedTree resolve_merged_tree(MergedTree tree) {
  // The store pointer is taken before the tree is moved from on the next line.
  std::shared_ptr<Store> store = tree.store();
  auto [ids, labels] = std::move(tree).into_tree_ids_and_labels();
  TermMerge<TreeId> merged = run_tree_merger(store, std::move(ids));
  if (merged.is_resolved()) {
    return new_merged_tree(std::move(store), std::move(merged), no_conflict_labels());
  }
  // Labels and ids are cancelled together so that they keep matching by position.
  auto [kept_labels, kept_ids] = cancel_matching_tree_terms_with_labels(labels, merged);
  return new_merged_tree(std::move(store), std::move(kept_ids), std::move(kept_labels));
}

MergedTree merge_merged_trees(TermMerge<LabelledMergedTree> trees) {
  return resolve_merged_tree(flatten_merged_trees(std::move(trees)));
}

// Folds the list from the left. For [A, B, C] it starts with A, subtracts the bases of A and B and
// adds B, then subtracts the bases of {A, B} and C and adds C. Bases that are themselves several
// commits are merged the same way in a frame of their own.
TermMerge<CommitId> merge_commit_trees_recursive(const Store& store, const IndexQueries& index,
                                                 std::vector<CommitId> commit_ids) {
  const auto trivial = [&](const std::vector<CommitId>& ids) -> std::optional<TermMerge<CommitId>> {
    if (ids.empty()) return TermMerge<CommitId>::resolved(store.root_commit_id());
    if (ids.size() == 1) return TermMerge<CommitId>::resolved(ids.front());
    return std::nullopt;
  };
  if (std::optional<TermMerge<CommitId>> done = trivial(commit_ids)) return std::move(*done);

  // One frame per list of ids being merged; `next` is the position whose bases are asked next.
  struct Frame {
    std::vector<CommitId> ids;
    std::size_t next;
    TermMerge<CommitId> merge;
  };
  std::vector<Frame> stack;
  // The first id is copied out before the list is moved into the frame.
  TermMerge<CommitId> first = TermMerge<CommitId>::resolved(commit_ids.front());
  stack.push_back(Frame{std::move(commit_ids), 1, std::move(first)});
  // The merge of the bases of the top frame's `next` id, once known.
  std::optional<TermMerge<CommitId>> bases;
  for (;;) {
    Frame& frame = stack.back();
    // The bases of ids[next] are ready, so this frame takes its step. Flattening swaps the signs
    // inside the subtracted merge: p1 - (b1 - c + b2) + p2 becomes p1 - b1 + c - b2 + p2.
    if (bases) {
      std::vector<TermMerge<CommitId>> parts;
      parts.reserve(3);
      parts.push_back(std::move(frame.merge));
      parts.push_back(std::move(*bases));
      parts.push_back(TermMerge<CommitId>::resolved(frame.ids[frame.next]));
      frame.merge = flatten_merge(TermMerge<TermMerge<CommitId>>::from_terms(std::move(parts)));
      ++frame.next;
      bases.reset();
    }
    // A finished frame's merge is the bases its parent waits for. It is moved out before the pop,
    // which ends the life of `frame`.
    if (frame.next == frame.ids.size()) {
      bases = std::move(frame.merge);
      stack.pop_back();
      if (stack.empty()) return std::move(*bases);
      continue;
    }
    const std::span<const CommitId> ids(frame.ids);
    std::vector<CommitId> heads = ancestor_heads(index, ids.first(frame.next), ids[frame.next]);
    // With no head or one head the answer is known at once and the same frame continues. Otherwise
    // this leaves `bases` empty, as the new frame needs.
    if ((bases = trivial(heads))) continue;
    TermMerge<CommitId> head = TermMerge<CommitId>::resolved(heads.front());
    // Pushing may move the frames in memory, so `frame` is not used after this and is fetched
    // again at the top of the loop.
    stack.push_back(Frame{std::move(heads), 1, std::move(head)});
  }
}

LabelledMergedTree read_commit_tree_and_label(const std::shared_ptr<Store>& store,
                                              const CommitId& id) {
  const StoreCommit commit = store->read_commit(id);
  return {commit_merged_tree(commit), format_commit_label(commit)};
}

MergedTree merge_commit_trees_no_resolve_without_repo(const std::shared_ptr<Store>& store,
                                                      const IndexQueries& index,
                                                      const std::vector<StoreCommit>& commits) {
  LogSpan span(LogLevel::Info, kLogTarget, "merge_commit_trees_no_resolve_without_repo", [&] {
    return std::vector<LogField>{
        {"store", "Store { backend: " + store->backend().debug_string() + " }"},
        {"commits", commits_field(commits)}};
  });
  std::vector<CommitId> ids;
  ids.reserve(commits.size());
  for (const StoreCommit& commit : commits) ids.push_back(commit.id);
  const TermMerge<CommitId> merge = merge_commit_trees_recursive(*store, index, std::move(ids));
  return flatten_merged_trees(
      merge.map([&](const CommitId& id) { return read_commit_tree_and_label(store, id); }));
}

MergedTree merge_commit_trees(const std::shared_ptr<Store>& store, const IndexQueries& index,
                              std::vector<StoreCommit> commits) {
  LogSpan span(LogLevel::Info, kLogTarget, "merge_commit_trees", [&] {
    return std::vector<LogField>{{"commits", commits_field(commits)}};
  });
  // Returns before the index is asked and before resolving, so a conflicted commit keeps its terms
  // and labels. An empty list goes on and becomes the root commit.
  if (commits.size() == 1) return commit_merged_tree(commits.front());
  return resolve_merged_tree(merge_commit_trees_no_resolve_without_repo(store, index, commits));
}

}  // namespace qv
