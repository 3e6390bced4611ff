#include "vanto/cli/stack_submit.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/core/lock/fallback.h"
#include "qv/git/git_settings.h"
#include "qvcli/services/description_util.h"
#include "vanto/cli/change_request_body.h"
#include "vanto/cli/forge_selection.h"
#include "vanto/cli/hint_words.h"
#include "vanto/cli/lookup_report.h"
#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/cli/stack_submit_comments.h"
#include "vanto/cli/stack_submit_push.h"
#include "vanto/forge/bookmark_graph.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/text.h"

namespace vanto {

std::optional<bool> configured_bool(const Env& env, std::string_view table, std::string_view key) {
  try {
    return qv::config_get_bool(env.settings.config(), qv::ConfigKeyPath::from_keys(
                                                          {std::string(table), std::string(key)}));
  } catch (const qv::Error&) {
    return std::nullopt;
  }
}

namespace {

// Takes and releases the store's lock: a lock that another command holds past the wait fails the
// run here, naming the file, before anything changes on the forge. (One left behind by a killed
// command is taken over.)
void probe_store_lock(const std::filesystem::path& store_dir) {
  try {
    qv::FileLock lock =
        qv::acquire_file_lock(store_dir / (std::string(kChangeRequestsFile) + ".lock"));
  } catch (const qv::FileLockError&) {
    throw ChangeRequestStoreError::lock(std::current_exception());
  }
}

// Saves this run's changes on top of what the store holds now.
class RecordSaver {
 public:
  RecordSaver(std::filesystem::path store_dir, ChangeRequests loaded)
      : store_dir_(std::move(store_dir)), loaded_(std::move(loaded)) {}

  const ChangeRequests& loaded() const { return loaded_; }

  void save(const SubmitContext& context) {
    if (context.changes == saved_changes_) return;
    save_change_request_changes(store_dir_, loaded_, context.records);
    saved_changes_ = context.changes;
  }

  // On the way out with an error: the error at hand is what the user sees, a failed save is
  // added as a warning.
  void save_before_error(qv::cli::Ui& ui, const SubmitContext& context) noexcept {
    try {
      save(context);
    } catch (const std::exception& e) {
      try {
        ui.make_warning_output().write_all(
            fmt::format("Could not save the change-request records: {}\n",
                        terminal_text(qv::format_error_chain(e, ": "))));
      } catch (...) {
      }
    }
  }

