/*
 * Finds the nearest ancestor operation that already has an index link, then layers onto its index
 * the commits that later operations refer to; a second entry point extends changed-path coverage
 * over commits that are already indexed. In the build, ids flow from operations into a list of
 * heads, through CommitReader into BuildNodes, through a topological sort and, in reverse, into
 * the mutable index. An operation number travels with every node so that a failed read can name
 * the operation that led to it. Lower-level errors are rethrown as DefaultIndexStoreFailure with
 * the original exception inside.
 */
#include "qv/index/index_build.h"

#include <compare>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/log.h"
#include "qv/dag/dag_walk.h"
#include "qv/index/index_error.h"
#include "qv/op/op_store.h"
#include "qv/op/op_walk.h"
#include "qv/op/view.h"
#include "qv/store/store.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "qv_lib::default_index::store";

// What the build needs of a commit (its id is the key it is kept under).
struct IndexedCommit {
  ChangeId change_id;
  std::vector<CommitId> parents;
  // Carried for every commit, but followed by the sort only for commits in keep_predecessors.
  std::vector<CommitId> predecessors;
  MillisSinceEpoch committer_millis = 0;
};
using IndexedEntry = std::pair<const CommitId, IndexedCommit>;

// A commit with the operation through which the build reached it (an index into the visited
// operations). The entry lives in the build's CommitReader.
struct BuildNode {
  // Points into the reader's map, so it dangles once CommitReader::clear() has run.
  const IndexedEntry* commit = nullptr;
  // Copied from child to parent during the walk; it names the operation in errors and is the last
  // tie-break in the ordering.
  std::uint32_t op = 0;
};

// Whether `path` names something that is not a directory (links followed; unreadable = absent).
bool is_existing_file(const fs::path& path) {
  // The error_code overload turns a failed status call into "no file" instead of an exception, so
  // the scan simply goes on to older operations.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Reads commits once each: a record is kept for every commit read successfully; a failed read is
// not remembered, so a later read of the same id fails again.
class CommitReader {
 public:
  explicit CommitReader(const Store& store) : store_(store) {}

  // Throws BackendError. The entry stays in place until the reader is cleared.
  const IndexedEntry& read(const CommitId& id) {
    auto it = cache_.find(id);
    if (it != cache_.end()) return *it;
    const StoreCommit commit = store_.read_commit(id);
    IndexedCommit record{commit.data->change_id, commit.data->parents, commit.data->predecessors,
                         commit.data->committer.timestamp.timestamp};
    // Reached only after a successful read. References to unordered_map elements survive
    // rehashing, which is what lets BuildNode keep raw pointers while further commits are read.
    return *cache_.emplace(id, std::move(record)).first;
  }

  void clear() { cache_ = {}; }

 private:
  const Store& store_;
  std::unordered_map<CommitId, IndexedCommit> cache_;
};

// Compares unsigned bytes; a proper prefix sorts first, so {1} comes before {1, 0}.
std::weak_ordering compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Call it only from inside a catch block: elsewhere std::current_exception() is null and the cause
// would be lost.
DefaultIndexStoreFailure op_store_failure() {
  return DefaultIndexStoreFailure::op_store(std::current_exception());
}

}  // namespace

