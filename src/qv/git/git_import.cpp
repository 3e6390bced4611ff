#include "qv/git/git_import.h"

#include <git2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "qv/core/error.h"
#include "qv/core/library_leaks.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/git/git_backing_repo.h"
#include "qv/git/git_error.h"
#include "qv/git/git_fetch.h"
#include "qv/git/git_ref_name.h"
#include "qv/git/git_settings.h"
#include "qv/index/index_error.h"
#include "qv/op/view.h"
#include "qv/revset/pattern_argument.h"
#include "qv/store/git_backend.h"

namespace qv {

namespace {

// Which refs an import looks at; every ref without a filter.
using RefFilter = std::function<bool(GitRefKind, RemoteRefSymbol)>;

struct RefsToImport {
  std::vector<std::pair<GitRefNameBuf, RefTarget>> changed_git_refs;
  RemoteRefChanges changed_remote_bookmarks;
  RemoteRefChanges changed_remote_tags;
  std::vector<std::string> failed_ref_names;
};

bool passes(const RefFilter* filter, GitRefKind kind, RemoteRefSymbol symbol) {
  return filter == nullptr || (*filter)(kind, symbol);
}

std::vector<GitRefInfo> list_refs_or_fail(const GitRepo& git_repo, std::string_view prefix) {
  try {
    return git_repo.list_refs(prefix);
  } catch (const GitLibraryError&) {
    throw GitImportFailure::git(std::current_exception());
  }
}

// Merges lists each sorted by `less` into one sorted list, moving every element once.
template <class T, class Less>
std::vector<T> merge_sorted_runs(std::vector<std::vector<T>> runs, Less less) {
  runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto& run) { return run.empty(); }),
             runs.end());
  if (runs.size() == 1) return std::move(runs.front());
  std::size_t total = 0;
  for (const auto& run : runs) total += run.size();
  std::vector<T> out;
  out.reserve(total);
  std::vector<std::size_t> next(runs.size(), 0);
  while (out.size() < total) {
    // Few runs (one per remote): a scan for the smallest head is cheaper than a heap.
    std::size_t best = runs.size();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (next[r] == runs[r].size()) continue;
      if (best == runs.size() || less(runs[r][next[r]], runs[best][next[best]])) best = r;
    }
    out.push_back(std::move(runs[best][next[best]++]));
  }
  return out;
}

// What a Git reference says of its bookmark or tag: the commit it names, or, for a broken
// reference, nothing that can be read, which leaves the view's record as it is.
struct ListedRef {
  RefName name;
  const GitRefInfo* ref;
  bool broken = false;
  // Resolved while the Git refs are compared, with the recorded Git ref's commit as the hint; a
  // remote tag has no Git ref and is resolved against the recorded remote tag.
  std::optional<CommitId> id;
};

// The listed bookmarks or tags of one remote, in name order.
using ListedRun = std::vector<ListedRef>;

// The difference between the Git references and the view's record of them. Both sides come in
// name order (Git lists its references sorted, the view keeps sorted maps), so each is compared by
// walking the two in step: nothing is copied or hashed to find its counterpart, and every list of
// changes comes out in the order its consumers need.
class ImportDiff {
 public:
  ImportDiff(const View& view, const GitRepo& git_repo, const RefFilter* filter)
      : view_(view), git_repo_(git_repo), filter_(filter) {}

