// The commit index's query interface, as far as the merge of ref targets asks it.
//
// Threading: an implementation may be queried from any number of threads at once.
#pragma once

#include "qv/core/object_id.h"

namespace qv {

class IndexQueries {
 public:
  virtual ~IndexQueries() = default;

  // Whether `ancestor` is an ancestor of `descendant`. Failures of the index are thrown and pass
  // through the callers unchanged.
  virtual bool is_ancestor_of(const CommitId& ancestor, const CommitId& descendant) const = 0;
};

}  // namespace qv