 private:
  std::filesystem::path store_dir_;
  ChangeRequests loaded_;
  ChangeRequestChanges saved_changes_;
};

std::string unpushed_warning(std::string_view bookmark, UnpushedReason reason,
                             std::string_view remote) {
  const std::string name = shown_name(bookmark);
  const std::string push_remote = shown_name(remote);
  switch (reason) {
    case UnpushedReason::Declined:
      return fmt::format("Bookmark {} was not pushed to {}; it gets no change request\n", name,
                         push_remote);
    case UnpushedReason::Deleted:
      return fmt::format("Bookmark {} was deleted from {}; it gets no change request\n", name,
                         push_remote);
    case UnpushedReason::Untracked:
      return fmt::format(
          "Bookmark {} is neither on {} nor tracked there; it gets no change request\n", name,
          push_remote);
    case UnpushedReason::UnexpectedState:
      return fmt::format(
          "Bookmark {} could not be pushed to {} in its state; it gets no change request\n", name,
          push_remote);
    case UnpushedReason::UntrackedElsewhere:
      return fmt::format(
          "Bookmark {} is not tracked on {}, whose branch of that name is at another commit; it "
          "gets no change request\n",
          name, push_remote);
  }
  return {};
}

// The stack without the bookmarks that get no change request: a bookmark based on one of them is
// based on the nearest bookmark below that is on the remote instead (or the trunk), since a change
// request cannot target a branch the remote does not have.
std::vector<StackBookmark> pushed_stack(const std::vector<StackBookmark>& stack,
                                        const std::set<std::string>& unpushed) {
  std::map<std::string, std::vector<std::string>> bases;
  std::vector<StackBookmark> out;
  for (const StackBookmark& bookmark : stack) {
    std::vector<std::string> parents;
    for (const std::string& parent : bookmark.parent_names) {
      const auto it = bases.find(parent);
      const std::vector<std::string> replaced =
          it != bases.end() ? it->second : std::vector<std::string>{parent};
      for (const std::string& name : replaced) {
        if (std::find(parents.begin(), parents.end(), name) == parents.end()) {
          parents.push_back(name);
        }
      }
    }
    if (unpushed.contains(bookmark.name)) {
      bases[bookmark.name] = std::move(parents);
      continue;
    }
    out.push_back({bookmark.name, std::move(parents), bookmark.commit_ids});
  }
  return out;
}

// In a fork workflow every change request opens in the upstream project, and a change request
// can only be based on a branch of the project it opens in. The bookmarks of a stack are based
// on each other's branches, which only the fork has: refused before anything is pushed, with
// what works instead.
void refuse_stack_across_forks(qv::cli::Ui& ui, const ForgeClient& forge,
                               const std::optional<std::string>& head_repo,
                               const BookmarkGraph& graph) {
  if (!head_repo) return;
  const std::string upstream = forge.project_slug();
  if (detail::equals_ascii_ignoring_case(*head_repo, upstream)) return;
  for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
    if (node->parent_names.empty()) continue;
    const std::string& base = node->parent_names.front();
    ui.make_hint_output().write_all(fmt::format(
        "Submit one bookmark at a time: with the working copy on {0} alone (`qv new {2}`), "
        "submit opens its change request; submit {1} once {0} is merged.\n",
        shown_name(base), shown_name(node->name), revision_word(base)));
    throw qv::Error(fmt::format(
        "cannot submit a stack from the fork {}: the change request of {} would be based on {}, a "
        "branch of the fork, but it opens in {}, which has no such branch",
        *head_repo, node->name, base, upstream));
  }
}

// The records of the stack's bookmarks that the forge refutes (asked for the record's change
// request, it answered with another one, or said it has none of that number) end the run before
// anything is pushed or changed: what the forge answered is said, with the other failed look-ups,
// and how to drop the records. Going on, the stack would be pushed and change requests made before
// the refuted record stopped the run, and a new one could take the absent one's number.
void refuse_refuted_records(qv::cli::Ui& ui, const BookmarkGraph& graph,
                            const ChangeRequests& loaded, const LookupFailures& failures) {
  std::vector<RefutedRecord> records = refuted_records(failures, loaded);
  std::erase_if(
      records, [&](const RefutedRecord& record) { return !graph.nodes.contains(record.bookmark); });
  if (records.empty()) return;
  warn_lookup_failures(ui, failures);
  fail_on_refuted_records(ui, records, "nothing was pushed or changed");
}

// The forge's answers to the searches for the change requests of the bookmarks that will have
// one found or made, asked before anything is pushed: a search the forge answers with a change
// request that is not the bookmark's then stops the run while the stack is not on the remote. A
// bookmark is searched for when it has no record, or (with `closed_by_auto_clean`, the batch's
// states) a record of a closed change request that auto-clean drops.
std::map<std::string, ChangeRequestList> search_before_push(
    const ForgeClient& forge, const std::optional<std::string>& head_repo,
    const std::vector<StackBookmark>& stack, const ChangeRequests& records,
    const RecordSummaries* closed_by_auto_clean) {
  std::map<std::string, ChangeRequestList> searched;
  for (const StackBookmark& bookmark : stack) {
    if (records.contains(bookmark.name)) {
      if (!closed_by_auto_clean) continue;
      const auto known = closed_by_auto_clean->find(bookmark.name);
      if (known == closed_by_auto_clean->end() ||
          known->second.state != ChangeRequestState::Closed) {
        continue;
      }
    }
    searched.emplace(bookmark.name,
                     forge.find_change_requests_for_branch(bookmark.name, head_repo));
  }
  return searched;
}

}  // namespace

