/*
 * Turns a user-written revset tree into a resolved one by replacing symbols with commit ids and
 * at-operation parts with a fixed set of visible heads. Resolution walks the tree with its own
 * stack and asks resolve_symbol_ref for each reference, against the repository of the innermost
 * enclosing operation. Bare names go through a fixed series of lookups in which the first hit
 * wins. A lookup that finds nothing returns an empty optional so that the next can try, while
 * conflicts and ambiguities are thrown. Thrown errors unwind the walk's stack until a present()
 * absorbs them or the caller receives them.
 */
#include "qv/revset/symbol_resolution.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/overloaded.h"
#include "qv/core/symbol_quote.h"
#include "qv/index/index_error.h"
#include "qv/op/view.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/similar_names.h"

namespace qv {

namespace {

using UserNode = UserRevsetNode;
using ResolvedNode = ResolvedRevsetNode;
using ResolvedPtr = ResolvedRevsetNodePtr;

// A conflicted target has several added terms and all of them are taken; absent terms are skipped,
// so a missing ref adds nothing. Ids are not deduplicated.
void append_added_ids(std::vector<CommitId>& out, const RefTarget& target) {
  for (const std::optional<CommitId>& term : target.as_merge().adds()) {
    if (term) out.push_back(*term);
  }
}

std::vector<CommitId> added_ids(const RefTarget& target) {
  std::vector<CommitId> out;
  append_added_ids(out, target);
  return out;
}

// The commit of a resolved target, nothing for an absent one; a conflict is an error naming
// `symbol` (made only then).
template <class SymbolText>
std::optional<CommitId> target_commit(const RefTarget& target, const char* kind,
                                      SymbolText symbol_text) {
  // A null pointer means the target is conflicted, while a pointer to an empty optional means it
  // is resolved but absent. Only the first case goes on to the throw.
  if (const std::optional<CommitId>* one = target.as_merge().as_resolved()) return *one;
  throw SymbolResolutionError::conflicted_ref(kind, std::string(symbol_text()), added_ids(target));
}

// The one commit a commit-id prefix names in `repository`, or nothing. An ambiguous prefix is an
// error; index failures are carried as Other.
std::optional<CommitId> commit_of_prefix(const SymbolLookup& lookup, const RepoAccess& repository,
                                         const HexPrefix& prefix) {
  // Populating may itself throw, already in the form of a SymbolResolutionError, so it can stay
  // outside the try block.
  const ScopedPrefixIndex index = lookup.populate();
  // Declared before the try block so that the result is still available for the ambiguity test
  // after it.
  std::optional<PrefixLookupResult<CommitId>> result;
  try {
    result.emplace(scoped_resolve_commit_prefix(index, repository, prefix));
  } catch (const IndexQueryError&) {
    throw SymbolResolutionError::other(std::current_exception());
  }
  // Must come before unique_value, which then only has to tell one match from none.
  if (result->is_ambiguous()) throw SymbolResolutionError::ambiguous_commit_id_prefix(prefix);
  return std::move(*result).unique_value();
}

// The commits of the one change a change-id prefix names, hidden ones flagged, or nothing; errors
// as above.
std::optional<std::vector<ChangeCommit>> change_of_prefix(const SymbolLookup& lookup,
                                                          const RepoAccess& repository,
                                                          const HexPrefix& prefix) {
  const ScopedPrefixIndex index = lookup.populate();
  std::optional<PrefixLookupResult<std::vector<ChangeCommit>>> result;
  try {
    result.emplace(scoped_resolve_change_prefix(index, repository, prefix));
  } catch (const IndexQueryError&) {
    throw SymbolResolutionError::other(std::current_exception());
  }
  if (result->is_ambiguous()) throw SymbolResolutionError::ambiguous_change_id_prefix(prefix);
  // Hidden commits stay in the list, because offsets count positions in the full list; callers
  // that want visible commits filter it themselves.
  return std::move(*result).unique_value();
}

// "1", "+1" and "007"; not "", "+", "-1" or anything past 64 bits.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  // Only one plus sign is removed. from_chars accepts no sign for an unsigned value, so "++1" and
  // "-1" both fail below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // An overflowing number sets the error code, and trailing text such as the x in "1x" leaves the
  // pointer short of the end.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Only errors that mean "not there" count. Ambiguous prefixes, conflicts, divergent changes and
// index failures still reach the user from inside present().
bool is_caught_by_present(const SymbolResolutionError& error) {
  return error.kind() == SymbolResolutionErrorKind::NoSuchRevision ||
         error.kind() == SymbolResolutionErrorKind::WorkspaceMissingWorkingCopy;
}

// Collects names to suggest, quoted as they would have to be typed. If main is tracked at origin
// with the same target, only main is offered, unless the mistyped name contained an at sign; then
// main@origin is listed too.
void add_ref_candidates(std::vector<std::string>& out, LocalAndRemoteRefsIter refs,
                        bool name_has_at) {
  for (const LocalAndRemoteRefs& entry : refs) {
    // A ref that exists only on a remote has no present local target, so it is offered in its
    // remote form alone.
    if (entry.local_target.is_present()) out.push_back(quote_revset_symbol(entry.name.as_str()));
    for (const auto& [remote, remote_ref] : entry.remote_refs) {
      // A tracked remote ref that agrees with its local ref says nothing new.
      if (!name_has_at && remote_ref->state == RemoteRefState::Tracked &&
          remote_ref->target == entry.local_target) {
        continue;
      }
      out.push_back(quote_remote_revset_symbol(entry.name.as_str(), remote.as_str()));
    }
  }
}

// The name arrives already quoted, like the candidates, so the two are compared in the same form.
// The candidates are computed first because the name is then moved into the error.
SymbolResolutionError no_such_revision(const RepoAccess& repository, std::string name) {
  std::vector<std::string> candidates = similar_ref_names(repository, name);
  return SymbolResolutionError::no_such_revision_named(std::move(name), std::move(candidates));
}

std::vector<CommitId> resolve_remote_symbol(const View& view, const RemoteRefSymbolBuf& symbol,
                                            const RepoAccess& repository) {
  // Called only when an error is to be built, so a successful lookup does no quoting.
  const auto display = [&] {
    return quote_remote_revset_symbol(symbol.name.as_str(), symbol.remote.as_str());
  };
  // A remote tag wins over a remote bookmark of the same name, and a conflicted tag throws before
  // bookmarks are looked at.
  if (auto id = target_commit(view_remote_tag(view, symbol).target, "remote_tag", display)) {
    return {std::move(*id)};
  }
  if (auto id =
          target_commit(view_remote_bookmark(view, symbol).target, "remote_bookmark", display)) {
    return {std::move(*id)};
  }
  throw no_such_revision(repository, display());
}

// The added commits of every target of a name-keyed map of targets.
template <class Refs>
std::vector<CommitId> added_ids_of_all(const Refs& refs) {
  // Two names that point to the same commit put its id in the list twice.
  std::vector<CommitId> out;
  for (const auto& [name, target] : refs) append_added_ids(out, target);
  return out;
}

std::vector<CommitId> remote_ref_ids(RemoteRefsIter refs,
                                     const std::optional<RemoteRefState>& state) {
  std::vector<CommitId> out;
  for (const RemoteRefEntry& entry : refs) {
    // Without a state every entry is kept; with one, only refs in exactly that state contribute.
    if (state && entry.remote_ref.state != *state) continue;
    append_added_ids(out, entry.remote_ref.target);
  }
  return out;
}

// ---- the tree walk ----

// The resolved node of the same variant as `node`, with `children` (resolved, in field order) in
// place of its children.
ResolvedPtr rebuild_resolved(const UserNode& node, std::vector<ResolvedPtr> children) {
  // Index of the next unused child; it only moves forward, so each resolved child is consumed
  // once.
  std::size_t next = 0;
  // Each call takes the next child, so a node with several must call it in the order in which
  // for_each_child listed them. Calling it more often than there are children would read past the
  // end.
  auto child = [&]() -> ResolvedPtr { return std::move(children[next++]); };
  using N = ResolvedNode;
  using U = UserNode;
  // Fields that hold no subtree, such as counts, generations and predicates, are copied from the
  // user node, which stays unchanged. CommitRef, AtOperation and Present have no resolved
  // counterpart and must have been dealt with by enter() or finish() before this point.
  return std::visit(
      Overloaded{
          [](const U::None&) { return new_revset_node(N::None{}); },
          [](const U::All&) { return new_revset_node(N::All{}); },
          [](const U::VisibleHeads&) { return new_revset_node(N::VisibleHeads{}); },
          [](const U::VisibleHeadsOrReferenced&) {
            return new_revset_node(N::VisibleHeadsOrReferenced{});
          },
          [](const U::Root&) { return new_revset_node(N::Root{}); },
          [](const U::Commits& v) { return new_revset_node(N::Commits{v.ids}); },
          [](const U::CommitRef&) -> ResolvedPtr { invariant_failed("reference not resolved"); },
          [&](const U::Ancestors& v) {
            return new_revset_node(N::Ancestors{child(), v.generation, v.parents_range});
          },
          [&](const U::Descendants& v) {
            return new_revset_node(N::Descendants{child(), v.generation});
          },
          [&](const U::Range& v) {
            // Named locals fix the order: roots are taken first and heads second. Swapping the two
            // lines would silently turn the range around.
            ResolvedPtr roots = child();
            ResolvedPtr heads = child();
            return new_revset_node(
                N::Range{std::move(roots), std::move(heads), v.generation, v.parents_range});
          },
          [&](const U::DagRange&) {
            ResolvedPtr roots = child();
            ResolvedPtr heads = child();
            return new_revset_node(N::DagRange{std::move(roots), std::move(heads)});
          },
          [&](const U::Reachable&) {
            ResolvedPtr sources = child();
            ResolvedPtr domain = child();
            return new_revset_node(N::Reachable{std::move(sources), std::move(domain)});
          },
          [&](const U::Heads&) { return new_revset_node(N::Heads{child()}); },
          [&](const U::HeadsRange& v) {
            ResolvedPtr roots = child();
            ResolvedPtr heads = child();
            // The filter is the third child even though parents_range stands before it in the
            // resolved node.
            ResolvedPtr filter = child();
            return new_revset_node(N::HeadsRange{std::move(roots), std::move(heads),
                                                 v.parents_range, std::move(filter)});
          },
          [&](const U::Roots&) { return new_revset_node(N::Roots{child()}); },
          [&](const U::ForkPoint&) { return new_revset_node(N::ForkPoint{child()}); },
          [&](const U::Bisect&) { return new_revset_node(N::Bisect{child()}); },
          [&](const U::HasSize& v) {
            return new_revset_node(N::HasSize{child(), v.count});
          },
          [&](const U::Latest& v) {
            return new_revset_node(N::Latest{child(), v.count});
          },
          [](const U::Filter& v) { return new_revset_node(N::Filter{v.predicate}); },
          [&](const U::AsFilter&) { return new_revset_node(N::AsFilter{child()}); },
          [](const U::Divergent&) { return new_revset_node(N::Divergent{}); },
          [](const U::AtOperation&) -> ResolvedPtr {
            invariant_failed("operation part not resolved");
          },
          [&](const U::WithinReference& v) {
            return new_revset_node(N::WithinReference{child(), v.commits});
          },
          [&](const U::WithinVisibility& v) {
            return new_revset_node(N::WithinVisibility{child(), v.visible_heads});
          },
          [&](const U::Coalesce&) {
            // Order carries meaning here, as the second operand only matters when the first is
            // empty.
            ResolvedPtr first = child();
            ResolvedPtr second = child();
            return new_revset_node(N::Coalesce{std::move(first), std::move(second)});
          },
          [](const U::Present&) -> ResolvedPtr { invariant_failed("present() not resolved"); },
          [&](const U::NotIn&) { return new_revset_node(N::NotIn{child()}); },
          [&](const U::Union&) {
            ResolvedPtr first = child();
            ResolvedPtr second = child();
            return new_revset_node(N::Union{std::move(first), std::move(second)});
          },
          [&](const U::Intersection&) {
            ResolvedPtr first = child();
            ResolvedPtr second = child();
            return new_revset_node(N::Intersection{std::move(first), std::move(second)});
          },
          [&](const U::Difference&) {
            // The first operand is what is kept and the second what is taken away, so these two
            // calls must not be exchanged.
            ResolvedPtr first = child();
            ResolvedPtr second = child();
            return new_revset_node(N::Difference{std::move(first), std::move(second)});
          },
      },
      node.kind());
}

// A depth-first walk with an explicit stack, so a long operator chain uses heap memory instead of
// call depth. It keeps references to the repository and the lookup, which must both outlive it.
class Resolution {
 public:
  Resolution(const RepoAccess& repository, const SymbolLookup& lookup)
      : repository_(repository), lookup_(lookup) {}

