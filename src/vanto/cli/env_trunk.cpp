/*
 * Decides which bookmark stands for the trunk commit and words the failure when no local one does.
 * trunk_on_remotes parses `trunk()` into an ordered list of references and supplies a lazy lookup
 * of each remote's default branch. local_trunk_bookmark and remote_trunk_bookmark both drop the
 * references that do not name bookmarks, try the rest in order and settle ties through
 * prefer_default_branch. fail_without_trunk_bookmark joins the remote answer with the place of the
 * local bookmark to build its hints.
 */
#include "vanto/cli/env_trunk.h"

#include <fmt/format.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv/core/error.h"
#include "qv/core/shell_word.h"
#include "qv/core/symbol_quote.h"
#include "qv/git/git_error.h"
#include "qv/index/index_queries.h"
#include "qv/op/ref_target.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_repo.h"
#include "qv/store/store.h"
#include "qvcli/services/command_error.h"
#include "vanto/cli/hint_words.h"

namespace vanto {

namespace {

using Node = qv::UserRevsetNode;

// Adds at most one reference for a symbol. `main` gives an exact name matcher, no remote and a
// Written of the name alone; `main@origin` gives exact matchers for both parts and a Written of
// both. The two pattern kinds leave `written` empty, which makes names_bookmark accept them
// without looking at tags. A symbol of another kind adds nothing.
void add_trunk_reference(const qv::RevsetSymbolRef& symbol, std::vector<TrunkReference>& out) {
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::Symbol>) {
          out.push_back({qv::StringPatternMatcher::exact(kind.name), std::nullopt,
                         TrunkReference::Written{kind.name, std::nullopt}});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::RemoteSymbol>) {
          std::string name(kind.symbol.name.as_str());
          std::string remote(kind.symbol.remote.as_str());
          out.push_back({qv::StringPatternMatcher::exact(name),
                         qv::StringPatternMatcher::exact(remote),
                         TrunkReference::Written{name, remote}});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::Bookmarks>) {
          out.push_back(
              {qv::string_expression_to_matcher(kind.pattern), std::nullopt, std::nullopt});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::RemoteBookmarks>) {
          out.push_back({qv::string_expression_to_matcher(kind.symbol.name),
                         qv::string_expression_to_matcher(kind.symbol.remote), std::nullopt});
        }
      },
      symbol.kind);
}

// A local bookmark whose single target is the trunk commit, as local_trunk_bookmark collects them.
struct TrunkCandidate {
  std::string name;
  // The remotes (not Git's own) that have the bookmark, and whether it sits at the trunk there.
  std::vector<std::pair<std::string, bool>> remotes;
};

// Whether `reference` names a bookmark as resolution reads it: a pattern of bookmarks always; a
// bare name only when a local bookmark has it and no tag does; name@remote unless a remote tag
// has it.
bool names_bookmark(const qv::View& view, const TrunkReference& reference) {
  if (!reference.written) return true;
  const TrunkReference::Written& written = *reference.written;
  if (written.remote) {
    return qv::view_remote_tag(view, qv::RemoteRefSymbol{qv::RefName(written.name),
                                                         qv::RemoteName(*written.remote)})
        .target.is_absent();
  }
  return qv::view_local_tag(view, qv::RefName(written.name)).is_absent() &&
         qv::view_local_bookmark(view, qv::RefName(written.name)).is_present();
}

// The pointers lead into `on_remotes.references`, so they hold only while that vector lives
// unchanged. Its order is kept, because callers let the first reference win.
std::vector<const TrunkReference*> bookmark_references(const qv::View& view,
                                                       const TrunkOnRemotes& on_remotes) {
  std::vector<const TrunkReference*> out;
  for (const TrunkReference& reference : on_remotes.references) {
    if (names_bookmark(view, reference)) out.push_back(&reference);
  }
  return out;
}

// With a remote in the reference, one and the same remote must match the pattern and have the
// bookmark at the trunk. A candidate at the trunk on origin but elsewhere on upstream is named by
// `x@origin` and not by `x@upstream`.
bool names_candidate(const TrunkReference& reference, const TrunkCandidate& candidate) {
  if (!reference.name.is_match(candidate.name)) return false;
  if (!reference.remote) return true;
  for (const auto& [remote, at_trunk] : candidate.remotes) {
    if (at_trunk && reference.remote->is_match(remote)) return true;
  }
  return false;
}