void run_stack_submit(Env& env, const SubmitArgs& args, const qv::CommitId& trunk,
                      const std::string& trunk_bookmark, const qv::CommitId& head) {
  DetectedForges detected = detect_forges_of_env(env);
  ResolvedForge resolved = env_resolve_forge(env, detected);
  const ForgeClient& forge = *resolved.forge;

  const BookmarkGraph graph = build_bookmark_graph(*env.repo, trunk, head);
  refuse_stack_across_forks(env.ui, forge, resolved.head_repo, graph);
  const qv::cli::TextEditor editor = qv::cli::editor_from_config(env.settings.config());
  RecordSaver saver(env.store_dir, load_change_requests(env.store_dir));
  const bool auto_accept =
      configured_bool(env, "vanto", "auto-accept-changes").value_or(args.auto_accept);
  const bool auto_clean = configured_bool(env, "vanto", "auto-clean").value_or(true);

  // One batch for every record, before any question or push: a record of the stack the forge
  // refutes stops the run here. What it confirms gives the states auto-clean asks about and
  // the summaries of the stack comments when nothing changes on the way. A record whose state it
  // could not learn is kept, and its recorded comment is edited all the same; the look-ups that
  // failed are said once.
  LookupFailures failures;
  const RecordSummaries known = fetch_record_summaries(forge, saver.loaded(), &failures);
  refuse_refuted_records(env.ui, graph, saver.loaded(), failures);

  const std::string push_remote = configured_push_remote(env);
  StackPushPlan plan = confirm_untracked_push(env.ui, env.repo, graph, push_remote, auto_accept,
                                              args.auto_track_bookmarks);
  std::set<std::string> unpushed;
  for (const UnpushedBookmark& bookmark : plan.unpushed) unpushed.insert(bookmark.name);
  std::map<std::string, ChangeRequestList> searched =
      search_before_push(forge, resolved.head_repo, pushed_stack(plan.stack, unpushed),
                         saver.loaded(), auto_clean ? &known : nullptr);
  if (!plan.updates.empty()) {
    push_stack_bookmarks(env.ui, plan.repo, std::move(plan.tracking),
                         qv::git_process_options_from_settings(env.git_settings), push_remote,
                         trunk, std::move(plan.updates));
  } else {
    record_tracking(plan.tracking);
  }
  for (const UnpushedBookmark& bookmark : plan.unpushed) {
    env.ui.make_warning_output().write_all(
        unpushed_warning(bookmark.name, bookmark.reason, push_remote));
    if (bookmark.reason == UnpushedReason::UntrackedElsewhere) {
      env.ui.make_hint_output().write_all(
          fmt::format("Run `qv bookmark track {} --remote={}` to track it, then submit again.\n",
                      pattern_word(bookmark.name), pattern_word(push_remote)));
    }
  }

  probe_store_lock(env.store_dir);
  SubmitContext context{.ui = env.ui,
                        .repo = *plan.repo,
                        .forge = forge,
                        .head_repo = resolved.head_repo,
                        .trunk_bookmark = trunk_bookmark,
                        .args = args,
                        .auto_clean = auto_clean,
                        .edit_body =
                            [&editor](std::string_view initial) {
                              return edit_change_request_body(editor, initial, ".md");
                            },
                        .records = saver.loaded(),
                        .changes = {}};
  context.searched = std::move(searched);
  for (const auto& [name, summary] : known) context.confirmed.insert(name);
  if (auto_clean) {
    for (const auto& [name, summary] : known) context.known_states.emplace(name, summary.state);
    for (const LookupFailure& failure : failures) context.unknown_states.insert(failure.bookmark);
  }
  try {
    for (const StackBookmark& bookmark : pushed_stack(plan.stack, unpushed)) {
      submit_stack_bookmark(context, bookmark);
      // A change request made here must be found by a re-run, even after a kill.
      saver.save(context);
    }

    ChangeRequestSummaries summaries;
    if (context.changes.empty()) {
      summaries = summaries_by_source_branch(context.records, known);
    } else {
      failures.clear();
      summaries = fetch_change_request_summaries(forge, context.records, &failures);
    }
    warn_lookup_failures(env.ui, failures);
    std::vector<std::string> order;
    for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
      if (!unpushed.contains(node->name)) order.push_back(node->name);
    }
    const auto* github = dynamic_cast<const GitHubForge*>(&forge);
    const std::vector<StackCommentPost> posts = lookup_bookmark_change_request(
        env.ui,
        {.bookmarks = order,
         .records = context.records,
         .graph = graph,
         .summaries = summaries,
         .trunk_bookmark = trunk_bookmark,
         .github_host_for = [&](const GitHubMeta& meta) -> std::optional<std::string> {
           if (!github || !client_serves_record(forge, meta)) return std::nullopt;
           return github->host();
         },
         .postable = [&](const ForgeMeta& record) { return client_serves_record(forge, record); }});
    post_stack_comments(context, posts);
    saver.save(context);
  } catch (...) {
    saver.save_before_error(env.ui, context);
    throw;
  }
}

}  // namespace vanto
