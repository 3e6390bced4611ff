// What revision-set evaluation reads of a repository. A loaded repository and the editable
// repository of an open transaction both offer it, so revsets evaluate alike on either (the
// editable one answers with its mutable index and current view, so commits added in the
// transaction are included).
//
// Only the operations evaluation needs are declared here; the repository layer implements them.
//
// Threading: as the implementing repository.
#pragma once

#include <memory>

namespace qv {

class IndexQueries;
class Store;
struct View;

class RepoAccess {
 public:
  virtual ~RepoAccess() = default;

  virtual const std::shared_ptr<Store>& store() const = 0;
  virtual const IndexQueries& commit_index() const = 0;
  virtual const View& current_view() const = 0;
};

}  // namespace qv
