/*
 * Reads, edits and walks a view record, whose local refs, per-remote refs, git refs and
 * working-copy commits sit in maps sorted by name. Bookmark and tag look-ups and setters are thin
 * pairs over shared helpers that pick the map by RefKind. The local and remote setters together
 * keep one rule: a remote ref with an absent target stays only while it is tracked and a local ref
 * of that name is present, so the local ref has to be set first. The three iterators merge sorted
 * maps one item per call, and the combined one draws its remote side from RemoteRefsIter. They
 * hold iterators into the view, so it must not be changed while one is in use.
 */
#include "qv/op/view.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv {

namespace {

// Whatever is not Bookmark is treated as Tag, so a further RefKind value would need a change in
// each of these four selectors.
RefTargetMap& local_refs(View& view, RefKind kind) {
  return kind == RefKind::Bookmark ? view.local_bookmarks : view.local_tags;
}
const RefTargetMap& local_refs(const View& view, RefKind kind) {
  return kind == RefKind::Bookmark ? view.local_bookmarks : view.local_tags;
}
RemoteRefMap& remote_refs(RemoteView& remote_view, RefKind kind) {
  return kind == RefKind::Bookmark ? remote_view.bookmarks : remote_view.tags;
}
const RemoteRefMap& remote_refs(const RemoteView& remote_view, RefKind kind) {
  return kind == RefKind::Bookmark ? remote_view.bookmarks : remote_view.tags;
}

// The map is allocated once and not deleted, so references and iterators into it stay valid even
// while other static objects are being destroyed.
const RemoteRefMap& empty_remote_ref_map() {
  static const RemoteRefMap* const empty = new RemoteRefMap();
  return *empty;
}

const RefTarget& local_ref(const View& view, RefKind kind, RefName name) {
  const RefTargetMap& map = local_refs(view, kind);
  auto it = map.find(name);
  return it == map.end() ? absent_ref_target_shared() : it->second;
}

// Looks up the remote first and the name second. A miss at either step gives the same shared
// absent value, so the result does not tell a remote without a view from a remote without this
// ref.
const RemoteRef& remote_ref(const View& view, RefKind kind, RemoteRefSymbol symbol) {
  auto view_it = view.remote_views.find(symbol.remote);
  if (view_it == view.remote_views.end()) return absent_remote_ref_shared();
  const RemoteRefMap& map = remote_refs(view_it->second, kind);
  auto it = map.find(symbol.name);
  return it == map.end() ? absent_remote_ref_shared() : it->second;
}

void set_local_ref(View& view, RefKind kind, RefName name, RefTarget target) {
  RefTargetMap& map = local_refs(view, kind);
  if (target.is_present()) {
    insert_or_assign_last(map, RefNameBuf(name), std::move(target));
    return;
  }
  // An absent target is not stored, so a name found in the local map always stands for a present
  // ref as far as this setter is concerned.
  if (auto it = map.find(name); it != map.end()) map.erase(it);
  // With the local ref gone, a remote ref with an absent target has no reason left to stay.
  // Example: main is tracked at origin with an absent target; removing local main drops that entry
  // too, while a present main at another remote is left alone. The sweep runs even if there was no
  // local entry. Erasing is safe here because it alters the inner map, not the one being looped
  // over.
  for (auto& [remote, remote_view] : view.remote_views) {
    RemoteRefMap& remote_map = remote_refs(remote_view, kind);
    auto it = remote_map.find(name);
    if (it != remote_map.end() && it->second.target.is_absent()) remote_map.erase(it);
  }
}

void set_remote_ref(View& view, RefKind kind, RemoteRefSymbol symbol, RemoteRef ref) {
  // Decided before ref is moved from below. Example: a tracked ref with an absent target is kept
  // if local main is present, but the same call made before local main is set removes the entry
  // instead.
  const bool keep = ref.target.is_present() || (ref.state == RemoteRefState::Tracked &&
                                                local_ref(view, kind, symbol.name).is_present());
  if (keep) {
    auto view_it = view.remote_views.find(symbol.remote);
    // The remote's view is created only on this storing path; a removal for an unknown remote
    // returns early and leaves remote_views unchanged.
    if (view_it == view.remote_views.end()) {
      view_it = view.remote_views.emplace(RemoteNameBuf(symbol.remote), RemoteView()).first;
    }
    insert_or_assign_last(remote_refs(view_it->second, kind), RefNameBuf(symbol.name),
                          std::move(ref));
    return;
  }
  auto view_it = view.remote_views.find(symbol.remote);
  if (view_it == view.remote_views.end()) return;
  RemoteRefMap& map = remote_refs(view_it->second, kind);
  if (auto it = map.find(symbol.name); it != map.end()) map.erase(it);
}

}  // namespace