// The first of `items` that the default branch of one of its remotes (`remotes_of`) names, else
// the first; `items` is not empty.
template <class Item, class Remotes>
const Item& prefer_default_branch(const std::vector<const Item*>& items, const Remotes& remotes_of,
                                  const TrunkOnRemotes& on_remotes) {
  // A single item is returned without asking, since the lookup may have to open the Git
  // repository. The function may also be empty, so it is tested before the call.
  if (items.size() > 1 && on_remotes.default_branch) {
    // Items are the outer loop, so their order outranks that of the remotes: if main is the
    // default on one remote and master on another, the earlier item wins. A remote without a
    // default branch gives nullopt, which equals no name.
    for (const Item* item : items) {
      for (const std::string& remote : remotes_of(*item)) {
        if (on_remotes.default_branch(remote) == item->name) return *item;
      }
    }
  }
  return *items.front();
}

// Remotes where the bookmark is not at the trunk are listed too: a default branch is matched by
// name alone, and only names_candidate looks at the flag.
std::vector<std::string> candidate_remotes(const TrunkCandidate& candidate) {
  std::vector<std::string> out;
  for (const auto& [remote, at_trunk] : candidate.remotes) out.push_back(remote);
  return out;
}

// Where a local bookmark that is there stands to the trunk commit.
std::string_view standing(LocalTrunkPlace place) {
  switch (place) {
    case LocalTrunkPlace::Conflicted:
      return "conflicted";
    case LocalTrunkPlace::Ahead:
      return "ahead of it";
    case LocalTrunkPlace::Behind:
      return "behind it";
    // local_trunk_hints words a missing bookmark itself and does not ask for its standing. Missing
    // is listed here so that the switch names every enumerator.
    case LocalTrunkPlace::Missing:
    case LocalTrunkPlace::Sideways:
      break;
  }
  return "neither ahead of it nor behind it";
}

}  // namespace

std::vector<TrunkReference> trunk_references(const Node& expression) {
  std::vector<TrunkReference> out;
  // Depth first, left operands first, without recursion: an alias may nest deeply.
  std::vector<const Node*> pending{&expression};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    const Node::Kind& kind = node->kind();
    if (const auto* ref = std::get_if<Node::CommitRef>(&kind)) {
      add_trunk_reference(ref->symbol, out);
      continue;
    }
    // A complement is dropped whole and a difference keeps only its first operand. `~a-fix@origin
    // & main@origin` therefore lists main@origin alone.
    if (std::holds_alternative<Node::NotIn>(kind)) continue;
    std::vector<const Node*> children;
    if (const auto* difference = std::get_if<Node::Difference>(&kind)) {
      children.push_back(difference->first.get());
    } else {
      Node::for_each_child(kind, [&](const auto& child) {
        if (child) children.push_back(child.get());
      });
    }
    // The stack is popped from the back, so children go on in reverse. For `a | b`, b is pushed
    // and then a, and a is visited first; this gives the order of naming that the choice of the
    // trunk rests on.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(*child);
    }
  }
  return out;
}

TrunkOnRemotes trunk_on_remotes(const Env& env) {
  TrunkOnRemotes out;
  try {
    qv::ParseWarnings warnings;
    out.references =
        trunk_references(*qv::parse_revset_text(warnings, "trunk()", revset_text_context(env)));
  } catch (const qv::Error&) {
    // The trunk resolved before this is asked; should the text not parse now, the remotes'
    // default branches and the name order still choose.
  }
  std::shared_ptr<qv::Store> store = env.repo->store();
  // References are already filled in at this point, so a repository with another backend still
  // chooses by them. Its `default_branch` stays empty, and ties go to the first in order.
  if (!store->backend_as<qv::GitBackend>()) return out;
  // The lambda owns a share of the store, so the function stays usable after `env` is gone. Git is
  // read only when it is called, and each call looks the ref up afresh.
  out.default_branch = [store](std::string_view remote) -> std::optional<std::string> {
    const std::string prefix = fmt::format("refs/remotes/{}/", remote);
    std::optional<qv::GitRefInfo> head;
    try {
      qv::LockedGitRepo locked = store->backend_as<qv::GitBackend>()->lock_git_repo();
      head = locked.repo.find_ref(prefix + "HEAD");
    } catch (const qv::Error&) {
      // A failed lookup counts as a remote without a default branch: it only breaks ties, so it
      // must not make the command fail.
      return std::nullopt;
    }
    // For origin, a HEAD pointing to refs/remotes/origin/main loses the prefix and gives `main`; a
    // branch such as release/2.x keeps its slash. A target outside the remote's own prefix names
    // no branch of it and gives nullopt.
    if (!head || !head->symbolic_target.starts_with(prefix)) return std::nullopt;
    return head->symbolic_target.substr(prefix.size());
  };
  return out;
}

