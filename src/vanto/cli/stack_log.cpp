/*
 * Gathers what the stack graph needs, has it drawn, and then explains what was missing from it.
 * run_stack_log() builds the graph, loads the records, detects the forges and calls
 * fetch_change_request_statuses(), which asks the clients in rounds. Errors from the store, the
 * detection, "@" and the look-ups are held back as values instead of ending the command. They are
 * written after render_stack_log(), so the warnings follow the drawing.
 */
#include "vanto/cli/stack_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qv/store/store.h"
#include "vanto/cli/error_report.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/cli/lookup_report.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/text.h"

namespace vanto {

using qv::CommitId;

std::optional<std::string> find_trunk_bookmark(const qv::View& view, const CommitId& trunk,
                                               const TrunkOnRemotes& on_remotes) {
  // A local bookmark on the trunk commit wins; the loop below is reached when there is none.
  if (auto local = local_trunk_bookmark(view, trunk, on_remotes)) return local;
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    // Null when the bookmark has no placement to compare; such a bookmark is passed over.
    const CommitId* placed = bookmark_placement(bookmark);
    if (placed && *placed == trunk) return std::string(bookmark.name.as_str());
  }
  return std::nullopt;
}

ChangeRequests load_change_requests_or_none(const std::filesystem::path& repo_dir,
                                            std::exception_ptr* failure) {
  try {
    return load_change_requests(ensure_store_dir(repo_dir));
  } catch (const qv::Error&) {
    // Must be captured inside the handler: outside of it current_exception() would give null and
    // the caller would take the empty result for an empty store.
    if (failure) *failure = std::current_exception();
    return {};
  }
}

const ForgeClient* forge_of_tracked_remote(const BookmarkNode& node,
                                           const DetectedForges& detected) {
  for (const auto& [remote, state] : node.remotes) {
    if (state != qv::RemoteRefState::Tracked) continue;
    // A tracked remote without a detected forge does not end the search; the next tracked remote
    // may have one.
    if (auto it = detected.forges.find(remote); it != detected.forges.end()) {
      return it->second.get();
    }
  }
  return nullptr;
}

std::vector<const ForgeClient*> lookup_clients(const BookmarkNode& node, const ForgeMeta& record,
                                               const DetectedForges& detected) {
  // A client that matches the record itself settles the matter, and no other one is asked.
  if (const ForgeClient* forge = forge_for_meta(detected, record)) return {forge};
  const ForgeClient* tracked = forge_of_tracked_remote(node, detected);
  const GitLabMeta* gitlab = as_gitlab(record);
  // Without a source project there is no sign that the request lives elsewhere, so the tracked
  // remote's client is the sole candidate, if there is one.
  if (!gitlab || !gitlab->source_project_id) {
    if (tracked) return {tracked};
    return {};
  }
  // A merge request from another project lives in the project it asks to merge into (upstream,
  // for a fork's), not in the project of the branch the bookmark is tracked on.
  std::vector<const ForgeClient*> clients;
  for (const auto& [remote, client] : detected.forges) {
    // GitHub clients cannot hold a merge request, and the tracked client is put last. With remotes
    // fork (tracked), mirror and upstream, all on GitLab, the order is mirror, upstream, fork.
    if (client.get() != tracked && !dynamic_cast<const GitHubForge*>(client.get())) {
      clients.push_back(client.get());
    }
  }
  // Appended whatever its class, so the list is empty only when no remote qualified and nothing is
  // tracked on a detected forge.
  if (tracked) clients.push_back(tracked);
  return clients;
}

