// A repository for the symbol-resolution and short-prefix tests: a test repository's store and
// index (revset_test_util.h) seen through RepoAccess with a view the test fills in, and change-id
// lookups over the view's heads.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/index/change_id_lookup.h"
#include "qv/index/revset_test_util.h"
#include "qv/op/op_store.h"
#include "qv/revset/repo_access.h"

namespace qv::testing {

// The TestRepo is borrowed and must outlive this object, while the view is owned and may be
// changed between calls.
class ViewRepo final : public RepoAccess {
 public:
  ViewRepo(const TestRepo& repo, View view) : repo_(&repo), view_(std::move(view)) {}

  // Edits made through this reference, such as new heads, take effect on the next lookup, since
  // nothing derived from the view is cached.
  View& view() { return view_; }

  const ReadonlyRepo& base_repository() const override { invariant_failed("no base repository"); }
  // The interface wants a reference to a shared pointer, so the pointer is first kept in a mutable
  // member that outlives the call.
  const std::shared_ptr<Store>& store() const override { return store_ = repo_->store(); }
  const std::shared_ptr<const OpStore>& operation_store() const override { return op_store_; }
  const IndexQueries& commit_index() const override { return repo_->idx(); }
  const View& current_view() const override { return view_; }
  const std::shared_ptr<const SubmoduleStore>& submodule_storage() const override {
    return submodule_store_;
  }
  IdPrefixMatch<std::vector<ChangeCommit>> lookup_change_id_prefix(
      const HexPrefix& prefix) const override {
    return lookup()->resolve_change_prefix(prefix);
  }
  std::size_t shortest_change_id_prefix_len(const ChangeId& id) const override {
    return lookup()->shortest_unique_change_prefix_length(id);
  }

 private:
  // Built anew for each query from the heads as they are at that moment, which costs time but
  // cannot go stale.
  std::unique_ptr<ChangeIdLookup> lookup() const {
    std::vector<CommitId> heads(view_.head_ids.begin(), view_.head_ids.end());
    return build_change_id_lookup(repo_->idx(), heads);
  }

  const TestRepo* repo_;
  View view_;
  mutable std::shared_ptr<Store> store_;
  // Never assigned, so operation_store() hands out a null pointer; the submodule store below is
  // the same.
  std::shared_ptr<const OpStore> op_store_;
  std::shared_ptr<const SubmoduleStore> submodule_store_;
};

}  // namespace qv::testing
