// Symbol resolution: a user tree's names (bare symbols, name@remote, working copies, pattern
// references such as bookmarks(), commit and change id prefixes, at_operation() parts) are looked
// up in a repository and the tree is rebuilt as a resolved tree of commit-id lists, with no
// Present node left and every at_operation() part a WithinVisibility node.
//
// A bare symbol is tried as, in this order: a local tag, a local bookmark, a Git ref (the text,
// then "refs/" + text), a commit-id prefix, a change-id prefix (with an optional "/offset"
// counting hidden commits too), then each extension resolver. The first answer decides, an error
// included. present() catches only NoSuchRevision and WorkspaceMissingWorkingCopy, and then
// replaces its whole operand by the empty set.
//
// The repository is read only through RepoAccess. Loading the repository at another operation
// belongs to the repository layer, which hands resolution an OperationRepoLoader.
//
// Failures: SymbolResolutionError (revset_errors.h); the first error in field order ends the
// resolution. Trees of any depth are walked with an explicit stack.
//
// Threading: runs on the caller's thread; the tree and the repository are only read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/expr/revset_node.h"
#include "qv/revset/id_prefix.h"
#include "qv/revset/repo_access.h"

namespace qv {

// A resolver of bare symbols besides the built-in ones.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The commit the text names, or nothing when this resolver does not know it. Throws
  // SymbolResolutionError.
  virtual std::optional<CommitId> try_resolve(const RepoAccess& repository,
                                              std::string_view text) const = 0;
};

using NameResolvers = std::vector<std::shared_ptr<const NameResolver>>;

// The entries of an extension registry's extra_resolvers (revset_lowering.h).
class ResolverProvider {
 public:
  virtual ~ResolverProvider() = default;
  virtual NameResolvers provide_resolvers(const RepoAccess& repository) const = 0;
};

// Each provider's resolvers, providers in list order.
NameResolvers collect_extension_resolvers(
    const std::vector<std::shared_ptr<const ResolverProvider>>& extra_resolvers,
    const RepoAccess& repository);

// Loads the repository that another operation saw, for at_operation().
class OperationRepoLoader {
 public:
  virtual ~OperationRepoLoader() = default;
  // The base repository of `repository` loaded at `operation`, an operation expression read
  // relative to the base repository's operation. Throws SymbolResolutionError: Backend when
  // loading failed in the store, Other for any other failure.
  virtual std::shared_ptr<const RepoAccess> load_at_operation(const RepoAccess& repository,
                                                              std::string_view operation) const = 0;
};

// The resolver of bare symbols for one resolution.
class SymbolLookup {
 public:
  // `repository` is the one the scope's disambiguation index is built against (each prefix is
  // looked up in the repository it is asked with); without a scope prefixes resolve against the
  // whole repository. Both must outlive the lookup.
  SymbolLookup(const RepoAccess& repository, NameResolvers extension_resolvers,
               const IdPrefixScope* scope = nullptr,
               std::shared_ptr<const OperationRepoLoader> operation_loader = nullptr);

  const RepoAccess& repository() const { return *repository_; }
  const NameResolvers& extension_resolvers() const { return extension_resolvers_; }
  const IdPrefixScope* scope() const { return scope_; }
  // Nothing when the caller cannot load other operations; at_operation() then fails.
  const OperationRepoLoader* operation_loader() const { return operation_loader_.get(); }

  // The scope populated for the lookup's repository (no index without a scope). Throws
  // SymbolResolutionError (Other holding the DisambiguationLoadError).
  ScopedPrefixIndex populate() const;

 private:
  const RepoAccess* repository_;
  NameResolvers extension_resolvers_;
  const IdPrefixScope* scope_;
  std::shared_ptr<const OperationRepoLoader> operation_loader_;
};

// Resolves every name of the tree in `repository`. Throws SymbolResolutionError.
ResolvedRevsetNodePtr resolve_user_symbols(const UserRevsetNodePtr& expression,
                                           const RepoAccess& repository,
                                           const SymbolLookup& lookup);

// The one commit a bare symbol names. Throws SymbolResolutionError.
CommitId lookup_bare_symbol(const SymbolLookup& lookup, const RepoAccess& repository,
                            std::string_view text);

// The commits one reference names in `repository` (whose view is read). Throws
// SymbolResolutionError. WorkingCopy, Symbol and the prefix references need the lookup.
std::vector<CommitId> resolve_symbol_ref(const SymbolLookup& lookup, const RepoAccess& repository,
                                         const RevsetSymbolRef& reference);

// The built-in resolvers, each asked like an extension resolver.
std::optional<CommitId> resolve_tag_symbol(const RepoAccess& repository, std::string_view text);
std::optional<CommitId> resolve_bookmark_symbol(const RepoAccess& repository,
                                                std::string_view text);
std::optional<CommitId> resolve_git_ref_symbol(const RepoAccess& repository, std::string_view text);
std::optional<CommitId> resolve_commit_id_symbol(const SymbolLookup& lookup,
                                                 const RepoAccess& repository,
                                                 std::string_view text);
std::optional<CommitId> resolve_change_id_symbol(const SymbolLookup& lookup,
                                                 const RepoAccess& repository,
                                                 std::string_view text);

// Existing bookmark and tag names (local, and name@remote) similar to `name`, a symbol already in
// revset syntax; tracked remote refs that agree with their local ref are left out unless the name
// has an "@".
std::vector<std::string> similar_ref_names(const RepoAccess& repository, std::string_view name);

}  // namespace qv
