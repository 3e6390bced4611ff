/*
 * Rewrites commits so that chosen files hold the content a fixer gives back, in three passes. The
 * first walks the commits from parents to children and gathers the paths to look at per commit and
 * the distinct inputs over all of them; the second hands those inputs to the fixer in one batch;
 * the third rewrites the commits, putting the new file ids into each tree. The fixer runs between
 * the two passes that wrap store errors, so its own failures come out unwrapped and before any
 * rewrite. The per-file function for external tools treats each doubtful outcome of a run as
 * "leave the file alone".
 */
#include "qv/rewrite/fix.h"

#include <signal.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include "qv/core/backend_error.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/core/process.h"
#include "qv/expr/revset_evaluation_error.h"
#include "qv/merge/merged_tree_builder.h"
#include "qv/merge/merged_tree_ops.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/rebase_commit.h"
#include "qv/rewrite/revset_commits.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

constexpr std::string_view kFixLogTarget = "qv_lib::fix";

std::string ids_text(std::span<const CommitId> ids) {
  std::string out = "[";
  for (const CommitId& id : ids) out += (out.size() > 1 ? ", " : "") + id.hex();
  return out + "]";
}

std::string files_text(const std::set<FileToFix>& files) {
  std::string out = "{";
  for (const FileToFix& file : files) {
    out += (out.size() > 1 ? ", " : "") + file.file_id.hex() + ":" +
           std::string(file.repo_path.as_internal_string());
  }
  return out + "}";
}

// Descendants of the roots, roots included, children before parents.
std::vector<StoreCommit> commits_to_fix(std::span<const CommitId> roots, const EditableRepo& repo) {
  // Only evaluation failures are wrapped here; the original exception stays inside the FixError.
  try {
    return evaluate_revset_commits(
        repo,
        new_descendants_node(new_commits_node(std::vector<CommitId>(roots.begin(), roots.end()))));
  } catch (const RevsetEvaluationError&) {
    throw FixError::evaluation(std::current_exception());
  }
}

std::string read_content(const Store& store, const FileToFix& file) {
  const std::unique_ptr<ByteReader> reader = store.read_file(file.repo_path, file.file_id);
  std::string out;
  char buf[65536];
  // A read of 0 bytes marks the end; shorter reads before it are simply appended.
  for (std::size_t n; (n = reader->read(buf)) > 0;) out.append(buf, n);
  return out;
}

// Kills the child if it is still being fed at the deadline: a tool that neither reads its input
// nor exits would otherwise block the write forever. Cancelled before the child can be reaped, so
// the pid cannot name another process by then.
class FeedWatchdog {
 public:
  FeedWatchdog(pid_t pid, std::chrono::steady_clock::time_point deadline)
      : thread_([this, pid, deadline] {
          std::unique_lock lock(mutex_);
          // The predicate is checked under the mutex, and its result is false only when the
          // deadline passed without a cancel. The mutex is still held during the kill, so a
          // cancel() arriving at that moment waits until the kill is done and then reports it.
          if (!cv_.wait_until(lock, deadline, [this] { return cancelled_; })) {
            ::kill(pid, SIGKILL);
            fired_ = true;
          }
        }) {}
  ~FeedWatchdog() { cancel(); }
  // Whether the child was killed.
  bool cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
    // Joining first makes reading fired_ without the lock sound, since the thread that writes it
    // has ended. A second call, such as the destructor's after an explicit cancel, finds nothing
    // to join and returns the same answer.
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  bool fired_ = false;
  // Declared last so that the mutex, the condition variable and both flags are initialised before
  // the thread starts using them.
  std::thread thread_;
};

// Gives the tool's output, or nothing when the file should stay as it is. A tool that cannot be
// started throws instead.
std::optional<std::string> run_tool(const FixTool& tool, const std::string& content) {
  ProcessSpec spec;
  spec.argv = tool.argv;
  spec.stdin_mode = Stdio::Pipe;
  spec.stdout_mode = Stdio::Pipe;
  spec.stderr_mode = Stdio::Pipe;
  // One deadline covers feeding and waiting together: a tool that takes 50 of its 60 seconds to
  // read its input has 10 left to finish.
  const auto deadline = std::chrono::steady_clock::now() + tool.timeout;
  ChildProcess child(spec);
  // Declared after the child, so it is destroyed first: if feeding throws, the thread is stopped
  // before the child object goes away and the pid with it.
  FeedWatchdog watchdog(child.pid(), deadline);
  child.write_stdin(content);
  // The watchdog must be stopped before any wait, which may reap the child. It only sends the
  // signal, so a killed child still has to be waited for here.
  if (watchdog.cancel()) {
    child.kill_and_wait();
    return std::nullopt;
  }
  std::optional<ProcessOutput> output = child.wait_until(deadline);
  if (!output || !output->success()) return std::nullopt;
  // Empty output for non-empty input counts as a failure even with a success status. Empty output
  // for an empty file passes and is then dropped as unchanged by the caller.
  if (output->stdout_data.empty() && !content.empty()) return std::nullopt;
  return std::move(output->stdout_data);
}

}  // namespace

