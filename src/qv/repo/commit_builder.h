// Building commits: a new commit on given parents, or a new version of an existing commit.
//
// A CommitDraft holds the commit record being built, its predecessors, the signing settings, the
// commit it rewrites (if any) and the store it will be written to. Attached to the transaction's
// EditableRepo it becomes a CommitBuilder, whose write stores the commit (signed as the sign
// behaviour says), makes it a head, records its predecessors and, for a rewrite, records the old
// commit as rewritten into the new one. A draft can also be written to the store alone.
//
// The builder lives beside the editable repository because the two call each other: the
// repository starts builders and writes new working-copy commits through them.
//
// Failures: writes throw BackendError. Broken invariants stop the program: an empty parent list,
// a builder or tree of another store object.
//
// Threading: a builder belongs to one thread and one transaction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/config/settings.h"
#include "qv/core/commit.h"
#include "qv/store/merged_tree.h"

namespace qv {

class EditableRepo;
class RepoAccess;
class CommitBuilder;

class CommitDraft {
 public:
  // `new_commit_builder`: a fresh change id, author = committer = the user now.
  static CommitDraft for_new_commit(const RepoAccess& repo, const ConfigSettings& settings,
                                    std::vector<CommitId> parents, const MergedTree& tree);
  // `new_rewrite_commit_builder`: starts from the predecessor's record, signature included.
  static CommitDraft for_rewrite_from(const RepoAccess& repo, const ConfigSettings& settings,
                                      const StoreCommit& predecessor);

  const std::shared_ptr<Store>& store() const { return store_; }
  const Commit& record() const { return commit_; }
  const std::vector<CommitId>& parents() const { return commit_.parents; }
  const std::vector<CommitId>& predecessors() const { return predecessors_; }
  const ChangeId& change_id() const { return commit_.change_id; }
  const std::string& description() const { return commit_.description; }
  const Signature& author() const { return commit_.author; }
  const Signature& committer() const { return commit_.committer; }
  SignBehavior sign_behavior() const { return sign_settings_.behavior; }
  const std::optional<StoreCommit>& rewrite_source() const { return rewrite_source_; }
  MergedTree tree() const;

  CommitDraft& set_parents(std::vector<CommitId> parents);
  CommitDraft& set_predecessors(std::vector<CommitId> predecessors);
  // `commit_builder_set_tree`.
  CommitDraft& set_tree(const MergedTree& tree);
  CommitDraft& set_change_id(ChangeId id);
  CommitDraft& generate_new_change_id();
  CommitDraft& set_description(std::string description);
  CommitDraft& set_author(Signature author);
  CommitDraft& set_committer(Signature committer);
  CommitDraft& set_sign_behavior(SignBehavior behavior);
  CommitDraft& set_sign_key(std::optional<std::string> key);
  // The write then records nothing as rewritten; the predecessors stay.
  CommitDraft& clear_rewrite_source();

  // The tree ids equal the parents' merged tree. Throws BackendError.
  bool is_empty(const RepoAccess& repo) const;
  // Empty description and empty.
  bool is_discardable(const RepoAccess& repo) const;

  // Checks that the repository uses this draft's store object.
  CommitBuilder attach(EditableRepo& repo) &&;
  // Stores the commit (signed as for a write) and records it nowhere. Throws BackendError.
  StoreCommit write_to_store_only() &&;

 private:
  friend StoreCommit write_built_commit(CommitDraft draft, EditableRepo& repo);
  CommitDraft(std::shared_ptr<Store> store, const ConfigSettings& settings);
  // The record as stored: predecessors filled in when asked for.
  Commit record_for_write() const;

  std::shared_ptr<Store> store_;
  std::shared_ptr<SettingsRng> rng_;
  Commit commit_;
  std::vector<CommitId> predecessors_;
  CommitSigningSettings sign_settings_;
  std::optional<StoreCommit> rewrite_source_;
  bool record_predecessors_in_commit_ = true;
};

class CommitBuilder {
 public:
  CommitDraft& draft() { return draft_; }
  const CommitDraft& draft() const { return draft_; }
  EditableRepo& repo() { return *repo_; }

  CommitBuilder& set_parents(std::vector<CommitId> parents);
  CommitBuilder& set_predecessors(std::vector<CommitId> predecessors);
  CommitBuilder& set_tree(const MergedTree& tree);
  CommitBuilder& set_change_id(ChangeId id);
  CommitBuilder& generate_new_change_id();
  CommitBuilder& set_description(std::string description);
  CommitBuilder& set_author(Signature author);
  CommitBuilder& set_committer(Signature committer);
  CommitBuilder& set_sign_behavior(SignBehavior behavior);
  CommitBuilder& set_sign_key(std::optional<std::string> key);
  CommitBuilder& clear_rewrite_source();

  // `commit_builder_write`; the builder is used up. Throws BackendError.
  StoreCommit write();
  // `commit_builder_abandon`: records the rewritten commit (if any) as abandoned onto the
  // builder's parents; writes nothing.
  void abandon();
  CommitDraft detach() && { return std::move(draft_); }

 private:
  friend class CommitDraft;
  CommitBuilder(CommitDraft draft, EditableRepo& repo) : draft_(std::move(draft)), repo_(&repo) {}
  CommitDraft draft_;
  EditableRepo* repo_;
};

inline StoreCommit commit_builder_write(CommitBuilder builder) {
  return std::move(builder).write();
}
// Stores the commit, makes it a head, records its predecessors and the rewrite. A new commit whose
// id the index already holds fails ("Newly-created commit <hex> already exists"); a rewrite whose
// result the index holds (the same rewrite made before) makes that commit a head again. Throws
// BackendError; nothing is recorded when the store write or that check fails.
StoreCommit write_built_commit(CommitDraft draft, EditableRepo& repo);

}  // namespace qv
