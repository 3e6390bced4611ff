/*
 * Carries out the repository side of syncing a stack: fetching the trunk, moving the stack onto it
 * and finding the conflicts that the move left. The fetch and the restack each open a transaction,
 * make their changes in it and commit it at the end, so an exception on the way records no
 * operation. Each returns the repository that follows its operation, and the next step has to be
 * given that one, as older snapshots do not see the change. The conflict search only reads: it
 * walks the bookmark graph parents first, and its ordered result feeds the closing warning and
 * hint.
 */
#include "vanto/cli/stack_sync_steps.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "qv/core/error.h"
#include "qv/core/str_util.h"
#include "qv/expr/revset_node.h"
#include "qv/git/git_error.h"
#include "qv/git/git_fetch.h"
#include "qv/git/git_import.h"
#include "qv/git/git_settings.h"
#include "qv/index/revset.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "qv/revset/revset_evaluation.h"
#include "qv/rewrite/relocate.h"
#include "qv/store/store.h"
#include "qvcli/services/git_util.h"
#include "vanto/cli/hint_words.h"
#include "vanto/forge/text.h"

namespace vanto {

// Compares names exactly and keeps only refs in the Tracked state. With `main` tracked on `origin`
// and merely known on `fork`, the result is {origin}. A trunk bookmark the view does not hold
// gives an empty list, which fetch_trunk turns into a warning, not an error.
std::vector<std::string> trunk_fetch_remotes(const qv::View& view,
                                             const std::string& trunk_bookmark) {
  std::vector<std::string> remotes;
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    if (bookmark.name.as_str() != trunk_bookmark) continue;
    for (const auto& [remote, ref] : bookmark.remote_refs) {
      if (ref->state != qv::RemoteRefState::Tracked) continue;
      if (remote.as_str() == qv::kReservedGitRemoteName) continue;
      remotes.emplace_back(remote.as_str());
    }
  }
  return remotes;
}

namespace {

// Called only when trunk_fetch_remotes returned nothing, so each remote ref met here, the reserved
// one aside, is untracked and the state needs no second check. If no remote has the bookmark, the
// warning stands without a hint.
void warn_nothing_to_fetch(qv::cli::Ui& ui, const qv::View& view,
                           const std::string& trunk_bookmark) {
  ui.make_warning_output().write_all(
      fmt::format("Nothing to fetch for the trunk: {} tracks no remote bookmark\n",
                  shown_name(trunk_bookmark)));
  for (const qv::LocalAndRemoteRefs& bookmark : qv::view_bookmarks(view)) {
    if (bookmark.name.as_str() != trunk_bookmark) continue;
    for (const auto& [remote, ref] : bookmark.remote_refs) {
      if (remote.as_str() == qv::kReservedGitRemoteName) continue;
      ui.make_hint_output().write_all(
          fmt::format("Run `qv bookmark track {} --remote={}` to fetch it from {}\n",
                      pattern_word(trunk_bookmark), pattern_word(remote.as_str()),
                      shown_name(remote.as_str())));
    }
  }
}

}  // namespace

// Reads `env.repo` but does not replace it: the caller must go on with the returned repository to
// see the moved trunk.
qv::ReadonlyRepoPtr fetch_trunk(Env& env, const std::string& trunk_bookmark) {
  // Remote name order: one fixed order for the fetches.
  std::map<std::string, qv::ExpandedFetchRefSpecs> plan;
  for (const std::string& remote : trunk_fetch_remotes(env.repo->view(), trunk_bookmark)) {
    // An exact pattern keeps the fetch to one bookmark: for `main`, a remote's `main-2` is not
    // taken.
    qv::GitFetchRefExpression expression{
        qv::string_expression_pattern(qv::StringPattern::exact(trunk_bookmark)),
        qv::string_expression_none()};
    plan.insert_or_assign(
        remote, qv::fetch_refspecs_for_remote(qv::RemoteName(remote), std::move(expression)));
  }
  // Said, since the stack is then compared with, and rebased onto, the trunk as it is here.
  if (plan.empty()) warn_nothing_to_fetch(env.ui, env.repo->view(), trunk_bookmark);

  // One transaction spans the fetches from all remotes and the single import after them. If the
  // second of two remotes fails, the exception leaves before the import, so the view takes in
  // nothing from the first either.
  qv::RepoTransaction tx = qv::start_repo_transaction(env.repo);
  const qv::GitImportOptions import_options{
      .auto_local_bookmark = env.git_settings.auto_local_bookmark,
      .abandon_unreachable_commits = env.git_settings.abandon_unreachable_commits,
      .remote_auto_track_bookmarks = {}};
  qv::GitFetcher fetcher = qv::new_git_fetcher(
      tx.repo(), qv::git_process_options_from_settings(env.git_settings), import_options);
  for (auto& [remote, specs] : plan) {
    qv::cli::GitSidebandPrinter printer = qv::cli::new_git_sideband_printer(env.ui);
    // Without it git follows the tags that point into what it fetched, and they would be
    // imported as local tags.
    fetcher.fetch(qv::RemoteName(remote), std::move(specs), printer, std::nullopt,
                  qv::GitFetchTagsOverride::NoTags);
  }
  // A ref the import could not take (a damaged file, a reserved name) keeps what the view
  // recorded of it; the user hears of it, as from git.
  const qv::GitImportStats imported = qv::import_refs(fetcher);
  for (const std::string& name : imported.failed_ref_names) {
    env.ui.make_warning_output().write_all(
        fmt::format("Ignored Git ref that could not be imported: {}\n", shown_name(name)));
  }
  // Has to come after the import, which is what may rewrite or abandon commits, and before the
  // commit, so that the recorded view holds no descendants still sitting on replaced commits.
  tx.repo().rebase_descendants_of_rewrites();
  return qv::commit_transaction(std::move(tx), "fetch trunk");
}