FixError FixError::storage(std::exception_ptr backend_error) {
  return FixError(Kind::Storage, ShowInner{}, backend_error);
}

FixError FixError::evaluation(std::exception_ptr evaluation_error) {
  return FixError(Kind::Evaluation, ShowInner{}, evaluation_error);
}

std::string FixError::debug_string() const {
  return debug_variant(kind() == Kind::Storage ? "Storage" : "Evaluation");
}

FixedFiles ParallelFileFixer::fix_batch(const Store& store, const std::set<FileToFix>& files) {
  // The set has no access by index, which the parallel loop needs. The pointers stay valid because
  // the set is not modified during the call.
  const std::vector<const FileToFix*> inputs = [&] {
    std::vector<const FileToFix*> out;
    out.reserve(files.size());
    for (const FileToFix& file : files) out.push_back(&file);
    return out;
  }();
  // Workers append to it at the same time, in whatever order they finish; the map built afterwards
  // makes the result independent of that order.
  tbb::concurrent_vector<std::pair<const FileToFix*, FileId>> fixed;
  // A grain size of 1 lets the range split down to single files, which suits work as slow as
  // running a tool. An exception from the body cancels the remaining work and is rethrown on the
  // calling thread, so the result below is not built.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, inputs.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (std::optional<FileId> id = fix_one_(store, *inputs[i])) {
                          fixed.emplace_back(inputs[i], std::move(*id));
                        }
                      }
                    });
  FixedFiles result;
  for (auto& [input, id] : fixed) result.emplace(*input, std::move(id));
  return result;
}

PerFileFix run_fix_tools(std::function<const FixTool*(const RepoPath&)> tool_for) {
  return [tool_for = std::move(tool_for)](const Store& store,
                                          const FileToFix& file) -> std::optional<FileId> {
    // With ParallelFileFixer, tool_for is called from several threads at once, and the tool it
    // points to must stay alive until the run is over.
    const FixTool* tool = tool_for(file.repo_path);
    if (tool == nullptr) return std::nullopt;
    const std::string content = read_content(store, file);
    std::optional<std::string> fixed = run_tool(*tool, content);
    // Unchanged output is neither written nor reported, which keeps the rule that only changed
    // inputs get an entry.
    if (!fixed || *fixed == content) return std::nullopt;
    StringReader reader{std::move(*fixed)};
    return store.write_file(file.repo_path, reader);
  };
}

