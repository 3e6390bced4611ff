/*
 * Ties a prefix scope to a revision set that is turned into an index on demand. The scope stores
 * the expression with a callback; when run, the callback resolves the expression's symbols,
 * evaluates the result and gathers its commit and change id pairs into the index. Resolution and
 * evaluation have separate handlers, so that the error tells which stage failed.
 */
#include "qv/revset/disambiguation_index.h"

#include <utility>
#include <vector>

#include "qv/index/revset.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/revset/revset_lowering.h"

namespace qv {

IdPrefixScope with_disambiguation_revset(
    IdPrefixScope scope, UserRevsetNodePtr expression,
    std::shared_ptr<const OperationRepoLoader> operation_loader) {
  // The callback holds its own share of the loader, because it runs after this function has
  // returned.
  scope.install_disambiguation_set(
      std::move(expression), [loader = std::move(operation_loader)](
                                 const UserRevsetNodePtr& set, const ExtensionRegistry& registry,
                                 const RepoAccess& repository) {
        // Passes a copy of the captured pointer, so the callback can build again later.
        return build_disambiguation_index(set, registry, repository, loader);
      });
  return scope;
}

DisambiguationSetIndex build_disambiguation_index(
    const UserRevsetNodePtr& expression, const ExtensionRegistry& registry,
    const RepoAccess& repository, std::shared_ptr<const OperationRepoLoader> operation_loader) {
  // No scope: prefixes inside the set resolve against the whole repository.
  const SymbolLookup lookup(repository,
                            collect_extension_resolvers(registry.extra_resolvers, repository),
                            nullptr, std::move(operation_loader));
  ResolvedRevsetNodePtr resolved;
  try {
    resolved = resolve_user_symbols(expression, repository, lookup);
  } catch (const SymbolResolutionError& error) {
    throw DisambiguationLoadError::resolution(error);
  }
  std::vector<std::pair<CommitId, ChangeId>> pairs;
  // Reading the ids belongs inside the try with the evaluation, since the iterator can still fail
  // while it advances.
  try {
    std::unique_ptr<Revset> revset = optimize_and_evaluate(std::move(resolved), repository);
    auto it = revset->iter_commit_change_ids();
    while (auto pair = it->next()) pairs.push_back(std::move(*pair));
  } catch (const RevsetEvaluationError& error) {
    throw DisambiguationLoadError::evaluation(error);
  }
  return DisambiguationSetIndex(std::move(pairs));
}

}  // namespace qv
