/*
 * Merges directories without recursion, as a queue of small jobs that feed each other. Reading a
 * directory splits its entries into resolved ones, kept aside, and unresolved ones, each of which
 * becomes a job of its own, while the directory waits in trees_to_resolve_. A finished job reports
 * to complete_entry, which files the result under the waiting parent; the last report turns the
 * parent into a write job, and that write reports to its own parent in turn. The chain ends when
 * the root is written. The queue, the parked work and the waiting directories belong to one
 * TreeMerger, which serves one run.
 */
#include "qv/merge/tree_merge.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/resolve_file_entry.h"
#include "qv/merge/store_tree_merge.h"
#include "qv/merge/trivial_merge.h"

namespace qv {
namespace {

// The order of the enumerators matters: WorkKey compares them, so parked file merges sort before
// parked directory reads.
enum class WorkKind { MergeFile, ReadDirectory };

// Parked work is started kind by kind (file merges first), each kind in path order.
struct WorkKey {
  WorkKind kind;
  RepoPath path;

  friend std::strong_ordering operator<=>(const WorkKey& a, const WorkKey& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    return a.path <=> b.path;
  }
  friend bool operator==(const WorkKey&, const WorkKey&) = default;
};

// Each term of the value must be a directory or absent; run stops the program on anything else.
struct ReadDirectory {
  RepoPath dir;
  TreeValueMerge value;
};
// Holds whatever is unresolved and not a pure directory merge, so its terms may include symlinks,
// or a file facing a directory.
struct MergeFile {
  RepoPath path;
  TreeValueMerge value;
};
// Holds one tree when the directory resolved, else one per term.
struct WriteDirectory {
  RepoPath dir;
  TermMerge<Tree> trees;
};
using Work = std::variant<ReadDirectory, MergeFile, WriteDirectory>;

using EntryMap = std::map<std::string, TreeValue, std::less<>>;

// A directory that was read and still waits for entries. A name leaves pending_lookup once, for
// resolved_entries or conflicted_entries, or for neither when it merged to absent.
struct PendingDirectory {
  EntryMap resolved_entries;
  std::unordered_set<std::string> pending_lookup;
  std::map<std::string, TreeValueMerge, std::less<>> conflicted_entries;
};

// Both inputs are sorted by name and share no name.
Tree merge_entries_by_name(
    const EntryMap& resolved,
    const std::vector<std::pair<std::string_view, const TreeValue*>>& conflicted) {
  std::vector<TreeEntry> out;
  out.reserve(resolved.size() + conflicted.size());
  auto r = resolved.begin();
  auto c = conflicted.begin();
  while (r != resolved.end() || c != conflicted.end()) {
    // Takes the smaller name, or whatever is left when one side has run out: resolved {a, c} with
    // conflicted {b} gives a, b, c, the sorted order from_sorted_entries relies on.
    if (c == conflicted.end() || (r != resolved.end() && r->first < c->first)) {
      out.push_back(TreeEntry{RepoPathComponent(r->first), r->second});
      ++r;
    } else {
      out.push_back(TreeEntry{RepoPathComponent(std::string(c->first)), *c->second});
      ++c;
    }
  }
  return Tree::from_sorted_entries(std::move(out));
}

Tree tree_of(const EntryMap& entries) { return merge_entries_by_name(entries, {}); }

// Resolved entries go into every term's tree, a conflicted entry into those terms where it is
// present. With g resolved and f as [v1, v0, absent], the trees are {f=v1, g}, {f=v0, g} and {g}.
TermMerge<Tree> build_directory_trees(const PendingDirectory& dir) {
  QV_ASSERT(dir.pending_lookup.empty(), "assertion failed: self.pending_lookup.is_empty()");
  if (dir.conflicted_entries.empty())
    return TermMerge<Tree>::resolved(tree_of(dir.resolved_entries));
  const std::size_t m = dir.conflicted_entries.begin()->second.num_terms();
  std::vector<std::vector<std::pair<std::string_view, const TreeValue*>>> lists(m);
  for (const auto& [name, value] : dir.conflicted_entries) {
    // Term i of every conflicted value lands in tree i, so the counts have to agree.
    if (value.num_terms() != m) detail::term_counts_differ(value.num_terms(), m);
    for (std::size_t i = 0; i < m; ++i) {
      if (const std::optional<TreeValue>& term = value.terms()[i]) {
        // The list borrows the name and value from dir, which outlives it.
        lists[i].emplace_back(name, &*term);
      }
    }
  }
  std::vector<Tree> trees;
  trees.reserve(m);
  for (const auto& list : lists) trees.push_back(merge_entries_by_name(dir.resolved_entries, list));
  return TermMerge<Tree>::from_terms(std::move(trees));
}

// The value with its file contents merged (writing the merged file), or unchanged when they do not
// merge.
TreeValueMerge merge_file_contents(const Store& store, const RepoPath& path, TreeValueMerge value) {
  StoreFileMergeStore files(store);
  std::optional<TreeValue> merged =
      resolve_file_entry_by_content(files, path, tree_value_refs(value), store.merge_settings());
  if (merged) return TreeValueMerge::resolved(std::move(*merged));
  return value;
}

class TreeMerger {
 public:
  explicit TreeMerger(std::shared_ptr<Store> store)
      : store_(std::move(store)), same_change_(store_->merge_settings().same_change) {}

