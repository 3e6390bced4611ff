// The editable repository of a transaction: a copy of one loaded repository that collects what a
// command changes (new commits in the index, view edits, rewritten and abandoned commits, the
// predecessors of new commits) until the transaction is written as a new operation.
//
// The view is normalised lazily. Edits that can break the head rule (no head is an ancestor of
// another; the root commit is a head only when nothing else is) move the view into a pending slot;
// the next reader of the normalised view (`materialize_view`, also the `current_view` of
// RepoAccess) restores the rule once. `peek_view` reads without normalising and `view_for_edit`
// writes without marking.
//
// Rewrites are only recorded (the parent mapping: old commit -> replaced by one commit, diverged
// into several, or abandoned onto replacement parents); the descendants of recorded commits are
// rebased, and bookmarks, working copies and heads moved, by the passes declared below, which must
// run before the transaction is written.
//
// Failures: store and index failures surface as BackendError (index failures as its Other
// variant); working-copy edits throw WcCommitEditError / WcCheckoutError, workspace renames
// WorkspaceRenameError (op/view.h). Broken invariants stop the program.
//
// Threading: an EditableRepo belongs to one transaction and one thread; its base repository and
// store are shared read-only.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/core/commit.h"
#include "qv/core/held_error.h"
#include "qv/core/ref_name.h"
#include "qv/expr/revset_node.h"
#include "qv/index/default_index.h"
#include "qv/op/op_store.h"
#include "qv/repo/readonly_repo.h"
#include "qv/revset/repo_access.h"
#include "qv/store/merged_tree.h"
#include "qv/store/signing/signer.h"

namespace qv {

class CommitBuilder;
class EditableRepo;
struct CommitRewriteJob;
struct RebaseSettings;

// What the parent mapping holds for one old commit.
enum class ParentMappingKind { Replaced, DivergedInto, AbandonedOnto };

struct ParentMappingEntry {
  ParentMappingKind kind;
  // Replaced: the one new commit; DivergedInto: the new versions; AbandonedOnto: the parents
  // that take the old commit's place.
  std::vector<CommitId> ids;
  friend bool operator==(const ParentMappingEntry&, const ParentMappingEntry&) = default;
};

// A map that iterates in insertion order; putting a present key again replaces its value in place.
template <class K, class V>
class InsertionOrderedMap {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const V* find(const K& key) const {
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(const K& key) const { return positions_.contains(key); }
  void put(K key, V value) {
    auto [it, inserted] = positions_.try_emplace(key, items_.size());
    if (inserted) {
      items_.emplace_back(std::move(key), std::move(value));
    } else {
      items_[it->second].second = std::move(value);
    }
  }
  void clear() {
    items_.clear();
    positions_.clear();
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<K, V>> items_;
  std::unordered_map<K, std::size_t> positions_;
};

using ParentMapping = InsertionOrderedMap<CommitId, ParentMappingEntry>;
// Parents a caller wants commits to have instead of their own.
using NewParentsMap = std::unordered_map<CommitId, std::vector<CommitId>>;
// New commit -> the commits it replaces.
using PredecessorMap = std::map<CommitId, std::vector<CommitId>>;

// A per-commit step of a rewriting pass. It may rewrite the job's commit (writing a builder, which
// records the rewrite) or abandon it; throws BackendError.
using CommitRewriteStep = std::function<void(CommitRewriteJob&)>;

enum class WcCommitEditErrorKind { WorkingCopyCommitNotFound, RewriteRootCommit, BackendError };

// "Current working-copy commit not found" (cause: the read failure); "Cannot rewrite the root
// commit"; or the store's error shown as itself.
class WcCommitEditError : public VariantError<WcCommitEditErrorKind> {
 public:
  using Kind = WcCommitEditErrorKind;
  static WcCommitEditError working_copy_commit_not_found(std::exception_ptr cause);
  static WcCommitEditError rewrite_root_commit();
  static WcCommitEditError backend_error(std::exception_ptr cause);
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class WcCheckoutErrorKind { CreateCommit, EditCommit };

// "Failed to create new working-copy commit" / "Failed to edit commit", the failure as cause.
class WcCheckoutError : public VariantError<WcCheckoutErrorKind> {
 public:
  using Kind = WcCheckoutErrorKind;
  static WcCheckoutError create_commit(std::exception_ptr cause);
  static WcCheckoutError edit_commit(std::exception_ptr cause);
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

class EditableRepo final : public RepoAccess {
 public:
  // `new_mutable_repo`: the base's index opened for mutation and a copy of its (normalised) view.
  explicit EditableRepo(ReadonlyRepoPtr base);
  EditableRepo(const EditableRepo&) = delete;
  EditableRepo& operator=(const EditableRepo&) = delete;

  const ReadonlyRepoPtr& base_repo() const { return base_; }
  const ConfigSettings& settings() const { return base_->settings(); }
  const MutableIndex& mutable_index() const { return *index_; }
  // For absorbing another operation's index (merge_in); commits are otherwise added through
  // record_new_heads.
  MutableIndex& mutable_index() { return *index_; }

