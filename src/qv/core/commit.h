// A commit as read from the object store: its id, the shared record and the shared store, with
// the labels that name a commit in conflict markers.
//
// Threading: a handle may be copied to and used from any thread; the record is shared read-only.
#pragma once

#include <memory>
#include <string>

#include "qv/core/commit_record.h"
#include "qv/core/object_id.h"

namespace qv {

class Store;

struct StoreCommit {
  CommitId id;
  std::shared_ptr<Store> store;
  std::shared_ptr<const Commit> data;
};

// The first 8 reverse-hex digits of the change id, a space, the first 8 hex digits of the commit
// id.
std::string format_commit_ids_label(const CommitId& id, const Commit& commit);
std::string format_commit_ids_label(const StoreCommit& commit);

// The ids label followed by the first line of the description in double quotes, trimmed of white
// space and without control characters; the ids label alone when the description is empty.
std::string format_commit_label(const CommitId& id, const Commit& commit);
std::string format_commit_label(const StoreCommit& commit);

}  // namespace qv