  ResolvedPtr run(const UserRevsetNodePtr& root);

 private:
  // One node in progress. The number of results doubles as the index of the next child to visit,
  // and the node is finished when there are as many results as children.
  struct Frame {
    const UserNode* node;
    // Addresses of pointers inside the user tree, not copies; the tree must stay alive and
    // unchanged during the walk.
    std::vector<const UserRevsetNodePtr*> children;
    std::vector<ResolvedPtr> results;
    // An at_operation() part whose repository is on the stack.
    bool pushed_repository = false;
  };

  // Symbols inside an at-operation part are looked up in that operation's repository, and those
  // outside it in the one the walk started with.
  const RepoAccess& current() const {
    return repositories_.empty() ? repository_ : *repositories_.back();
  }

  // Starts a frame: a leaf gives its result at once; a node with children gets them listed.
  ResolvedPtr enter(Frame& frame);
  // The result of a node whose children are resolved.
  ResolvedPtr finish(Frame& frame);

  const RepoAccess& repository_;
  const SymbolLookup& lookup_;
  // Holds one entry for each at-operation frame in progress, innermost last. Each entry is matched
  // by a frame whose pushed_repository is set, and the two must change together.
  std::vector<std::shared_ptr<const RepoAccess>> repositories_;
};

// Returns a node only for a symbol reference. Null means that run() should visit the listed
// children and then call finish(); a node without children lists none and is finished straight
// away.
ResolvedPtr Resolution::enter(Frame& frame) {
  const UserNode& node = *frame.node;
  if (const auto* ref = std::get_if<UserNode::CommitRef>(&node.kind())) {
    return new_commits_node(resolve_symbol_ref(lookup_, current(), ref->symbol));
  }
  if (const auto* at = std::get_if<UserNode::AtOperation>(&node.kind())) {
    // Without a loader the error is of the kind Other, so an enclosing present() does not hide it.
    const OperationRepoLoader* loader = lookup_.operation_loader();
    if (!loader) {
      throw SymbolResolutionError::other(std::make_exception_ptr(
          Error("Cannot resolve an operation without a repository loader")));
    }
    // The operation is loaded relative to the current repository, so nested parts build on each
    // other. If loading throws, the flag is still false and the unwinding does not pop a
    // repository that was never pushed.
    repositories_.push_back(loader->load_at_operation(current(), at->operation));
    frame.pushed_repository = true;
    frame.children.push_back(&at->candidates);
    return nullptr;
  }
  // Present, and every other node: its children in field order.
  UserNode::for_each_child(
      node.kind(), [&](const UserRevsetNodePtr& child) { frame.children.push_back(&child); });
  return nullptr;
}

ResolvedPtr Resolution::finish(Frame& frame) {
  const UserNode& node = *frame.node;
  // present() leaves no trace in the resolved tree: on success its operand simply takes its place.
  if (std::holds_alternative<UserNode::Present>(node.kind())) return std::move(frame.results[0]);
  if (std::holds_alternative<UserNode::AtOperation>(node.kind())) {
    // At this point the operation's own repository is still on top, since nested ones were popped
    // when their frames finished. The heads are copied before the pop, because that may destroy
    // the repository whose view they belong to.
    const std::set<CommitId>& heads = current().current_view().head_ids;
    std::vector<CommitId> visible_heads(heads.begin(), heads.end());
    repositories_.pop_back();
    // Cleared along with the pop, so that an unwinding could not remove the enclosing operation's
    // repository as well.
    frame.pushed_repository = false;
    // Records the operation's heads in the tree, so that later evaluation sees the visibility of
    // that operation and not that of the outer repository.
    return new_revset_node(
        ResolvedNode::WithinVisibility{std::move(frame.results[0]), std::move(visible_heads)});
  }
  return rebuild_resolved(node, std::move(frame.results));
}

// Each turn either descends into a child or completes the top frame and hands its result to the
// parent. Take present(x) | y with x unknown: entering x throws, the frame of x is dropped,
// present() delivers the empty set to the union, and the walk goes on with y. Errors of types
// other than SymbolResolutionError leave at once.
ResolvedPtr Resolution::run(const UserRevsetNodePtr& root) {
  std::vector<Frame> stack;
  stack.push_back(Frame{root.get(), {}, {}});
  // False for a frame just pushed, true for one returned to after a child. It keeps enter() from
  // running twice, which would list the children again and load an operation's repository a second
  // time.
  bool entered = false;
  ResolvedPtr delivered;
  for (;;) {
    try {
      Frame& frame = stack.back();
      if (!entered) {
        entered = true;
        delivered = enter(frame);
      }
      if (!delivered) {
        if (frame.results.size() < frame.children.size()) {
          const UserRevsetNodePtr* child = frame.children[frame.results.size()];
          // Pushing may move the frames in memory, so the reference held above is unusable
          // afterwards; the turn ends here. The child pointer leads into the user tree and is not
          // affected.
          stack.push_back(Frame{child->get(), {}, {}});
          entered = false;
          continue;
        }
        delivered = finish(frame);
      }
    } catch (const SymbolResolutionError& error) {
      // Unwind to the innermost present() that catches the error; it becomes the empty set.
      const bool catchable = is_caught_by_present(error);
      for (;;) {
        // Repositories pushed by abandoned frames go with them, so that names after the present()
        // are resolved in the right repository again.
        if (stack.back().pushed_repository) repositories_.pop_back();
        stack.pop_back();
        // No frame is left to catch the error, so the original exception is passed on to the
        // caller.
        if (stack.empty()) throw;
        if (catchable && std::holds_alternative<UserNode::Present>(stack.back().node->kind())) {
          break;
        }
      }
      // The present() frame is still on top of the stack. The empty set counts as its own result
      // and is handed on below like any other, without a call to finish().
      delivered = new_none_node();
    }
    stack.pop_back();
    // The frame just removed was the root, so its result is the whole tree.
    if (stack.empty()) return delivered;
    stack.back().results.push_back(std::move(delivered));
    delivered = nullptr;
    // The new top frame was entered before its child was pushed, so it continues with its next
    // child or with finish().
    entered = true;
  }
}

}  // namespace

// Keeps the providers' order, and each provider's own order, which is also the order in which
// lookup_bare_symbol tries them.
NameResolvers collect_extension_resolvers(
    const std::vector<std::shared_ptr<const ResolverProvider>>& extra_resolvers,
    const RepoAccess& repository) {
  NameResolvers out;
  for (const auto& provider : extra_resolvers) {
    NameResolvers provided = provider->provide_resolvers(repository);
    out.insert(out.end(), std::make_move_iterator(provided.begin()),
               std::make_move_iterator(provided.end()));
  }
  return out;
}

// The repository and the scope are kept as plain pointers and must outlive the lookup. Both the
// scope and the loader may be null: without a scope prefixes are matched with an empty index, and
// without a loader at-operation parts are an error.
SymbolLookup::SymbolLookup(const RepoAccess& repository, NameResolvers extension_resolvers,
                           const IdPrefixScope* scope,
                           std::shared_ptr<const OperationRepoLoader> operation_loader)
    : repository_(&repository),
      extension_resolvers_(std::move(extension_resolvers)),
      scope_(scope),
      operation_loader_(std::move(operation_loader)) {}

ScopedPrefixIndex SymbolLookup::populate() const {
  if (!scope_) return ScopedPrefixIndex{};
  try {
    // Uses the repository this lookup was made with, even while symbols are being resolved at
    // another operation.
    return populate_prefix_scope(*scope_, *repository_);
  } catch (const DisambiguationLoadError&) {
    throw SymbolResolutionError::other(std::current_exception());
  }
}

// Every call gets its own walk state; the given tree is only read.
ResolvedRevsetNodePtr resolve_user_symbols(const UserRevsetNodePtr& expression,
                                           const RepoAccess& repository,
                                           const SymbolLookup& lookup) {
  return Resolution(repository, lookup).run(expression);
}

// Nothing is returned for an absent tag, which lets the caller try other kinds of name, whereas a
// conflicted tag throws.
std::optional<CommitId> resolve_tag_symbol(const RepoAccess& repository, std::string_view text) {
  return target_commit(view_local_tag(repository.current_view(), RefName(text)), "tag",
                       [&] { return text; });
}

std::optional<CommitId> resolve_bookmark_symbol(const RepoAccess& repository,
                                                std::string_view text) {
  return target_commit(view_local_bookmark(repository.current_view(), RefName(text)), "bookmark",
                       [&] { return text; });
}

std::optional<CommitId> resolve_git_ref_symbol(const RepoAccess& repository,
                                               std::string_view text) {
  const View& view = repository.current_view();
  const auto symbol = [&] { return text; };
  // The text is tried as written first, then with refs/ in front, so heads/main also finds
  // refs/heads/main. A conflict in the first form throws without trying the second.
  if (auto id = target_commit(view_git_ref(view, GitRefName(text)), "git_ref", symbol)) return id;
  const std::string full = "refs/" + std::string(text);
  const RefTarget& target = view_git_ref(view, GitRefName(full));
  // Only an absent first target leads here, so a conflict of either names the text as written.
  return target_commit(target, "git_ref", symbol);
}

std::optional<CommitId> resolve_commit_id_symbol(const SymbolLookup& lookup,
                                                 const RepoAccess& repository,
                                                 std::string_view text) {
  std::optional<HexPrefix> prefix = hex_prefix_decode(text);
  // Text that is not hexadecimal is no error here; it just cannot be a commit id.
  if (!prefix) return std::nullopt;
  return commit_of_prefix(lookup, repository, *prefix);
}

// Accepts a prefix alone or a prefix, a slash and an offset. The bare form needs exactly one
// visible commit, while the form with an offset picks by position and so can reach hidden or
// divergent commits.
std::optional<CommitId> resolve_change_id_symbol(const SymbolLookup& lookup,
                                                 const RepoAccess& repository,
                                                 std::string_view text) {
  std::string_view prefix_text = text;
  std::optional<std::uint64_t> offset;
  // Splits at the first slash; a second one ends up in the offset, which then fails to parse.
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    prefix_text = text.substr(0, slash);
    offset = parse_offset(text.substr(slash + 1));
    // A malformed form counts as "not a change id" instead of an error, so the search goes on to
    // the extension resolvers.
    if (prefix_text.empty() || !offset) return std::nullopt;
  }
  std::optional<HexPrefix> prefix = reverse_hex_prefix_decode(prefix_text);
  if (!prefix) return std::nullopt;
  const std::optional<std::vector<ChangeCommit>> found =
      change_of_prefix(lookup, repository, *prefix);
  if (!found) return std::nullopt;
  const std::vector<ChangeCommit>& targets = *found;
  if (offset) {
    // Hidden commits count: an offset names the same commit whatever is visible.
    if (*offset >= targets.size()) return std::nullopt;
    // Offsets count from 0, so with three commits 0 to 2 are valid and 3 finds nothing.
    return targets[*offset].commit_id;
  }
  // Each visible commit is stored with its position in the full list. If the first of three is
  // hidden, the pairs carry 1 and 2, which are the offsets that select those commits.
  std::vector<std::pair<std::size_t, CommitId>> visible;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].hidden) visible.emplace_back(i, targets[i].commit_id);
  }
  // A change whose commits are all hidden is treated as not found when no offset is given.
  if (visible.empty()) return std::nullopt;
  if (visible.size() == 1) return std::move(visible.front().second);
  throw SymbolResolutionError::divergent_change_id(std::string(text), std::move(visible));
}

