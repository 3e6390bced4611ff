/*
 * Turns a parsed revision expression into a lazy walk over commits in two stages: symbols are
 * resolved against the repository first, then the resolved expression is optimised and evaluated.
 * The evaluator only carries the inputs of both stages, and the functions read them through its
 * accessors.
 */
#include "qvcli/services/revset_evaluator.h"

#include "qv/repo/repo_symbol_lookup.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/symbol_resolution.h"

namespace qv::cli {

RevsetEvaluator::RevsetEvaluator(const RepoAccess& repository,
                                 std::shared_ptr<const ExtensionRegistry> extensions,
                                 const IdPrefixScope& id_prefix_context,
                                 UserRevsetNodePtr expression)
    : repository_(&repository),
      extensions_(std::move(extensions)),
      id_prefix_context_(&id_prefix_context),
      expression_(std::move(expression)) {
  QV_ASSERT(extensions_ != nullptr, "revision argument evaluated without extensions");
}

ResolvedRevsetNodePtr resolve_revset_expression(const RevsetEvaluator& evaluator) {
  const SymbolLookup lookup = repo_symbol_lookup(evaluator.repository(), *evaluator.extensions(),
                                                 &evaluator.id_prefix_context());
  return resolve_user_symbols(evaluator.expression(), evaluator.repository(), lookup);
}

RevsetCommitIter evaluate_revset_to_commits(const RevsetEvaluator& evaluator) {
  ResolvedRevsetNodePtr resolved;
  try {
    // Only the symbol stage sits inside the try: evaluate_resolved_revset_to_commits below throws
    // RevsetEvaluatorError for its own failures, so wrapping it here too would be redundant.
    resolved = resolve_revset_expression(evaluator);
  } catch (const SymbolResolutionError& e) {
    throw RevsetEvaluatorError::resolution(e);
  }
  return evaluate_resolved_revset_to_commits(std::move(resolved), evaluator.repository());
}

}  // namespace qv::cli
