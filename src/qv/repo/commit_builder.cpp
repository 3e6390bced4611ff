/*
 * Builds commits, either new or rewritten from an existing one, and writes them to the store. A
 * CommitDraft holds the commit data, signing settings and predecessor list without being tied to
 * an editable repo; attach moves it into a CommitBuilder, which forwards its setters to the draft.
 * The draft can be written to the store alone, whereas the builder's write goes through
 * write_built_commit, which also records the new head, the predecessors and any rewrite in the
 * repo. Writing consumes the draft.
 */
#include "qv/repo/commit_builder.h"

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/merge/merge_commit_trees.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"

namespace qv {

namespace {

constexpr char kParentsNotEmpty[] = "assertion failed: !parents.is_empty()";

bool record_predecessors_flag(const ConfigSettings& settings) {
  return settings.settings_get_bool("experimental.record-predecessors-in-commit");
}

}  // namespace

CommitDraft::CommitDraft(std::shared_ptr<Store> store, const ConfigSettings& settings)
    : store_(std::move(store)),
      rng_(settings.generator()),
      sign_settings_(settings.sign_settings_from_settings()) {}

// Author and committer start from one signature value, so their timestamps are equal too. No
// predecessors and no rewrite source are set, so writing it through a builder records no rewrite.
CommitDraft CommitDraft::for_new_commit(const RepoAccess& repo, const ConfigSettings& settings,
                                        std::vector<CommitId> parents, const MergedTree& tree) {
  CommitDraft draft(repo.store(), settings);
  const Signature signature = settings.user_signature();
  QV_ASSERT(!parents.empty(), kParentsNotEmpty);
  draft.commit_.parents = std::move(parents);
  draft.commit_.root_tree = tree.tree_ids();
  draft.commit_.conflict_labels = tree.labels();
  draft.commit_.change_id = settings.new_change_id(draft.store_->change_id_byte_len());
  draft.commit_.author = signature;
  draft.commit_.committer = signature;
  draft.record_predecessors_in_commit_ = record_predecessors_flag(settings);
  return draft;
}

// Starts from a copy of the old commit, so parents, tree, description and change id carry over
// unless a setter replaces them. The committer is always renewed; the author is kept apart from
// the adjustments below.
CommitDraft CommitDraft::for_rewrite_from(const RepoAccess& repo, const ConfigSettings& settings,
                                          const StoreCommit& predecessor) {
  CommitDraft draft(repo.store(), settings);
  draft.commit_ = *predecessor.data;
  // The copied list describes the old commit's own history. The new one is kept in predecessors_
  // and reaches the commit data only in record_for_write.
  draft.commit_.predecessors.clear();
  draft.commit_.committer = settings.user_signature();
  Commit& c = draft.commit_;
  // Fills in a missing author name or email from the committer. This must come before the
  // comparison below, so that an author left blank counts as the same person.
  if (c.author.name.empty()) c.author.name = c.committer.name;
  if (c.author.email.empty()) c.author.email = c.committer.email;
  if (c.author.name == c.committer.name && c.author.email == c.committer.email) {
    bool discardable = false;
    try {
      discardable = commit_is_discardable(predecessor, repo);
    } catch (const std::exception&) {
      // If the check itself fails, the rewrite goes on and the author's timestamp is left as it
      // was.
      discardable = false;
    }
    // An untouched placeholder commit takes the time it is first given content.
    if (discardable) c.author.timestamp = c.committer.timestamp;
  }
  draft.record_predecessors_in_commit_ = record_predecessors_flag(settings);
  draft.predecessors_.push_back(predecessor.id);
  draft.rewrite_source_ = predecessor;
  return draft;
}

// Rebuilt from the stored ids and labels on each call, so it reflects the latest set_tree.
MergedTree CommitDraft::tree() const {
  return MergedTree(store_, commit_.root_tree, normalize_conflict_labels(commit_.conflict_labels));
}

CommitDraft& CommitDraft::set_parents(std::vector<CommitId> parents) {
  QV_ASSERT(!parents.empty(), kParentsNotEmpty);
  commit_.parents = std::move(parents);
  return *this;
}

// Changes only the separate list; whether it also ends up in the commit object depends on the flag
// read when the draft was made.
CommitDraft& CommitDraft::set_predecessors(std::vector<CommitId> predecessors) {
  predecessors_ = std::move(predecessors);
  return *this;
}

CommitDraft& CommitDraft::set_tree(const MergedTree& tree) {
  // Only the tree ids are kept, and they are looked up in this draft's store, so a tree from
  // another store must be refused.
  QV_ASSERT(tree.store() == store_, "assertion failed: Arc::ptr_eq(tree.store(), &self.store)");
  // Ids and conflict labels belong together and are replaced as a pair, so that no labels of the
  // former tree remain.
  commit_.root_tree = tree.tree_ids();
  commit_.conflict_labels = tree.labels();
  return *this;
}

CommitDraft& CommitDraft::set_change_id(ChangeId id) {
  commit_.change_id = std::move(id);
  return *this;
}

CommitDraft& CommitDraft::generate_new_change_id() {
  // Uses the generator taken from the settings at construction, as the draft does not need the
  // settings again.
  commit_.change_id = rng_->new_change_id(store_->change_id_byte_len());
  return *this;
}

CommitDraft& CommitDraft::set_description(std::string description) {
  commit_.description = std::move(description);
  return *this;
}

CommitDraft& CommitDraft::set_author(Signature author) {
  commit_.author = std::move(author);
  return *this;
}

CommitDraft& CommitDraft::set_committer(Signature committer) {
  commit_.committer = std::move(committer);
  return *this;
}

CommitDraft& CommitDraft::set_sign_behavior(SignBehavior behavior) {
  sign_settings_.behavior = behavior;
  return *this;
}

CommitDraft& CommitDraft::set_sign_key(std::optional<std::string> key) {
  sign_settings_.key = std::move(key);
  return *this;
}

// After this the draft counts as a new commit: writing records no rewrite, abandon does nothing,
// and an id already in the index is refused. The predecessors stay as they are.
CommitDraft& CommitDraft::clear_rewrite_source() {
  rewrite_source_.reset();
  return *this;
}

bool CommitDraft::is_empty(const RepoAccess& repo) const {
  return is_empty_by_parent_trees(repo, *store_, commit_);
}

// The description is tested first, which spares the tree comparison for a described commit.
bool CommitDraft::is_discardable(const RepoAccess& repo) const {
  return commit_.description.empty() && is_empty(repo);
}

// Callable only on an rvalue, since the draft is moved into the builder. Both must share one store
// object, because the repo will record an id written to the draft's store.
CommitBuilder CommitDraft::attach(EditableRepo& repo) && {
  QV_ASSERT(store_ == repo.store(), "assertion failed: Arc::ptr_eq(&self.store, mut_repo.store())");
  return CommitBuilder(std::move(*this), repo);
}

// Works on a copy, so predecessors_ remains available for the repo to record after the write.
Commit CommitDraft::record_for_write() const {
  Commit commit = commit_;
  if (record_predecessors_in_commit_) commit.predecessors = predecessors_;
  return commit;
}

// Leaves the repo untouched: no head, predecessors or rewrite are recorded.
StoreCommit CommitDraft::write_to_store_only() && {
  return store_->write_commit(record_for_write(), sign_settings_);
}

// The commit is written first because its id is known only from the result. If the index check
// then throws, the object has been written but the repo has recorded nothing about it.
StoreCommit write_built_commit(CommitDraft draft, EditableRepo& repo) {
  StoreCommit written = draft.store_->write_commit(draft.record_for_write(), draft.sign_settings_);
  // A rewrite that gives a commit the index holds, other than the one rewritten, was made before:
  // the same commit rewritten the same way, which became visible again since (a branch Git moved
  // back to it). The commit it made then is taken up again.
  const bool may_repeat_a_rewrite =
      draft.rewrite_source_ && draft.rewrite_source_->id != written.id;
  // The duplicate check applies to new commits and to rewrites that give back the source's own id,
  // and only when the repo uses the default index.
  if (!may_repeat_a_rewrite &&
      dynamic_cast<const DefaultMutableIndex*>(&repo.mutable_index()) != nullptr) {
    bool exists = false;
    try {
      exists = repo.commit_index().contains_commit(written.id);
    } catch (const Error&) {
      // A failed index lookup is passed on as a backend error that wraps the original, not taken
      // to mean that the commit is absent.
      throw BackendError::other(std::current_exception());
    }
    if (exists) {
      throw BackendError::other(std::make_exception_ptr(
          Error(fmt::format("Newly-created commit {} already exists", written.id.hex()))));
    }
  }
  repo.record_new_head(written);
  repo.record_predecessors(written.id, std::move(draft.predecessors_));
  // Maps the old id to the new one; without a rewrite source there is nothing to map.
  if (draft.rewrite_source_) repo.record_rewritten_commit(draft.rewrite_source_->id, written.id);
  return written;
}

// ---- CommitBuilder ----

CommitBuilder& CommitBuilder::set_parents(std::vector<CommitId> parents) {
  // Like the other setters here, it returns the builder and not the draft, so a call chain can
  // still end in write on the repo.
  draft_.set_parents(std::move(parents));
  return *this;
}
CommitBuilder& CommitBuilder::set_predecessors(std::vector<CommitId> predecessors) {
  draft_.set_predecessors(std::move(predecessors));
  return *this;
}
CommitBuilder& CommitBuilder::set_tree(const MergedTree& tree) {
  draft_.set_tree(tree);
  return *this;
}
CommitBuilder& CommitBuilder::set_change_id(ChangeId id) {
  draft_.set_change_id(std::move(id));
  return *this;
}
CommitBuilder& CommitBuilder::generate_new_change_id() {
  draft_.generate_new_change_id();
  return *this;
}
CommitBuilder& CommitBuilder::set_description(std::string description) {
  draft_.set_description(std::move(description));
  return *this;
}
CommitBuilder& CommitBuilder::set_author(Signature author) {
  draft_.set_author(std::move(author));
  return *this;
}
CommitBuilder& CommitBuilder::set_committer(Signature committer) {
  draft_.set_committer(std::move(committer));
  return *this;
}
CommitBuilder& CommitBuilder::set_sign_behavior(SignBehavior behavior) {
  draft_.set_sign_behavior(behavior);
  return *this;
}
CommitBuilder& CommitBuilder::set_sign_key(std::optional<std::string> key) {
  draft_.set_sign_key(std::move(key));
  return *this;
}
CommitBuilder& CommitBuilder::clear_rewrite_source() {
  draft_.clear_rewrite_source();
  return *this;
}

// Moves the draft out, so the builder must not be used again afterwards.
StoreCommit CommitBuilder::write() { return write_built_commit(std::move(draft_), *repo_); }

void CommitBuilder::abandon() {
  // Uses the draft's current parents, including any given through set_parents, and writes no
  // commit. A draft with no rewrite source has nothing to abandon.
  if (draft_.rewrite_source()) {
    repo_->mark_commit_abandoned(draft_.rewrite_source()->id, draft_.parents());
  }
}

}  // namespace qv