// Lives until the program ends, so the iterators that borrow it can outlast the call that made
// them.
const StringPatternMatcher& all_names_matcher() {
  static const StringPatternMatcher* const all =
      new StringPatternMatcher(StringPatternMatcher::all());
  return *all;
}

// ---- iterations ----

RemoteRefsIter::RemoteRefsIter(const View& view, RefKind kind,
                               const StringPatternMatcher& name_matcher,
                               const StringPatternMatcher& remote_matcher) {
  for (const auto& [remote, remote_view] :
       pattern_filter_btree_map(remote_matcher, view.remote_views)) {
    auto refs = pattern_filter_btree_map(name_matcher, remote_refs(remote_view, kind));
    // Remotes with no accepted ref get no stream, which keeps the scan in next() short. The
    // filtered range itself ends with this loop pass, so the stored iterators have to work from
    // the view and the matcher alone.
    if (refs.begin() != refs.end()) streams_.push_back({remote, refs.begin(), refs.end()});
  }
}

// Merges the streams by scanning the head of each and taking the smallest name. Example: origin
// has main, upstream has dev and main; the calls yield dev at upstream, main at origin, main at
// upstream, then nothing.
std::optional<RemoteRefEntry> RemoteRefsIter::next() {
  // Streams are in remote order, so the first of equal names belongs to the smallest remote.
  Stream* best = nullptr;
  for (Stream& stream : streams_) {
    if (stream.it == stream.end) continue;
    // The strict comparison keeps the earlier stream on equal names; with <= the remotes of one
    // name would come out in reverse order.
    if (best == nullptr || stream.it->first < best->it->first) best = &stream;
  }
  if (best == nullptr) return std::nullopt;
  // The entry is bound before the stream advances, because afterwards the iterator stands at the
  // following entry or at the end.
  const auto& [name, ref] = *best->it;
  ++best->it;
  return RemoteRefEntry{RemoteRefSymbol{name.view(), best->remote}, ref};
}

// One remote ref is read ahead so that next() can compare names without consuming it. Members are
// initialised in declaration order, so remote_ has to stay declared before peeked_.
LocalAndRemoteRefsIter::LocalAndRemoteRefsIter(const View& view, RefKind kind)
    : local_(local_refs(view, kind).begin()),
      local_end_(local_refs(view, kind).end()),
      remote_(view, kind, all_names_matcher(), all_names_matcher()),
      peeked_(remote_.next()) {}

// Picks the smaller of the next local name and the peeked remote name, then gathers every remote
// ref of that name. Example: local main, origin with dev and main, upstream with main; the first
// item is dev with an absent local target and origin, the second is main with its local target,
// origin and upstream.
std::optional<LocalAndRemoteRefs> LocalAndRemoteRefsIter::next() {
  std::optional<LocalAndRemoteRefs> item;
  // On equal names this test fails and the local branch runs, so the name comes out once, with its
  // real local target.
  if (peeked_ && (local_ == local_end_ || peeked_->symbol.name < local_->first.view())) {
    item.emplace(LocalAndRemoteRefs{peeked_->symbol.name, absent_ref_target_shared(), {}});
  } else if (local_ != local_end_) {
    item.emplace(LocalAndRemoteRefs{local_->first.view(), local_->second, {}});
    ++local_;
  } else {
    return std::nullopt;
  }
  // Relies on RemoteRefsIter yielding equal names next to each other; a remote-first order would
  // split one name over several items.
  while (peeked_ && peeked_->symbol.name == item->name) {
    // remote_ref is a reference member, so this is the address of the ref in the view, not of
    // something inside peeked_, and it outlives the reset below.
    item->remote_refs.emplace_back(peeked_->symbol.remote, &peeked_->remote_ref);
    // RemoteRefEntry has a reference member and cannot be assigned, hence reset and emplace. The
    // reset also leaves peeked_ empty once the remote refs run out, which ends the loop.
    peeked_.reset();
    if (auto entry = remote_.next()) peeked_.emplace(*entry);
  }
  return item;
}

