// The debug form of a list of commit ids, as expression trees and errors print it:
// [CommitId("01ab"), CommitId("02cd")].
//
// Threading: stateless.
#pragma once

#include <string>
#include <vector>

#include "qv/core/object_id.h"

namespace qv {

inline std::string commit_ids_debug(const std::vector<CommitId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(ids[i]);
  }
  return out + "]";
}

}  // namespace qv
