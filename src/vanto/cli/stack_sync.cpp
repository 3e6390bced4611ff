#include "vanto/cli/stack_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qvcli/output/prompts.h"
#include "vanto/cli/error_report.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/cli/lookup_report.h"
#include "vanto/cli/stack_clean.h"
#include "vanto/cli/stack_submit.h"
#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/cli/stack_sync_forge_types.h"
#include "vanto/cli/stack_sync_steps.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/text.h"

namespace vanto {

DiscoveryError::DiscoveryError(DiscoveryErrorKind kind, std::string text, std::exception_ptr cause)
    : qv::Error(std::move(text), std::move(cause)), kind_(kind) {}

DiscoveryError DiscoveryError::no_tracked_remotes() {
  return DiscoveryError(DiscoveryErrorKind::NoTrackedRemotes, "no tracked remotes");
}

DiscoveryError DiscoveryError::no_forge_detected() {
  return DiscoveryError(DiscoveryErrorKind::NoForgeDetected,
                        "no forge detected for any tracked remote");
}

DiscoveryError DiscoveryError::forge_request(std::exception_ptr forge_error) {
  return DiscoveryError(DiscoveryErrorKind::ForgeRequest,
                        fmt::format("forge error: {}", qv::exception_in(forge_error)->what()),
                        forge_error);
}

DiscoveryError DiscoveryError::io(std::exception_ptr io_error) {
  return DiscoveryError(DiscoveryErrorKind::Io,
                        fmt::format("I/O: {}", qv::exception_in(io_error)->what()), io_error);
}

namespace {

// The records of what `search` finds, the inactive ones only when allowed.
template <class Search>
std::vector<ForgeMeta> search_candidates(bool allow_inactive, Search search) {
  ChangeRequestList found;
  try {
    found = search();
  } catch (const std::exception&) {
    throw DiscoveryError::forge_request(std::current_exception());
  }
  std::vector<ForgeMeta> candidates;
  for (const auto& change_request : found) {
    if (!allow_inactive && !is_active(change_request->state())) continue;
    candidates.push_back(change_request->to_forge_meta());
  }
  return candidates;
}

std::size_t choose_candidate(qv::cli::Ui& ui, const std::string& bookmark,
                             const std::vector<ForgeMeta>& candidates) {
  try {
    std::string listing = fmt::format("{}: found {} change requests, which should be tracked?\n",
                                      shown_name(bookmark), candidates.size());
    std::vector<std::string> choices;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      listing += fmt::format("  {}: {}\n", i, forge_meta_text(candidates[i]));
      choices.push_back(std::to_string(i));
    }
    ui.make_status_output()->write_all(listing);
    return qv::cli::ask_choice(ui, "Select", choices, 0);
  } catch (const qv::IoError&) {
    throw DiscoveryError::io(std::current_exception());
  }
}

// Whether two records name one change request: the same pull request of the same repository, or
// the same merge request.
bool same_change_request(const ForgeMeta& a, const ForgeMeta& b) {
  const GitHubMeta* gh_a = as_github(a);
  const GitHubMeta* gh_b = as_github(b);
  if (gh_a && gh_b) {
    return gh_a->number == gh_b->number &&
           detail::equals_ascii_ignoring_case(gh_a->target_repo, gh_b->target_repo);
  }
  const GitLabMeta* gl_a = as_gitlab(a);
  const GitLabMeta* gl_b = as_gitlab(b);
  return gl_a && gl_b && gl_a->iid == gl_b->iid && gl_a->id == gl_b->id;
}

qv::CommitId working_copy_commit(Env& env) {
  try {
    return resolve_single_revision(env, "@");
  } catch (const std::exception& error) {
    throw qv::Error(fmt::format("failed to resolve @: {}", error.what()));
  }
}

// Returns the look-ups that failed, each said once here.
LookupFailures auto_clean(Env& env, const DetectedForges& detected, ChangeRequests& records) {
  LookupFailures failures;
  if (!configured_bool(env, "vanto", "auto-clean").value_or(true)) return failures;
  if (detected.forges.empty()) return failures;
  const std::vector<CleanEntry> entries = find_inactive_entries_by_own_client(
      records, existing_bookmark_names(env), detected, &failures);
  // Auto-clean is a side job of the sync: what it could not judge is only said (a record the forge
  // refutes fails the command once the sync is saved).
  warn_lookup_failures(env.ui, failures);
  if (entries.empty()) return failures;
  for (const CleanEntry& entry : entries) {
    env.ui.make_status_output()->write_all(
        fmt::format("Auto-clean: removing {}: {} ({})\n", shown_name(entry.bookmark),
                    forge_meta_text(entry.meta), clean_reason_text(entry.reason)));
  }
  remove_clean_entries(records, entries);
  env.ui.make_status_output()->write_all(
      fmt::format("Auto-clean: removed {} inactive entry(ies)\n", entries.size()));
  return failures;
}

}  // namespace