DefaultReadonlyIndex build_index_at_operation(const DefaultIndexStore& index_store,
                                              const LoadedOperation& operation,
                                              const Store& store) {
  LogSpan span(LogLevel::Info, kTarget, "build_index_at_operation", [&] {
    return std::vector<LogField>{{"operation", "Operation(" + operation.id().hex() + ")"}};
  });
  QV_LOG_EVENT(LogLevel::Info, kTarget, "scanning operations to index");
  const fs::path op_links = index_store.op_links_path();
  const fs::path legacy_links = index_store.legacy_links_path();
  const std::size_t commit_id_len = store.commit_id_byte_len();
  const std::size_t change_id_len = store.change_id_byte_len();

  // Scan back to the first linked operation.
  std::vector<LoadedOperation> to_visit;
  std::optional<LoadedOperation> parent_op;
  try {
    // The walk yields the operation itself first, so an operation that is already linked becomes
    // its own base and leaves nothing to visit.
    OpWalk walk = walk_op_ancestors({operation});
    while (std::optional<LoadedOperation> op = walk.next()) {
      const std::string hex = op->id().hex();
      if (is_existing_file(op_links / hex) || is_existing_file(legacy_links / hex)) {
        parent_op = std::move(*op);
        break;
      }
      to_visit.push_back(std::move(*op));
    }
    // The range replaces the scan's list. If m merges x (linked) and y, and the scan meets x
    // first, the list holds only m; the range from m down to x's ancestors gives m and y. Without
    // a linked ancestor the scan's list is already the whole history and stays as it is.
    if (parent_op) {
      // Also takes in concurrent branches the scan had not reached when it stopped.
      to_visit = walk_op_ancestors_range({operation}, {*parent_op}).collect();
    }
  } catch (const OpStoreError&) {
    throw op_store_failure();
  }
  QV_LOG_EVENT(LogLevel::Info, kTarget, "collecting head commits to index",
               {"ops_count", std::to_string(to_visit.size())});

  // Historical heads, each with the first operation (in visiting order) that refers to it.
  std::vector<std::pair<CommitId, std::uint32_t>> heads;
  // Outlives to_visit, which is dropped early; later steps need only the ids, looked up by
  // operation number.
  std::vector<OperationId> op_ids;
  op_ids.reserve(to_visit.size());
  bool some_op_lacks_predecessors = false;
  {
    std::unordered_set<CommitId> seen;
    auto take = [&](const CommitId& id, std::uint32_t op) {
      // Only the first insertion adds a head, so an id named by several operations keeps the
      // number of the first one visited.
      if (seen.insert(id).second) heads.emplace_back(id, op);
    };
    for (const LoadedOperation& op : to_visit) {
      // Taken before the push, so op_ids[op_index] is this operation.
      const auto op_index = static_cast<std::uint32_t>(op_ids.size());
      op_ids.push_back(op.id());
      View view;
      try {
        view = read_operation_view(op);
      } catch (const OpStoreError&) {
        throw op_store_failure();
      }
      // An empty map counts as recorded; only an absent one sets the flag. Both the new commit and
      // those it replaced become heads, so replaced commits are indexed even when the view no
      // longer names them.
      if (const auto& predecessors = op.record().commit_predecessors) {
        for (const auto& [id, replaced] : *predecessors) {
          take(id, op_index);
          for (const CommitId& old : replaced) take(old, op_index);
        }
      } else {
        some_op_lacks_predecessors = true;
      }
      for (const CommitId* id : view_referenced_commit_ids(view)) take(*id, op_index);
    }
  }
  to_visit = {};

  std::optional<DefaultReadonlyIndex> parent_index;
  std::optional<DefaultMutableIndex> mutable_index;
  if (parent_op) {
    LinkedIndexFiles files =
        index_store.load_index_for_operation(parent_op->id(), commit_id_len, change_id_len);
    parent_index.emplace(
        CompositeIndex(CommitSegments(std::move(files.commits)), std::move(files.changed_paths)));
    // The new layer sits on the parent's index, while parent_index itself stays alive to answer
    // in_parent below.
    mutable_index.emplace(mutable_index_on_readonly(parent_index->index()));
  } else {
    mutable_index.emplace(new_empty_mutable_index(commit_id_len, change_id_len));
  }
  QV_LOG_EVENT(
      LogLevel::Info, kTarget, "indexing commits reachable from historical heads",
      {"maybe_parent_index", parent_index ? "Some(" + parent_index->debug_string() + ")" : "None"},
      {"heads_count", std::to_string(heads.size())});
  // False for every id when there is no parent index, so the walks then run down to the root
  // commit.
  auto in_parent = [&](const CommitId& id) {
    return parent_index && parent_index->index().contains_commit(id);
  };

  CommitReader reader(store);
  // Commits whose stored predecessors are indexed with them: the heads and their ancestors above
  // the parent index, when some visited operation does not record predecessors itself.
  std::unordered_set<CommitId> keep_predecessors;
  // Only parents are pushed, never predecessors, so a commit reached only as a predecessor stays
  // out of the set and its own predecessors are not followed.
  if (some_op_lacks_predecessors) {
    std::vector<CommitId> work;
    work.reserve(heads.size());
    for (const auto& [id, op] : heads) work.push_back(id);
    while (!work.empty()) {
      CommitId id = std::move(work.back());
      work.pop_back();
      // The list may hold an id more than once, as shared parents are pushed by each child;
      // repeats are dropped here.
      if (keep_predecessors.contains(id) || in_parent(id)) continue;
      try {
        const IndexedCommit& commit = reader.read(id).second;
        work.insert(work.end(), commit.parents.begin(), commit.parents.end());
      } catch (const BackendError&) {
        // Reported by the sort below if the commit has to be indexed.
      }
      // Inserted even after a failed read, so this loop does not try the id again. The reader
      // forgets failures, so the sort still meets the error.
      keep_predecessors.insert(std::move(id));
    }
  }

  auto read_node = [&](const CommitId& id, std::uint32_t op) {
    try {
      return BuildNode{&reader.read(id), op};
    } catch (const BackendError&) {
      throw DefaultIndexStoreFailure::index_commits(op_ids[op], std::current_exception());
    }
  };
  std::vector<BuildNode> start;
  for (const auto& [id, op] : heads) {
    if (!in_parent(id)) start.push_back(read_node(id, op));
  }
  heads = {};
  auto neighbours = [&](const BuildNode& node) {
    std::vector<BuildNode> out;
    const IndexedCommit& c = node.commit->second;
    out.reserve(c.parents.size());
    auto add = [&](const CommitId& id) {
      // Commits in the parent index cut the walk off; neither they nor their ancestors are read
      // from the store through this path.
      if (!in_parent(id)) out.push_back(read_node(id, node.op));
    };
    for (const CommitId& id : c.parents) add(id);
    if (keep_predecessors.contains(node.commit->first)) {
      for (const CommitId& id : c.predecessors) add(id);
    }
    return out;
  };
  // Orders by committer time and id, and falls back to the operation ids' bytes if those leave a
  // tie.
  auto less = [&](const BuildNode& a, const BuildNode& b) {
    auto c = dag::compare_by_committer_time(a.commit->second.committer_millis, a.commit->first,
                                            b.commit->second.committer_millis, b.commit->first);
    if (c == 0) c = compare_bytes(op_ids[a.op].bytes(), op_ids[b.op].bytes());
    return c < 0;
  };
  // Yields children before parents. A cycle is reported as a backend error wrapped in an
  // index_commits failure, with the operation number of the node where it was found.
  std::vector<BuildNode> sorted = dag::topo_order_checked(
      std::move(start), [](const BuildNode& node) -> const CommitId& { return node.commit->first; },
      neighbours,
      [&](const BuildNode& node) {
        return std::make_exception_ptr(DefaultIndexStoreFailure::index_commits(
            op_ids[node.op], std::make_exception_ptr(BackendError::other(std::make_exception_ptr(
                                 dag::CommitGraphCycleError(node.commit->first))))));
      },
      less);
  keep_predecessors = {};

  CompositeIndex& index = mutable_index->index();
  // Walks backwards so that a commit's parents are in the index before the commit itself is added.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    const CommitId& id = it->commit->first;
    const IndexedCommit& c = it->commit->second;
    try {
      // The reader kept only a few fields, so the callback fetches the whole commit again if the
      // index asks for it. An error from that read is caught below as well.
      add_commit_to_index(index, id, c.change_id, c.parents, [&] { return store.read_commit(id); });
    } catch (const BackendError&) {
      throw DefaultIndexStoreFailure::index_commits(op_ids[it->op], std::current_exception());
    }
  }
  const std::size_t commits_count = sorted.size();
  // The nodes point into the reader's map, so they go before the reader is cleared; the count was
  // taken above for the log.
  sorted = {};
  reader.clear();

  DefaultReadonlyIndex result =
      index_store.persist_mutable_index(std::move(*mutable_index), operation.id());
  QV_LOG_EVENT(LogLevel::Info, kTarget, "saved new index", {"index", result.debug_string()},
               {"commits_count", std::to_string(commits_count)});
  return result;
}

