#include "vanto/cli/stack_submit_push.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qv/expr/revset_node.h"
#include "qv/op/view.h"
#include "qv/repo/rebase_commit.h"
#include "qv/repo/transaction.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/store/store.h"
#include "qvcli/output/prompts.h"
#include "qvcli/services/command_error.h"
#include "qvcli/services/git_util.h"
#include "vanto/cli/hint_words.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

bool has_remote_ref(const BookmarkNode& node, std::string_view remote) {
  for (const auto& [name, state] : node.remotes) {
    if (name == remote) return true;
  }
  return false;
}

// The commits that would reach the remote: reachable from the new targets, not from the trunk.
std::vector<qv::CommitId> commits_to_push(const qv::RepoAccess& repo, const qv::CommitId& trunk,
                                          const BookmarkUpdates& updates) {
  std::vector<qv::CommitId> heads;
  for (const auto& [name, update] : updates) {
    if (update.new_target) heads.push_back(*update.new_target);
  }
  if (heads.empty()) return {};
  auto range = qv::new_range_node(qv::new_commits_node<qv::ResolvedRevsetState>({trunk}),
                                  qv::new_commits_node<qv::ResolvedRevsetState>(std::move(heads)));
  const std::unique_ptr<qv::Revset> revset = qv::optimize_and_evaluate(std::move(range), repo);
  std::vector<qv::CommitId> ids;
  const auto iter = revset->iter_commit_ids();
  while (auto id = iter->next()) ids.push_back(std::move(*id));
  return ids;
}

// The reasons against pushing a commit, joined with " and "; empty when it may be pushed.
std::string reasons_against_pushing(const qv::Commit& commit) {
  std::vector<std::string_view> reasons;
  if (commit.description.empty()) reasons.push_back("it has no description");
  if (commit.author.name.empty() || commit.author.email.empty() || commit.committer.name.empty() ||
      commit.committer.email.empty()) {
    reasons.push_back("it has no author and/or committer set");
  }
  if (!commit.root_tree.is_resolved()) reasons.push_back("it has conflicts");
  return fmt::format("{}", fmt::join(reasons, " and "));
}

bool sign_on_push(const qv::ConfigSettings& settings) {
  try {
    return qv::config_get_bool(settings.config(),
                               qv::ConfigKeyPath::from_keys({"git", "sign-on-push"}));
  } catch (const qv::Error&) {
    return false;
  }
}

constexpr std::string_view kSigningHint =
    "Set up signing with `signing.backend` (\"gpg\", \"gpgsm\" or \"ssh\") and `signing.key`, or "
    "run `qv config set --repo git.sign-on-push false` to push unsigned commits";

// Asked for by `git.sign-on-push`, signing that cannot happen ends the command before anything is
// rewritten or pushed: commits pushed unsigned cannot be signed afterwards without rewriting what
// others may already build on.
[[noreturn]] void fail_signing(std::string message, std::exception_ptr cause = nullptr) {
  throw qv::cli::CommandError(qv::cli::CommandErrorKind::User, qv::Error(std::move(message), cause),
                              {std::string(kSigningHint)});
}

// A commit counts as signed only when the backend that signed it confirms the signature over the
// bytes it covers, as the store holds them: a program that exits 0 printing something in the
// armour would otherwise have commits pushed as signed that no one can verify.
void check_signed_commit(const qv::Store& store, const qv::CommitId& original,
                         const qv::CommitId& written) {
  const std::string shown = original.hex().substr(0, 12);
  const qv::Commit stored = store.backend().read_commit(written);
  if (!stored.secure_sig) {
    fail_signing(
        fmt::format("Commit {} to push came out unsigned (`git.sign-on-push` is true)", shown));
  }
  const std::string message = fmt::format(
      "The signature made for commit {} to push did not verify (`git.sign-on-push` is true)",
      shown);
  qv::SignatureCheck check;
  try {
    check = store.signer().main_backend()->check_made_signature(stored.secure_sig->data,
                                                                stored.secure_sig->sig);
  } catch (const qv::Error&) {
    fail_signing(message, std::current_exception());
  }
  if (!check.confirmed) fail_signing(message, std::make_exception_ptr(qv::Error(check.answer)));
}

