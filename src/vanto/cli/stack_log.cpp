#include "vanto/cli/stack_log.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qv/store/store.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/clean.h"

namespace vanto {

using qv::CommitId;

std::optional<std::string> find_trunk_bookmark(const qv::View& view, const CommitId& trunk) {
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    const CommitId* placed = bookmark_placement(bookmark);
    if (placed && *placed == trunk) return std::string(bookmark.name.as_str());
  }
  return std::nullopt;
}

ChangeRequests load_change_requests_or_none(const std::filesystem::path& repo_dir) {
  try {
    return load_change_requests(ensure_store_dir(repo_dir));
  } catch (const qv::Error&) {
    return {};
  }
}

const ForgeClient* forge_of_tracked_remote(const BookmarkNode& node,
                                           const DetectedForges& detected) {
  for (const auto& [remote, state] : node.remotes) {
    if (state != qv::RemoteRefState::Tracked) continue;
    if (auto it = detected.forges.find(remote); it != detected.forges.end()) {
      return it->second.get();
    }
  }
  return nullptr;
}

ChangeRequestStatuses fetch_change_request_statuses(std::span<const BookmarkNode* const> order,
                                                    const ChangeRequests& records,
                                                    const DetectedForges& detected) {
  struct Group {
    const ForgeClient* forge;
    std::vector<std::string> names;
    std::vector<const ForgeMeta*> records;
  };
  // Groups in the order their first bookmark comes, so the requests go out in a fixed order.
  std::vector<Group> groups;
  ChangeRequestStatuses statuses;
  for (const BookmarkNode* node : order) {
    auto record = records.find(node->name);
    if (record == records.end()) continue;
    const ForgeClient* forge = forge_for_meta(detected, record->second);
    if (!forge) forge = forge_of_tracked_remote(*node, detected);
    if (!forge) {
      statuses.insert_or_assign(node->name, std::string("no forge detected"));
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.forge == forge; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{forge, {}, {}});
    group->names.push_back(node->name);
    group->records.push_back(&record->second);
  }

  for (Group& group : groups) {
    std::vector<ChangeRequestResult> results = group.forge->get_change_requests(group.records);
    const std::size_t paired = std::min(results.size(), group.names.size());
    for (std::size_t i = 0; i < paired; ++i) {
      ChangeRequestLookup lookup;
      if (!results[i].ok()) {
        lookup = std::string(results[i].error().what());
      } else if (!change_request_matches_record(*group.records[i], results[i].value())) {
        lookup = std::string("the forge answered with another change request");
      } else {
        lookup = results[i].take_value();
      }
      statuses.insert_or_assign(std::move(group.names[i]), std::move(lookup));
    }
  }
  return statuses;
}

std::set<std::string> bookmarks_needing_rebase(const qv::RepoAccess& repository,
                                               const BookmarkGraph& graph, const CommitId& trunk) {
  std::set<std::string> out;
  for (const std::string& root : graph.root_names) {
    const BookmarkNode* node = bookmark_graph_node(graph, root);
    if (!node) continue;
    for (const CommitId& id : node->commit_ids) {
      try {
        const qv::StoreCommit commit = repository.store()->read_commit(id);
        const std::vector<CommitId>& parents = commit.data->parents;
        if (std::find(parents.begin(), parents.end(), trunk) == parents.end()) out.insert(root);
      } catch (const qv::Error&) {
        // An unreadable commit marks nothing.
      }
    }
  }
  return out;
}

void run_stack_log(Env& env, const CommitId& trunk, const std::optional<std::string>& revisions) {
  const qv::ReadonlyRepo& repo = *env.repo;
  const BookmarkGraph graph =
      revisions ? bookmark_graph_from_revset(repo, resolve_revision_set(env, *revisions))
                : bookmark_graph_all_bookmarks(repo, trunk);
  const std::optional<std::string> trunk_bookmark = find_trunk_bookmark(repo.view(), trunk);
  const ChangeRequests records = load_change_requests_or_none(env.workspace.repo_path());
  DetectedForges detected;
  try {
    detected = detect_forges_of_env(env);
  } catch (const qv::Error&) {
    // Every tracked bookmark then shows that no forge was detected.
  }
  std::optional<CommitId> current;
  try {
    current = resolve_single_revision(env, "@");
  } catch (const qv::Error&) {
    // No bookmark is marked current or nearby.
  }
  const std::vector<const BookmarkNode*> order = bookmark_graph_topological_order(graph);
  const ChangeRequestStatuses statuses = fetch_change_request_statuses(order, records, detected);
  const std::set<std::string> needs_rebase = bookmarks_needing_rebase(repo, graph, trunk);

  const StackLogContext context{repo, env.settings.config(), env.ui.formatter_factory(),
                                env.output_fidelity};
  const StackLogInputs inputs{order,   graph,   trunk_bookmark, records,
                              statuses, current, needs_rebase};
  render_stack_log(context, env.ui, inputs);
}

}  // namespace vanto