ChangeRequestStatuses fetch_change_request_statuses(std::span<const BookmarkNode* const> order,
                                                    const ChangeRequests& records,
                                                    const DetectedForges& detected,
                                                    LookupFailures* failures) {
  // A record still waiting for an answer. The pointers lead into the nodes and the records passed
  // in, which therefore must outlive the call. While an entry is in `pending`, `next` is a valid
  // index into `clients`.
  struct Pending {
    const std::string* name;
    const ForgeMeta* record;
    std::vector<const ForgeClient*> clients;
    std::size_t next = 0;
    // The error of the client asked first, kept while later clients are tried and reported if none
    // of them can answer.
    std::optional<LookupFailure> first_failure;
  };
  std::vector<Pending> pending;
  ChangeRequestStatuses statuses;
  for (const BookmarkNode* node : order) {
    auto record = records.find(node->name);
    if (record == records.end()) continue;
    std::vector<const ForgeClient*> clients = lookup_clients(*node, record->second, detected);
    if (clients.empty()) {
      // warn_bookmarks_without_forge() recognises this case by comparing the text, so it must be
      // stored exactly as it is.
      statuses.insert_or_assign(node->name, std::string(kNoForgeDetected));
      continue;
    }
    pending.push_back({&node->name, &record->second, std::move(clients)});
  }

  // One batch per client and round; a record whose answer is not its own goes on to its next
  // client in the next round.
  while (!pending.empty()) {
    // The loop ends because an entry returns for another round only after `next` has advanced and
    // while clients remain. A record with clients X and Y is asked of X in round one and, if X
    // fails, of Y in round two, together with any other records then due at Y.
    struct Group {
      const ForgeClient* forge;
      std::vector<std::size_t> members;
      std::vector<const ForgeMeta*> records;
    };
    // Groups in the order their first bookmark comes, so the requests go out in a fixed order.
    std::vector<Group> groups;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const ForgeClient* forge = pending[i].clients[pending[i].next];
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const Group& g) { return g.forge == forge; });
      if (group == groups.end()) group = groups.insert(groups.end(), Group{forge, {}, {}});
      // `members` and `records` grow in step: position k in the batch belongs to
      // pending[members[k]], which is how the results are matched to their entries below.
      group->members.push_back(i);
      group->records.push_back(pending[i].record);
    }
    std::vector<Pending> again;
    for (const Group& group : groups) {
      std::vector<ChangeRequestResult> results =
          look_up_change_requests(*group.forge, group.records);
      for (std::size_t k = 0; k < results.size(); ++k) {
        Pending& entry = pending[group.members[k]];
        // Covers more than a thrown error: an answer that does not belong to this record also
        // comes back as an error here.
        if (std::exception_ptr error = lookup_error(*entry.record, results[k])) {
          if (!entry.first_failure) {
            entry.first_failure = LookupFailure{group.forge, *entry.name, error};
          }
          // Advances before the entry is moved. The moved-from slot is not read again in this
          // round, since an index is a member of just one group.
          if (++entry.next < entry.clients.size()) {
            again.push_back(std::move(entry));
            continue;
          }
          // The text has to be made before the failure is moved out in the next statement.
          statuses.insert_or_assign(*entry.name,
                                    failure_report(*qv::exception_in(entry.first_failure->error)));
          if (failures) failures->push_back(std::move(*entry.first_failure));
          continue;
        }
        statuses.insert_or_assign(*entry.name, results[k].take_value());
      }
    }
    pending = std::move(again);
  }
  return statuses;
}

namespace {

// Said once when tracked bookmarks have no forge while some remotes are on hosts detection could
// not place, or were left out by it: the likely reason, and what to do about it.
void warn_bookmarks_without_forge(qv::cli::Ui& ui, const ChangeRequestStatuses& statuses,
                                  const DetectedForges& detected, const qv::StackedConfig& config) {
  std::vector<std::string> names;
  for (const auto& [name, status] : statuses) {
    const auto* text = std::get_if<std::string>(&status);
    if (text && *text == kNoForgeDetected) names.push_back(shown_name(name));
  }
  if (names.empty()) return;
  const std::vector<std::string> hints = remotes_without_forge_hints(detected, config);
  // Without a hint there is nothing the user could act on, and the drawing already marks these
  // bookmarks, so nothing is written.
  if (hints.empty()) return;
  ui.make_warning_output().write_all(
      fmt::format("Could not look up the change request{} of {}\n  caused by: {}\n",
                  names.size() == 1 ? "" : "s", fmt::join(names, ", "), kNoForgeDetected));
  for (const std::string& hint : hints) ui.make_hint_output().write_all(hint + "\n");
}

}  // namespace