  // The root goes in as an ordinary directory value at the root path. Since the queue is empty and
  // the limit is at least 1, it starts at once.
  TermMerge<TreeId> run(const TermMerge<TreeId>& tree_ids) {
    enqueue_read(RepoPath(), tree_ids.map([](const TreeId& id) {
      return std::optional<TreeValue>(TreeValue::Tree{id});
    }));
    for (;;) {
      // The queue cannot run dry before the root is written: a read queues its own write or at
      // least one child, and the refill at the end of the loop starts parked work.
      if (work_.empty()) {
        invariant_failed(
            "internal error: entered unreachable code: There was no work item for writing the "
            "root tree");
      }
      // Taken out of the queue first, because handling the item pushes new work onto the same
      // deque.
      Work item = std::move(work_.front());
      work_.pop_front();
      if (auto* read = std::get_if<ReadDirectory>(&item)) {
        std::optional<StoreTreeMerge> trees =
            value_merge_to_tree_merge(store_, read->dir, read->value);
        if (!trees) invariant_failed("Should be tree merge");
        merge_work_item(std::move(read->dir), *trees);
      } else if (auto* file = std::get_if<MergeFile>(&item)) {
        complete_entry(file->path,
                       merge_file_contents(*store_, file->path, std::move(file->value)));
      } else {
        auto& write = std::get<WriteDirectory>(item);
        TermMerge<StoreTree> written = std::move(write.trees).map([&](Tree&& tree) {
          return write_tree_term(*store_, write.dir, std::move(tree));
        });
        // The root has no parent to report to, so its ids are the result. By now nothing may be
        // waiting, queued or parked.
        if (write.dir.is_root()) {
          QV_ASSERT(trees_to_resolve_.empty(),
                    "assertion failed: self.trees_to_resolve.is_empty()");
          QV_ASSERT(work_.empty(), "assertion failed: self.work.is_empty()");
          QV_ASSERT(unstarted_work_.empty(), "assertion failed: self.unstarted_work.is_empty()");
          return written.map([](const StoreTree& tree) { return tree.id; });
        }
        // An empty subdirectory becomes an absent term: written trees [T1, T0, empty] reach the
        // parent as [T1, T0, absent].
        const TreeId& empty = store_->empty_tree_id();
        complete_entry(write.dir, written.map([&](const StoreTree& tree) {
          if (tree.id == empty) return std::optional<TreeValue>();
          return std::optional<TreeValue>(TreeValue::Tree{tree.id});
        }));
      }
      // Parked work starts here alone. Queued writes count towards the size too, so they can delay
      // it.
      while (work_.size() < limit() && !unstarted_work_.empty()) {
        auto node = unstarted_work_.extract(unstarted_work_.begin());
        work_.push_back(std::move(node.mapped()));
      }
    }
  }

 private:
  // A backend answering 0 would park every read forever.
  std::size_t limit() const { return std::max<std::size_t>(1, store_->concurrency_limit()); }

  // Started at once while fewer than the limit run, else parked under its kind and path.
  // `path` is the work's own path; it is copied for the key before the work moves.
  void start_or_park(WorkKind kind, const RepoPath& path, Work&& work) {
    if (work_.size() < limit()) {
      work_.push_back(std::move(work));
    } else {
      WorkKey key{kind, path};
      unstarted_work_.insert_or_assign(std::move(key), std::move(work));
    }
  }

  void enqueue_read(RepoPath dir, TreeValueMerge value) {
    Work work = ReadDirectory{std::move(dir), std::move(value)};
    // The move is just a cast to a reference here, so the path taken from the same object is still
    // intact when start_or_park reads it.
    start_or_park(WorkKind::ReadDirectory, std::get<ReadDirectory>(work).dir, std::move(work));
  }

