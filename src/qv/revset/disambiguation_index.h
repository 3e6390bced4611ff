// The short-prefix disambiguation set of a scope (id_prefix.h) as a revision set: installing it,
// and building its index by resolving and evaluating the set in a repository.
//
// The set's own prefixes resolve against the whole repository, never against the set being built.
//
// Failures: building throws DisambiguationLoadError: Resolution when a name of the set does not
// resolve, Evaluation when evaluating the set or reading its commits fails.
//
// Threading: building runs on the thread that first populates the scope.
#pragma once

#include <memory>

#include "qv/expr/revset_node.h"
#include "qv/revset/id_prefix.h"
#include "qv/revset/repo_access.h"
#include "qv/revset/symbol_resolution.h"

namespace qv {

class ExtensionRegistry;

// The scope with its set replaced by `expression` (an index built before is dropped), built by
// build_disambiguation_index. `operation_loader` serves at_operation() inside the set.
IdPrefixScope with_disambiguation_revset(
    IdPrefixScope scope, UserRevsetNodePtr expression,
    std::shared_ptr<const OperationRepoLoader> operation_loader = nullptr);

// The index of the commits `expression` names in `repository`, in the order the evaluated set
// yields them. Throws DisambiguationLoadError.
DisambiguationSetIndex build_disambiguation_index(
    const UserRevsetNodePtr& expression, const ExtensionRegistry& registry,
    const RepoAccess& repository,
    std::shared_ptr<const OperationRepoLoader> operation_loader = nullptr);

}  // namespace qv