std::set<std::string> bookmarks_needing_rebase(const qv::RepoAccess& repository,
                                               const BookmarkGraph& graph, const CommitId& trunk) {
  std::set<std::string> out;
  for (const std::string& root : graph.root_names) {
    const BookmarkNode* node = bookmark_graph_node(graph, root);
    // A root name without a node in the graph is skipped rather than treated as an error.
    if (!node) continue;
    for (const CommitId& id : node->commit_ids) {
      try {
        const qv::StoreCommit commit = repository.store()->read_commit(id);
        const std::vector<CommitId>& parents = commit.data->parents;
        // Only a direct parent counts. If the trunk moved from A to B and the root's commit still
        // sits on A, its parents {A} lack B and the root is marked, although A is in the trunk's
        // history. A merge with the trunk among its parents is not marked.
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
  // Given revisions replace the default graph. Errors from this step are not caught, as there
  // would be nothing to draw.
  const BookmarkGraph graph =
      revisions ? bookmark_graph_from_revset(repo, resolve_revision_set(env, *revisions))
                : bookmark_graph_all_bookmarks(repo, trunk);
  const std::optional<std::string> trunk_bookmark =
      find_trunk_bookmark(repo.view(), trunk, trunk_on_remotes(env));
  std::exception_ptr records_failure;
  const ChangeRequests records =
      load_change_requests_or_none(env.workspace.repo_path(), &records_failure);
  DetectedForges detected;
  // Said after the drawing: the states it could not show, and why.
  std::optional<std::string> detection_failure;
  // On a failure `detected` stays empty, so no client is found for any record and the look-up step
  // needs no special case.
  try {
    detected = detect_forges_of_env(env);
  } catch (const qv::Error&) {
    // Every tracked bookmark then shows that no forge was detected.
    detection_failure =
        failure_report(qv::Error("Could not detect the forges; no change request's state is shown",
                                 std::current_exception()));
  }
  std::optional<CommitId> current;
  // `@` may fail to resolve to a single commit; `current` then stays empty and the marker search
  // gives up at once.
  try {
    current = resolve_single_revision(env, "@");
  } catch (const qv::Error&) {
    // No bookmark is marked current or nearby.
  }
  const std::vector<const BookmarkNode*> order = bookmark_graph_topological_order(graph);
  LookupFailures failures;
  const ChangeRequestStatuses statuses =
      fetch_change_request_statuses(order, records, detected, &failures);
  const std::set<std::string> needs_rebase = bookmarks_needing_rebase(repo, graph, trunk);

  const StackLogContext context{repo, env.settings.config(), env.ui.formatter_factory(),
                                env.output_fidelity};
  const StackLogInputs inputs{order,   graph,   trunk_bookmark, records,
                              statuses, current, needs_rebase};
  render_stack_log(context, env.ui, inputs);
  if (records_failure) {
    // Drawn as if nothing were tracked: say why, and where the records are.
    env.ui.make_warning_output().write_all(
        failure_report(
            qv::Error("Every bookmark is shown without its change request", records_failure)) +
        "\n");
  }
  // With a failed detection every tracked bookmark lacks a forge for that one reason, so it
  // replaces the hints about single remotes. With no tracked bookmark in the graph neither is
  // written: the other branch finds no names in empty statuses.
  if (detection_failure && !statuses.empty()) {
    env.ui.make_warning_output().write_all(*detection_failure + "\n");
  } else {
    warn_bookmarks_without_forge(env.ui, statuses, detected, env.settings.config());
  }
  warn_lookup_failures(env.ui, failures);
}

}  // namespace vanto