namespace {

qv::ResolvedRevsetNodePtr commits_node(std::vector<qv::CommitId> ids) {
  return qv::new_commits_node<qv::ResolvedRevsetState>(std::move(ids));
}

// The bottom commits of what the bookmarks' commits add to the trunk.
std::vector<qv::CommitId> stack_root_commits(const qv::RepoAccess& repository,
                                             const qv::CommitId& trunk,
                                             std::vector<qv::CommitId> bookmark_commits) {
  // The range holds what the bookmarks reach and the trunk does not; its roots are the commits
  // with no parent inside it. Example: the trunk moved from T0 to T1, and A, B sit on T0 with
  // bookmarks on both. The range is {A, B} and the only root is A, so the shared part is moved
  // once. Bookmarks already contained in the trunk give no roots.
  auto expression = qv::new_roots_node(
      qv::new_range_node(commits_node({trunk}), commits_node(std::move(bookmark_commits))));
  const std::unique_ptr<qv::Revset> revset =
      qv::optimize_and_evaluate(std::move(expression), repository);
  std::vector<qv::CommitId> ids;
  const auto iter = revset->iter_commit_ids();
  while (auto id = iter->next()) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace

qv::ReadonlyRepoPtr restack_on_trunk(Env& env, const qv::ReadonlyRepoPtr& repository,
                                     const std::vector<std::string>& root_names,
                                     const qv::CommitId& trunk) {
  std::vector<qv::CommitId> bookmark_commits;
  for (const std::string& name : root_names) {
    const qv::CommitId* id =
        qv::ref_target_single_id(qv::view_local_bookmark(repository->view(), qv::RefName(name)));
    // Thrown while names are still being resolved, before the transaction is opened, so one bad
    // root stops the restack with nothing moved.
    if (!id) throw qv::Error(fmt::format("could not find root bookmark: {}", name));
    bookmark_commits.push_back(*id);
  }
  std::vector<qv::CommitId> roots =
      bookmark_commits.empty()
          ? std::vector<qv::CommitId>{}
          : stack_root_commits(*repository, trunk, std::move(bookmark_commits));

  qv::RepoTransaction tx = qv::start_repo_transaction(repository);
  qv::RelocationStats stats;
  // Without roots there is nothing to relocate and the counters stay zero, so no line is printed,
  // yet the operation is still committed.
  if (!roots.empty()) {
    // Descendants go along with the roots, so commits above the highest bookmark, such as a
    // working-copy commit, move too.
    stats = qv::relocate_commits(
        tx.repo(),
        qv::RelocationRequest{
            .target = {qv::RelocationTarget::Kind::RootsWithDescendants, std::move(roots)},
            .new_parent_ids = {trunk},
            .new_child_ids = {}},
        qv::RebaseSettings{});
  }
  tx.repo().rebase_descendants_of_rewrites();

  // No formatter means no status output is wanted. The counts are printed ahead of the commit, so
  // a failed write leaves the restack unrecorded.
  if (std::unique_ptr<qv::cli::Formatter> out = env.ui.make_status_formatter()) {
    if (stats.skipped != 0) {
      out->write_all(
          fmt::format("Skipped rebase of {} commits that were already in place\n", stats.skipped));
    }
    if (stats.rebased_targets != 0) {
      out->write_all(fmt::format("Rebased {} commits to destination\n", stats.rebased_targets));
    }
    if (stats.rebased_descendants != 0) {
      out->write_all(fmt::format("Rebased {} descendant commits\n", stats.rebased_descendants));
    }
    if (stats.abandoned_empty != 0) {
      out->write_all(fmt::format("Abandoned {} newly emptied commits\n", stats.abandoned_empty));
    }
  }
  return qv::commit_transaction(std::move(tx), "restack bookmarks on trunk");
}

// Example: trunk T, then A, B, C in a line, bookmark `a` on A and `c` on C. The ranks are C=0,
// B=1, A=2. `a` takes A and stops at T, which has no rank; `c` takes C and B and stops at A.
// Conflicts in all three come out as A (a), B (c), C (c).
std::vector<ConflictedCommit> conflicted_stack_commits(const qv::RepoAccess& repository,
                                                       const BookmarkGraph& graph,
                                                       const qv::CommitId& trunk) {
  const std::vector<const BookmarkNode*> order = bookmark_graph_topological_order(graph);
  std::vector<qv::CommitId> tops;
  for (const BookmarkNode* node : order) {
    tops.insert(tops.end(), node->commit_ids.begin(), node->commit_ids.end());
  }
  if (tops.empty()) return {};
  // What all the bookmarks add to the trunk, in one walk of the index rather than one per
  // bookmark. A commit of it is a bookmark's (between the trunk and the bookmark) exactly when the
  // bookmark reaches it through commits of it, so each bookmark's own commits are what its walk
  // down through the set finds that no bookmark before it took.
  const std::unique_ptr<qv::Revset> revset = qv::optimize_and_evaluate(
      qv::new_range_node(commits_node({trunk}), commits_node(std::move(tops))), repository);
  // Rank in the set's order, newest first.
  std::unordered_map<qv::CommitId, std::size_t> rank;
  std::vector<qv::CommitId> ids;
  const auto iter = revset->iter_commit_ids();
  while (auto id = iter->next()) {
    // The rank is the index the next line fills, so it must be stored before the push, which also
    // moves the id away.
    rank.emplace(*id, ids.size());
    ids.push_back(std::move(*id));
  }
  std::vector<bool> taken(ids.size());
  std::vector<bool> resolved(ids.size());
  std::vector<ConflictedCommit> out;
  for (const BookmarkNode* node : order) {
    std::vector<std::size_t> own;
    std::vector<qv::CommitId> walk(node->commit_ids.begin(), node->commit_ids.end());
    while (!walk.empty()) {
      const auto found = rank.find(walk.back());
      walk.pop_back();
      // Leaves out commits outside the range, such as the trunk, and those already taken. Stopping
      // at a taken commit loses nothing, because whoever took it also queued its parents. This
      // also keeps a merge's shared ancestors from being read twice.
      if (found == rank.end() || taken[found->second]) continue;
      const std::size_t r = found->second;
      taken[r] = true;
      own.push_back(r);
      const qv::StoreCommit commit = repository.store()->read_commit(ids[r]);
      // Kept by rank so that the ordered pass below need not read the commit again.
      resolved[r] = commit.data->root_tree.is_resolved();
      walk.insert(walk.end(), commit.data->parents.begin(), commit.data->parents.end());
    }
    // Parents first: the highest rank is the oldest.
    std::sort(own.begin(), own.end(), std::greater<>());
    for (const std::size_t r : own) {
      if (!resolved[r]) out.push_back({node->name, ids[r]});
    }
  }
  return out;
}

// Relies on the order conflicted_stack_commits gives, since the hint tells the user to work
// through the commits lowest first.
void warn_conflicted_bookmarks(qv::cli::Ui& ui, const std::vector<ConflictedCommit>& conflicted) {
  if (conflicted.empty()) return;
  std::vector<std::string> bookmarks;
  std::vector<std::string> commits;
  for (const ConflictedCommit& entry : conflicted) {
    const std::string name = shown_name(entry.bookmark);
    // Drops repeats while keeping first-seen order, which a set would lose. Two conflicted commits
    // of `c` name the bookmark once in the warning, but both commits are listed in the hint.
    if (std::find(bookmarks.begin(), bookmarks.end(), name) == bookmarks.end()) {
      bookmarks.push_back(name);
    }
    commits.push_back(fmt::format("{} ({})", entry.commit.hex().substr(0, 12), name));
  }
  ui.make_warning_output().write_all(fmt::format("The restack left conflicts in {}: {}\n",
                                                 bookmarks.size() == 1 ? "a bookmark" : "bookmarks",
                                                 fmt::join(bookmarks, ", ")));
  ui.make_hint_output().write_all(fmt::format(
      "`stack submit` pushes no conflicted commit. Resolve them, lowest first: {}. For each, "
      "`qv new <commit>`, resolve the files (`qv resolve`), then `qv squash`.\n",
      fmt::join(commits, ", ")));
}

}  // namespace vanto
