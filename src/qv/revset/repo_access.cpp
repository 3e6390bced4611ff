/*
 * Looks up a complete change id by the prefix search, passing all its bytes as a hex prefix and
 * asserting an unambiguous match.
 */
#include "qv/revset/repo_access.h"

#include "qv/core/error.h"

namespace qv {

std::optional<std::vector<ChangeCommit>> RepoAccess::commits_for_change_id(
    const ChangeId& id) const {
  IdPrefixMatch<std::vector<ChangeCommit>> match =
      lookup_change_id_prefix(hex_prefix_from_id_bytes(id.bytes()));
  QV_ASSERT(!match.is_ambiguous(), "complete change_id should be unambiguous");
  return std::move(match).unique_value();
}

}  // namespace qv