// Collects the local bookmarks at the trunk commit first, then lets the references pick among
// them. A reference that names none of these candidates is passed over for the next one.
std::optional<std::string> local_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                const TrunkOnRemotes& on_remotes) {
  std::vector<TrunkCandidate> candidates;
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    // A bookmark without one definite target, such as a conflicted one, cannot stand for the
    // trunk.
    const qv::CommitId* id = qv::ref_target_single_id(bookmark.local_target);
    if (!id || *id != trunk) continue;
    // This reference into the vector stays valid because nothing is appended again until the next
    // bookmark.
    TrunkCandidate& candidate =
        candidates.emplace_back(TrunkCandidate{std::string(bookmark.name.as_str()), {}});
    for (const auto& [remote, ref] : bookmark.remote_refs) {
      if (remote.as_str() == qv::kReservedGitRemoteName) continue;
      const qv::CommitId* there = qv::ref_target_single_id(ref->target);
      candidate.remotes.emplace_back(remote.as_str(), there && *there == trunk);
    }
  }
  const std::vector<const TrunkReference*> references = bookmark_references(view, on_remotes);
  // The test is on the references left after tags were considered. If `trunk()` is `main` and a
  // tag main exists, none is left, and a bookmark is chosen from all the candidates.
  if (references.empty()) {
    if (candidates.empty()) return std::nullopt;
    std::vector<const TrunkCandidate*> all;
    for (const TrunkCandidate& candidate : candidates) all.push_back(&candidate);
    return prefer_default_branch(all, candidate_remotes, on_remotes).name;
  }
  // A bookmark that merely sits at the trunk commit is not the trunk: after a fast-forward merge
  // the merged one does.
  for (const TrunkReference* reference : references) {
    std::vector<const TrunkCandidate*> named;
    for (const TrunkCandidate& candidate : candidates) {
      if (names_candidate(*reference, candidate)) named.push_back(&candidate);
    }
    // Later references are not consulted once one has a candidate. With `main@origin |
    // a-fix@origin` and main elsewhere on origin, the first names no candidate and a-fix is
    // returned.
    if (!named.empty()) return prefer_default_branch(named, candidate_remotes, on_remotes).name;
  }
  return std::nullopt;
}

// Unlike the local search, this has no fallback: without a reference that carries a remote the
// answer is nullopt, even when remote bookmarks sit at the trunk. The local target plays no part
// in it, so it can answer when the local bookmark is missing or elsewhere.
std::optional<RemoteTrunk> remote_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                 const TrunkOnRemotes& on_remotes) {
  for (const TrunkReference* reference : bookmark_references(view, on_remotes)) {
    if (!reference->remote) continue;
    std::vector<RemoteTrunk> found;
    for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
      if (!reference->name.is_match(bookmark.name.as_str())) continue;
      for (const auto& [remote, ref] : bookmark.remote_refs) {
        if (remote.as_str() == qv::kReservedGitRemoteName) continue;
        if (!reference->remote->is_match(remote.as_str())) continue;
        const qv::CommitId* there = qv::ref_target_single_id(ref->target);
        if (!there || *there != trunk) continue;
        found.push_back({std::string(bookmark.name.as_str()), std::string(remote.as_str()),
                         ref->state == qv::RemoteRefState::Tracked});
      }
    }
    if (found.empty()) continue;
    std::vector<const RemoteTrunk*> items;
    for (const RemoteTrunk& item : found) items.push_back(&item);
    // Each item offers just its own remote, so main@origin is preferred only if origin's default
    // branch is main. The chosen element lives in `found` and is copied into the result before
    // that vector is destroyed.
    return prefer_default_branch(
        items, [](const RemoteTrunk& item) { return std::vector<std::string>{item.remote}; },
        on_remotes);
  }
  return std::nullopt;
}

