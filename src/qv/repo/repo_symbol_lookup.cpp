/*
 * Lets symbol resolution look into the repository as another operation saw it. Loading runs in two
 * stages, resolving the operation expression and then reloading the repository there, and each
 * stage turns its own failures into symbol errors.
 */
#include "qv/repo/repo_symbol_lookup.h"

#include <exception>
#include <optional>
#include <span>

#include "qv/core/backend_error.h"
#include "qv/op/op_walk.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/repo_error.h"
#include "qv/revset/revset_errors.h"

namespace qv {

std::shared_ptr<const RepoAccess> RepoOperationLoader::load_at_operation(
    const RepoAccess& repository, std::string_view operation) const {
  const ReadonlyRepo& base = repository.base_repository();
  // Declared outside the try block because the second stage needs it; the optional allows filling
  // it later.
  std::optional<LoadedOperation> target;
  try {
    // The base repository's own operation is the single starting point for relative expressions.
    target.emplace(resolve_op_expression_in_repo(
        base.operation_store(), std::span<const LoadedOperation>(&base.operation(), 1), operation));
  } catch (const OpExpressionError&) {
    throw SymbolResolutionError::other(std::current_exception());
  }
  try {
    return reload_at(base, *target);
  } catch (const RepoOpenerError& error) {
    if (error.kind() == RepoOpenerErrorKind::Backend) {
      // Both the kind and the cast must match; otherwise the whole opener error is wrapped as
      // Other below.
      if (const auto* backend = dynamic_cast<const BackendError*>(error.held())) {
        throw SymbolResolutionError::backend(*backend);
      }
    }
    throw SymbolResolutionError::other(std::current_exception());
  }
}

SymbolLookup repo_symbol_lookup(const RepoAccess& repository, const ExtensionRegistry& registry,
                                const IdPrefixScope* scope) {
  return SymbolLookup(repository, collect_extension_resolvers(registry.extra_resolvers, repository),
                      scope, std::make_shared<RepoOperationLoader>());
}

}  // namespace qv