LocalRemoteRefsIter::LocalRemoteRefsIter(const View& view, RefKind kind,
                                         const StringPatternMatcher& matcher, RemoteName remote) {
  auto local = pattern_filter_btree_map(matcher, local_refs(view, kind));
  local_ = local.begin();
  local_end_ = local.end();
  const RemoteView* remote_view = view_remote_view(view, remote);
  // A remote without a view is walked as an empty map. That map must be the static one, since
  // iterators into it are kept after the constructor returns.
  auto refs = pattern_filter_btree_map(
      matcher, remote_view ? remote_refs(*remote_view, kind) : empty_remote_ref_map());
  remote_ = refs.begin();
  remote_end_ = refs.end();
}

// Merges two sorted sequences, advancing only the side or sides it used. Example: local a and c
// against remote b and c gives a with an absent remote ref, b with an absent local target, then c
// with both.
std::optional<LocalRemoteRefPair> LocalRemoteRefsIter::next() {
  const bool has_local = local_ != local_end_;
  const bool has_remote = remote_ != remote_end_;
  if (!has_local && !has_remote) return std::nullopt;
  if (has_local && (!has_remote || local_->first < remote_->first)) {
    LocalRemoteRefPair pair{local_->first.view(), local_->second, absent_remote_ref_shared()};
    ++local_;
    return pair;
  }
  // A remote entry is certain to exist here: had only the local side been left, the branch above
  // would have returned.
  if (!has_local || remote_->first < local_->first) {
    LocalRemoteRefPair pair{remote_->first.view(), absent_ref_target_shared(), remote_->second};
    ++remote_;
    return pair;
  }
  // Both sides are present and neither name is smaller, so the names are equal and both iterators
  // advance.
  LocalRemoteRefPair pair{local_->first.view(), local_->second, remote_->second};
  ++local_;
  ++remote_;
  return pair;
}

// ---- errors ----

WorkspaceRenameError::WorkspaceRenameError(Kind kind, std::string message, WorkspaceNameBuf name)
    : VariantError(kind, std::move(message)), name_(std::move(name)) {}

WorkspaceRenameError WorkspaceRenameError::workspace_does_not_exist(WorkspaceNameBuf name) {
  // The message is built first because the name is moved into the error on the next line.
  std::string message = fmt::format("Workspace {} not found", name);
  return WorkspaceRenameError(Kind::WorkspaceDoesNotExist, std::move(message), std::move(name));
}

WorkspaceRenameError WorkspaceRenameError::workspace_already_exists(WorkspaceNameBuf name) {
  std::string message = fmt::format("Workspace {} already exists", name);
  return WorkspaceRenameError(Kind::WorkspaceAlreadyExists, std::move(message), std::move(name));
}

// Doubled braces print as single ones, giving the variant followed by { name: ... }. The choice
// covers two kinds; a third would print as WorkspaceAlreadyExists.
std::string WorkspaceRenameError::debug_string() const {
  const char* variant =
      kind() == Kind::WorkspaceDoesNotExist ? "WorkspaceDoesNotExist" : "WorkspaceAlreadyExists";
  return fmt::format("{} {{ name: {} }}", variant, qv::debug_string(name_));
}

// ---- look-ups ----

const RefTarget& view_local_bookmark(const View& view, RefName name) {
  return local_ref(view, RefKind::Bookmark, name);
}

const RefTarget& view_local_tag(const View& view, RefName name) {
  return local_ref(view, RefKind::Tag, name);
}

const RefTarget& view_git_ref(const View& view, GitRefName name) {
  auto it = view.git_refs.find(name);
  return it == view.git_refs.end() ? absent_ref_target_shared() : it->second;
}

const RemoteRef& view_remote_bookmark(const View& view, RemoteRefSymbol symbol) {
  return remote_ref(view, RefKind::Bookmark, symbol);
}

const RemoteRef& view_remote_tag(const View& view, RemoteRefSymbol symbol) {
  return remote_ref(view, RefKind::Tag, symbol);
}

// Null means the remote has no view, which differs from a view with no refs. The pointer leads
// into the view and must not be used after that entry is removed.
const RemoteView* view_remote_view(const View& view, RemoteName name) {
  auto it = view.remote_views.find(name);
  return it == view.remote_views.end() ? nullptr : &it->second;
}

const CommitId* view_wc_commit_id(const View& view, WorkspaceName name) {
  auto it = view.wc_commit_ids.find(name);
  return it == view.wc_commit_ids.end() ? nullptr : &it->second;
}

