// Symbol resolution (revset/symbol_resolution.h) connected to loaded repositories: at_operation()
// parts read the repository that another operation saw, and a lookup for a repository carries the
// extension resolvers of a registry.
//
// Threading: the loader keeps no state and may be shared; loading runs on the caller's thread.
#pragma once

#include <memory>
#include <string_view>

#include "qv/revset/id_prefix.h"
#include "qv/revset/repo_access.h"
#include "qv/revset/revset_lowering.h"
#include "qv/revset/symbol_resolution.h"

namespace qv {

// Loads the base repository of the repository asked with at the operation named relative to its
// operation. Operation-expression failures and loading failures become SymbolResolutionError
// Other, except a store failure of loading, which becomes Backend.
class RepoOperationLoader final : public OperationRepoLoader {
 public:
  std::shared_ptr<const RepoAccess> load_at_operation(const RepoAccess& repository,
                                                      std::string_view operation) const override;
};

// A lookup for `repository` with the registry's extension resolvers, `scope` (may be null) for id
// prefixes, and the repository loader for other operations.
SymbolLookup repo_symbol_lookup(const RepoAccess& repository, const ExtensionRegistry& registry,
                                const IdPrefixScope* scope = nullptr);

}  // namespace qv
