/*
 * Compares the refs the view wants with the refs it last recorded for Git, writes the differences
 * and records what was written. export_view_refs_to_git builds one table per kind of ref, and
 * diff_table turns each into deletions, updates and early failures. HEAD is taken off a branch
 * that is about to change before export_refs_to_git touches any branch or tag, because afterwards
 * it would already show the new state. The sorted failure lists feed the last step,
 * copy_exported_to_git_remote, which skips the names in them so that a failed ref keeps its old
 * record.
 */
#include "qv/git/git_export.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <map>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/op/view.h"

namespace qv {

namespace {

// symbol -> (recorded target, target to export)
using ExportTable = std::map<RemoteRefSymbolBuf, std::pair<RefTarget, RefTarget>>;

RemoteRefSymbolBuf symbol_buf(RemoteRefSymbol symbol) {
  return RemoteRefSymbolBuf{RefNameBuf(symbol.name), RemoteNameBuf(symbol.remote)};
}

// Failures arrive in three runs: from the diff, from deletions and from updates. The binary search
// in exported_ref_updates depends on the single order made here.
void sort_failures(RefExportFailures& failures) {
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Decides from the two targets alone, without asking Git; a change made in Git shows up when the
// ref is written. For example (s1, s2) becomes an update that expects s1, (absent, s2) an update
// with no old commit, and (s1, absent) a deletion that expects s1.
RefsToExport diff_table(const ExportTable& table, const CommitId& root_commit_id) {
  const RefTarget root_target = RefTarget::normal(root_commit_id);
  RefsToExport refs;
  for (const auto& [symbol, targets] : table) {
    const auto& [old_target, new_target] = targets;
    if (new_target == old_target) continue;
    // Tested before the old state, so a bookmark on the root commit gets this reason even when its
    // record is conflicted.
    if (new_target == root_target) {
      refs.failed.emplace_back(symbol, RefExportFailureKind(RefExportFailureKind::Kind::OnRootCommit));
      continue;
    }
    // A conflicted record names no single commit, so there is no value to guard a write or a
    // deletion with.
    if (old_target.has_conflict()) {
      refs.failed.emplace_back(symbol,
                               RefExportFailureKind(RefExportFailureKind::Kind::ConflictedOldState));
      continue;
    }
    // A conflicted bookmark leaves its Git ref where it is.
    if (new_target.has_conflict()) continue;
    const CommitId* old_id = ref_target_single_id(old_target);
    if (new_target.is_absent()) {
      // The pointer cannot be null: the old target differs from the absent new one and has no
      // conflict, which leaves one commit.
      refs.to_delete.emplace_back(symbol, *old_id);
    } else {
      refs.to_update.emplace_back(
          symbol, std::pair(old_id ? std::optional<CommitId>(*old_id) : std::nullopt,
                            *ref_target_single_id(new_target)));
    }
  }
  // The table is ordered by symbol already.
  return refs;
}

// The step that keeps "HEAD" at the commit it shows when the branch it names is moved or deleted.
void detach_head_from_moving_ref(const GitRepo& git_repo, const RefsToExport& bookmarks,
                                 const RefsToExport& tags, const GitReflogIdentity& identity) {
  std::optional<GitRefInfo> head;
  try {
    head = git_repo.find_ref("HEAD");
  } catch (const GitLibraryError&) {
    // A HEAD that cannot be looked up is left alone and the export goes on, whereas a failure to
    // resolve or move it further down ends the export.
    return;
  }
  if (!head || head->target || head->symbolic_target.empty()) return;
  auto parsed = parse_git_ref_name(head->symbolic_target);
  if (!parsed) return;
  const auto& [kind, symbol] = *parsed;
  // Stays empty when HEAD names a branch that does not exist yet; update_git_head then falls back
  // to the placeholder ref.
  std::optional<CommitId> current;
  try {
    if (std::optional<CommitId> id = git_repo.resolve_ref("HEAD")) {
      current = peel_object_to_commit(git_repo, *id);
    }
  } catch (const GitLibraryError&) {
    throw GitExportFailure::git(std::current_exception());
  }
  const RefsToExport& refs = kind == GitRefKind::Bookmark ? bookmarks : tags;
  std::optional<CommitId> new_id;
  auto update = std::find_if(refs.to_update.begin(), refs.to_update.end(),
                             [&](const auto& entry) { return entry.first.view() == symbol; });
  if (update != refs.to_update.end()) {
    new_id = update->second.second;
  } else if (std::none_of(refs.to_delete.begin(), refs.to_delete.end(),
                          [&](const auto& entry) { return entry.first.view() == symbol; })) {
    return;
  }
  // Equal values mean HEAD shows the same commit after the export, so it may go on naming its
  // branch. If the branch moves from s1 to s2 they differ and HEAD is detached at s1; if it is
  // deleted, new_id is empty, which differs from s1 too.
  if (new_id == current) return;
  try {
    update_git_head(git_repo, GitRefTarget(head->symbolic_target), current, identity);
  } catch (const GitLibraryError&) {
    throw GitExportFailure::git(std::current_exception());
  }
}

// The reference of exactly this name. The library looks names up in a normalised form ("a//b" as
// "a/b"), which would hand over the reference of another bookmark.
std::optional<GitRefInfo> find_exact_ref(const GitRepo& git_repo, const GitRefNameBuf& name) {
  std::optional<GitRefInfo> found = git_repo.find_ref(name.str());
  // A different name means the lookup was normalised. Treating that as not found makes a deletion
  // clear the record without touching the other ref.
  if (found && found->name != name.str()) return std::nullopt;
  return found;
}

void copy_exported_to_git_remote(EditableRepo& repo, const RefExportFailures& failed_bookmarks,
                                 const RefExportFailures& failed_tags) {
  const View& view = repo.peek_view();
  auto git_remote = view.remote_views.find(kGitRemote);
  const RemoteView* git_view = git_remote == view.remote_views.end() ? nullptr : &git_remote->second;
  // Both lists are complete, with their own names and targets, before the first put below, so the
  // view's maps are not changed while they are being walked.
  auto bookmark_updates = exported_ref_updates(view.local_bookmarks,
                                               git_view ? &git_view->bookmarks : nullptr,
                                               failed_bookmarks);
  auto tag_updates =
      exported_ref_updates(view.local_tags, git_view ? &git_view->tags : nullptr, failed_tags);
  for (auto& [name, target] : bookmark_updates) {
    repo.put_remote_bookmark(RemoteRefSymbol{name, kGitRemote},
                             RemoteRef{std::move(target), RemoteRefState::Tracked});
  }
  for (auto& [name, target] : tag_updates) {
    repo.put_remote_tag(RemoteRefSymbol{name, kGitRemote},
                        RemoteRef{std::move(target), RemoteRefState::Tracked});
  }
}

}  // namespace

GitReflogIdentity reflog_identity_of(const EditableRepo& repo) {
  return GitReflogIdentity{repo.settings().user_name(), repo.settings().user_email()};
}

GitExportStats export_view_refs_to_git(EditableRepo& repo) {
  std::unique_ptr<GitRepo> git_repo;
  try {
    git_repo = git_repo_of_store(*repo.store());
  } catch (const UnexpectedGitBackendError&) {
    throw GitExportFailure::unexpected_backend();
  } catch (const GitLibraryError&) {
    throw GitExportFailure::git(std::current_exception());
  }
  const View& view = repo.peek_view();
  ExportTable bookmark_table;
  ExportTable tag_table;
  for (const auto& [name, target] : view.local_bookmarks) {
    // The recorded side starts out absent and is filled in from the view's Git refs below; an
    // entry that finds no record there is a new ref.
    bookmark_table.emplace(RemoteRefSymbolBuf{name, RemoteNameBuf(kGitRemote)},
                           std::pair(RefTarget::absent(), target));
  }
  for (const auto& [remote, remote_view] : view.remote_views) {
    // The remote "git" holds the record of earlier exports, not wishes. If it were added here, a
    // bookmark deleted locally would still find its old target under the same symbol and its
    // branch would not be deleted.
    if (remote.view() == kGitRemote) continue;
    for (const auto& [name, remote_ref] : remote_view.bookmarks) {
      bookmark_table.emplace(RemoteRefSymbolBuf{name, remote},
                             std::pair(RefTarget::absent(), remote_ref.target));
    }
  }
  for (const auto& [name, target] : view.local_tags) {
    tag_table.emplace(RemoteRefSymbolBuf{name, RemoteNameBuf(kGitRemote)},
                      std::pair(RefTarget::absent(), target));
  }
  for (const auto& [full_name, stored] : view.git_refs) {
    const auto [kind, symbol] = parse_stored_git_ref(full_name.as_str());
    ExportTable& table = kind == GitRefKind::Bookmark ? bookmark_table : tag_table;
    // An existing entry keeps its wanted target and gets just the recorded side. A record with no
    // bookmark or tag behind it is inserted with an absent wanted target, which diff_table turns
    // into a deletion.
    auto [it, inserted] =
        table.try_emplace(symbol_buf(symbol), std::pair(stored, RefTarget::absent()));
    if (!inserted) it->second.first = stored;
  }
  const CommitId& root = repo.store()->root_commit_id();
  RefsToExport bookmarks = diff_table(bookmark_table, root);
  RefsToExport tags = diff_table(tag_table, root);

  const GitReflogIdentity identity = reflog_identity_of(repo);
  // Needs the changes of both kinds and runs before either is written, so an exception here leaves
  // the branches and tags in Git as they were.
  detach_head_from_moving_ref(*git_repo, bookmarks, tags, identity);

  GitExportStats stats;
  stats.failed_bookmarks =
      export_refs_to_git(repo, *git_repo, GitRefKind::Bookmark, std::move(bookmarks));
  stats.failed_tags = export_refs_to_git(repo, *git_repo, GitRefKind::Tag, std::move(tags));
  copy_exported_to_git_remote(repo, stats.failed_bookmarks, stats.failed_tags);
  return stats;
}

RefExportFailures export_refs_to_git(EditableRepo& repo, const GitRepo& git_repo, GitRefKind kind,
                                     RefsToExport refs) {
  const GitReflogIdentity identity = reflog_identity_of(repo);
  RefExportFailures failed = std::move(refs.failed);
  // Commits one edit at a time, so a refused ref does not hold back the others. An empty
  // `expected` in an update means that the ref must not exist yet.
  auto write = [&](const GitRefNameBuf& name, std::optional<GitRefTarget> expected,
                   std::optional<GitRefTarget> new_target) {
    commit_ref_edits(git_repo, {GitRefEdit{name.str(), std::move(expected), std::move(new_target)}},
                     kExportReflogMessage, identity);
  };

  // Deletions make room for updates: Git's loose refs cannot hold both "a" and "a/b", so renaming
  // one to the other needs the old ref gone first.
  for (auto& [symbol, old_id] : refs.to_delete) {
    std::optional<GitRefNameBuf> name = to_git_ref_name(kind, symbol);
    if (!name) {
      failed.emplace_back(symbol, RefExportFailureKind(RefExportFailureKind::Kind::InvalidGitName));
      continue;
    }
    try {
      std::optional<GitRefInfo> found = find_exact_ref(git_repo, *name);
      if (found) {
        // The comparison is between commits, so an annotated tag of the recorded commit counts as
        // unchanged. The write below then expects the object found, because a tag object's id is
        // not old_id.
        if (resolve_git_ref_to_commit(git_repo, *found, &old_id) != old_id) {
          failed.emplace_back(
              symbol, RefExportFailureKind(RefExportFailureKind::Kind::DeletedInQvModifiedInGit));
          continue;
        }
        write(*name, git_ref_target_of(*found), std::nullopt);
      }
    } catch (const GitLibraryError&) {
      failed.emplace_back(symbol, RefExportFailureKind::failed_to_delete(std::current_exception()));
      continue;
    }
    // Also reached when Git no longer has the ref: both sides agree on the deletion, and clearing
    // the record is all that is left.
    repo.put_git_ref(*name, RefTarget::absent());
  }

  for (auto& [symbol, targets] : refs.to_update) {
    const auto& [old_id, new_id] = targets;
    std::optional<GitRefNameBuf> name = to_git_ref_name(kind, symbol);
    if (!name) {
      failed.emplace_back(symbol, RefExportFailureKind(RefExportFailureKind::Kind::InvalidGitName));
      continue;
    }
    // Git would warn about such a reference on every listing, and the library would write some
    // of these names under another one.
    if (!is_valid_git_ref_name(name->str())) {
      failed.emplace_back(
          symbol, RefExportFailureKind::failed_to_set(std::make_exception_ptr(GitLibraryError(
                      fmt::format("the reference name {} is not valid", debug_text(name->str())),
                      GIT_EINVALIDSPEC, GIT_ERROR_REFERENCE))));
      continue;
    }
    std::optional<RefExportFailureKind> failure;
    try {
      // The write comes first and Git is examined after a refusal, so the guard itself detects a
      // concurrent change and no gap opens between a check and the write.
      write(*name, old_id ? std::optional(git_ref_target_of(*old_id)) : std::nullopt,
            git_ref_target_of(new_id));
    } catch (const GitLibraryError&) {
      const std::exception_ptr first_error = std::current_exception();
      std::optional<GitRefInfo> found;
      try {
        found = find_exact_ref(git_repo, *name);
      } catch (const GitLibraryError&) {
        failure = RefExportFailureKind::failed_to_set(std::current_exception());
      }
      if (failure) {
      } else if (!found) {
        // With a recorded commit, the ref was deleted in Git. Without one the ref was expected to
        // be missing and is, so the refusal has another cause, such as "a/b" standing in the way
        // of "a", and the first error tells it.
        failure = old_id ? RefExportFailureKind(RefExportFailureKind::Kind::ModifiedInQvDeletedInGit)
                         : RefExportFailureKind::failed_to_set(first_error);
      } else {
        const std::optional<CommitId> now =
            resolve_git_ref_to_commit(git_repo, *found, old_id ? &*old_id : nullptr);
        if (now == new_id) {
          // Git already shows the new commit.
        } else if (!old_id) {
          failure = RefExportFailureKind(RefExportFailureKind::Kind::AddedInQvAddedInGit);
        } else if (now == old_id) {
          // Another object that peels to the old commit (an annotated tag): replace exactly it.
          try {
            // If the ref holds old_id directly and the first write failed for another reason, this
            // repeats that write and reports the newer error.
            write(*name, git_ref_target_of(*found), git_ref_target_of(new_id));
          } catch (const GitLibraryError&) {
            failure = RefExportFailureKind::failed_to_set(std::current_exception());
          }
        } else {
          failure = RefExportFailureKind::failed_to_set(first_error);
        }
      }
    }
    if (failure) {
      failed.emplace_back(symbol, std::move(*failure));
      continue;
    }
    // Reached after a successful write and when Git already had the new commit. The failures above
    // skip this line, so their records keep the old value for the next export.
    repo.put_git_ref(*name, RefTarget::normal(new_id));
  }
  sort_failures(failed);
  return failed;
}

void update_git_head(const GitRepo& git_repo, const std::optional<GitRefTarget>& expected,
                     const std::optional<CommitId>& new_id, const GitReflogIdentity& identity) {
  std::vector<GitRefEdit> edits;
  if (new_id) {
    edits.push_back(GitRefEdit{"HEAD", expected, git_ref_target_of(*new_id)});
  } else {
    // The placeholder must not exist, or HEAD would resolve to its commit instead of being unborn.
    // Its value does not matter, hence no expected value and an unconditional edit.
    GitRefEdit remove_root{std::string(kGitRootRefName), std::nullopt, std::nullopt};
    remove_root.unconditional = true;
    edits.push_back(std::move(remove_root));
    edits.push_back(GitRefEdit{"HEAD", expected, GitRefTarget(std::string(kGitRootRefName))});
  }
  commit_ref_edits(git_repo, edits, kExportReflogMessage, identity);
}

std::vector<std::pair<RefNameBuf, RefTarget>> exported_ref_updates(
    const RefTargetMap& local, const RemoteRefMap* git_remote_refs,
    const RefExportFailures& failed) {
  static const RemoteRefMap kEmpty;
  const RemoteRefMap& recorded = git_remote_refs ? *git_remote_refs : kEmpty;
  std::vector<std::pair<RefNameBuf, RefTarget>> updates;
  auto consider = [&](const RefNameBuf& name, const RefTarget& local_target,
                      const RefTarget& recorded_target) {
    // Goes with diff_table, which leaves the Git ref of a conflicted bookmark in place: the record
    // must keep describing that ref.
    if (local_target.has_conflict()) return;
    if (!recorded_target.has_conflict() && recorded_target == local_target) return;
    const RemoteRefSymbol key{name, kGitRemote};
    const bool export_failed = std::binary_search(
        failed.begin(), failed.end(), key, [](const auto& a, const auto& b) {
          // binary_search passes the key as the first or the second argument, so the type of `a`
          // tells which side has to be unpacked.
          if constexpr (std::is_same_v<std::decay_t<decltype(a)>, RemoteRefSymbol>) {
            return a < b.first.view();
          } else {
            return a.first.view() < b;
          }
        });
    if (export_failed) return;
    updates.emplace_back(name, local_target);
  };
  // Both maps are ordered by name: walk them together.
  auto l = local.begin();
  auto r = recorded.begin();
  while (l != local.end() || r != recorded.end()) {
    // The smaller name goes first, paired with an absent target for the side that lacks it. Local
    // {a, c} and recorded {b, c} give a as new, b as deleted, then c against its record, so the
    // updates come out in name order.
    if (r == recorded.end() || (l != local.end() && l->first < r->first)) {
      consider(l->first, l->second, absent_ref_target_shared());
      ++l;
    } else if (l == local.end() || r->first < l->first) {
      consider(r->first, absent_ref_target_shared(), r->second.target);
      ++r;
    } else {
      consider(l->first, l->second, r->second.target);
      ++l;
      ++r;
    }
  }
  return updates;
}

}  // namespace qv