  RefsToImport collect() && {
    // The prefixes come in byte order, so one listing after the other is sorted as a whole.
    std::vector<std::vector<GitRefInfo>> listed;
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
      listed.push_back(list_refs_or_fail(git_repo_, prefix));
    }
    diff_git_refs(listed);
    std::vector<GitRefInfo> remote_tags;
    if (filter_ != nullptr) {
      remote_tags = list_refs_or_fail(git_repo_, kRemoteTagsRefPrefix);
      list_remote_tags(remote_tags);
    }
    refs_.changed_remote_bookmarks = diff_remote_refs(GitRefKind::Bookmark, bookmark_runs_);
    refs_.changed_remote_tags = diff_remote_refs(GitRefKind::Tag, tag_runs_);
    // In listing order already, except for the rare remote tag that could not be read.
    if (!std::is_sorted(refs_.failed_ref_names.begin(), refs_.failed_ref_names.end())) {
      std::sort(refs_.failed_ref_names.begin(), refs_.failed_ref_names.end());
    }
    return std::move(refs_);
  }

 private:
  // The view's Git refs the import compares (without a filter, all of them).
  bool known_git_ref(const std::string& name) const {
    if (filter_ == nullptr) return true;
    const auto [kind, symbol] = parse_stored_git_ref(name);
    return passes(filter_, kind, symbol);
  }

  // Walks the listed references beside the view's Git refs. A recorded ref that no listed
  // reference names, or whose reference names no commit, was deleted in Git; one whose reference
  // is broken stays as it is.
  void diff_git_refs(const std::vector<std::vector<GitRefInfo>>& listings) {
    auto known = view_.git_refs.begin();
    const auto known_end = view_.git_refs.end();
    for (const std::vector<GitRefInfo>& listed : listings) {
      for (const GitRefInfo& ref : listed) {
        for (; known != known_end && known->first.as_str() < ref.name; ++known) {
          if (known_git_ref(known->first.str())) {
            refs_.changed_git_refs.emplace_back(known->first, RefTarget::absent());
          }
        }
        const RefTarget* old_target = nullptr;
        if (known != known_end && known->first.as_str() == ref.name) {
          if (known_git_ref(ref.name)) old_target = &known->second;
          ++known;
        }
        const ListedRef* listed_ref = collect_ref(ref, old_target);
        if (!listed_ref) {
          // Naming no commit (or no bookmark or tag at all) counts as deleted.
          if (old_target) {
            refs_.changed_git_refs.emplace_back(GitRefNameBuf(ref.name), RefTarget::absent());
          }
          continue;
        }
        if (!listed_ref->broken) {
          RefTarget new_target = RefTarget::normal(*listed_ref->id);
          if (!old_target || *old_target != new_target) {
            refs_.changed_git_refs.emplace_back(GitRefNameBuf(ref.name), std::move(new_target));
          }
        }
      }
    }
    for (; known != known_end; ++known) {
      if (known_git_ref(known->first.str())) {
        refs_.changed_git_refs.emplace_back(known->first, RefTarget::absent());
      }
    }
  }

  // What the listed reference says, added to the run of its remote's bookmarks or tags; nothing
  // when it stands for no bookmark or tag the import looks at, or names no commit.
  const ListedRef* collect_ref(const GitRefInfo& ref, const RefTarget* old_target) {
    if (!is_valid_utf8(ref.name) || ref.name.starts_with("refs/remotes/git/")) {
      refs_.failed_ref_names.push_back(ref.name);
      return nullptr;
    }
    const auto parsed = parse_git_ref_name(ref.name);
    if (!parsed) return nullptr;
    const auto& [kind, symbol] = *parsed;
    if (!passes(filter_, kind, symbol)) return nullptr;
    ListedRef listed{symbol.name, &ref};
    if (ref.broken) {
      warn_broken(ref.name);
      listed.broken = true;
    } else {
      listed.id = resolve(ref, old_target ? ref_target_single_id(*old_target) : nullptr);
      if (!listed.id) return nullptr;
    }
    return &add_to_run(kind == GitRefKind::Bookmark ? bookmark_runs_ : tag_runs_, symbol.remote,
                       std::move(listed));
  }

  // The remote tags, resolved later against the recorded remote tags.
  void list_remote_tags(const std::vector<GitRefInfo>& refs) {
    for (const GitRefInfo& ref : refs) {
      if (!is_valid_utf8(ref.name)) {
        refs_.failed_ref_names.push_back(ref.name);
        continue;
      }
      const std::optional<RemoteRefSymbol> symbol = parse_remote_tag_ref_name(ref.name);
      if (!symbol || !passes(filter_, GitRefKind::Tag, *symbol)) continue;
      ListedRef listed{symbol->name, &ref};
      if (ref.broken) {
        warn_broken(ref.name);
        listed.broken = true;
      }
      add_to_run(tag_runs_, symbol->remote, std::move(listed));
    }
  }

  void warn_broken(const std::string& name) {
    QV_LOG_EVENT(LogLevel::Warn, kGitLogTarget, "ignoring broken ref", {"git_ref", name});
    refs_.failed_ref_names.push_back(name);
  }

  static const ListedRef& add_to_run(std::map<RemoteName, ListedRun>& runs, RemoteName remote,
                                     ListedRef listed) {
    auto run = runs.find(remote);
    if (run == runs.end()) run = runs.emplace(remote, ListedRun()).first;
    return run->second.emplace_back(std::move(listed));
  }

  // The recorded remote refs of `kind` of `remote` the import compares.
  const RemoteRefMap* known_remote_refs(GitRefKind kind, RemoteName remote) const {
    // Without a filter only the backing repository's own tags are compared; the remote tags
    // live under their own namespace, which only a fetch writes.
    if (kind == GitRefKind::Tag && filter_ == nullptr && remote != kGitRemote) return nullptr;
    auto it = view_.remote_views.find(remote);
    if (it == view_.remote_views.end()) return nullptr;
    return kind == GitRefKind::Bookmark ? &it->second.bookmarks : &it->second.tags;
  }

  // Each remote's listed refs beside its recorded ones, then the remotes' changes merged into
  // symbol order.
  RemoteRefChanges diff_remote_refs(GitRefKind kind, std::map<RemoteName, ListedRun>& runs) {
    std::vector<RemoteRefChanges> changes;
    for (auto& [remote, run] : runs) {
      changes.push_back(diff_remote(kind, remote, run, known_remote_refs(kind, remote)));
    }
    // Remotes Git lists nothing for lost every recorded ref.
    ListedRun none;
    for (const auto& [remote, remote_view] : view_.remote_views) {
      if (runs.contains(remote.view())) continue;
      if (const RemoteRefMap* known = known_remote_refs(kind, remote)) {
        changes.push_back(diff_remote(kind, remote, none, known));
      }
    }
    return merge_sorted_runs(std::move(changes),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  RemoteRefChanges diff_remote(GitRefKind kind, RemoteName remote, ListedRun& run,
                               const RemoteRefMap* known_refs) {
    RemoteRefChanges changes;
    changes.reserve(run.size());
    static const RemoteRefMap kNone;
    const RemoteRefMap& known_map = known_refs ? *known_refs : kNone;
    auto known = known_map.begin();
    auto is_known = [&](const RefNameBuf& name) {
      return passes(filter_, kind, RemoteRefSymbol{name, remote});
    };
    auto delete_known = [&](const RefNameBuf& name, const RemoteRef& remote_ref) {
      if (is_known(name) && remote_ref.target.is_present()) {
        changes.emplace_back(RemoteRefSymbolBuf{name, RemoteNameBuf(remote)},
                             std::pair(remote_ref, RefTarget::absent()));
      }
    };
    for (ListedRef& listed : run) {
      for (; known != known_map.end() && known->first.as_str() < listed.name.as_str(); ++known) {
        delete_known(known->first, known->second);
      }
      const std::pair<const RefNameBuf, RemoteRef>* matched = nullptr;
      if (known != known_map.end() && known->first.as_str() == listed.name.as_str()) {
        if (is_known(known->first)) matched = &*known;
        ++known;
      }
      if (listed.broken) continue;
      if (!listed.id) {
        // A remote tag, resolved with the recorded one's commit as the hint; naming no commit, it
        // counts as deleted.
        listed.id =
            resolve(*listed.ref, matched ? ref_target_single_id(matched->second.target) : nullptr);
        if (!listed.id) {
          if (matched) delete_known(matched->first, matched->second);
          continue;
        }
      }
      const RemoteRef& old = matched ? matched->second : absent_remote_ref_shared();
      RefTarget new_target = RefTarget::normal(std::move(*listed.id));
      if (old.target == new_target) continue;
      changes.emplace_back(RemoteRefSymbolBuf{RefNameBuf(listed.name), RemoteNameBuf(remote)},
                           std::pair(old, std::move(new_target)));
    }
    for (; known != known_map.end(); ++known) delete_known(known->first, known->second);
    return changes;
  }

  // The commit `ref` names. Without a hint the answer depends on the object alone, so each
  // object is peeled once however many refs name it.
  std::optional<CommitId> resolve(const GitRefInfo& ref, const CommitId* hint) {
    if (hint != nullptr || !ref.target) return resolve_git_ref_to_commit(git_repo_, ref, hint);
    auto [it, inserted] = peeled_.try_emplace(*ref.target);
    if (inserted) it->second = resolve_git_ref_to_commit(git_repo_, ref, nullptr);
    return it->second;
  }

  const View& view_;
  const GitRepo& git_repo_;
  const RefFilter* filter_;
  std::map<RemoteName, ListedRun> bookmark_runs_;
  std::map<RemoteName, ListedRun> tag_runs_;
  std::unordered_map<CommitId, std::optional<CommitId>> peeled_;
  RefsToImport refs_;
};

bool index_has(const EditableRepo& repo, const CommitId& id) {
  try {
    return repo.commit_index().contains_commit(id);
  } catch (const IndexQueryError& e) {
    throw GitImportFailure::index(e);
  }
}

std::vector<CommitId> added_ids(const RefTarget& target) {
  std::vector<CommitId> ids;
  for (const std::optional<CommitId>& id : target.as_merge().adds()) {
    if (id) ids.push_back(*id);
  }
  return ids;
}

// Brings the commits of the new targets into the store and the index and makes them heads.
void import_new_commits(EditableRepo& repo, const GitBackend& backend, const RefsToImport& refs) {
  // Many refs usually name one commit (a release branch and its tags): each commit is looked up
  // and read once, with the first ref naming it, since the store's small cache cannot hold a large
  // set of targets named over and over.
  std::vector<std::pair<CommitId, const RemoteRefSymbolBuf*>> targets;
  std::unordered_set<CommitId> seen;
  for (const RemoteRefChanges* changes :
       {&refs.changed_remote_bookmarks, &refs.changed_remote_tags}) {
    for (const auto& [symbol, change] : *changes) {
      for (const std::optional<CommitId>& id : change.second.as_merge().adds()) {
        if (id && seen.insert(*id).second) targets.emplace_back(*id, &symbol);
      }
    }
  }
  std::vector<CommitId> missing;
  for (const auto& [id, symbol] : targets) {
    if (!index_has(repo, id)) missing.push_back(id);
  }
  bool bulk_imported = true;
  try {
    backend.import_head_commits(missing);
  } catch (const BackendError&) {
    // Imported one by one below, so that the failure names its ref.
    bulk_imported = false;
  }
  const Store& store = *repo.store();
  std::vector<StoreCommit> commits;
  commits.reserve(targets.size());
  for (const auto& [id, symbol] : targets) {
    try {
      if (!bulk_imported && !index_has(repo, id)) backend.import_head_commits({&id, 1});
      commits.push_back(store.read_commit(id));
    } catch (const BackendError& e) {
      throw GitImportFailure::missing_ref_ancestor(*symbol, e);
    }
  }
  try {
    repo.record_new_heads(commits);
  } catch (const BackendError& e) {
    throw GitImportFailure::backend(e);
  }
}

RemoteRefState default_bookmark_state(const GitImportOptions& options, RemoteRefSymbol symbol) {
  if (symbol.remote == kGitRemote || options.auto_local_bookmark) return RemoteRefState::Tracked;
  auto it = options.remote_auto_track_bookmarks.find(RemoteNameBuf(symbol.remote));
  if (it != options.remote_auto_track_bookmarks.end() &&
      it->second.is_match(symbol.name.as_str())) {
    return RemoteRefState::Tracked;
  }
  return RemoteRefState::New;
}

void apply_remote_changes(EditableRepo& repo, const GitImportOptions& options,
                          const RemoteRefChanges& changes, GitRefKind kind) {
  for (const auto& [symbol, change] : changes) {
    const auto& [old_ref, new_target] = change;
    const RefTarget& base = remote_ref_tracked_target(old_ref);
    RemoteRefState state = old_ref.state;
    if (old_ref == absent_remote_ref_shared()) {
      state = kind == GitRefKind::Tag ? RemoteRefState::Tracked
                                      : default_bookmark_state(options, symbol);
    }
    if (state == RemoteRefState::Tracked) {
      try {
        if (kind == GitRefKind::Bookmark) {
          repo.three_way_update_local_bookmark(symbol.name, base, new_target);
        } else {
          repo.three_way_update_local_tag(symbol.name, base, new_target);
        }
      } catch (const IndexQueryError& e) {
        throw GitImportFailure::index(e);
      }
    }
    RemoteRef new_ref{new_target, state};
    if (kind == GitRefKind::Bookmark) {
      repo.put_remote_bookmark(symbol, std::move(new_ref));
    } else {
      repo.put_remote_tag(symbol, std::move(new_ref));
    }
  }
}

std::vector<CommitId> abandon_unreachable_commits(EditableRepo& repo, const RefsToImport& refs) {
  std::vector<CommitId> hidable;
  for (const RemoteRefChanges* changes :
       {&refs.changed_remote_bookmarks, &refs.changed_remote_tags}) {
    for (const auto& [symbol, change] : *changes) {
      for (CommitId& id : added_ids(change.first.target)) hidable.push_back(std::move(id));
    }
  }
  if (hidable.empty()) return {};
  const View& view = repo.peek_view();
  std::vector<CommitId> local_ids;
  for (const RefTargetMap* map : {&view.local_bookmarks, &view.local_tags}) {
    for (const auto& [name, target] : *map) {
      for (CommitId& id : added_ids(target)) local_ids.push_back(std::move(id));
    }
  }
  std::vector<CommitId> untracked_ids;
  for (const auto& [remote, remote_view] : view.remote_views) {
    for (const RemoteRefMap* map : {&remote_view.bookmarks, &remote_view.tags}) {
      for (const auto& [name, remote_ref] : *map) {
        if (remote_ref.state == RemoteRefState::Tracked) continue;
        for (CommitId& id : added_ids(remote_ref.target)) untracked_ids.push_back(std::move(id));
      }
    }
  }
  using State = ResolvedRevsetState;
  auto visible = new_ancestors_node<State>(new_visible_heads_node<State>());
  auto pinned = new_union_node<State>(
      new_union_node<State>(
          new_commits_node<State>(std::move(local_ids)),
          new_intersection_node<State>(new_commits_node<State>(std::move(untracked_ids)), visible)),
      new_root_node<State>());
  auto abandoned = new_intersection_node<State>(
      new_range_node<State>(pinned, new_commits_node<State>(hidable)), visible);
  std::vector<CommitId> ids = evaluate_rewrite_revset(abandoned, repo);
  const Store& store = *repo.store();
  for (const CommitId& id : ids) repo.abandon_onto_own_parents(store.read_commit(id));
  return ids;
}

GitImportStats import_with_filter(EditableRepo& repo, const GitRepo& git_repo,
                                  const GitImportOptions& options, const RefFilter* filter) {
  const GitBackend* backend = repo.store()->backend_as<GitBackend>();
  if (backend == nullptr) throw GitImportFailure::unexpected_backend();
  RefsToImport refs = ImportDiff(repo.peek_view(), git_repo, filter).collect();
  import_new_commits(repo, *backend, refs);
  for (auto& [name, target] : refs.changed_git_refs) repo.put_git_ref(name, std::move(target));
  apply_remote_changes(repo, options, refs.changed_remote_bookmarks, GitRefKind::Bookmark);
  apply_remote_changes(repo, options, refs.changed_remote_tags, GitRefKind::Tag);
  GitImportStats stats;
  if (options.abandon_unreachable_commits) {
    try {
      stats.abandoned_commits = abandon_unreachable_commits(repo, refs);
    } catch (const BackendError& e) {
      throw GitImportFailure::backend(e);
    }
  }
  stats.changed_remote_bookmarks = std::move(refs.changed_remote_bookmarks);
  stats.changed_remote_tags = std::move(refs.changed_remote_tags);
  stats.failed_ref_names = std::move(refs.failed_ref_names);
  return stats;
}

std::unique_ptr<GitRepo> open_for_import(const EditableRepo& repo) {
  try {
    return git_repo_of_store(*repo.store());
  } catch (const UnexpectedGitBackendError&) {
    throw GitImportFailure::unexpected_backend();
  } catch (const GitLibraryError&) {
    throw GitImportFailure::git(std::current_exception());
  }
}

}  // namespace

