// For tests: a repository seen only through what revset evaluation reads (a store, an index and
// a view whose heads are given); everything else fails as a broken invariant.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/op/op_store.h"
#include "qv/revset/repo_access.h"
#include "qv/store/store.h"

namespace qv::testing {

class FakeRepo final : public RepoAccess {
 public:
  FakeRepo(std::shared_ptr<Store> store, const IndexQueries& index, std::set<CommitId> heads)
      : store_(std::move(store)), index_(index) {
    view_.head_ids = std::move(heads);
  }
  const ReadonlyRepo& base_repository() const override { invariant_failed("not evaluated"); }
  const std::shared_ptr<Store>& store() const override { return store_; }
  const std::shared_ptr<const OpStore>& operation_store() const override { return op_store_; }
  const IndexQueries& commit_index() const override { return index_; }
  const View& current_view() const override { return view_; }
  const std::shared_ptr<const SubmoduleStore>& submodule_storage() const override {
    return submodule_store_;
  }
  IdPrefixMatch<std::vector<ChangeCommit>> lookup_change_id_prefix(
      const HexPrefix&) const override {
    invariant_failed("not evaluated");
  }
  std::size_t shortest_change_id_prefix_len(const ChangeId&) const override {
    invariant_failed("not evaluated");
  }

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<const OpStore> op_store_;
  std::shared_ptr<const SubmoduleStore> submodule_store_;
  const IndexQueries& index_;
  View view_;
};

}  // namespace qv::testing
