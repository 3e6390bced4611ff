#include "vanto/cli/env_trunk.h"

#include <fmt/format.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv/core/error.h"
#include "qv/git/git_error.h"
#include "qv/op/ref_target.h"
#include "qv/store/git_backend.h"
#include "qv/store/git_repo.h"
#include "qv/store/store.h"

namespace vanto {

namespace {

using Node = qv::UserRevsetNode;

void add_trunk_reference(const qv::RevsetSymbolRef& symbol, std::vector<TrunkReference>& out) {
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::Symbol>) {
          out.push_back({qv::StringPatternMatcher::exact(kind.name), std::nullopt});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::RemoteSymbol>) {
          out.push_back(
              {qv::StringPatternMatcher::exact(std::string(kind.symbol.name.as_str())),
               qv::StringPatternMatcher::exact(std::string(kind.symbol.remote.as_str()))});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::Bookmarks>) {
          out.push_back({qv::string_expression_to_matcher(kind.pattern), std::nullopt});
        } else if constexpr (std::is_same_v<Kind, qv::RevsetSymbolRef::RemoteBookmarks>) {
          out.push_back({qv::string_expression_to_matcher(kind.symbol.name),
                         qv::string_expression_to_matcher(kind.symbol.remote)});
        }
      },
      symbol.kind);
}

struct TrunkCandidate {
  std::string name;
  // The remotes (not Git's own) that have the bookmark, and whether it sits at the trunk there.
  std::vector<std::pair<std::string, bool>> remotes;
};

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
    if (std::holds_alternative<Node::NotIn>(kind)) continue;
    std::vector<const Node*> children;
    if (const auto* difference = std::get_if<Node::Difference>(&kind)) {
      children.push_back(difference->first.get());
    } else {
      Node::for_each_child(kind, [&](const auto& child) {
        if (child) children.push_back(child.get());
      });
    }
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
  if (!store->backend_as<qv::GitBackend>()) return out;
  out.default_branch = [store](std::string_view remote) -> std::optional<std::string> {
    const std::string prefix = fmt::format("refs/remotes/{}/", remote);
    std::optional<qv::GitRefInfo> head;
    try {
      qv::LockedGitRepo locked = store->backend_as<qv::GitBackend>()->lock_git_repo();
      head = locked.repo.find_ref(prefix + "HEAD");
    } catch (const qv::Error&) {
      return std::nullopt;
    }
    if (!head || !head->symbolic_target.starts_with(prefix)) return std::nullopt;
    return head->symbolic_target.substr(prefix.size());
  };
  return out;
}

std::optional<std::string> local_trunk_bookmark(const qv::View& view, const qv::CommitId& trunk,
                                                const TrunkOnRemotes& on_remotes) {
  std::vector<TrunkCandidate> candidates;
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    const qv::CommitId* id = qv::ref_target_single_id(bookmark.local_target);
    if (!id || *id != trunk) continue;
    TrunkCandidate& candidate =
        candidates.emplace_back(TrunkCandidate{std::string(bookmark.name.as_str()), {}});
    for (const auto& [remote, ref] : bookmark.remote_refs) {
      if (remote.as_str() == qv::kReservedGitRemoteName) continue;
      const qv::CommitId* there = qv::ref_target_single_id(ref->target);
      candidate.remotes.emplace_back(remote.as_str(), there && *there == trunk);
    }
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front().name;

  for (const TrunkReference& reference : on_remotes.references) {
    for (const TrunkCandidate& candidate : candidates) {
      if (!reference.name.is_match(candidate.name)) continue;
      if (!reference.remote) return candidate.name;
      for (const auto& [remote, at_trunk] : candidate.remotes) {
        if (at_trunk && reference.remote->is_match(remote)) return candidate.name;
      }
    }
  }
  if (on_remotes.default_branch) {
    for (const TrunkCandidate& candidate : candidates) {
      for (const auto& [remote, at_trunk] : candidate.remotes) {
        if (on_remotes.default_branch(remote) == candidate.name) return candidate.name;
      }
    }
  }
  return candidates.front().name;
}

}  // namespace vanto