GitImportOptions load_git_import_options(const ConfigSettings& settings) {
  const GitConfigSettings git = load_git_config_settings(settings);
  GitImportOptions options;
  options.auto_local_bookmark = git.auto_local_bookmark;
  options.abandon_unreachable_commits = git.abandon_unreachable_commits;
  for (const auto& [remote, remote_settings] : settings.remote_settings_map()) {
    if (!remote_settings.auto_track_bookmarks) continue;
    ParseWarnings warnings;
    options.remote_auto_track_bookmarks.emplace(
        RemoteNameBuf(remote), string_expression_to_matcher(parse_string_pattern_text(
                                   warnings, *remote_settings.auto_track_bookmarks)));
  }
  return options;
}

GitImportStats import_refs(GitFetcher& fetcher) {
  LogSpan span(LogLevel::Debug, kGitLogTarget, "import_refs");
  const std::vector<FetchedRefs>& fetched = fetcher.fetched();
  const RefFilter filter = [&fetched](GitRefKind kind, RemoteRefSymbol symbol) {
    if (kind == GitRefKind::Tag && symbol.remote == kGitRemote) return true;
    return std::any_of(fetched.begin(), fetched.end(), [&](const FetchedRefs& entry) {
      if (entry.remote.view() != symbol.remote) return false;
      const StringPatternMatcher& matcher =
          kind == GitRefKind::Bookmark ? entry.bookmark_matcher : entry.tag_matcher;
      return matcher.is_match(symbol.name.as_str());
    });
  };
  GitImportStats stats =
      import_with_filter(fetcher.repo(), fetcher.git_repo(), fetcher.import_options(), &filter);
  fetcher.clear_fetched();
  return stats;
}

