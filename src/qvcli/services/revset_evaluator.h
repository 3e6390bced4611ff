// A parsed revision argument evaluated into the commits it denotes: its symbols resolved in the
// repository (with the extensions' resolvers and the id-prefix context), then optimised and
// evaluated; commits are read only as the caller pulls them (revset_util.h).
//
// Threading: used on the calling thread; the evaluator borrows the repository and the id-prefix
// context, which must outlive it.
#pragma once

#include <memory>

#include "qv/expr/revset_node.h"
#include "qv/revset/id_prefix.h"
#include "qv/revset/repo_access.h"
#include "qv/revset/revset_lowering.h"
#include "qvcli/services/revset_util.h"

namespace qv::cli {

class RevsetEvaluator {
 public:
  // `extensions` supplies the symbol resolvers besides the built-in ones.
  RevsetEvaluator(const RepoAccess& repository, std::shared_ptr<const ExtensionRegistry> extensions,
                  const IdPrefixScope& id_prefix_context, UserRevsetNodePtr expression);

  const RepoAccess& repository() const { return *repository_; }
  const std::shared_ptr<const ExtensionRegistry>& extensions() const { return extensions_; }
  const IdPrefixScope& id_prefix_context() const { return *id_prefix_context_; }
  const UserRevsetNodePtr& expression() const { return expression_; }

 private:
  const RepoAccess* repository_;
  std::shared_ptr<const ExtensionRegistry> extensions_;
  const IdPrefixScope* id_prefix_context_;
  UserRevsetNodePtr expression_;
};

// The expression with its symbols resolved, ready to optimise and evaluate. Throws
// SymbolResolutionError.
ResolvedRevsetNodePtr resolve_revset_expression(const RevsetEvaluator& evaluator);

// Resolves and evaluates; reads no commit. Throws RevsetEvaluatorError: Resolution for a symbol
// that names nothing usable, Evaluation for index or store failures. A set without commits is no
// error: the iterator is empty.
RevsetCommitIter evaluate_revset_to_commits(const RevsetEvaluator& evaluator);

}  // namespace qv::cli
