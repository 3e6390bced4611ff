// What revision-set evaluation, symbol resolution and commit building read of a repository. A
// loaded repository and the editable repository of an open transaction both offer it, so revsets
// evaluate alike on either (the editable one answers with its mutable index and current view, so
// commits added in the transaction are included).
//
// The repository layer (repo/) implements it. The change-id lookups fail with IndexQueryError.
//
// Threading: as the implementing repository.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/index/change_id_lookup.h"

namespace qv {

class IndexQueries;
class OpStore;
class ReadonlyRepo;
class Store;
class SubmoduleStore;
struct View;

class RepoAccess {
 public:
  virtual ~RepoAccess() = default;

  // The loaded repository this one is (or is based on).
  virtual const ReadonlyRepo& base_repository() const = 0;
  virtual const std::shared_ptr<Store>& store() const = 0;
  virtual const std::shared_ptr<const OpStore>& operation_store() const = 0;
  virtual const IndexQueries& commit_index() const = 0;
  virtual const View& current_view() const = 0;
  virtual const std::shared_ptr<const SubmoduleStore>& submodule_storage() const = 0;
  // Every indexed commit of the change, each with its hidden flag (not reachable from the view's
  // heads), or nothing for a change no indexed commit has. An ambiguous answer for a whole id is a
  // broken invariant.
  std::optional<std::vector<ChangeCommit>> commits_for_change_id(const ChangeId& id) const;
  virtual IdPrefixMatch<std::vector<ChangeCommit>> lookup_change_id_prefix(
      const HexPrefix& prefix) const = 0;
  virtual std::size_t shortest_change_id_prefix_len(const ChangeId& id) const = 0;
};

}  // namespace qv