  // ---- RepoAccess ----
  const ReadonlyRepo& base_repository() const override { return *base_; }
  const std::shared_ptr<Store>& store() const override { return base_->store(); }
  const std::shared_ptr<const OpStore>& operation_store() const override {
    return base_->operation_store();
  }
  const IndexQueries& commit_index() const override { return index_->as_index_queries(); }
  const View& current_view() const override { return materialize_view(); }
  const std::shared_ptr<const SubmoduleStore>& submodule_storage() const override {
    return base_->submodule_storage();
  }
  // Each call builds a lookup over the normalised view's heads and drops it afterwards.
  IdPrefixMatch<std::vector<ChangeCommit>> lookup_change_id_prefix(
      const HexPrefix& prefix) const override;
  std::size_t shortest_change_id_prefix_len(const ChangeId& id) const override;

  // ---- the view cell ----
  // The normalised view (normalising a pending one first).
  const View& materialize_view() const;
  // The view as it stands, pending or not.
  const View& peek_view() const;
  // The view for writing; does not mark it pending.
  View& view_for_edit();
  void mark_view_pending();

  // ---- consumption ----
  struct IndexAndView {
    std::unique_ptr<MutableIndex> index;
    View view;
    PredecessorMap predecessors;
  };
  // Normalises the view, then hands out the index, the view and the predecessors; the parent
  // mapping is dropped (callers rebase descendants first).
  IndexAndView take_index_and_view() &&;
  // Records were made, or the normalised view differs from the base view.
  bool differs_from_base() const;

  // ---- commit builders (commit_builder.h) ----
  CommitBuilder start_new_commit(std::vector<CommitId> parents, const MergedTree& tree);
  CommitBuilder start_commit_rewrite(const StoreCommit& old_commit);
  void record_predecessors(CommitId id, std::vector<CommitId> predecessors);
  const PredecessorMap& predecessors() const { return predecessor_map_; }

  // ---- heads and the whole view ----
  // Indexes the commits (and their unindexed ancestors) and makes the given ones heads. Throws
  // BackendError.
  void record_new_heads(std::span<const StoreCommit> commits);
  void record_new_head(const StoreCommit& commit) { record_new_heads({&commit, 1}); }
  void drop_visible_head(const CommitId& id);
  void replace_view(View view);

  // ---- reads (not normalising) ----
  RefTarget local_bookmark_target(RefName name) const;
  RefTarget local_tag_target(RefName name) const;
  RemoteRef remote_bookmark(RemoteRefSymbol symbol) const;
  RemoteRef remote_tag(RemoteRefSymbol symbol) const;
  RefTarget git_ref_target(GitRefName name) const;
  RefTarget current_git_head() const;
  std::optional<CommitId> wc_commit_id_of(WorkspaceName name) const;

  // ---- refs ----
  void put_local_bookmark(RefName name, RefTarget target);
  void put_local_tag(RefName name, RefTarget target);
  // The current target with the change from `base` to `other` applied. Throws the merge's error
  // (nothing changed).
  void three_way_update_local_bookmark(RefName name, const RefTarget& base, const RefTarget& other);
  void three_way_update_local_tag(RefName name, const RefTarget& base, const RefTarget& other);
  void put_remote_bookmark(RemoteRefSymbol symbol, RemoteRef remote_ref);
  void put_remote_tag(RemoteRefSymbol symbol, RemoteRef remote_ref);
  void start_tracking_remote_bookmark(RemoteRefSymbol symbol);
  void stop_tracking_remote_bookmark(RemoteRefSymbol symbol);
  void put_git_ref(GitRefName name, RefTarget target);
  void replace_git_head(RefTarget target);

  // ---- remotes ----
  void add_remote_view(RemoteName remote);
  void delete_remote_view(RemoteName remote);
  void move_remote_view(RemoteName old_name, RemoteName new_name);
  // Also removes the Git refs under "refs/remotes/<remote>/".
  void drop_remote_from_view(RemoteName remote);
  // Also moves the Git refs under "refs/remotes/<old>/" to "refs/remotes/<new>/".
  void rename_remote_in_view(RemoteName old_name, RemoteName new_name);

  // ---- rewrite records ----
  // Each refuses the root commit as the old commit (a broken invariant).
  void record_rewritten_commit(const CommitId& old_id, CommitId new_id);
  void record_diverged_commit(const CommitId& old_id, std::vector<CommitId> new_ids);
  void abandon_onto_own_parents(const StoreCommit& old_commit);
  void mark_commit_abandoned(const CommitId& old_id, std::vector<CommitId> new_parent_ids);
  const ParentMapping& parent_mapping() const { return parent_mapping_; }
  // The ids to use in place of `old_ids` (not empty), records followed to their ends, each id
  // once. Throws BackendError (Other) when records form a cycle.
  std::vector<CommitId> map_through_parent_mapping(std::span<const CommitId> old_ids) const;
  // Every recorded commit's final ids (DivergedInto followed too). Throws BackendError (Other)
  // "Cycle between rewritten commits involving commit <hex>".
  std::unordered_map<CommitId, std::vector<CommitId>> resolve_final_replacements() const;

