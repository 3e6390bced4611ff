/*
 * Implements the state of a transaction: commits go into a mutable index, while edits to heads,
 * refs and remotes go into one view that starts as a copy of the base's. The view sits in either a
 * clean or a pending slot; edits that may break the head rule move it to pending, and the next
 * call that needs a normalised view repairs the heads against the index. Commits must therefore be
 * indexed before their ids are normalised as heads. Taking the index and view out ends the
 * object's useful life. The free functions at the end label commits, list Git remotes and parse
 * ref names.
 */
#include "qv/repo/mutable_repo.h"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>

#include "qv/core/error.h"
#include "qv/core/library_leaks.h"
#include "qv/dag/dag_walk.h"
#include "qv/index/index_error.h"
#include "qv/merge/ref_target_merge.h"
#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/store/git_backend.h"
#include "qv/store/store.h"

namespace qv {

// ---- errors ----

WcCommitEditError WcCommitEditError::working_copy_commit_not_found(std::exception_ptr cause) {
  return WcCommitEditError(Kind::WorkingCopyCommitNotFound, "Current working-copy commit not found",
                           std::move(cause));
}

WcCommitEditError WcCommitEditError::rewrite_root_commit() {
  return WcCommitEditError(Kind::RewriteRootCommit, "Cannot rewrite the root commit");
}

WcCommitEditError WcCommitEditError::backend_error(std::exception_ptr cause) {
  return WcCommitEditError(Kind::BackendError, ShowInner{}, cause);
}

std::string WcCommitEditError::debug_string() const {
  switch (kind()) {
    case Kind::WorkingCopyCommitNotFound:
      return debug_variant("WorkingCopyCommitNotFound");
    // The one kind built without a cause, so its bare name is returned instead of going through
    // debug_variant.
    case Kind::RewriteRootCommit:
      return "RewriteRootCommit";
    case Kind::BackendError:
      return debug_variant("BackendError");
  }
  return {};
}

WcCheckoutError WcCheckoutError::create_commit(std::exception_ptr cause) {
  return WcCheckoutError(Kind::CreateCommit, "Failed to create new working-copy commit",
                         std::move(cause));
}

WcCheckoutError WcCheckoutError::edit_commit(std::exception_ptr cause) {
  return WcCheckoutError(Kind::EditCommit, "Failed to edit commit", std::move(cause));
}

std::string WcCheckoutError::debug_string() const {
  return debug_variant(kind() == Kind::CreateCommit ? "CreateCommit" : "EditCommit");
}

// ---- construction and the view cell ----

EditableRepo::EditableRepo(ReadonlyRepoPtr base)
    : base_(std::move(base)),
      index_(base_->readonly_index().begin_mutation()),
      clean_view_(base_->view()) {}

namespace {

// Touches nothing but head_ids. A single head is left alone, even when it is the root. For
// example, {root, A, B} with A the parent of B first loses the root, then heads_of({A, B}) leaves
// {B}.
void normalize_view_heads(View& view, const IndexQueries& index, const CommitId& root_id) {
  if (view.head_ids.empty()) {
    view.head_ids.insert(root_id);
  } else if (view.head_ids.size() > 1) {
    // The root is an ancestor of every other commit, so it can go without asking the index. At
    // least one candidate remains because the set held more than one id.
    view.head_ids.erase(root_id);
    const std::vector<CommitId> candidates(view.head_ids.begin(), view.head_ids.end());
    std::vector<CommitId> heads;
    try {
      heads = index.heads_of(candidates);
    } catch (const std::exception& e) {
      invariant_failed(std::string("failed to evaluate heads: ") + e.what());
    }
    view.head_ids = std::set<CommitId>(heads.begin(), heads.end());
  }
  QV_ASSERT(!view.head_ids.empty(), "assertion failed: !view.head_ids.is_empty()");
}

}  // namespace

void EditableRepo::normalize_pending_view() const {
  // Between the reset of the pending slot and the assignment of the clean one, neither slot holds
  // a view. The flag turns a read of the normalised view during that gap into a failed assertion
  // instead of a second normalisation.
  QV_ASSERT(!normalizing_, "reentrant init");
  normalizing_ = true;
  View view = std::move(*pending_view_);
  pending_view_.reset();
  normalize_view_heads(view, commit_index(), store()->root_commit_id());
  clean_view_ = std::move(view);
  normalizing_ = false;
}

// Const for callers, though it may rewrite the mutable slots. The returned reference points into
// the clean slot, so it must not be kept across a call that marks the view pending.
const View& EditableRepo::materialize_view() const {
  if (clean_view_) return *clean_view_;
  QV_ASSERT(!normalizing_, "reentrant init");
  QV_ASSERT(pending_view_.has_value(), "view cell holds no view");
  normalize_pending_view();
  return *clean_view_;
}

// Normalisation changes only head_ids, so refs, remotes and working-copy ids read here are the
// same as in the normalised view. Heads may still include ancestors of other heads, or the root
// beside others.
const View& EditableRepo::peek_view() const {
  if (clean_view_) return *clean_view_;
  QV_ASSERT(!normalizing_ && pending_view_.has_value(), "view cell holds no view");
  return *pending_view_;
}

// Returns whichever slot is filled. A caller that changes heads in a way that may break the head
// rule must call mark_view_pending afterwards, and must not use the reference after that call,
// since the view may have moved to the other slot.
View& EditableRepo::view_for_edit() {
  if (clean_view_) return *clean_view_;
  QV_ASSERT(pending_view_.has_value(), "view cell holds no view");
  return *pending_view_;
}

// Does nothing when the view is already pending, so a run of head edits costs one move here and
// one normalisation at the next read.
void EditableRepo::mark_view_pending() {
  if (!clean_view_) return;
  pending_view_ = std::move(*clean_view_);
  clean_view_.reset();
}

IdPrefixMatch<std::vector<ChangeCommit>> EditableRepo::lookup_change_id_prefix(
    const HexPrefix& prefix) const {
  const View& view = materialize_view();
  const std::vector<CommitId> heads(view.head_ids.begin(), view.head_ids.end());
  return index_->change_id_lookup(heads)->resolve_change_prefix(prefix);
}

std::size_t EditableRepo::shortest_change_id_prefix_len(const ChangeId& id) const {
  const View& view = materialize_view();
  const std::vector<CommitId> heads(view.head_ids.begin(), view.head_ids.end());
  return index_->change_id_lookup(heads)->shortest_unique_change_prefix_length(id);
}

// Afterwards both view slots are empty and the index pointer is null, so calls that read the view
// or the index are no longer valid on this object.
EditableRepo::IndexAndView EditableRepo::take_index_and_view() && {
  materialize_view();
  View view = std::move(*clean_view_);
  clean_view_.reset();
  return IndexAndView{std::move(index_), std::move(view), std::move(predecessor_map_)};
}

bool EditableRepo::differs_from_base() const {
  // Records alone count as a change, and testing them first avoids normalising the view. The
  // comparison below needs the normalised form because the base view is normalised too; leftover
  // ancestor heads would otherwise look like a difference.
  if (!predecessor_map_.empty() || !parent_mapping_.empty()) return true;
  const View& view = materialize_view();
  const View& base = base_->view();
  return view.head_ids != base.head_ids || view.local_bookmarks != base.local_bookmarks ||
         view.local_tags != base.local_tags || view.remote_views != base.remote_views ||
         view.git_refs != base.git_refs || view.git_head != base.git_head ||
         view.wc_commit_ids != base.wc_commit_ids;
}

// ---- commit builders ----

CommitBuilder EditableRepo::start_new_commit(std::vector<CommitId> parents,
                                             const MergedTree& tree) {
  return CommitDraft::for_new_commit(*this, settings(), std::move(parents), tree).attach(*this);
}

CommitBuilder EditableRepo::start_commit_rewrite(const StoreCommit& old_commit) {
  return CommitDraft::for_rewrite_from(*this, settings(), old_commit).attach(*this);
}

void EditableRepo::record_predecessors(CommitId id, std::vector<CommitId> predecessors) {
  // A second record for the same commit replaces the first list; the two are not merged.
  predecessor_map_.insert_or_assign(std::move(id), std::move(predecessors));
}

// ---- heads ----

std::exception_ptr EditableRepo::commit_cycle_error(const StoreCommit& commit) {
  return std::make_exception_ptr(
      BackendError::other(std::make_exception_ptr(dag::CommitGraphCycleError(commit.id))));
}

// Works in two ways: a single commit whose parents are all heads already is swapped in for them
// directly, while anything else goes through a walk over unindexed ancestors and a later
// normalisation. In both, indexing comes before the head edit, so a failure to read or index a
// commit leaves the view's heads as they were.
void EditableRepo::record_new_heads(std::span<const StoreCommit> commits) {
  if (commits.empty()) return;
  // Store errors pass through unchanged, and other Error types are wrapped as the Other variant
  // with the original as cause, so callers handle one type for both. The BackendError clause has
  // to come first for that.
  auto add_to_index = [&](const StoreCommit& commit) {
    try {
      index_->add_commit(commit);
    } catch (const BackendError&) {
      throw;
    } catch (const Error&) {
      throw BackendError::other(std::current_exception());
    }
  };
  if (commits.size() == 1) {
    const StoreCommit& commit = commits.front();
    View& view = view_for_edit();
    const std::vector<CommitId>& parents = commit.data->parents;
    const bool on_heads =
        parents.empty() || (!view.head_ids.empty() &&
                            std::all_of(parents.begin(), parents.end(), [&](const CommitId& id) {
                              return view.head_ids.contains(id);
                            }));
    if (on_heads) {
      add_to_index(commit);
      // With heads {A, B} and a merge C of both, the set becomes {C}. Replacing parents by their
      // child keeps a normalised set normalised, so the view is not marked pending; a view that
      // was already pending stays so.
      view.head_ids.insert(commit.id);
      for (const CommitId& parent : parents) view.head_ids.erase(parent);
      return;
    }
  }
  // The walk stops at parents the index already contains and reads the others from the store.
  // Given only C, with parent B unindexed and B's parent A indexed, the order is B, then C.
  const IndexQueries& index = commit_index();
  const Store& store = *this->store();
  // Each commit after its parents that still need indexing.
  const std::vector<StoreCommit> order = dag::dfs_postorder_checked(
      std::vector<StoreCommit>(commits.begin(), commits.end()),
      [](const StoreCommit& c) -> const CommitId& { return c.id; },
      [&](const StoreCommit& c) {
        std::vector<StoreCommit> parents;
        for (const CommitId& parent : c.data->parents) {
          if (!index.contains_commit(parent)) parents.push_back(store.read_commit(parent));
        }
        return parents;
      },
      commit_cycle_error);
  for (const StoreCommit& commit : order) add_to_index(commit);
  View& view = view_for_edit();
  // Only the commits passed in become heads, not the ancestors indexed along the way. Some may be
  // ancestors of others or of existing heads, which is why the view is marked pending.
  for (const StoreCommit& commit : commits) view.head_ids.insert(commit.id);
  mark_view_pending();
}

// The parents of the dropped commit do not become heads by themselves; a caller that wants them to
// stay visible must add them. If the last head is dropped, normalisation puts the root commit in
// its place.
void EditableRepo::drop_visible_head(const CommitId& id) {
  view_for_edit().head_ids.erase(id);
  mark_view_pending();
}

// The new view need not be normalised, since it is marked pending whichever slot it lands in. The
// ids in its heads must be known to the index by the next normalisation.
void EditableRepo::replace_view(View view) {
  view_for_edit() = std::move(view);
  mark_view_pending();
}

// ---- reads ----

RefTarget EditableRepo::local_bookmark_target(RefName name) const {
  return view_local_bookmark(peek_view(), name);
}
RefTarget EditableRepo::local_tag_target(RefName name) const {
  return view_local_tag(peek_view(), name);
}
RemoteRef EditableRepo::remote_bookmark(RemoteRefSymbol symbol) const {
  return view_remote_bookmark(peek_view(), symbol);
}
RemoteRef EditableRepo::remote_tag(RemoteRefSymbol symbol) const {
  return view_remote_tag(peek_view(), symbol);
}
RefTarget EditableRepo::git_ref_target(GitRefName name) const {
  return view_git_ref(peek_view(), name);
}
RefTarget EditableRepo::current_git_head() const { return peek_view().git_head; }
std::optional<CommitId> EditableRepo::wc_commit_id_of(WorkspaceName name) const {
  const CommitId* id = view_wc_commit_id(peek_view(), name);
  // Copies the id out of the view, so the result stays valid through later edits.
  return id ? std::optional<CommitId>(*id) : std::nullopt;
}

// ---- refs ----

void EditableRepo::put_local_bookmark(RefName name, RefTarget target) {
  View& view = view_for_edit();
  for (const std::optional<CommitId>& id : target.as_merge().adds()) {
    if (id) view.head_ids.insert(*id);
  }
  view_set_local_bookmark(view, name, std::move(target));
  mark_view_pending();
}

// Unlike a local bookmark, a tag does not make its target a head, so the view need not be marked
// pending.
void EditableRepo::put_local_tag(RefName name, RefTarget target) {
  view_set_local_tag(view_for_edit(), name, std::move(target));
}

void EditableRepo::three_way_update_local_bookmark(RefName name, const RefTarget& base,
                                                   const RefTarget& other) {
  // This refers into the view itself, so the merge has to finish before put_local_bookmark
  // overwrites the entry.
  const RefTarget& current = view_local_bookmark(view_for_edit(), name);
  RefTarget merged = three_way_merge_ref_target(commit_index(), current, base, other);
  put_local_bookmark(name, std::move(merged));
}

void EditableRepo::three_way_update_local_tag(RefName name, const RefTarget& base,
                                              const RefTarget& other) {
  const RefTarget& current = view_local_tag(view_for_edit(), name);
  RefTarget merged = three_way_merge_ref_target(commit_index(), current, base, other);
  put_local_tag(name, std::move(merged));
}

void EditableRepo::put_remote_bookmark(RemoteRefSymbol symbol, RemoteRef remote_ref) {
  view_set_remote_bookmark(view_for_edit(), symbol, std::move(remote_ref));
}

void EditableRepo::put_remote_tag(RemoteRefSymbol symbol, RemoteRef remote_ref) {
  view_set_remote_tag(view_for_edit(), symbol, std::move(remote_ref));
}

// For an untracked remote bookmark the base is absent, so its whole target is merged into the
// local bookmark. For a tracked one, base and target are equal and there is no change to apply.
// The merge comes before the state change, so if it throws, the remote bookmark keeps its old
// state.
void EditableRepo::start_tracking_remote_bookmark(RemoteRefSymbol symbol) {
  RemoteRef remote_ref = remote_bookmark(symbol);
  const RefTarget base =
      remote_ref.state == RemoteRefState::Tracked ? remote_ref.target : RefTarget::absent();
  three_way_update_local_bookmark(symbol.name, base, remote_ref.target);
  remote_ref.state = RemoteRefState::Tracked;
  put_remote_bookmark(symbol, std::move(remote_ref));
}

// Only the state changes; the remote target is written back as it was and the local bookmark is
// not touched.
void EditableRepo::stop_tracking_remote_bookmark(RemoteRefSymbol symbol) {
  RemoteRef remote_ref = remote_bookmark(symbol);
  remote_ref.state = RemoteRefState::New;
  put_remote_bookmark(symbol, std::move(remote_ref));
}

void EditableRepo::put_git_ref(GitRefName name, RefTarget target) {
  view_set_git_ref(view_for_edit(), name, std::move(target));
}

void EditableRepo::replace_git_head(RefTarget target) {
  view_set_git_head(view_for_edit(), std::move(target));
}

// ---- remotes ----

void EditableRepo::add_remote_view(RemoteName remote) {
  view_ensure_remote_view(view_for_edit(), remote);
}

void EditableRepo::delete_remote_view(RemoteName remote) {
  view_remove_remote(view_for_edit(), remote);
}

void EditableRepo::move_remote_view(RemoteName old_name, RemoteName new_name) {
  view_rename_remote(view_for_edit(), old_name, new_name);
}

namespace {

// The Git refs of `view` under "refs/remotes/<remote>/", with their targets.
std::vector<std::pair<GitRefNameBuf, RefTarget>> remote_git_refs(const View& view,
                                                                 RemoteName remote) {
  // The trailing slash keeps a remote whose name merely begins the same way out:
  // "refs/remotes/origin2/main" does not match "refs/remotes/origin/".
  const std::string prefix = fmt::format("refs/remotes/{}/", remote.as_str());
  std::vector<std::pair<GitRefNameBuf, RefTarget>> refs;
  // Refs with a common prefix lie next to each other in the ordered map, so the scan starts at the
  // first possible name and ends at the first mismatch.
  for (auto it = view.git_refs.lower_bound(GitRefNameBuf(prefix));
       it != view.git_refs.end() && it->first.as_str().starts_with(prefix); ++it) {
    refs.emplace_back(it->first, it->second);
  }
  return refs;
}

}  // namespace

void EditableRepo::drop_remote_from_view(RemoteName remote) {
  delete_remote_view(remote);
  // The loop runs over copies, so removing entries from the view's git_refs does not disturb it.
  for (auto& [name, target] : remote_git_refs(materialize_view(), remote)) {
    put_git_ref(name, RefTarget::absent());
  }
}

void EditableRepo::rename_remote_in_view(RemoteName old_name, RemoteName new_name) {
  move_remote_view(old_name, new_name);
  // For "origin" the prefix has 20 characters, so renaming to "up" turns
  // "refs/remotes/origin/main" into the rest "main" and then "refs/remotes/up/main".
  const std::size_t old_prefix_len = fmt::format("refs/remotes/{}/", old_name.as_str()).size();
  // The list is a snapshot taken before any ref is written, so refs stored under the new name are
  // not visited again, even if the new prefix starts with the old one.
  for (auto& [name, target] : remote_git_refs(materialize_view(), old_name)) {
    put_git_ref(name, RefTarget::absent());
    const GitRefNameBuf renamed(
        fmt::format("refs/remotes/{}/{}", new_name.as_str(), name.as_str().substr(old_prefix_len)));
    put_git_ref(renamed, std::move(target));
  }
}

// ---- commit queries ----

bool tree_is_conflicted(const StoreCommit& commit) { return !commit.data->root_tree.is_resolved(); }

std::string format_commits_label(std::span<const StoreCommit> commits) {
  std::string label;
  for (const StoreCommit& commit : commits) {
    if (!label.empty()) label += ", ";
    label += format_commit_label(commit);
  }
  return label;
}

std::vector<RemoteNameBuf> list_git_remotes(const Store& store) {
  const GitBackend* git = store.backend_as<GitBackend>();
  if (git == nullptr) return {};
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, git->git_repo_path().c_str()) != 0) return {};
  // Takes ownership only after a successful open, and then frees the repository on every later
  // return.
  const std::unique_ptr<git_repository, decltype(&git_repository_free)> repo(raw,
                                                                             &git_repository_free);
  git_strarray names{};
  if (with_library_leaks([&] { return git_remote_list(&names, repo.get()); }) != 0) return {};
  std::vector<RemoteNameBuf> remotes;
  // The names are copied into owned strings because the array is released right after the loop.
  for (std::size_t i = 0; i < names.count; ++i) remotes.emplace_back(std::string(names.strings[i]));
  git_strarray_dispose(&names);
  std::sort(remotes.begin(), remotes.end());
  return remotes;
}

std::optional<std::pair<RemoteNameBuf, RefNameBuf>> split_remote_tag_ref_name(
    std::string_view ref_name) {
  constexpr std::string_view kPrefix = "refs/qv/remote-tags/";
  if (!ref_name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = ref_name.substr(kPrefix.size());
  // The first slash ends the remote name, so a tag may contain slashes itself:
  // "refs/qv/remote-tags/origin/v1/rc" gives ("origin", "v1/rc"). Without a slash after the remote
  // there is no tag, and the result is empty.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view remote = rest.substr(0, slash);
  if (remote == "git") return std::nullopt;
  return std::pair(RemoteNameBuf(remote), RefNameBuf(rest.substr(slash + 1)));
}

}  // namespace qv