// The map is keyed by workspace name, so finding a commit means scanning the values. Several
// workspaces may share one commit.
bool view_is_wc_commit_id(const View& view, const CommitId& id) {
  return std::any_of(view.wc_commit_ids.begin(), view.wc_commit_ids.end(),
                     [&](const auto& entry) { return entry.second == id; });
}

std::vector<WorkspaceNameBuf> view_workspaces_for_wc_commit_id(const View& view,
                                                               const CommitId& id) {
  std::vector<WorkspaceNameBuf> names;
  for (const auto& [name, wc_id] : view.wc_commit_ids) {
    if (wc_id == id) names.push_back(name);
  }
  return names;
}

// ---- setters ----

void view_set_local_bookmark(View& view, RefName name, RefTarget target) {
  set_local_ref(view, RefKind::Bookmark, name, std::move(target));
}

void view_set_local_tag(View& view, RefName name, RefTarget target) {
  set_local_ref(view, RefKind::Tag, name, std::move(target));
}

void view_set_remote_bookmark(View& view, RemoteRefSymbol symbol, RemoteRef remote_ref) {
  set_remote_ref(view, RefKind::Bookmark, symbol, std::move(remote_ref));
}

void view_set_remote_tag(View& view, RemoteRefSymbol symbol, RemoteRef remote_ref) {
  set_remote_ref(view, RefKind::Tag, symbol, std::move(remote_ref));
}

void view_set_git_ref(View& view, GitRefName name, RefTarget target) {
  if (target.is_present()) {
    insert_or_assign_last(view.git_refs, GitRefNameBuf(name), std::move(target));
  } else if (auto it = view.git_refs.find(name); it != view.git_refs.end()) {
    view.git_refs.erase(it);
  }
}

// The head is a single field, not a map entry, so an absent target is stored as it is.
void view_set_git_head(View& view, RefTarget target) { view.git_head = std::move(target); }

// An existing view keeps its refs; only a missing one is added, empty.
void view_ensure_remote_view(View& view, RemoteName name) {
  if (view.remote_views.find(name) == view.remote_views.end()) {
    view.remote_views.emplace(RemoteNameBuf(name), RemoteView());
  }
}

// Drops the remote's bookmarks and tags together and leaves the local refs as they are. An unknown
// name changes nothing.
void view_remove_remote(View& view, RemoteName name) {
  if (auto it = view.remote_views.find(name); it != view.remote_views.end()) {
    view.remote_views.erase(it);
  }
}

void view_rename_remote(View& view, RemoteName old_name, RemoteName new_name) {
  auto it = view.remote_views.find(old_name);
  if (it == view.remote_views.end()) return;
  // The view is taken out and its entry erased before the insertion, so renaming a remote to its
  // own name puts the same view back.
  RemoteView remote_view = std::move(it->second);
  view.remote_views.erase(it);
  view.remote_views.insert_or_assign(RemoteNameBuf(new_name), std::move(remote_view));
}

void view_set_wc_commit(View& view, WorkspaceName name, CommitId id) {
  view.wc_commit_ids.insert_or_assign(WorkspaceNameBuf(name), std::move(id));
}

void view_remove_wc_commit(View& view, WorkspaceName name) {
  if (auto it = view.wc_commit_ids.find(name); it != view.wc_commit_ids.end()) {
    view.wc_commit_ids.erase(it);
  }
}

// Both checks come before the first change, so a throw leaves the view as it was. If the new name
// is taken and the old one is missing, the error is the one for the taken name.
void view_rename_workspace(View& view, WorkspaceName old_name, WorkspaceName new_name) {
  if (view.wc_commit_ids.find(new_name) != view.wc_commit_ids.end()) {
    throw WorkspaceRenameError::workspace_already_exists(WorkspaceNameBuf(new_name));
  }
  auto it = view.wc_commit_ids.find(old_name);
  if (it == view.wc_commit_ids.end()) {
    throw WorkspaceRenameError::workspace_does_not_exist(WorkspaceNameBuf(old_name));
  }
  CommitId id = std::move(it->second);
  view.wc_commit_ids.erase(it);
  // Inserts without fail, as the first check showed the new name to be free.
  view.wc_commit_ids.emplace(WorkspaceNameBuf(new_name), std::move(id));
}

// Adds the id without comparing it to the heads already there; dropping a superseded head takes a
// separate view_remove_head call.
void view_add_head(View& view, CommitId id) { view.head_ids.insert(std::move(id)); }

void view_remove_head(View& view, const CommitId& id) { view.head_ids.erase(id); }