  // ---- descendant rebasing (throw BackendError) ----
  // Descendants of `roots` (roots included), minus recorded commits, as the revset yields them.
  std::vector<StoreCommit> descendants_needing_rebase(std::span<const CommitId> roots);
  // Every commit before the commits it will be rebased onto; passes take from the end.
  std::vector<StoreCommit> sort_commits_for_rebase(std::vector<StoreCommit> commits,
                                                   const NewParentsMap& new_parents) const;
  // Rebases the descendants of every recorded commit, moves references, empties the records.
  // Returns how many commits were rebased (kept or abandoned).
  std::size_t rebase_descendants_of_rewrites();
  // The same, keeping each descendant's tree.
  std::size_t reparent_descendants_of_rewrites();
  // The same with `settings`; `tracked` becomes its rebased version when it is rebased.
  void rebase_descendants_following_commit(const RebaseSettings& settings, StoreCommit& tracked);
  // The caller's step over the descendants of `roots`; references move, records stay.
  void rewrite_descendants_with_callback(std::span<const CommitId> roots,
                                         const CommitRewriteStep& step);
  // The caller's step over exactly `commits` (parents from `new_parents` where given);
  // references move, records stay.
  void rewrite_commits_with_callback(std::vector<StoreCommit> commits,
                                     const NewParentsMap& new_parents,
                                     const RebaseSettings& settings, const CommitRewriteStep& step);
  // Moves local bookmarks, working-copy commits and heads off recorded commits.
  void retarget_references_after_rewrites(const RebaseSettings& settings);

  // ---- working-copy commits (throw WcCommitEditError unless said otherwise) ----
  void set_workspace_wc_commit(WorkspaceName name, CommitId id);
  // No other workspace has it as working-copy commit and no local bookmark adds it.
  bool is_commit_unreferenced(WorkspaceName name, const CommitId& id) const;
  // Abandons the workspace's working-copy commit when it is empty, undescribed, unreferenced
  // and a head.
  void abandon_left_wc_commit_if_discardable(WorkspaceName name);
  void point_workspace_at_commit(WorkspaceName name, const StoreCommit& commit);
  // A new empty commit on `commit` as the workspace's working-copy commit. Throws
  // WcCheckoutError.
  StoreCommit check_out_new_wc_commit(WorkspaceName name, const StoreCommit& commit);
  void forget_workspace_wc_commit(WorkspaceName name);
  // Throws WorkspaceRenameError.
  void rename_workspace_entry(WorkspaceName old_name, WorkspaceName new_name);

 private:
  // The cycle handler of the walks over commits: the store's error (Other) holding a
  // CommitGraphCycleError for the commit.
  static std::exception_ptr commit_cycle_error(const StoreCommit& commit);
  void normalize_pending_view() const;
  void run_rewrite_pass(std::vector<StoreCommit> commits, const NewParentsMap& new_parents,
                        const RebaseSettings& settings, const CommitRewriteStep& step);
  void insert_record(const CommitId& old_id, ParentMappingEntry entry);

  ReadonlyRepoPtr base_;
  std::unique_ptr<MutableIndex> index_;
  ParentMapping parent_mapping_;
  PredecessorMap predecessor_map_;
  // Exactly one slot holds the view outside a normalisation.
  mutable std::optional<View> clean_view_;
  mutable std::optional<View> pending_view_;
  mutable bool normalizing_ = false;
};

// The ids of a resolved revision set evaluated on `repo`, in the order the set yields them.
// Evaluation failures become BackendError: the store's own error passed through, anything else
// as Other.
std::vector<CommitId> evaluate_rewrite_revset(const ResolvedRevsetNodePtr& expression,
                                              const RepoAccess& repo);
// The commit is empty (by the index's changed paths, else by trees) and undescribed. Throws
// BackendError.
bool is_throwaway_commit(const StoreCommit& commit, const RepoAccess& repo);
// The merged tree of the commit's parents.
MergedTree parent_tree_blocking(const StoreCommit& commit, const RepoAccess& repo);
// Nothing for an unsigned commit, else the signer's cached verification. Throws SigningError.
std::optional<SignatureVerification> check_signature(const StoreCommit& commit);
// The commit's tree has more than one term.
bool tree_is_conflicted(const StoreCommit& commit);
// One commit's label, or several labels joined with ", ".
std::string format_commits_label(std::span<const StoreCommit> commits);
// With the Git backend, the remotes of its Git repository's configuration in sorted order; nothing
// for another backend or a repository that does not open.
std::vector<RemoteNameBuf> list_git_remotes(const Store& store);
// (remote, tag) of "refs/qv/remote-tags/<remote>/<tag>", never for the remote "git".
std::optional<std::pair<RemoteNameBuf, RefNameBuf>> split_remote_tag_ref_name(
    std::string_view ref_name);

}  // namespace qv