  void enqueue_file_merge(RepoPath path, TreeValueMerge value) {
    Work work = MergeFile{std::move(path), std::move(value)};
    start_or_park(WorkKind::MergeFile, std::get<MergeFile>(work).path, std::move(work));
  }

  void enqueue_write(RepoPath dir, TermMerge<Tree> trees) {
    work_.push_back(WriteDirectory{std::move(dir), std::move(trees)});
  }

  void merge_work_item(RepoPath dir, const StoreTreeMerge& trees) {
    EntryMap resolved;
    std::vector<std::pair<std::string, TreeValueMerge>> unresolved;
    MergedTreesEntriesJoined joined(merged_trees_records(trees), same_change_);
    while (auto item = joined.next()) {
      auto& [name, value] = *item;
      if (const TreeValue* const* one = value.as_resolved()) {
        // A null pointer means the entry merged to absent, so it is left out.
        if (*one != nullptr) resolved.emplace(std::string(name), **one);
      } else {
        // The joined values point into trees, which is gone once this item is done; the waiting
        // work needs its own copies.
        unresolved.emplace_back(std::string(name), tree_value_merge_to_owned(value));
      }
    }
    if (unresolved.empty()) {
      enqueue_write(std::move(dir), TermMerge<Tree>::resolved(tree_of(resolved)));
      return;
    }
    PendingDirectory pending;
    pending.resolved_entries = std::move(resolved);
    for (auto& [name, value] : unresolved) {
      // The path is built before the name is moved into pending_lookup.
      RepoPath path = join_slash_path(dir, RepoPathComponentView(name));
      pending.pending_lookup.insert(std::move(name));
      if (tree_value_merge_is_tree(value)) {
        enqueue_read(std::move(path), std::move(value));
      } else {
        enqueue_file_merge(std::move(path), std::move(value));
      }
    }
    // Registering after queuing the children is fine, as queued work does not run until control is
    // back in run's loop.
    trees_to_resolve_.emplace(std::move(dir), std::move(pending));
  }

  void complete_entry(const RepoPath& path, TreeValueMerge value) {
    const auto split = repo_path_split(path);
    QV_ASSERT(split.has_value(), "internal error: an entry completed at the root path");
    const auto [parent, name] = *split;
    auto dir = trees_to_resolve_.find(parent);
    QV_ASSERT(dir != trees_to_resolve_.end(),
              "internal error: the directory of a completed entry does not wait for it");
    PendingDirectory& pending = dir->second;
    // Erasing doubles as the check that an entry completes exactly once.
    if (pending.pending_lookup.erase(std::string(name.as_string())) == 0) {
      invariant_failed("No pending lookup for " + debug_text(name.as_string()));
    }
    // The trivial merge is tried again because the value may have changed since the read: a
    // subdirectory that resolved now has one term, and emptied terms have become absent.
    if (const std::optional<TreeValue>* merged = trivial_merge(value, same_change_)) {
      if (*merged)
        pending.resolved_entries.insert_or_assign(std::string(name.as_string()), **merged);
    } else {
      pending.conflicted_entries.insert_or_assign(std::string(name.as_string()), std::move(value));
    }
    if (!pending.pending_lookup.empty()) return;
    // Extracting the node lets the path be moved out of the map's otherwise constant key.
    auto node = trees_to_resolve_.extract(dir);
    enqueue_write(std::move(node.key()), build_directory_trees(node.mapped()));
  }

  std::shared_ptr<Store> store_;
  SameChange same_change_;
  // Started work, taken in the order it was started.
  std::deque<Work> work_;
  std::map<WorkKey, Work> unstarted_work_;
  // Directories read but not yet ready to write, by path.
  std::unordered_map<RepoPath, PendingDirectory, RepoPathHash, std::equal_to<>> trees_to_resolve_;
};

}  // namespace

TermMerge<TreeId> run_tree_merger(const std::shared_ptr<Store>& store, TermMerge<TreeId> tree_ids) {
  if (tree_ids.is_resolved()) return tree_ids;
  return TreeMerger(store).run(tree_ids);
}

TreeValueMerge resolve_merged_value(const Store& store, const RepoPath& path,
                                    const TreeValueMerge& value) {
  if (const std::optional<TreeValue>* merged =
          trivial_merge(value, store.merge_settings().same_change)) {
    return TreeValueMerge::resolved(*merged);
  }
  return merge_file_contents(store, path, value);
}

}  // namespace qv