FixSummary fix_files_in_commits(std::span<const CommitId> root_commits, const Matcher& matcher,
                                bool include_unchanged_files, EditableRepo& repo,
                                FileFixer& fixer) {
  const std::vector<StoreCommit> commits = commits_to_fix(root_commits, repo);
  QV_LOG_EVENT(LogLevel::Trace, kFixLogTarget,
               "looking for files to fix in commits:", {"root_commits", ids_text(root_commits)},
               {"commits", [&] {
                  std::vector<CommitId> ids;
                  for (const StoreCommit& commit : commits) ids.push_back(commit.id);
                  return ids_text(ids);
                }()});

  // Ordered by content id and path, so the same content at the same path in ten commits is one
  // entry, while the same content at two paths is two.
  std::set<FileToFix> unique_files_to_fix;
  std::unordered_map<CommitId, std::set<RepoPath>> paths_by_commit;
  try {
    // The list has children first, so it is walked backwards: a commit's parents must have their
    // paths recorded before the commit inherits them.
    for (auto it = commits.rbegin(); it != commits.rend(); ++it) {
      const StoreCommit& commit = *it;
      std::set<RepoPath> paths;
      std::optional<MergedTree> base;
      if (include_unchanged_files) {
        // Against an empty tree every file the matcher selects shows up as a difference, so
        // nothing needs to be inherited.
        base = empty_merged_tree(*repo.store());
      } else {
        // A file the parent changed and this commit did not is absent from this commit's diff, yet
        // it has to be replaced here too, or the commit would keep the old content and seem to
        // undo the fix. Parents outside the set have no entry and add nothing.
        for (const CommitId& parent : commit.data->parents) {
          auto inherited = paths_by_commit.find(parent);
          if (inherited != paths_by_commit.end()) {
            paths.insert(inherited->second.begin(), inherited->second.end());
          }
        }
        base = parent_tree_blocking(commit, repo);
      }
      const std::unique_ptr<TreeDiffStream> diff =
          tree_diff_entries_stream(*base, commit_merged_tree(commit), matcher);
      while (std::optional<TreeDiffEntry> entry = diff->next()) {
        if (BackendError* error = std::get_if<BackendError>(&entry->values)) {
          throw std::move(*error);
        }
        // Only the new side matters: a deleted path has no file term left and is not added.
        const TreeValueMerge& after = std::get<TreeDiffValues>(entry->values).after;
        bool has_file = false;
        // Every term of a conflict is collected, bases included, so that sides and bases are fixed
        // alike and do not differ by formatting alone.
        for (const std::optional<TreeValue>& term : after.terms()) {
          if (!term) continue;
          if (const TreeValue::File* file = term->as_file()) {
            unique_files_to_fix.insert(FileToFix{file->id, entry->path});
            has_file = true;
          }
        }
        if (has_file) paths.insert(entry->path);
      }
      // Stored even when empty, because the rewriting pass expects an entry for each commit it
      // visits.
      paths_by_commit.insert_or_assign(commit.id, std::move(paths));
    }
  } catch (const BackendError&) {
    throw FixError::storage(std::current_exception());
  }

  QV_LOG_EVENT(LogLevel::Trace, kFixLogTarget, "invoking file fixer on these files:",
               {"include_unchanged_files", include_unchanged_files ? "true" : "false"},
               {"unique_files_to_fix", files_text(unique_files_to_fix)});
  // Called even when there is nothing to fix, then with an empty set.
  const FixedFiles fixed_file_ids = fixer.fix_batch(*repo.store(), unique_files_to_fix);
  QV_LOG_EVENT(LogLevel::Trace, kFixLogTarget, "file fixer fixed these files:",
               {"fixed_file_ids", [&] {
                  std::string out = "{";
                  for (const auto& [input, id] : fixed_file_ids) {
                    out += (out.size() > 1 ? ", " : "") + input.file_id.hex() + ":" +
                           std::string(input.repo_path.as_internal_string()) + " -> " + id.hex();
                  }
                  return out + "}";
                }()});

  FixSummary summary;
  try {
    repo.rewrite_descendants_with_callback(root_commits, [&](CommitRewriteJob& job) {
      auto found = paths_by_commit.find(job.old_commit.id);
      QV_ASSERT(found != paths_by_commit.end(), "called `Option::unwrap()` on a `None` value");
      const MergedTree old_tree = commit_merged_tree(job.old_commit);
      MergedTreeOverlay overlay(old_tree.clone());
      bool changed = false;
      for (const RepoPath& path : found->second) {
        // Read from the old tree, not from the overlay being filled. An inherited path deleted in
        // this commit has no file term, so it comes through unchanged.
        const TreeValueMerge old_value = merged_tree_path_value(old_tree, path);
        TreeValueMerge new_value = old_value.map([&](const std::optional<TreeValue>& term) {
          if (term) {
            if (const TreeValue::File* file = term->as_file()) {
              // No entry means the fixer left this content alone, and the term is kept. A replaced
              // term changes only its content id; the executable flag and copy id carry over.
              auto fixed = fixed_file_ids.find(FileToFix{file->id, path});
              if (fixed != fixed_file_ids.end()) {
                return std::optional<TreeValue>(
                    TreeValue::File{fixed->second, file->executable, file->copy_id});
              }
            }
          }
          return term;
        });
        if (!tree_value_slices_equal(old_value, new_value)) {
          overlay.set_path(path, std::move(new_value));
          changed = true;
        }
      }
      ++summary.num_checked_commits;
      if (changed) {
        ++summary.num_fixed_commits;
        const MergedTree new_tree = std::move(overlay).write();
        // The fixed tree is set whole instead of merging the old changes onto the new parents, so
        // a parent's fix cannot conflict with this commit.
        CommitBuilder builder = rewrite_builder_with_new_parents(job);
        builder.set_tree(new_tree);
        // Nothing to fix here, but a parent was rewritten: the commit moves onto the new parent
        // and is listed in rewrites without counting as fixed. If the parents are the same as
        // well, it is left untouched and gets no entry.
        summary.rewrites.emplace(job.old_commit.id, std::move(builder).write().id);
      } else if (job_parents_differ(job)) {
        summary.rewrites.emplace(job.old_commit.id,
                                 std::move(rewrite_builder_with_new_parents(job)).write().id);
      }
    });
  } catch (const BackendError&) {
    throw FixError::storage(std::current_exception());
  }
  QV_LOG_EVENT(LogLevel::Trace, kFixLogTarget, "fixed files",
               {"summary", "rewrites=" + std::to_string(summary.rewrites.size()) +
                               " checked=" + std::to_string(summary.num_checked_commits) +
                               " fixed=" + std::to_string(summary.num_fixed_commits)});
  return summary;
}

}  // namespace qv