// Rewrites the commits to sign (signed) and their descendants (onto the new parents) in the
// transaction, parents first, each recorded as rewritten; fills `rewritten` with old id -> new id.
// Fails, with nothing pushed, when one of them could not be signed or its signature is not
// confirmed. Returns the number of commits signed.
std::size_t sign_stack_commits(qv::EditableRepo& repo, const std::vector<qv::CommitId>& to_sign,
                               std::unordered_map<qv::CommitId, qv::CommitId>& rewritten) {
  const std::unordered_set<qv::CommitId> sign_set(to_sign.begin(), to_sign.end());
  std::vector<qv::StoreCommit> visit = repo.descendants_needing_rebase(to_sign);
  // Sorted for taking from the end: parents last in the list.
  visit = repo.sort_commits_for_rebase(std::move(visit), {});
  std::size_t signed_count = 0;
  for (auto it = visit.rbegin(); it != visit.rend(); ++it) {
    const qv::StoreCommit& commit = *it;
    qv::CommitRewriteJob job{repo, commit, repo.map_through_parent_mapping(commit.data->parents)};
    qv::CommitBuilder builder = qv::rewrite_builder_with_new_parents(job);
    if (!sign_set.contains(commit.id)) {
      rewritten.insert_or_assign(commit.id, builder.write().id);
      continue;
    }
    builder.set_sign_behavior(qv::SignBehavior::Own);
    std::optional<qv::StoreCommit> written;
    try {
      written = builder.write();
    } catch (const qv::Error&) {
      fail_signing(fmt::format("Could not sign commit {} to push (`git.sign-on-push` is true)",
                               commit.id.hex().substr(0, 12)),
                   std::current_exception());
    }
    check_signed_commit(*repo.store(), commit.id, written->id);
    ++signed_count;
    rewritten.insert_or_assign(commit.id, written->id);
  }
  return signed_count;
}

}  // namespace