// The order decides what a name means: a bookmark that looks like a hex prefix hides the commit
// id, and a tag hides a bookmark. An error thrown by an earlier step, such as a conflicted
// bookmark, ends the search even if a later step would have matched.
CommitId lookup_bare_symbol(const SymbolLookup& lookup, const RepoAccess& repository,
                            std::string_view text) {
  // Refused up front with an error of its own, before any lookup sees an empty name.
  if (text.empty()) throw SymbolResolutionError::empty_string();
  if (auto id = resolve_tag_symbol(repository, text)) return std::move(*id);
  if (auto id = resolve_bookmark_symbol(repository, text)) return std::move(*id);
  if (auto id = resolve_git_ref_symbol(repository, text)) return std::move(*id);
  if (auto id = resolve_commit_id_symbol(lookup, repository, text)) return std::move(*id);
  if (auto id = resolve_change_id_symbol(lookup, repository, text)) return std::move(*id);
  // Extensions come last and so cannot override a built-in meaning; the first one that answers
  // wins.
  for (const auto& resolver : lookup.extension_resolvers()) {
    if (auto id = resolver->try_resolve(repository, text)) return std::move(*id);
  }
  throw no_such_revision(repository, quote_revset_symbol(text));
}

// Bare and remote symbols and a single working copy throw when nothing is found. Explicit id
// prefixes and patterns give an empty list instead, though an ambiguous prefix still throws. The
// list may repeat ids.
std::vector<CommitId> resolve_symbol_ref(const SymbolLookup& lookup, const RepoAccess& repository,
                                         const RevsetSymbolRef& reference) {
  const View& view = repository.current_view();
  using R = RevsetSymbolRef;
  return std::visit(
      Overloaded{
          [&](const R::WorkingCopy& v) -> std::vector<CommitId> {
            const CommitId* id = view_wc_commit_id(view, v.name);
            if (!id) throw SymbolResolutionError::workspace_missing_working_copy(v.name);
            return {*id};
          },
          [&](const R::WorkingCopies&) {
            std::vector<CommitId> out;
            // Workspaces that share a working-copy commit each add its id.
            for (const auto& [name, id] : view.wc_commit_ids) out.push_back(id);
            return out;
          },
          [&](const R::Symbol& v) -> std::vector<CommitId> {
            return {lookup_bare_symbol(lookup, repository, v.name)};
          },
          [&](const R::RemoteSymbol& v) {
            return resolve_remote_symbol(view, v.symbol, repository);
          },
          [&](const R::ChangeId& v) {
            std::vector<CommitId> out;
            // Unlike a bare change id, several visible commits are all returned and divergence is
            // not an error; hidden ones are dropped.
            if (auto targets = change_of_prefix(lookup, repository, v.prefix)) {
              for (const ChangeCommit& target : *targets) {
                if (!target.hidden) out.push_back(target.commit_id);
              }
            }
            return out;
          },
          [&](const R::CommitId& v) -> std::vector<CommitId> {
            if (auto id = commit_of_prefix(lookup, repository, v.prefix)) return {std::move(*id)};
            return {};
          },
          [&](const R::Bookmarks& v) {
            const StringPatternMatcher matcher = string_expression_to_matcher(v.pattern);
            return added_ids_of_all(view_local_bookmarks_matching(view, matcher));
          },
          [&](const R::Tags& v) {
            const StringPatternMatcher matcher = string_expression_to_matcher(v.pattern);
            return added_ids_of_all(view_local_tags_matching(view, matcher));
          },
          [&](const R::RemoteBookmarks& v) {
            const StringPatternMatcher names = string_expression_to_matcher(v.symbol.name);
            const StringPatternMatcher remotes = string_expression_to_matcher(v.symbol.remote);
            // The optional state narrows the matching refs further, for example to tracked ones
            // only.
            return remote_ref_ids(view_remote_bookmarks_matching(view, names, remotes),
                                  v.remote_ref_state);
          },
          [&](const R::RemoteTags& v) {
            const StringPatternMatcher names = string_expression_to_matcher(v.symbol.name);
            const StringPatternMatcher remotes = string_expression_to_matcher(v.symbol.remote);
            return remote_ref_ids(view_remote_tags_matching(view, names, remotes),
                                  v.remote_ref_state);
          },
          [&](const R::GitRefs&) { return added_ids_of_all(view.git_refs); },
          [&](const R::GitHead&) { return added_ids(view.git_head); },
      },
      reference.kind);
}

// The name should be quoted like the candidates, as no_such_revision passes it. Bookmarks and tags
// are put in one pool, so a suggestion does not tell which of them it is.
std::vector<std::string> similar_ref_names(const RepoAccess& repository, std::string_view name) {
  const View& view = repository.current_view();
  const bool name_has_at = name.find('@') != std::string_view::npos;
  std::vector<std::string> all;
  add_ref_candidates(all, view_bookmarks(view), name_has_at);
  add_ref_candidates(all, view_tags(view), name_has_at);
  // These views borrow the strings in the list above, which must not change until similar_names
  // has copied the ones it keeps.
  std::vector<std::string_view> views(all.begin(), all.end());
  std::vector<std::string> out = similar_names(name, views);
  // Removing neighbours is enough because similar_names returns a sorted list; equal names occur
  // when a bookmark and a tag share one.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qv
