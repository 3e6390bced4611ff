// Garbage collection of the Git-backed store: keep references replaced by those the commit
// index's heads need, unreachable extras segments removed, then `git gc`.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "qv/core/leftover_files.h"
#include "qv/core/log.h"
#include "qv/core/process.h"
#include "qv/index/index_queries.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_backend_error.h"

namespace qv {

namespace {

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

// Whether the loose file of a reference was modified after `keep_newer`; false without one.
bool loose_ref_is_newer(const std::filesystem::path& path,
                        std::chrono::system_clock::time_point keep_newer) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return modified > keep_newer;
}

void run_git_gc(const std::filesystem::path& git_executable, const std::filesystem::path& git_dir,
                std::chrono::system_clock::time_point keep_newer) {
  ProcessSpec spec;
  spec.argv = {git_executable.string(), "--git-dir=.", "gc",
               fmt::format("--prune=@{} +0000", unix_seconds(keep_newer))};
  spec.cwd = git_dir;
  spec.stdin_mode = Stdio::Inherit;
  spec.stdout_mode = Stdio::Inherit;
  spec.stderr_mode = Stdio::Inherit;
  QV_LOG_EVENT(LogLevel::Info, kGitBackendLogTarget, "running git gc",
               {"git", fmt::format("{}", fmt::join(spec.argv, " "))});
  ProcessOutput output;
  try {
    output = run_process(spec);
  } catch (const ProcessError&) {
    throw BackendError::other(
        std::make_exception_ptr(GitGcError::gc_command(std::current_exception())));
  }
  const ExitStatus status = ExitStatus::of(output);
  QV_LOG_EVENT(LogLevel::Info, kGitBackendLogTarget, "git gc exited",
               {"status", status.to_string()});
  if (!output.success()) {
    throw BackendError::other(std::make_exception_ptr(GitGcError::gc_command_error_status(status)));
  }
}

}  // namespace

void GitBackend::gc(const IndexQueries& index,
                    std::chrono::system_clock::time_point keep_newer) const {
  LogSpan span(LogLevel::Info, kGitBackendLogTarget, "gc", [&] {
    return std::vector<LogField>{{"keep_newer", std::to_string(unix_seconds(keep_newer))}};
  });
  LockedGitRepo locked = lock_git_repo();
  GitRepo& repo = locked.repo;
  write_held_objects_and_keep_refs(repo);
  // What our writers killed part-way left behind (core/leftover_files.h). Those of a running
  // writer are held by it, Git's are not ours to take (it may be at work, or stopped, with them
  // closed), and nothing younger than `keep_newer` goes, as with everything else here.
  const auto leftover_before = std::min(keep_newer, leftover_cutoff());
  try {
    repo.remove_leftover_ref_locks(kKeepRefPrefix, leftover_before);
    repo.remove_leftover_packed_refs_lock(leftover_before);
    repo.remove_leftover_pack_files(leftover_before);
    remove_leftover_files(
        extra_metadata_store_.dir(),
        [](const std::filesystem::path&, std::string_view name) { return is_temp_file_name(name); },
        leftover_before);
  } catch (const PathError&) {
    throw BackendError::other(std::current_exception());
  }

  std::set<CommitId> new_heads;
  try {
    std::unique_ptr<CommitIdIterator> heads = index.all_heads_for_gc();
    while (std::optional<CommitId> id = heads->next()) {
      if (*id != root_commit_id_) new_heads.insert(std::move(*id));
    }
  } catch (const std::exception&) {
    throw BackendError::other(std::current_exception());
  }

  std::vector<GitRefInfo> refs;
  try {
    refs = repo.list_refs(kKeepRefPrefix);
  } catch (const GitLibraryError&) {
    throw BackendError::other(std::current_exception());
  }
  std::size_t kept = 0;
  std::vector<GitRefInfo> to_delete;
  for (GitRefInfo& ref : refs) {
    // A damaged file keeps nothing and is Git's to report; it is left as it is.
    if (ref.broken) continue;
    if (!ref.target) {
      throw BackendError::other(
          std::make_exception_ptr(Error(fmt::format("Symbolic no-gc ref found: {}", ref.name))));
    }
    const bool name_good = ref.name == keep_ref_name(*ref.target);
    if (name_good && new_heads.contains(*ref.target)) {
      ++kept;
      continue;
    }
    if (loose_ref_is_newer(git_dir_ / ref.name, keep_newer)) {
      QV_LOG_EVENT(LogLevel::Trace, kGitBackendLogTarget, "not deleting new",
                   {"git_ref", ref.name});
      ++kept;
      continue;
    }
    QV_LOG_EVENT(LogLevel::Trace, kGitBackendLogTarget, "will delete", {"git_ref", ref.name},
                 {"name_good", name_good ? "true" : "false"});
    to_delete.push_back(std::move(ref));
  }
  QV_LOG_EVENT(LogLevel::Info, kGitBackendLogTarget, "collected reachable refs",
               {"new_heads_count", std::to_string(new_heads.size())},
               {"no_gc_refs_to_keep_count", std::to_string(kept)},
               {"no_gc_refs_to_delete_count", std::to_string(to_delete.size())});

  try {
    std::vector<std::string> deletions;
    deletions.reserve(to_delete.size());
    for (GitRefInfo& ref : to_delete) {
      // The deletion expects the reference, if it still exists, to point where it was read.
      std::optional<GitRefInfo> now = repo.find_ref(ref.name);
      if (!now) continue;
      if (now->target != ref.target) {
        throw GitLibraryError(
            fmt::format("reference '{}' changed while it was collected", ref.name), -4, 0);
      }
      deletions.push_back(std::move(ref.name));
    }
    // In bounded steps: each reference the library edits holds a descriptor until its step ends,
    // and a repository may have more of them than a process may open.
    repo.delete_refs(deletions);
    std::vector<GitRefUpdate> edits;
    edits.reserve(new_heads.size());
    for (const CommitId& head : new_heads) {
      edits.push_back(keep_ref_update(head));
    }
    repo.edit_refs(edits, user_name_, user_email_);
  } catch (const GitLibraryError&) {
    throw BackendError::other(std::current_exception());
  }

  const LoadedTablePtr head_table = cached_extras_table();
  try {
    stacked_table::gc(extra_metadata_store_, *head_table, keep_newer);
  } catch (const PathError&) {
    throw BackendError::other(std::current_exception());
  }

  run_git_gc(git_executable_, git_dir_, keep_newer);
  try {
    repo.reload_refs();
  } catch (const GitLibraryError&) {
    // The library reads packed-refs again on its own when the file changes.
  }
}

}  // namespace qv