// Splits the budget into a range just below the covered run and one just above it, builds a path
// index from the lower range, the old segments and the upper range in position order, then links
// it with the unchanged commit segments.
DefaultReadonlyIndex build_changed_path_index_at_operation(const DefaultIndexStore& index_store,
                                                           const OperationId& op_id,
                                                           const Store& store,
                                                           std::uint32_t max_commits) {
  LogSpan span(LogLevel::Info, kTarget, "build_changed_path_index_at_operation", [&] {
    return std::vector<LogField>{{"op_id", op_id.hex()},
                                 {"max_commits", std::to_string(max_commits)}};
  });
  try {
    index_store.init_index_store_dirs();
  } catch (const PathError&) {
    throw DefaultIndexStoreFailure::save_index(std::current_exception());
  }
  LinkedIndexFiles files = index_store.load_index_for_operation(op_id, store.commit_id_byte_len(),
                                                                store.change_id_byte_len());
  const CompositeIndex loaded(CommitSegments(files.commits), CompositeChangedPathIndex());
  const CompositeChangedPathIndex& old_paths = files.changed_paths;
  const std::uint32_t n = loaded.index_commit_count();
  const std::uint32_t m = max_commits;

  std::uint32_t pre_start, pre_end, post_start, post_end;
  if (const std::optional<GlobalCommitPosition> s = old_paths.start_commit_pos()) {
    post_start = s->value + old_paths.num_commits();
    QV_ASSERT(post_start >= s->value && post_start <= n,
              "assertion failed: post_start <= index.num_commits()");
    // Clamps instead of adding when post_start + m would wrap around in 32 bits, which a very
    // large max_commits could cause.
    const std::uint32_t budget_end = post_start > std::numeric_limits<std::uint32_t>::max() - m
                                         ? std::numeric_limits<std::uint32_t>::max()
                                         : post_start + m;
    post_end = std::min(n, budget_end);
    pre_end = s->value;
    // Newer commits use the budget first. With n = 10, positions 4 to 6 covered and m = 5, post is
    // [7, 10), which leaves 2, so pre is [2, 4). The subtraction cannot wrap, since post_end is at
    // most post_start + m.
    const std::uint32_t left = m - (post_end - post_start);
    pre_start = pre_end > left ? pre_end - left : 0;
  } else {
    // With nothing covered yet the newest m commits are taken: n = 10 and m = 4 give pre = [6, 10)
    // and an empty post range.
    pre_start = n > m ? n - m : 0;
    pre_end = post_start = post_end = n;
  }

  CompositeChangedPathIndex fresh = changed_path_index_starting_at(GlobalCommitPosition{pre_start});
  fresh.ensure_mutable_changed_path_segment();
  auto index_range = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t q = from; q < to; ++q) {
      // The path index takes commits by consecutive position only, so a gap or overlap between the
      // ranges and the old segments stops here rather than attaching paths to the wrong commit.
      QV_ASSERT(fresh.next_changed_path_position() == GlobalCommitPosition{q},
                "assertion failed: next changed-path position equals the indexed position");
      const CommitId id = loaded.commit_entry_at(GlobalCommitPosition{q}).commit_id();
      try {
        fresh.changed_path_add_commit(collect_changed_paths(loaded, store.read_commit(id)));
      } catch (const BackendError&) {
        throw DefaultIndexStoreFailure::index_commits(op_id, std::current_exception());
      }
    }
  };
  auto save = [&] {
    try {
      fresh.save_changed_path_segment(index_store.changed_paths_path());
    } catch (const PathError&) {
      throw DefaultIndexStoreFailure::save_index(std::current_exception());
    }
  };
  QV_LOG_EVENT(LogLevel::Info, kTarget, "indexing changed paths in commits",
               {"pre_start", std::to_string(pre_start)}, {"pre_end", std::to_string(pre_end)});
  // The lower range goes in first although the upper one had first claim on the budget, because
  // positions must rise: pre, old segments, post.
  index_range(pre_start, pre_end);
  save();
  fresh.append_changed_path_segments(old_paths);
  // The old segments were appended after the first mutable one, so the upper range needs a mutable
  // segment on top of them.
  fresh.ensure_mutable_changed_path_segment();
  QV_LOG_EVENT(LogLevel::Info, kTarget, "indexing changed paths in commits",
               {"post_start", std::to_string(post_start)}, {"post_end", std::to_string(post_end)});
  index_range(post_start, post_end);
  fresh.absorb_changed_path_segments();
  save();

  // Commit positions are unchanged, since the same commit segments are reused; only the
  // changed-path part differs from the index loaded above.
  DefaultReadonlyIndex result(CompositeIndex(CommitSegments(files.commits), std::move(fresh)));
  try {
    index_store.link_index_to_operation(result, op_id);
  } catch (const PathError&) {
    throw DefaultIndexStoreFailure::associate_index(op_id, std::current_exception());
  }
  return result;
}

}  // namespace qv
