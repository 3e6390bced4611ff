/*
 * Walks two merged trees side by side and gives out their differing entries one at a time, reading
 * directories as the walk gets to them. Both walks rely on diff_children, which pairs the entries
 * of one directory, drops equal pairs and applies the matcher. SequentialTreeDiff descends depth
 * first over a stack of frames. ConcurrentTreeDiff keeps two ordered maps, directories still to
 * read and entries ready to go out, and holds an entry back while a smaller path is pending. A
 * BackendError thrown by a directory read is caught and becomes an entry.
 */
#include "qv/merge/tree_diff.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/store_tree_merge.h"

namespace qv {
namespace {

using Values = std::variant<TreeDiffValues, BackendError>;

// Both sides are read through the store of `before`, so the trees must share one store object.
void assert_same_store(const MergedTree& before, const MergedTree& after) {
  QV_ASSERT(before.store() == after.store(),
            "assertion failed: Arc::ptr_eq(tree1.store(), tree2.store())");
}

// A changed entry of a directory, with each side kept or made absent by the matcher.
struct Child {
  RepoPath path;
  TreeValueMerge before = absent_tree_value();
  TreeValueMerge after = absent_tree_value();
  // `visit_dir` was asked (a side is a tree) and did not rule the directory out.
  bool tree_match = false;
  // `matches_path`, when it was asked (a side is not a tree).
  std::optional<bool> file_match;
};

// The changed entries of directory `dir` in name order (byte order of names), each side kept when
// the matcher reaches it.
std::vector<Child> diff_children(const RepoPath& dir, const StoreTreeMerge& before_trees,
                                 const StoreTreeMerge& after_trees, const Matcher& matcher) {
  std::vector<Child> out;
  MergedTreesEntriesJoined before_walk = merged_trees_entries_joined(before_trees);
  MergedTreesEntriesJoined after_walk = merged_trees_entries_joined(after_trees);
  auto b = before_walk.next();
  auto a = after_walk.next();
  const TreeValueRefMerge absent = TreeValueRefMerge::resolved(nullptr);
  // Both walks yield names in ascending order, so one pass can pair them. With names a, c before
  // and b, c after, the loop sees a with an absent after side, b with an absent before side, then
  // c with both.
  while (b || a) {
    std::string_view name;
    TreeValueRefMerge before = absent;
    TreeValueRefMerge after = absent;
    if (b && (!a || b->first < a->first)) {
      name = b->first;
      before = std::move(b->second);
      b = before_walk.next();
    } else if (a && (!b || a->first < b->first)) {
      name = a->first;
      after = std::move(a->second);
      a = after_walk.next();
    } else {
      name = b->first;
      before = std::move(b->second);
      after = std::move(a->second);
      b = before_walk.next();
      a = after_walk.next();
    }
    // Equal values stop here, before the matcher is asked, so an unchanged subdirectory is not
    // read.
    if (tree_value_slices_equal(before, after)) continue;
    RepoPath path = join_slash_path(dir, RepoPathComponentView(name));
    const bool before_tree = tree_value_merge_is_tree(before);
    const bool after_tree = tree_value_merge_is_tree(after);
    Child child;
    if (before_tree || after_tree)
      child.tree_match = !dir_visit_is_nothing(matcher.visit_dir(path));
    // Asked unless both sides are trees, so `file_match` is set whenever `keep` dereferences it
    // for a side that is not a tree. A path that turned from a file into a directory gets both
    // questions, and each side is kept by its own answer.
    if (!(before_tree && after_tree)) child.file_match = matcher.matches_path(path);
    const auto keep = [&](bool is_tree) { return is_tree ? child.tree_match : *child.file_match; };
    const bool keep_before = keep(before_tree);
    const bool keep_after = keep(after_tree);
    if (!keep_before && !keep_after) continue;
    child.path = std::move(path);
    child.before = keep_before ? tree_value_merge_to_owned(before) : absent_tree_value();
    child.after = keep_after ? tree_value_merge_to_owned(after) : absent_tree_value();
    // The kept side can be the absent one while the matcher excluded the present side, which
    // leaves nothing to report.
    if (!is_present(child.before) && !is_present(child.after)) continue;
    out.push_back(std::move(child));
  }
  return out;
}

class SequentialTreeDiff final : public TreeDiffStream {
 public:
  SequentialTreeDiff(const MergedTree& before, const MergedTree& after, const Matcher& matcher)
      : store_(before.store()), matcher_(&matcher) {
    assert_same_store(before, after);
    TreeValueMerge before_root = merged_tree_root_value(before);
    TreeValueMerge after_root = merged_tree_root_value(after);
    // Equal roots, or a root that the matcher rules out, leave `frames_` empty, so the first
    // next() ends the stream without a read.
    if (before_root == after_root) return;
    if (dir_visit_is_nothing(matcher.visit_dir(RepoPath()))) return;
    frames_.emplace_back();
    frames_.back().push_back(Pending{RepoPath(), std::move(before_root), std::move(after_root)});
  }

