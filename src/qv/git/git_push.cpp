/*
 * Carries bookmark moves to a Git remote and then records the accepted ones. Classification turns
 * a local target and a remote bookmark into an old and a new commit; these become refs under the
 * heads prefix, then refspecs paired with the commit expected on the remote. The ref names
 * reported as pushed select which updates are exported to the backing repository, and the export's
 * failures decide which remote bookmarks stay where they were in the view. Failures before or
 * during the push are thrown, while a backing repository that won't open afterwards is reported in
 * the stats.
 */
#include "qv/git/git_push.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <set>

#include "qv/core/error.h"
#include "qv/core/library_leaks.h"
#include "qv/core/log.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_export.h"
#include "qv/git/git_ref_name.h"
#include "qv/git/git_subprocess.h"
#include "qv/store/git_backend.h"

namespace qv {

namespace {

template <class Reason>
void sort_by_name_and_reason(std::vector<std::pair<GitRefNameBuf, Reason>>& refs) {
  // Pairs compare by name first and by reason only between equal names, so Reason needs an
  // ordering too.
  std::sort(refs.begin(), refs.end());
}

}  // namespace

BookmarkPushPlan classify_bookmark_push_update(const RefTarget& local_target,
                                               const RemoteRef& remote_ref) {
  using Kind = BookmarkPushPlan::Kind;
  // An untracked remote bookmark reads as absent here, so an absent local target matches it.
  const RefTarget& tracked = remote_ref_tracked_target(remote_ref);
  // Tested before the conflict checks, so two identical conflicted targets count as matching.
  if (local_target == tracked) return {Kind::AlreadyMatches, std::nullopt};
  if (local_target.has_conflict()) return {Kind::LocalConflicted, std::nullopt};
  if (tracked.has_conflict()) return {Kind::RemoteConflicted, std::nullopt};
  // Looks at the raw target, because the tracked one is absent for an untracked bookmark and would
  // lead to an update that expects nothing on the remote.
  if (remote_ref.target.is_present() && remote_ref.state == RemoteRefState::New) {
    return {Kind::RemoteUntracked, std::nullopt};
  }
  // Neither side is conflicted by now, so the first term is the whole target, empty if absent.
  // Tracked at a with local at b gives {a, b}; tracked at a with local absent gives {a, nothing},
  // a deletion. Both empty can't occur, since equal targets returned above.
  return {Kind::Update, BookmarkPushUpdate{tracked.as_merge().first_term(),
                                           local_target.as_merge().first_term()}};
}

bool git_remote_exists(const GitRepo& git_repo, RemoteName remote) {
  // The copy supplies the terminating NUL that libgit2 expects.
  const std::string name(remote.as_str());
  git_remote* found = nullptr;
  const int code =
      with_library_leaks([&] { return git_remote_lookup(&found, git_repo.raw(), name.c_str()); });
  if (found) git_remote_free(found);
  // GIT_EINVALIDSPEC covers names libgit2 refuses outright, such as an empty one, so these also
  // end as NoSuchRemote in push_ref_updates.
  return code != GIT_ENOTFOUND && code != GIT_EINVALIDSPEC;
}

RefToPush expected_location_for_ref(
    RefSpec refspec, const std::map<std::string, std::optional<CommitId>>& expected) {
  // The lookup must come before the refspec is moved into the result, as it reads the destination.
  auto it = expected.find(refspec.destination);
  QV_ASSERT(it != expected.end(),
            "The refspecs and the expected locations were both constructed from the same source "
            "of truth. This means the lookup should always work.");
  return RefToPush{std::move(refspec), it->second};
}

GitPushStats push_ref_updates(const RepoAccess& repo, GitProcessOptions options, RemoteName remote,
                              const std::vector<GitPushRefUpdate>& updates, GitProgressSink& sink) {
  std::map<std::string, std::optional<CommitId>> expected;
  std::vector<RefSpec> refspecs;
  for (const GitPushRefUpdate& update : updates) {
    // The map is keyed by ref name and emplace keeps the first entry, so each update should name a
    // different ref.
    expected.emplace(update.ref_name.str(), update.expected_target);
    // The source is the commit's hex id, so the push doesn't depend on a local ref pointing at it.
    refspecs.push_back(update.new_target
                           ? RefSpec::forced_update(update.new_target->hex(), update.ref_name.str())
                           : RefSpec::deletion(update.ref_name.str()));
  }
  const GitBackend* backend = repo.store()->backend_as<GitBackend>();
  if (backend == nullptr) throw GitPushFailure::unexpected_backend();
  std::unique_ptr<GitRepo> git_repo;
  try {
    // Also writes out the commits `git push` is about to send.
    git_repo = git_repo_of_store(*repo.store());
  } catch (const GitLibraryError&) {
    // The library error is replaced by the subprocess failure for a missing repository, so callers
    // see the same kind of failure as when git itself fails.
    throw GitPushFailure::subprocess(std::make_exception_ptr(
        GitSubprocessFailure::no_such_repository(backend->git_repo_path().string())));
  }
  const GitSubprocessContext context(std::move(options), backend->git_repo_path());
  // Asked before git is started, which gives an unknown remote its own failure kind instead of a
  // general subprocess one.
  if (!git_remote_exists(*git_repo, remote)) {
    throw GitPushFailure::no_such_remote(RemoteNameBuf(remote));
  }
  std::vector<RefToPush> refs;
  refs.reserve(refspecs.size());
  for (RefSpec& refspec : refspecs) {
    refs.push_back(expected_location_for_ref(std::move(refspec), expected));
  }
  GitPushStats stats;
  try {
    stats = run_git_push(context, remote, refs, sink);
  } catch (const GitSubprocessFailure&) {
    throw GitPushFailure::subprocess(std::current_exception());
  }
  // Sorting makes the report independent of the order in which the refs were listed.
  std::sort(stats.pushed.begin(), stats.pushed.end());
  sort_by_name_and_reason(stats.rejected);
  sort_by_name_and_reason(stats.remote_rejected);
  return stats;
}

GitPushStats push_bookmarks_to_remote(EditableRepo& repo, GitProcessOptions options,
                                      RemoteName remote, const BookmarkPushTargets& targets,
                                      GitProgressSink& sink) {
  try {
    // push_ref_updates doesn't check the name's form, so a reserved name or one with a slash has
    // to be stopped here.
    validate_remote_name(remote);
  } catch (const RemoteNameRejection& rejection) {
    throw GitPushFailure::remote_name(rejection);
  }
  std::vector<GitPushRefUpdate> updates;
  // Entry i belongs to targets.bookmark_updates[i]; the loop after the push relies on this
  // pairing.
  updates.reserve(targets.bookmark_updates.size());
  for (const auto& [name, update] : targets.bookmark_updates) {
    updates.push_back(
        GitPushRefUpdate{GitRefNameBuf(fmt::format("{}{}", kHeadsPrefix, name.as_str())),
                         update.old_target, update.new_target});
  }
  GitPushStats stats = push_ref_updates(repo, std::move(options), remote, updates, sink);
  QV_LOG_EVENT(LogLevel::Debug, kGitLogTarget, "pushed", {"push_stats", stats.debug_string()});

  const std::set<GitRefNameBuf> pushed(stats.pushed.begin(), stats.pushed.end());
  QV_ASSERT(repo.store()->backend_as<GitBackend>() != nullptr,
            "backend type should have been tested");
  std::unique_ptr<GitRepo> git_repo;
  try {
    // push_ref_updates released its own handle on return, so the export needs a new one.
    git_repo = git_repo_of_store(*repo.store());
  } catch (const GitLibraryError&) {
    // The repository opened a moment ago for the push: recording fails for every accepted ref.
    for (const auto& [name, update] : targets.bookmark_updates) {
      if (pushed.contains(GitRefNameBuf(fmt::format("{}{}", kHeadsPrefix, name.as_str())))) {
        stats.unexported_bookmarks.emplace_back(
            RemoteRefSymbolBuf{name, RemoteNameBuf(remote)},
            RefExportFailureKind::failed_to_set(std::current_exception()));
      }
    }
    // Returning instead of throwing keeps the list of refs that have already changed on the
    // remote. No remote bookmark moves in the view.
    return stats;
  }

  RefsToExport refs;
  // Remembers the accepted updates, since refs is moved into the export. The pointers refer to
  // elements of targets, which isn't modified here.
  std::vector<std::pair<RefNameBuf, const BookmarkPushUpdate*>> kept;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (!pushed.contains(updates[i].ref_name)) continue;
    const auto& [name, update] = targets.bookmark_updates[i];
    RemoteRefSymbolBuf symbol{name, RemoteNameBuf(remote)};
    if (!update.new_target) {
      QV_ASSERT(update.old_target.has_value(), "old/new targets should differ");
      refs.to_delete.emplace_back(std::move(symbol), *update.old_target);
    } else {
      refs.to_update.emplace_back(std::move(symbol),
                                  std::pair(update.old_target, *update.new_target));
    }
    kept.emplace_back(name, &update);
  }
  RefExportFailures failures =
      export_refs_to_git(repo, *git_repo, GitRefKind::Bookmark, std::move(refs));
  for (const auto& [name, update] : kept) {
    // The search needs the failures sorted by bookmark name, which is enough as they all concern
    // one remote. binary_search calls the comparison with the name on either side, hence the type
    // test.
    const bool failed = std::binary_search(
        failures.begin(), failures.end(), name, [](const auto& a, const auto& b) {
          if constexpr (std::is_same_v<std::decay_t<decltype(a)>, RefNameBuf>) {
            return a < b.first.name;
          } else {
            return a.first.name < b;
          }
        });
    if (failed) continue;
    // A deletion is stored as an absent target. Marking it tracked lets the next classification
    // use this target as the expected location.
    repo.put_remote_bookmark(
        RemoteRefSymbol{name, remote},
        RemoteRef{update->new_target ? RefTarget::normal(*update->new_target) : RefTarget::absent(),
                  RemoteRefState::Tracked});
  }
  // The assignment below replaces the list, so anything already in it would be lost; only the
  // early return above fills it.
  QV_ASSERT(stats.unexported_bookmarks.empty(),
            "assertion failed: push_stats.unexported_bookmarks.is_empty()");
  stats.unexported_bookmarks = std::move(failures);
  return stats;
}

}  // namespace qv