StackPushPlan confirm_untracked_push(qv::cli::Ui& ui, qv::ReadonlyRepoPtr repo,
                                     const BookmarkGraph& graph, std::string_view push_remote,
                                     bool auto_accept, bool auto_track_bookmarks) {
  const qv::RemoteName remote(push_remote);
  std::optional<qv::StagedOperation> tracking;
  if (auto_track_bookmarks) {
    std::vector<std::string> untracked;
    for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
      if (!has_remote_ref(*node, push_remote)) untracked.push_back(node->name);
    }
    if (!untracked.empty()) {
      qv::RepoTransaction tx = qv::start_repo_transaction(repo);
      for (const std::string& name : untracked) {
        tx.repo().start_tracking_remote_bookmark({qv::RefName(name), remote});
      }
      // Written, but not yet in the operation log: that waits until something is to be pushed
      // and every commit to push has passed its checks (record_tracking).
      tracking.emplace(qv::write_transaction(
          std::move(tx), untracked.size() == 1
                             ? fmt::format("tracked bookmark {}", untracked.front())
                             : fmt::format("tracked {} bookmarks", untracked.size())));
      repo = tracking->repo();
    }
  }

  StackPushPlan plan;
  plan.repo = repo;
  plan.tracking = std::move(tracking);
  for (const BookmarkNode* node : bookmark_graph_topological_order(graph)) {
    plan.stack.push_back(stack_bookmark_of(*node));
    const qv::View& view = repo->view();
    const qv::RefTarget& local = qv::view_local_bookmark(view, qv::RefName(node->name));
    const qv::RemoteRef& remote_ref =
        qv::view_remote_bookmark(view, {qv::RefName(node->name), remote});
    const bool on_remote = !remote_ref.target.is_absent();
    if (remote_ref.state != qv::RemoteRefState::Tracked) {
      if (auto_track_bookmarks) {
        if (!on_remote) {
          plan.unpushed.push_back({node->name, UnpushedReason::Untracked});
        } else if (remote_ref.target != local) {
          plan.unpushed.push_back({node->name, UnpushedReason::UntrackedElsewhere});
        }
        continue;
      }
      ui.make_hint_output().write_all(fmt::format(
          "No remote ref found for bookmark {}. Run `qv bookmark track {} --remote={}` to track "
          "it.\n",
          shown_name(node->name), pattern_word(node->name), pattern_word(push_remote)));
      throw qv::Error(fmt::format("No remote ref found for bookmark {}", node->name));
    }
    const qv::BookmarkPushPlan classified = qv::classify_bookmark_push_update(local, remote_ref);
    switch (classified.kind) {
      case qv::BookmarkPushPlan::Kind::AlreadyMatches:
        break;
      case qv::BookmarkPushPlan::Kind::Update: {
        ui.make_warning_output().write_all(fmt::format(
            "Untracked changes have been detected on bookmark {}.\n", shown_name(node->name)));
        bool push = true;
        if (auto_accept) {
          ui.make_stdout_formatter()->write_all(
              fmt::format("Auto accept is enabled, pushing {} to {}\n", shown_name(node->name),
                          shown_name(push_remote)));
        } else {
          push = qv::cli::ask_yes_no(
              ui, fmt::format("Do you want to push {} to {}?", node->name, push_remote), true);
        }
        if (push) {
          if (!classified.update->new_target) {
            plan.unpushed.push_back({node->name, UnpushedReason::Deleted});
          }
          plan.updates.emplace_back(node->name, *classified.update);
        } else if (!on_remote) {
          plan.unpushed.push_back({node->name, UnpushedReason::Declined});
        }
        break;
      }
      case qv::BookmarkPushPlan::Kind::LocalConflicted:
      case qv::BookmarkPushPlan::Kind::RemoteConflicted:
      case qv::BookmarkPushPlan::Kind::RemoteUntracked:
        ui.make_warning_output().write_all(fmt::format(
            "Bookmark {} has unexpected state: {}\n", shown_name(node->name),
            classified.kind == qv::BookmarkPushPlan::Kind::LocalConflicted    ? "LocalConflicted"
            : classified.kind == qv::BookmarkPushPlan::Kind::RemoteConflicted ? "RemoteConflicted"
                                                                              : "RemoteUntracked"));
        if (!on_remote) plan.unpushed.push_back({node->name, UnpushedReason::UnexpectedState});
        break;
    }
  }
  return plan;
}

void record_tracking(std::optional<qv::StagedOperation>& tracking) {
  if (!tracking) return;
  qv::record_operation_as_head(std::move(*tracking));
  tracking.reset();
}

qv::GitPushStats push_stats_by_cause(qv::GitPushStats stats) {
  // What git's receive-pack answers when the ref could not be locked or was no longer where the
  // push found it by the time it was to be updated ("failed to update ref", after "cannot lock
  // ref ...: reference already exists" on its error stream): a race with another push, not a
  // refusal.
  const auto moved_meanwhile = [](const auto& refused) {
    const std::optional<std::string>& reason = refused.second;
    return reason && (*reason == "failed to update ref" || reason->starts_with("failed to lock") ||
                      reason->starts_with("cannot lock ref"));
  };
  const auto moved =
      std::stable_partition(stats.remote_rejected.begin(), stats.remote_rejected.end(),
                            [&](const auto& refused) { return !moved_meanwhile(refused); });
  if (moved == stats.remote_rejected.end()) return stats;
  stats.rejected.insert(stats.rejected.end(), std::make_move_iterator(moved),
                        std::make_move_iterator(stats.remote_rejected.end()));
  stats.remote_rejected.erase(moved, stats.remote_rejected.end());
  std::sort(stats.rejected.begin(), stats.rejected.end());
  return stats;
}