  std::optional<TreeDiffEntry> next() override {
    while (!frames_.empty()) {
      if (frames_.back().empty()) {
        frames_.pop_back();
        continue;
      }
      Pending entry = std::move(frames_.back().back());
      frames_.back().pop_back();
      if (tree_value_merge_is_tree(entry.before) || tree_value_merge_is_tree(entry.after)) {
        std::vector<Child> children;
        try {
          const StoreTreeMerge before_trees =
              read_tree_terms_at_dir(store_, entry.path, tree_value_refs(entry.before));
          const StoreTreeMerge after_trees =
              read_tree_terms_at_dir(store_, entry.path, tree_value_refs(entry.after));
          children = diff_children(entry.path, before_trees, after_trees, *matcher_);
        } catch (const BackendError& e) {
          // Returning before a frame is pushed is what leaves out everything below the failed
          // directory; the frames already stacked carry on at the next call.
          return TreeDiffEntry{std::move(entry.path), e};
        }
        std::vector<Pending> frame;
        for (Child& child : children) {
          frame.push_back(
              Pending{std::move(child.path), std::move(child.before), std::move(child.after)});
        }
        // Entries are popped from the back, so reversing gives the smallest path first. With
        // children x and x-y, x is popped, its own children go on top as a new frame, and x-y
        // waits until that frame is empty.
        std::reverse(frame.begin(), frame.end());
        frames_.push_back(std::move(frame));
      }
      // A file-like side has already passed matches_path in diff_children. A directory was kept
      // because of visit_dir, so its own path still has to be accepted; if it is not, the loop
      // goes on to its children, whose frame is already stacked.
      if (tree_value_merge_is_file_like(entry.before) ||
          tree_value_merge_is_file_like(entry.after) || matcher_->matches_path(entry.path)) {
        return TreeDiffEntry{std::move(entry.path),
                             TreeDiffValues{std::move(entry.before), std::move(entry.after)}};
      }
    }
    return std::nullopt;
  }

 private:
  struct Pending {
    RepoPath path;
    TreeValueMerge before;
    TreeValueMerge after;
  };

  std::shared_ptr<Store> store_;
  const Matcher* matcher_;
  // One frame per directory level, its entries in descending path order.
  std::vector<std::vector<Pending>> frames_;
};

class ConcurrentTreeDiff final : public TreeDiffStream {
 public:
  ConcurrentTreeDiff(const MergedTree& before, const MergedTree& after, const Matcher& matcher,
                     std::size_t read_limit)
      : store_(before.store()), matcher_(&matcher), read_limit_(read_limit) {
    assert_same_store(before, after);
    TreeValueMerge before_root = merged_tree_root_value(before);
    TreeValueMerge after_root = merged_tree_root_value(after);
    if (before_root != after_root && matcher.matches_path(RepoPath())) {
      // The root gets its entry here because diff_children reports just what lies inside a
      // directory. The values are copied, since they are moved into `pending_` below.
      queued_.emplace(RepoPath(), TreeDiffValues{before_root, after_root});
    }
    pending_.emplace(RepoPath(), TreeDiffValues{std::move(before_root), std::move(after_root)});
  }