GitImportStats import_colocated_git_refs(EditableRepo& repo, const GitImportOptions& options) {
  LogSpan span(LogLevel::Debug, kGitLogTarget, "import_colocated_git_refs");
  std::unique_ptr<GitRepo> git_repo = open_for_import(repo);
  git_strarray names{};
  if (with_library_leaks([&] { return git_remote_list(&names, git_repo->raw()); }) == 0) {
    for (std::size_t i = 0; i < names.count; ++i) {
      const std::string_view name = names.strings[i];
      git_remote* remote = nullptr;
      const int code = with_library_leaks(
          [&] { return git_remote_lookup(&remote, git_repo->raw(), names.strings[i]); });
      if (remote) git_remote_free(remote);
      if (code == GIT_ENOTFOUND || !is_valid_utf8(name)) continue;
      repo.add_remote_view(RemoteName(name));
    }
    git_strarray_dispose(&names);
  } else {
    throw GitImportFailure::git(std::make_exception_ptr(GitLibraryError::last(-1)));
  }
  return import_with_filter(repo, *git_repo, options, nullptr);
}

void import_git_head(EditableRepo& repo) {
  std::unique_ptr<GitRepo> git_repo = open_for_import(repo);
  std::optional<CommitId> new_head;
  try {
    if (std::optional<CommitId> id = git_repo->resolve_ref("HEAD")) {
      new_head = peel_object_to_commit(*git_repo, *id);
    }
  } catch (const GitLibraryError&) {
    new_head.reset();
  }
  const RefTarget current = repo.current_git_head();
  if (!current.has_conflict() && current.as_merge().first_term() == new_head) return;
  if (new_head) {
    const GitBackend* backend = repo.store()->backend_as<GitBackend>();
    if (!index_has(repo, *new_head)) {
      try {
        backend->import_head_commits({&*new_head, 1});
      } catch (const BackendError& e) {
        throw GitImportFailure::missing_head_target(*new_head, e);
      }
    }
    try {
      repo.record_new_head(repo.store()->read_commit(*new_head));
    } catch (const BackendError& e) {
      throw GitImportFailure::backend(e);
    }
  }
  repo.replace_git_head(new_head ? RefTarget::normal(*new_head) : RefTarget::absent());
}

}  // namespace qv