qv::ReadonlyRepoPtr push_stack_bookmarks(qv::cli::Ui& ui, qv::ReadonlyRepoPtr repo,
                                         std::optional<qv::StagedOperation> tracking,
                                         const qv::GitProcessOptions& git_options,
                                         std::string_view push_remote, const qv::CommitId& trunk,
                                         BookmarkUpdates updates) {
  const qv::ConfigSettings settings = repo->settings();
  qv::RepoTransaction tx = qv::start_repo_transaction(repo);
  qv::EditableRepo& mut = tx.repo();

  std::vector<qv::CommitId> to_sign;
  const bool signing = sign_on_push(settings);
  const std::string user_email = settings.sign_settings_from_settings().user_email;
  for (const qv::CommitId& id : commits_to_push(mut, trunk, updates)) {
    const qv::StoreCommit commit = mut.store()->read_commit(id);
    const std::string reasons = reasons_against_pushing(*commit.data);
    if (!reasons.empty()) {
      throw qv::Error(
          fmt::format("Won't push commit {} since {}", id.hex().substr(0, 12), reasons));
    }
    // Only the user's own commits: signing someone else's would claim their work.
    if (signing && !commit.data->secure_sig && commit.data->author.email == user_email) {
      to_sign.push_back(id);
    }
  }

  if (!to_sign.empty() && !mut.store()->signer().can_sign()) {
    fail_signing(
        "Cannot sign the commits to push: `git.sign-on-push` is true, but no signing backend is "
        "configured (`signing.backend`)");
  }
  if (!to_sign.empty()) {
    std::unordered_map<qv::CommitId, qv::CommitId> rewritten;
    const std::size_t signed_count = sign_stack_commits(mut, to_sign, rewritten);
    for (auto& [name, update] : updates) {
      if (!update.new_target) continue;
      if (auto it = rewritten.find(*update.new_target); it != rewritten.end()) {
        update.new_target = it->second;
      }
    }
    // Each of them was confirmed by the backend that signed it.
    ui.make_status_output()->write_all(fmt::format("Signed {} commit(s)\n", signed_count));
  }
  if (const std::size_t rebased = mut.rebase_descendants_of_rewrites(); rebased > 0) {
    ui.make_status_output()->write_all(fmt::format("Rebased {} descendant commit(s)\n", rebased));
  }
  // Everything to push passed its checks: the tracking goes into the log before the push, and
  // stays there whatever the push does.
  record_tracking(tracking);

  qv::BookmarkPushTargets targets;
  for (const auto& [name, update] : updates) {
    targets.bookmark_updates.emplace_back(qv::RefNameBuf(name), update);
  }
  qv::GitPushStats stats;
  {
    qv::cli::GitSidebandPrinter printer = qv::cli::new_git_sideband_printer(ui);
    try {
      stats = qv::push_bookmarks_to_remote(mut, git_options, qv::RemoteName(push_remote), targets,
                                           printer);
    } catch (...) {
      // The signed commits are kept, so that a re-run pushes these same commits.
      if (!to_sign.empty()) qv::commit_transaction(std::move(tx), "push stack bookmarks");
      throw;
    }
  }
  qv::cli::report_push_stats(ui, push_stats_by_cause(stats));
  // What the remote accepted is recorded before a refusal is reported: the next push must lease
  // on where the remote now is.
  qv::ReadonlyRepoPtr pushed = qv::commit_transaction(std::move(tx), "push stack bookmarks");
  if (!stats.rejected.empty() || !stats.remote_rejected.empty() ||
      !stats.unexported_bookmarks.empty()) {
    throw qv::Error("Failed to push some bookmarks");
  }
  std::string lines;
  for (const auto& [name, update] : updates) {
    lines += fmt::format("Pushed {} to {}\n", shown_name(name), shown_name(push_remote));
  }
  ui.make_stdout_formatter()->write_all(lines);
  return pushed;
}

}  // namespace vanto