  std::optional<TreeDiffEntry> next() override {
    for (;;) {
      if (!queued_.empty()) {
        auto first = queued_.begin();
        // A pending directory with the same path does not hold the entry back, since its children
        // sort later. With b queued and a pending, a/x could still turn up before b, so a is read
        // first.
        if (pending_.empty() || !(pending_.begin()->first < first->first)) {
          auto node = queued_.extract(first);
          return TreeDiffEntry{std::move(node.key()), std::move(node.mapped())};
        }
      }
      if (pending_.empty()) return std::nullopt;
      read_pass();
    }
  }

 private:
  // Reads the pending directories with the smallest paths, up to the read limit, and queues what
  // they hold.
  void read_pass() {
    std::vector<std::pair<RepoPath, TreeDiffValues>> batch;
    // At least one directory is taken even with a limit of 0, so the loop in next() makes
    // progress. The batch leaves `pending_` before the reads start, because they add
    // subdirectories there, and those wait for a later pass.
    while (batch.size() < std::max<std::size_t>(1, read_limit_) && !pending_.empty()) {
      auto node = pending_.extract(pending_.begin());
      batch.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    for (auto& [dir, sides] : batch) {
      std::vector<Child> children;
      try {
        const StoreTreeMerge before_trees =
            read_tree_terms_at_dir(store_, dir, tree_value_refs(sides.before));
        const StoreTreeMerge after_trees =
            read_tree_terms_at_dir(store_, dir, tree_value_refs(sides.after));
        children = diff_children(dir, before_trees, after_trees, *matcher_);
      } catch (const BackendError& e) {
        // Replaces the directory's own entry if that is still queued, so the path then shows just
        // the error.
        queued_.insert_or_assign(dir, e);
        continue;
      }
      for (Child& child : children) {
        if (child.tree_match) {
          pending_.insert_or_assign(child.path, TreeDiffValues{child.before, child.after});
        }
        // Two directories leave `file_match` unset, so the matcher is asked here. A directory
        // whose own path is not accepted is still read when `tree_match` holds.
        const bool matches =
            child.file_match ? *child.file_match : matcher_->matches_path(child.path);
        if (matches) {
          queued_.insert_or_assign(std::move(child.path),
                                   TreeDiffValues{std::move(child.before), std::move(child.after)});
        }
      }
    }
  }

  std::shared_ptr<Store> store_;
  const Matcher* matcher_;
  std::size_t read_limit_;
  // Both in repository path order.
  std::map<RepoPath, Values> queued_;
  // A changed directory can stand in both maps, waiting here to be read and in `queued_` to be
  // given out.
  std::map<RepoPath, TreeDiffValues> pending_;
};

}  // namespace

std::unique_ptr<TreeDiffStream> new_tree_diff_stream(const MergedTree& before,
                                                     const MergedTree& after,
                                                     const Matcher& matcher) {
  // Taken from `before` alone; the constructors check that `after` has the same store.
  const std::size_t limit = before.store()->concurrency_limit();
  if (limit >= 2) return new_concurrent_tree_diff(before, after, matcher, limit);
  return new_sequential_tree_diff(before, after, matcher);
}

std::unique_ptr<TreeDiffStream> new_sequential_tree_diff(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher) {
  return std::make_unique<SequentialTreeDiff>(before, after, matcher);
}

std::unique_ptr<TreeDiffStream> new_concurrent_tree_diff(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher,
                                                         std::size_t read_limit) {
  return std::make_unique<ConcurrentTreeDiff>(before, after, matcher, read_limit);
}

}  // namespace qv