std::optional<ForgeMeta> discover_change_request(qv::cli::Ui& ui, const BookmarkNode& node,
                                                 const ForgeClients& forges, bool allow_inactive) {
  std::vector<std::string> tracked;
  for (const auto& [remote, state] : node.remotes) {
    if (state == qv::RemoteRefState::Tracked) tracked.push_back(remote);
  }
  if (tracked.empty()) throw DiscoveryError::no_tracked_remotes();

  bool forge_found = false;
  std::set<std::string> seen;
  std::vector<std::string> slugs;
  std::vector<ForgeMeta> candidates;
  for (const std::string& remote : tracked) {
    const auto forge = forges.find(remote);
    if (forge == forges.end()) continue;
    forge_found = true;
    const ForgeClient& client = *forge->second;
    std::string slug = client.project_slug();
    seen.insert(slug);
    slugs.push_back(std::move(slug));
    for (ForgeMeta& record : search_candidates(allow_inactive, [&] {
           return client.find_change_requests_for_branch(node.name, std::nullopt);
         })) {
      candidates.push_back(std::move(record));
    }
  }
  // Change requests opened from the bookmark's projects into another project (a fork's). Each
  // search names the bookmark's project as the head, so a same-named branch of any other
  // project (the searched project's own included) is not offered.
  for (const auto& [remote, client] : forges) {
    if (seen.contains(client->project_slug())) continue;
    for (const std::string& slug : slugs) {
      for (ForgeMeta& record : search_candidates(allow_inactive, [&] {
             return client->find_change_requests_for_branch(node.name, slug);
           })) {
        candidates.push_back(std::move(record));
      }
    }
  }
  if (!forge_found) throw DiscoveryError::no_forge_detected();

  std::vector<ForgeMeta> unique;
  for (ForgeMeta& candidate : candidates) {
    if (std::find(unique.begin(), unique.end(), candidate) == unique.end()) {
      unique.push_back(std::move(candidate));
    }
  }
  if (unique.empty()) return std::nullopt;
  if (unique.size() == 1) return std::move(unique.front());
  return std::move(unique[choose_candidate(ui, node.name, unique)]);
}

void run_stack_sync(Env& env, const SyncArgs& args, const qv::CommitId& trunk,
                    const std::string& trunk_bookmark, const qv::CommitId& /*head*/) {
  // The working-copy commit the dispatcher resolved only shows early that there is one: each
  // repository step below may rewrite it, so it is looked up again after each.
  DetectedForges detected = detect_forges_of_env(env);
  select_forge_types(env, detected);

  env.repo = fetch_trunk(env, trunk_bookmark);
  qv::CommitId trunk_id = trunk;
  if (const qv::CommitId* fetched = qv::ref_target_single_id(
          qv::view_local_bookmark(env.repo->view(), qv::RefName(trunk_bookmark)))) {
    trunk_id = *fetched;
  }
  // The import rebases the descendants of the commits it abandons.
  qv::CommitId head_id = working_copy_commit(env);

  if (args.restack) {
    const std::vector<std::string> roots =
        build_bookmark_graph(*env.repo, trunk_id, head_id).root_names;
    env.repo = restack_on_trunk(env, env.repo, roots, trunk_id);
    // The stack moved: the one to walk now is the rebased one above the new working-copy commit.
    head_id = working_copy_commit(env);
  }

  const BookmarkGraph graph = build_bookmark_graph(*env.repo, trunk_id, head_id);
  const ChangeRequests loaded = load_change_requests(env.store_dir);
  ChangeRequests records = loaded;
  // Bookmarks (as shown) whose search the forge answered with what is not theirs to adopt.
  std::vector<std::string> contradicted_searches;

  for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
    const std::string& name = node->name;
    const auto existing = records.find(name);
    if (!args.force && existing != records.end()) {
      env.ui.make_warning_output().write_all(fmt::format(
          "{}: already tracked, skipping (use --force to re-sync)\n", shown_name(name)));
      continue;
    }
    std::optional<ForgeMeta> found;
    try {
      found = discover_change_request(env.ui, *node, detected.forges, args.allow_inactive);
    } catch (const DiscoveryError& error) {
      env.ui.make_warning_output().write_all(
          fmt::format("{}: {}\n", shown_name(name), failure_report(error)));
      if (is_contradiction(error.cause_exception())) {
        contradicted_searches.push_back(shown_name(name));
      }
      continue;
    }
    if (!found) {
      env.ui.make_status_output()->write_all(
          fmt::format("{}: no change request found\n", shown_name(name)));
      continue;
    }
    if (existing != records.end() && same_change_request(existing->second, *found)) {
      set_record_comment_id(*found, record_comment_id(existing->second));
    }
    records.insert_or_assign(name, std::move(*found));
    env.ui.make_status_output()->write_all(fmt::format("{}: tracked\n", shown_name(name)));
  }

  const LookupFailures failures = auto_clean(env, detected, records);
  save_change_request_changes(env.store_dir, loaded, records);
  // Last, so that what to do next is what the user reads last.
  if (args.restack) {
    warn_conflicted_bookmarks(env.ui, conflicted_stack_commits(*env.repo, graph, trunk_id));
  }
  // A record the forge refutes (it answered with another change request, or has none of that
  // number) is neither cleaned nor kept as if nothing were wrong: now that the rest of the sync is
  // saved, it fails the command.
  fail_on_refuted_records(env.ui, refuted_records(failures, records), "their records stay tracked");
  if (!contradicted_searches.empty()) {
    throw qv::Error(fmt::format(
        "the forge answered the search for the change request(s) of {} with change requests that "
        "are not theirs; nothing was tracked for them",
        fmt::join(contradicted_searches, ", ")));
  }
}

}  // namespace vanto