// Equality with `trunk` is not tested for, so the answer has meaning only for a bookmark that is
// not at the trunk commit.
LocalTrunkPlace local_trunk_place(const qv::RepoAccess& repo, const qv::CommitId& trunk,
                                  std::string_view name) {
  const qv::RefTarget& local = qv::view_local_bookmark(repo.current_view(), qv::RefName(name));
  if (local.is_absent()) return LocalTrunkPlace::Missing;
  const qv::CommitId* id = qv::ref_target_single_id(local);
  if (!id) return LocalTrunkPlace::Conflicted;
  const qv::IndexQueries& index = repo.commit_index();
  // Ancestry is asked only about commits the index holds. If either is not there the order cannot
  // be told, and Sideways leads local_trunk_hints to the command that may move the bookmark
  // backwards.
  if (!index.contains_commit(*id) || !index.contains_commit(trunk)) {
    return LocalTrunkPlace::Sideways;
  }
  if (index.is_ancestor_of(trunk, *id)) return LocalTrunkPlace::Ahead;
  if (index.is_ancestor_of(*id, trunk)) return LocalTrunkPlace::Behind;
  return LocalTrunkPlace::Sideways;
}

std::vector<std::string> local_trunk_hints(const RemoteTrunk& remote, LocalTrunkPlace place) {
  // This quoting is for the revset language. The `set` command below wraps the symbol once more
  // for the shell, which strips its own layer before the revision is parsed.
  const std::string symbol = qv::quote_remote_revset_symbol(remote.name, remote.remote);
  const std::string local = qv::quote_revset_symbol(remote.name);
  const std::string where =
      place == LocalTrunkPlace::Missing
          ? fmt::format("there is no local bookmark {}", local)
          : fmt::format("the local bookmark {} is {}", local, standing(place));
  // Tracking makes the local bookmark where there is none and moves a local one forward, and
  // leaves the remote bookmark tracked for `stack sync` to fetch; it moves nothing backwards, and
  // does nothing to a bookmark tracked already.
  const bool forward = place == LocalTrunkPlace::Missing || place == LocalTrunkPlace::Behind;
  // For an untracked main@origin with the local main behind, this gives `qv bookmark track main
  // --remote=origin`. Were it tracked, it would be `qv bookmark set main -r main@origin`. Ahead,
  // Sideways and Conflicted give the `set` form with --allow-backwards, tracked or not.
  const std::string command =
      forward && !remote.tracked
          ? fmt::format("qv bookmark track {} --remote={}", pattern_word(remote.name),
                        pattern_word(remote.remote))
          : fmt::format("qv bookmark set {} -r {}{}", revision_word(remote.name),
                        qv::shell_word(symbol), forward ? "" : " --allow-backwards");
  return {fmt::format("The trunk is {}, and {}", symbol, where),
          fmt::format("Run `{}` to {} the trunk commit", command,
                      place == LocalTrunkPlace::Missing ? "create it at" : "move it to")};
}

// Both ways out throw the same message. A plain qv::Error is thrown when no remote bookmark tells
// where the trunk is; otherwise the error becomes a user CommandError that carries the hints.
void fail_without_trunk_bookmark(const qv::RepoAccess& repo, const qv::CommitId& trunk,
                                 const TrunkOnRemotes& on_remotes) {
  const std::string_view message = "no bookmark found at trunk commit";
  const std::optional<RemoteTrunk> remote =
      remote_trunk_bookmark(repo.current_view(), trunk, on_remotes);
  if (!remote) throw qv::Error(std::string(message));
  std::vector<qv::cli::ErrorHint> hints;
  for (std::string& hint :
       local_trunk_hints(*remote, local_trunk_place(repo, trunk, remote->name))) {
    hints.emplace_back(std::move(hint));
  }
  throw qv::cli::CommandError(qv::cli::CommandErrorKind::User, qv::Error(std::string(message)),
                              std::move(hints));
}

}  // namespace vanto
