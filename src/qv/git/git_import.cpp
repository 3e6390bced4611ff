#include "qv/git/git_import.h"

#include <git2.h>

#include <algorithm>
#include <functional>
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

struct SymbolHash {
  std::size_t operator()(const RemoteRefSymbolBuf& s) const {
    return std::hash<std::string_view>()(s.name.as_str()) * 31 +
           std::hash<std::string_view>()(s.remote.as_str());
  }
};

using KnownRemoteRefs = std::unordered_map<RemoteRefSymbolBuf, RemoteRef, SymbolHash>;

struct RefsToImport {
  std::vector<std::pair<GitRefNameBuf, RefTarget>> changed_git_refs;
  RemoteRefChanges changed_remote_bookmarks;
  RemoteRefChanges changed_remote_tags;
  std::vector<std::string> failed_ref_names;
};

RemoteRefSymbolBuf to_buf(RemoteRefSymbol symbol) {
  return RemoteRefSymbolBuf{RefNameBuf(symbol.name), RemoteNameBuf(symbol.remote)};
}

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

class ImportDiff {
 public:
  ImportDiff(const View& view, const GitRepo& git_repo, const RefFilter* filter)
      : git_repo_(git_repo), filter_(filter) {
    for (const auto& [name, target] : view.git_refs) {
      const auto [kind, symbol] = parse_stored_git_ref(name.as_str());
      if (passes(filter, kind, symbol)) known_git_refs_.emplace(name.str(), target);
    }
    for (const auto& [remote, remote_view] : view.remote_views) {
      for (const auto& [name, remote_ref] : remote_view.bookmarks) {
        const RemoteRefSymbol symbol{name, remote};
        if (passes(filter, GitRefKind::Bookmark, symbol)) {
          known_bookmarks_.emplace(to_buf(symbol), remote_ref);
        }
      }
      // Without a filter only the backing repository's own tags are compared; the remote tags
      // live under their own namespace, which only a fetch writes.
      if (filter == nullptr && remote.view() != kGitRemote) continue;
      for (const auto& [name, remote_ref] : remote_view.tags) {
        const RemoteRefSymbol symbol{name, remote};
        if (passes(filter, GitRefKind::Tag, symbol))
          known_tags_.emplace(to_buf(symbol), remote_ref);
      }
    }
  }