// Replaces every part of the view at once, so references, pointers and iterators obtained from it
// earlier must not be used afterwards.
void view_replace(View& view, View other) { view = std::move(other); }

// ---- iterations ----

PatternFilteredMap<RefTargetMap> view_local_bookmarks_matching(
    const View& view, const StringPatternMatcher& matcher) {
  return pattern_filter_btree_map(matcher, view.local_bookmarks);
}

PatternFilteredMap<RefTargetMap> view_local_tags_matching(const View& view,
                                                          const StringPatternMatcher& matcher) {
  return pattern_filter_btree_map(matcher, view.local_tags);
}

// An empty result does not show whether the remote has a view; view_remote_view does.
const RemoteRefMap& view_remote_bookmarks(const View& view, RemoteName remote) {
  const RemoteView* remote_view = view_remote_view(view, remote);
  return remote_view ? remote_view->bookmarks : empty_remote_ref_map();
}

const RemoteRefMap& view_remote_tags(const View& view, RemoteName remote) {
  const RemoteView* remote_view = view_remote_view(view, remote);
  return remote_view ? remote_view->tags : empty_remote_ref_map();
}

RemoteRefsIter view_all_remote_bookmarks(const View& view) {
  return RemoteRefsIter(view, RefKind::Bookmark, all_names_matcher(), all_names_matcher());
}

RemoteRefsIter view_all_remote_tags(const View& view) {
  return RemoteRefsIter(view, RefKind::Tag, all_names_matcher(), all_names_matcher());
}

RemoteRefsIter view_remote_bookmarks_matching(const View& view,
                                              const StringPatternMatcher& name_matcher,
                                              const StringPatternMatcher& remote_matcher) {
  return RemoteRefsIter(view, RefKind::Bookmark, name_matcher, remote_matcher);
}

RemoteRefsIter view_remote_tags_matching(const View& view, const StringPatternMatcher& name_matcher,
                                         const StringPatternMatcher& remote_matcher) {
  return RemoteRefsIter(view, RefKind::Tag, name_matcher, remote_matcher);
}

PatternFilteredMap<NameMap<RemoteNameBuf, RemoteView>> view_remote_views_matching(
    const View& view, const StringPatternMatcher& matcher) {
  return pattern_filter_btree_map(matcher, view.remote_views);
}

LocalRemoteRefsIter view_local_remote_bookmarks(const View& view, RemoteName remote) {
  return LocalRemoteRefsIter(view, RefKind::Bookmark, all_names_matcher(), remote);
}

LocalRemoteRefsIter view_local_remote_tags(const View& view, RemoteName remote) {
  return LocalRemoteRefsIter(view, RefKind::Tag, all_names_matcher(), remote);
}

LocalRemoteRefsIter view_local_remote_bookmarks_matching(const View& view,
                                                         const StringPatternMatcher& matcher,
                                                         RemoteName remote) {
  return LocalRemoteRefsIter(view, RefKind::Bookmark, matcher, remote);
}

LocalAndRemoteRefsIter view_bookmarks(const View& view) {
  return LocalAndRemoteRefsIter(view, RefKind::Bookmark);
}

LocalAndRemoteRefsIter view_tags(const View& view) {
  return LocalAndRemoteRefsIter(view, RefKind::Tag);
}

// The result points into the view and is usable only while the view lives unchanged. Remote refs
// count whether or not they are tracked.
std::vector<const CommitId*> view_referenced_commit_ids(const View& view) {
  std::vector<const CommitId*> ids;
  for (const CommitId& id : view.head_ids) ids.push_back(&id);
  auto add_target = [&ids](const RefTarget& target) {
    for (const CommitId* id : ref_target_term_ids(target)) ids.push_back(id);
  };
  for (const auto& [name, target] : view.local_bookmarks) add_target(target);
  for (const auto& [name, target] : view.local_tags) add_target(target);
  for (const auto& [remote, remote_view] : view.remote_views) {
    for (const auto& [name, ref] : remote_view.bookmarks) add_target(ref.target);
    for (const auto& [name, ref] : remote_view.tags) add_target(ref.target);
  }
  for (const auto& [name, target] : view.git_refs) add_target(target);
  add_target(view.git_head);
  // Binding by reference matters: with a copy, each stored pointer would refer to a loop variable
  // that is already gone.
  for (const auto& [name, id] : view.wc_commit_ids) ids.push_back(&id);
  return ids;
}

}  // namespace qv