  RefsToImport collect() && {
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
      for (const GitRefInfo& ref : list_refs_or_fail(git_repo_, prefix)) collect_ref(ref);
    }
    if (filter_ != nullptr) {
      for (const GitRefInfo& ref : list_refs_or_fail(git_repo_, kRemoteTagsRefPrefix)) {
        collect_remote_tag(ref);
      }
    }
    // What is left was deleted in Git.
    for (auto& [name, target] : known_git_refs_) {
      refs_.changed_git_refs.emplace_back(GitRefNameBuf(name), RefTarget::absent());
    }
    for (auto* known : {&known_bookmarks_, &known_tags_}) {
      RemoteRefChanges& changes =
          known == &known_bookmarks_ ? refs_.changed_remote_bookmarks : refs_.changed_remote_tags;
      for (auto& [symbol, remote_ref] : *known) {
        if (remote_ref.target.is_present()) {
          changes.emplace_back(symbol, std::pair(remote_ref, RefTarget::absent()));
        }
      }
    }
    // Refs are listed in name order, so the lists are usually in order already.
    auto sort_by_key = [](auto& changes) {
      auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (!std::is_sorted(changes.begin(), changes.end(), by_key)) {
        std::sort(changes.begin(), changes.end(), by_key);
      }
    };
    sort_by_key(refs_.changed_git_refs);
    sort_by_key(refs_.changed_remote_bookmarks);
    sort_by_key(refs_.changed_remote_tags);
    std::sort(refs_.failed_ref_names.begin(), refs_.failed_ref_names.end());
    return std::move(refs_);
  }

 private:
  void collect_ref(const GitRefInfo& ref) {
    if (!is_valid_utf8(ref.name) || ref.name.starts_with("refs/remotes/git/")) {
      refs_.failed_ref_names.push_back(ref.name);
      return;
    }
    const auto parsed = parse_git_ref_name(ref.name);
    if (!parsed) return;
    const auto& [kind, symbol] = *parsed;
    if (!passes(filter_, kind, symbol)) return;
    const bool bookmark = kind == GitRefKind::Bookmark;
    if (ref.broken) {
      keep_broken(ref.name, bookmark ? known_bookmarks_ : known_tags_, to_buf(symbol));
      return;
    }
    auto known_git = known_git_refs_.find(ref.name);
    const RefTarget& old_target =
        known_git == known_git_refs_.end() ? absent_ref_target_shared() : known_git->second;
    const std::optional<CommitId> id = resolve(ref, ref_target_single_id(old_target));
    // Naming no commit counts as deleted: the known entries stay for the end.
    if (!id) return;
    RefTarget new_target = RefTarget::normal(*id);
    if (old_target != new_target)
      refs_.changed_git_refs.emplace_back(GitRefNameBuf(ref.name), new_target);
    if (known_git != known_git_refs_.end()) known_git_refs_.erase(known_git);
    record_remote_change(bookmark ? known_bookmarks_ : known_tags_,
                         bookmark ? refs_.changed_remote_bookmarks : refs_.changed_remote_tags,
                         to_buf(symbol), std::move(new_target));
  }

  void collect_remote_tag(const GitRefInfo& ref) {
    if (!is_valid_utf8(ref.name)) {
      refs_.failed_ref_names.push_back(ref.name);
      return;
    }
    const std::optional<RemoteRefSymbol> symbol = parse_remote_tag_ref_name(ref.name);
    if (!symbol || !passes(filter_, GitRefKind::Tag, *symbol)) return;
    RemoteRefSymbolBuf key = to_buf(*symbol);
    if (ref.broken) {
      keep_broken(ref.name, known_tags_, key);
      return;
    }
    auto known = known_tags_.find(key);
    const CommitId* hint =
        known == known_tags_.end() ? nullptr : ref_target_single_id(known->second.target);
    const std::optional<CommitId> id = resolve(ref, hint);
    if (!id) return;
    record_remote_change(known_tags_, refs_.changed_remote_tags, std::move(key),
                         RefTarget::normal(*id));
  }

  // A reference Git cannot read says nothing of where it points: it is a failed name, and what
  // the view records of it stays as it is, rather than being taken for deleted.
  void keep_broken(const std::string& name, KnownRemoteRefs& known,
                   const RemoteRefSymbolBuf& symbol) {
    QV_LOG_EVENT(LogLevel::Warn, kGitLogTarget, "ignoring broken ref", {"git_ref", name});
    refs_.failed_ref_names.push_back(name);
    known_git_refs_.erase(name);
    known.erase(symbol);
  }

  // The commit `ref` names. Without a hint the answer depends on the object alone, so each
  // object is peeled once however many refs name it.
  std::optional<CommitId> resolve(const GitRefInfo& ref, const CommitId* hint) {
    if (hint != nullptr || !ref.target) return resolve_git_ref_to_commit(git_repo_, ref, hint);
    auto [it, inserted] = peeled_.try_emplace(*ref.target);
    if (inserted) it->second = resolve_git_ref_to_commit(git_repo_, ref, nullptr);
    return it->second;
  }

  static void record_remote_change(KnownRemoteRefs& known, RemoteRefChanges& changes,
                                   RemoteRefSymbolBuf symbol, RefTarget new_target) {
    RemoteRef old_ref = absent_remote_ref_shared();
    if (auto it = known.find(symbol); it != known.end()) {
      old_ref = std::move(it->second);
      known.erase(it);
    }
    if (old_ref.target == new_target) return;
    changes.emplace_back(std::move(symbol), std::pair(std::move(old_ref), std::move(new_target)));
  }

  const GitRepo& git_repo_;
  const RefFilter* filter_;
  std::unordered_map<std::string, RefTarget> known_git_refs_;
  KnownRemoteRefs known_bookmarks_;
  KnownRemoteRefs known_tags_;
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
      for (CommitId& id : added_ids(change.second)) {
        if (seen.insert(id).second) targets.emplace_back(std::move(id), &symbol);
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
  for (const auto& [name, target] : refs.changed_git_refs) repo.put_git_ref(name, target);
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
