// `stack sync` as a user runs it: the real program in a workspace whose remotes are bare Git
// repositories and whose forges are the fake GitHub and GitLab (submit_harness.h). What the
// program did is read back with tools of their own: `protoc --decode_raw` on the record store,
// `git rev-list --parents` on the backing Git repository, python's tomllib on the repository
// configuration file, and the fake forge's request log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/git_repo_fixture.h"
#include "support/pty_child.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "vanto/forge/change_request_store.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSync = {"stack", "sync"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The change request of `branch` in the harness's project, in one of the states "open", "draft",
// "closed" or "merged"; returns its number (pull request) or iid (merge request).
std::uint64_t add_change_request(SubmitHarness& h, const std::string& branch,
                                 const std::string& state, std::string base = "main") {
  if (h.kind() == ForgeKind::GitLab) {
    return h.forge().add_merge_request(
        h.host(), SubmitHarness::kProject,
        {.title = branch,
         .source_branch = branch,
         .target_branch = base,
         .state = state == "open" || state == "draft" ? "opened" : state,
         .draft = state == "draft"});
  }
  return h.forge().add_pull_request(
      h.host(), SubmitHarness::kProject,
      {.title = branch,
       .head_ref = branch,
       .base_ref = base,
       .state = state == "open" || state == "draft" ? "open" : "closed",
       .draft = state == "draft",
       .merged = state == "merged"});
}

std::string entry_of(SubmitHarness& h, const std::string& bookmark, std::uint64_t number,
                     const std::string& target) {
  if (h.kind() == ForgeKind::GitLab) {
    const FakeMergeRequest mr = h.forge().merge_request(h.host(), SubmitHarness::kProject, number);
    return gitlab_store_entry(bookmark, mr.id, number, target);
  }
  return github_store_entry(bookmark, number, target);
}

vanto::GitHubMeta github_record(const std::string& branch, std::uint64_t number,
                                std::optional<std::uint64_t> comment = {},
                                const std::string& target = "main") {
  return {.number = number,
          .source_branch = branch,
          .target_branch = target,
          .source_repo = SubmitHarness::kProject,
          .target_repo = SubmitHarness::kProject,
          .graphql_id = "",
          .comment_id = comment};
}

// Stores records as an earlier run would have.
void store_records(SubmitHarness& h, const vanto::ChangeRequests& records) {
  fs::create_directories(h.workspace().store_dir());
  vanto::save_change_requests(h.workspace().store_dir(), records);
}

class StackSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

TEST_F(StackSyncTest, ExistingChangeRequestsAreFoundAndRecordedOnEveryForge) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(kind == ForgeKind::GitLab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    // stack-3 exists only here.
    h.track_on_remote({"main", "stack-1", "stack-2"});
    // stack-1: one open change request among finished ones; stack-2: two active ones.
    add_change_request(h, "stack-1", "merged");
    const std::uint64_t one = add_change_request(h, "stack-1", "open");
    add_change_request(h, "stack-1", "closed");
    const std::uint64_t two_a = add_change_request(h, "stack-2", "draft", "stack-1");
    const std::uint64_t two_b = add_change_request(h, "stack-2", "open", "stack-1");

    const ProgramRun r = h.run(kSync);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string prefix = kind == ForgeKind::GitLab ? "GitLab MR !" : "GitHub PR #";
    EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
    // Listed as the forge lists them, newest first; without a terminal the first is taken.
    EXPECT_TRUE(has(r.err, fmt::format("stack-2: found 2 change requests, which should be "
                                       "tracked?\n  0: {}{} (stack-2 → stack-1)\n  1: {}{} "
                                       "(stack-2 → stack-1)\nSelect: 0\nstack-2: tracked\n",
                                       prefix, two_b, prefix, two_a)))
        << r.err;
    EXPECT_TRUE(has(r.err, "Warning: stack-3: no tracked remotes\n")) << r.err;
    EXPECT_EQ(h.decoded_store(),
              entry_of(h, "stack-1", one, "main") + entry_of(h, "stack-2", two_b, "stack-1"));
    EXPECT_EQ(h.operation_descriptions(1), std::vector<std::string>{"fetch trunk"});
    // Nothing was created or changed on the forge.
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);

    // Tracked bookmarks are not looked for again.
    const std::string store = h.decoded_store();
    forge.clear_requests();
    const ProgramRun again = h.run(kSync);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(
        has(again.err, "Warning: stack-1: already tracked, skipping (use --force to re-sync)\n"))
        << again.err;
    EXPECT_TRUE(has(again.err, "stack-2: already tracked, skipping")) << again.err;
    EXPECT_EQ(forge.request_count(FakeRequestKind::FindChangeRequests), 0u);
    EXPECT_EQ(h.decoded_store(), store);
  }
}

TEST_F(StackSyncTest, AFailedSearchWarnsWithWhatTheForgeAnswered) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.track_on_remote({"stack-1", "stack-2"});
  forge.set_interceptor([](const RecordedRequest& r) -> std::optional<FakeResponse> {
    if (fake_request_kind(r) != FakeRequestKind::FindChangeRequests) return std::nullopt;
    return FakeResponse{401, R"({"message":"Bad credentials"})"};
  });
  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"stack-1", "stack-2"}) {
    EXPECT_TRUE(has(r.err, fmt::format("Warning: {}: forge error: GitHub API error: GitHub "
                                       "refused the token from GH_TOKEN\n"
                                       "  caused by: Bad credentials\n",
                                       name)))
        << r.err;
  }
  EXPECT_FALSE(has(r.err, "gh-secret")) << r.err;
}

TEST_F(StackSyncTest, OneProjectReachedThroughTwoRemotesGivesOneCandidate) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.add_redirected_remote("mirror", "https://github.com/acme/widgets");
  h.track_on_remote({"stack-1"});
  h.track_on_remote({"stack-1"}, "mirror");
  const std::uint64_t one = add_change_request(h, "stack-1", "open");
  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "found 2")) << r.err;
  EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
  EXPECT_EQ(h.decoded_store(), github_store_entry("stack-1", one, "main"));
}

TEST_F(StackSyncTest, ForceReplacesRecordsAndKeepsTheCommentOfTheSameChangeRequest) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.track_on_remote({"stack-1", "stack-2", "stack-3"});
  const std::uint64_t one = add_change_request(h, "stack-1", "open");
  const std::uint64_t two_old = add_change_request(h, "stack-2", "closed", "stack-1");
  const std::uint64_t two_new = add_change_request(h, "stack-2", "open", "stack-1");
  store_records(h, {{"stack-1", github_record("stack-1", one, 77)},
                    {"stack-2", github_record("stack-2", two_old, 88, "stack-1")},
                    {"stack-3", github_record("stack-3", 41, 99, "stack-2")}});

  const ProgramRun r = h.run(with(kSync, {"--force"}));
  EXPECT_TRUE(has(r.err, "stack-1: tracked\nstack-2: tracked\nstack-3: no change request found\n"))
      << r.err;
  // stack-1 names the same pull request: its comment stays. stack-2 names another one now, whose
  // comment is not the old one's. stack-3 found nothing and keeps its record: the forge does not
  // have #41, which auto-clean does not take for a reason to drop it, and which fails the command
  // once the rest is saved.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("error: the forge does not have the tracked change request(s) of "
                      "stack-3; their records stay tracked\n"))
      << r.err;
  EXPECT_EQ(h.decoded_store(), github_store_entry("stack-1", one, "main", 77) +
                                   github_store_entry("stack-2", two_new, "stack-1") +
                                   github_store_entry("stack-3", 41, "stack-2", 99));
}

TEST_F(StackSyncTest, InactiveChangeRequestsAreTrackedOnlyWhenAllowed) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    for (bool allow : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", kind == ForgeKind::GitLab ? "GitLab" : "GitHub",
                               allow ? "--allow-inactive" : "default"));
      FakeForge forge;
      SubmitHarness h(forge, kind, QV_VANTO_BINARY);
      h.track_on_remote({"stack-1"});
      const std::uint64_t merged = add_change_request(h, "stack-1", "merged");
      const ProgramRun r = h.run(allow ? with(kSync, {"--allow-inactive"}) : kSync);
      ASSERT_EQ(r.status, 0) << r.err;
      if (allow) {
        EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
        // Merged with its bookmark still there: auto-clean keeps it.
        EXPECT_EQ(h.decoded_store(), entry_of(h, "stack-1", merged, "main"));
      } else {
        EXPECT_TRUE(has(r.err, "stack-1: no change request found\n")) << r.err;
        EXPECT_EQ(h.decoded_store(), "");
      }
    }
  }
}

TEST_F(StackSyncTest, AForksBookmarksFindTheirChangeRequestsUpstreamWithTheSameStateRule) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "--allow-inactive" : "default");
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY, "alice/widgets");
    h.track_on_remote({"stack-1", "stack-2", "stack-3"});
    // Upstream holds the fork's pull requests; a stranger's fork uses the same branch name.
    const std::uint64_t one = forge.add_pull_request(
        "github.com", SubmitHarness::kProject,
        {.title = "one", .head_ref = "stack-1", .head_repo = "alice/widgets"});
    const std::uint64_t two = forge.add_pull_request("github.com", SubmitHarness::kProject,
                                                     {.title = "two",
                                                      .head_ref = "stack-2",
                                                      .head_repo = "alice/widgets",
                                                      .state = "closed",
                                                      .merged = true});
    forge.add_github_repo("github.com", "mallory/widgets", {"stack-3"});
    forge.add_pull_request(
        "github.com", SubmitHarness::kProject,
        {.title = "theirs", .head_ref = "stack-3", .head_repo = "mallory/widgets"});

    const ProgramRun r = h.run(allow ? with(kSync, {"--allow-inactive"}) : kSync);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
    EXPECT_TRUE(has(r.err, "stack-3: no change request found\n")) << r.err;
    std::string expected = github_store_entry("stack-1", one, "main", {}, "alice/widgets");
    if (allow) {
      EXPECT_TRUE(has(r.err, "stack-2: tracked\n")) << r.err;
      expected += github_store_entry("stack-2", two, "main", {}, "alice/widgets");
    } else {
      // A merged pull request is not tracked by default, wherever it was found.
      EXPECT_TRUE(has(r.err, "stack-2: no change request found\n")) << r.err;
    }
    EXPECT_EQ(h.decoded_store(), expected);
  }
}

TEST_F(StackSyncTest, OnGitLabAForksBranchFindsOnlyMergeRequestsFromAnotherProjectUpstream) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  h.add_redirected_remote("fork", "https://gitlab.com/alice/widgets.git");
  const std::uint64_t fork_id = forge.add_gitlab_project("gitlab.com", "alice/widgets");
  h.track_on_remote({"stack-1"}, "fork");
  const std::uint64_t ours = forge.add_merge_request(
      "gitlab.com", SubmitHarness::kProject,
      {.title = "ours", .source_branch = "stack-1", .source_project_id = fork_id});
  // Upstream's own branch of the same name, and a stranger's fork's: neither is offered.
  forge.add_merge_request("gitlab.com", SubmitHarness::kProject,
                          {.title = "upstream's own", .source_branch = "stack-1"});
  const std::uint64_t stranger = forge.add_gitlab_project("gitlab.com", "mallory/widgets");
  forge.add_merge_request(
      "gitlab.com", SubmitHarness::kProject,
      {.title = "theirs", .source_branch = "stack-1", .source_project_id = stranger});

  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "found 2")) << r.err;
  EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
  const FakeMergeRequest mr = forge.merge_request("gitlab.com", SubmitHarness::kProject, ours);
  EXPECT_EQ(h.decoded_store(), gitlab_store_entry("stack-1", mr.id, ours, "main", fork_id));
}

TEST_F(StackSyncTest, OnGitLabAStrangersForkWithTheBookmarksBranchNameIsNotTracked) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  h.track_on_remote({"main", "stack-1", "stack-2"});
  // Merge requests into the project from a fork that happens to use the bookmarks' names.
  const std::uint64_t stranger = forge.add_gitlab_project("gitlab.com", "mallory/widgets");
  for (const char* branch : {"stack-1", "stack-2"}) {
    forge.add_merge_request(
        "gitlab.com", SubmitHarness::kProject,
        {.title = "theirs", .source_branch = branch, .source_project_id = stranger});
  }
  const std::uint64_t two = add_change_request(h, "stack-2", "open", "stack-1");

  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "stack-1: no change request found\n")) << r.err;
  EXPECT_FALSE(has(r.err, "found 2")) << r.err;
  EXPECT_TRUE(has(r.err, "stack-2: tracked\n")) << r.err;
  EXPECT_EQ(h.decoded_store(), entry_of(h, "stack-2", two, "stack-1"));
  // The searches asked only for merge requests, and for the project's id once (the merge requests
  // name their project by it): never for the stranger's fork.
  std::vector<std::string> other;
  for (const RecordedRequest& request : forge.requests()) {
    if (fake_request_kind(request) == FakeRequestKind::Other) other.push_back(request.target);
  }
  EXPECT_EQ(other, std::vector<std::string>{"/api/v4/projects/acme%2Fwidgets"});
}

// GitLab answers "source_project_id": null for a merge request whose source project (a fork) was
// deleted. Such a merge request is nobody's branch to adopt and never stops the search for ours;
// a tracked one is looked up, shown and cleaned by its state like any other.
TEST_F(StackSyncTest, OnGitLabAMergeRequestOfADeletedForkIsReadByItsState) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  h.track_on_remote({"main", "stack-1", "stack-2"});
  const std::uint64_t gone = forge.add_gitlab_project("gitlab.com", "mallory/widgets");
  const auto orphan = [&](const std::string& branch, const std::string& target,
                          const std::string& state) {
    return forge.add_merge_request("gitlab.com", SubmitHarness::kProject,
                                   {.title = "from a deleted fork",
                                    .source_branch = branch,
                                    .target_branch = target,
                                    .state = state,
                                    .source_project_id = gone,
                                    .source_project_deleted = true});
  };
  // stack-1: an open merge request from the deleted fork, and ours.
  orphan("stack-1", "main", "opened");
  const std::uint64_t ours = add_change_request(h, "stack-1", "open");
  // stack-2 is tracked: its merge request came from the fork, and is closed.
  const std::uint64_t tracked = orphan("stack-2", "stack-1", "closed");
  const std::uint64_t tracked_id =
      forge.merge_request("gitlab.com", SubmitHarness::kProject, tracked).id;
  store_records(h, {{"stack-2", vanto::GitLabMeta{tracked_id, tracked, "stack-2", "stack-1", gone,
                                                  std::nullopt}}});

  const ProgramRun log = h.run({"stack", "log"});
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_TRUE(has(log.out, " Closed \uE0B4 gitlab.com:acme/widgets!" + std::to_string(tracked)))
      << log.out;
  EXPECT_FALSE(has(log.out, " ? ")) << log.out;
  EXPECT_EQ(log.err, "");

  const ProgramRun clean = h.run({"stack", "clean"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(has(clean.err, "Removing stack-2: GitLab MR !" + std::to_string(tracked) +
                                 " (stack-2 → stack-1) (change request is closed)\n"))
      << clean.err;
  EXPECT_TRUE(has(clean.err, "Cleaned 1 entry(ies) (0 stale, 1 inactive)\n")) << clean.err;

  const ProgramRun sync = h.run(kSync);
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_FALSE(has(sync.err, "source_project_id")) << sync.err;
  EXPECT_TRUE(has(sync.err, "stack-1: tracked\n")) << sync.err;
  EXPECT_TRUE(has(sync.err, "stack-2: no change request found\n")) << sync.err;
  EXPECT_EQ(h.decoded_store(), entry_of(h, "stack-1", ours, "main"));
}

TEST_F(StackSyncTest, RestackMovesTheStackOntoTheFetchedTrunkAndSyncsTheMovedStack) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const SampleStack& stack = h.workspace().stack();
  h.track_on_remote({"main", "stack-1", "stack-2", "stack-3"});
  const std::uint64_t one = add_change_request(h, "stack-1", "open");
  const std::uint64_t two = add_change_request(h, "stack-2", "open", "stack-1");
  const std::uint64_t three = add_change_request(h, "stack-3", "open", "stack-2");
  const std::string new_trunk = h.advance_remote_main("upstream", "moved on\n");

  const ProgramRun r = h.run(with(kSync, {"--restack"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // stack-1 is the moved root; stack-2, stack-3 and the working-copy commit move with it.
  EXPECT_TRUE(has(r.err, "Rebased 4 commits to destination\nstack-1: tracked")) << r.err;
  // The stack walked is the rebased one.
  EXPECT_TRUE(has(r.err, "stack-1: tracked\nstack-2: tracked\nstack-3: tracked\n")) << r.err;
  EXPECT_EQ(h.decoded_store(), github_store_entry("stack-1", one, "main") +
                                   github_store_entry("stack-2", two, "stack-1") +
                                   github_store_entry("stack-3", three, "stack-2"));
  EXPECT_EQ(h.operation_descriptions(2),
            (std::vector<std::string>{"restack bookmarks on trunk", "fetch trunk"}));

  // The local trunk follows the fetched one; the stack sits on it, commit by commit, in the
  // backing Git repository.
  const ReadonlyRepoPtr repo = h.workspace().repo().load();
  const View view = repo->view();
  const auto local = [&](const char* name) {
    const CommitId* id = ref_target_single_id(view_local_bookmark(view, RefName(name)));
    return id ? id->hex() : std::string("(none)");
  };
  EXPECT_EQ(local("main"), new_trunk);
  const std::string rev_list =
      run_git(h.workspace().git_dir(), {"--git-dir=" + h.workspace().git_dir().string(), "rev-list",
                                        "--topo-order", "--parents", local("stack-3")});
  EXPECT_EQ(rev_list,
            fmt::format("{} {}\n{} {}\n{} {}\n{} {}\n{}\n", local("stack-3"), local("stack-2"),
                        local("stack-2"), local("stack-1"), local("stack-1"), new_trunk, new_trunk,
                        stack.trunk.hex(), stack.trunk.hex()));
  const std::string files =
      run_git(h.workspace().git_dir(), {"--git-dir=" + h.workspace().git_dir().string(), "ls-tree",
                                        "--name-only", local("stack-3")});
  EXPECT_EQ(files, "README\none\nthree\ntwo\nupstream\n");
  // The working-copy commit moved with the stack.
  const CommitId wc = view.wc_commit_ids.at(WorkspaceNameBuf("default"));
  EXPECT_EQ(trim_newline(run_git(
                h.workspace().git_dir(),
                {"--git-dir=" + h.workspace().git_dir().string(), "rev-parse", wc.hex() + "^"})),
            local("stack-3"));
  EXPECT_NE(local("stack-1"), stack.s1.hex());
}

TEST_F(StackSyncTest, RestackOfARootBookmarkWithoutALocalTargetFailsAndLeavesTheStoreUnwritten) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.track_on_remote({"main", "stack-1", "stack-2"});
  // stack-1 is deleted here but still on origin: the stack's root, placed by its remote target.
  h.workspace().repo().record_operation(
      "delete stack-1", [](View& view) { set_bookmark(view, "stack-1", std::nullopt); });
  h.workspace().init_working_copy();
  h.advance_remote_main("upstream", "moved on\n");
  const ProgramRun r = h.run(with(kSync, {"--restack"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "error: could not find root bookmark: stack-1\n")) << r.err;
  // The fetch stays recorded; the records are not written.
  EXPECT_EQ(h.operation_descriptions(1), std::vector<std::string>{"fetch trunk"});
  EXPECT_FALSE(fs::exists(h.workspace().store_file()));
}

TEST_F(StackSyncTest, TrunkWithoutATrackedRemoteIsNotFetchedButTheOperationIsRecorded) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.advance_remote_main("upstream", "moved on\n");
  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(h.operation_descriptions(1), std::vector<std::string>{"fetch trunk"});
  const View view = h.workspace().repo().load()->view();
  EXPECT_EQ(view_local_bookmark(view, RefName("main")),
            RefTarget::normal(h.workspace().stack().trunk));
  // Local-only bookmarks are named, nothing is asked of the forge, and the store is written.
  EXPECT_TRUE(has(r.err, "Warning: stack-1: no tracked remotes\n")) << r.err;
  EXPECT_EQ(forge.request_count(FakeRequestKind::FindChangeRequests), 0u);
  EXPECT_TRUE(fs::exists(h.workspace().store_file()));
}

TEST_F(StackSyncTest, TheTrunkAloneIsFetchedFromEachRemoteTrackingIt) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.add_redirected_remote("mirror", "https://github.com/acme/widgets-mirror.git");
  h.track_on_remote({"main"});
  h.track_on_remote({"main"}, "mirror");
  const std::string moved = h.advance_remote_main("upstream", "moved on\n");
  h.remote_git({"tag", "v1", "main"});
  h.remote_git({"update-ref", "refs/heads/other", "main"});

  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  // What git wrote into the backing repository: each remote's trunk, nothing else.
  const std::string refs =
      run_git(h.workspace().git_dir(), {"--git-dir=" + h.workspace().git_dir().string(),
                                        "for-each-ref", "--format=%(refname) %(objectname)",
                                        "refs/remotes", "refs/tags", "refs/qv/remote-tags"});
  EXPECT_EQ(refs, fmt::format("refs/remotes/mirror/main {}\nrefs/remotes/origin/main {}\n",
                              h.workspace().stack().trunk.hex(), moved));
  // Tracked on both, the local trunk takes origin's move.
  const View view = h.workspace().repo().load()->view();
  EXPECT_EQ(view_local_bookmark(view, RefName("main")),
            RefTarget::normal(object_id_from_hex<CommitId>(moved)));
}

// A tag whose loose file in the backing repository is damaged (git for-each-ref: "ignoring broken
// ref") is not taken for deleted by the import that follows the fetch: the user is warned, and the
// tag stays in the view. (With a trunk to fetch, git itself refuses to fetch beside a broken ref;
// without one, the import runs over the backing repository's tags alone.)
TEST_F(StackSyncTest, ABrokenRefIsWarnedOfAndItsTagKept) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const CommitId tagged = h.workspace().stack().s1;
  TestWorkspace& ws = h.workspace().repo();
  const RefTarget target = RefTarget::normal(tagged);
  ws.record_operation("tag", [&](View& view) {
    view_set_local_tag(view, RefName("t"), target);
    view_set_remote_tag(view, {RefName("t"), RemoteName("git")},
                        RemoteRef{target, RemoteRefState::Tracked});
    view_set_git_ref(view, GitRefName("refs/tags/t"), target);
  });
  write_file(h.workspace().git_dir() / "refs" / "tags" / "t", "garbage\n");
  const ProcessOutput listing = run_git_unchecked(
      h.workspace().git_dir(), {"--git-dir=" + h.workspace().git_dir().string(), "for-each-ref"});
  ASSERT_TRUE(has(listing.stderr_data, "ignoring broken ref refs/tags/t")) << listing.stderr_data;

  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: Ignored Git ref that could not be imported: refs/tags/t\n"))
      << r.err;
  const View view = h.workspace().repo().load()->view();
  EXPECT_EQ(view_local_tag(view, RefName("t")), target);
  EXPECT_EQ(view_git_ref(view, GitRefName("refs/tags/t")), target);
}

TEST_F(StackSyncTest, AutoCleanDropsClosedAndMergedAwayRecordsEachAskedOfItsOwnForge) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool cleans;
  };
  const std::vector<Case> cases = {
      {"default", {}, true},
      {"off", {"--config", "vanto.auto-clean=false"}, false},
      {"not a boolean", {"--config", "vanto.auto-clean='yes'"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    // A second forge: merge requests of the same project on GitLab, its remote first in name
    // order.
    h.add_redirected_remote("lab", "https://gitlab.com/acme/widgets.git");
    forge.set_token("gitlab.com", "gl-secret");
    forge.add_gitlab_project("gitlab.com", SubmitHarness::kProject);
    h.track_on_remote({"stack-1", "stack-2", "stack-3"});
    const std::uint64_t closed = add_change_request(h, "stack-1", "closed");
    const std::uint64_t merged_here = add_change_request(h, "stack-2", "merged", "stack-1");
    const std::uint64_t merged_gone = add_change_request(h, "gone", "merged");
    const std::uint64_t open = add_change_request(h, "stack-3", "open", "stack-2");
    const std::uint64_t mr_iid =
        forge.add_merge_request("gitlab.com", SubmitHarness::kProject,
                                {.title = "lab", .source_branch = "lab-gone", .state = "merged"});
    const FakeMergeRequest mr = forge.merge_request("gitlab.com", SubmitHarness::kProject, mr_iid);
    const vanto::GitLabMeta lab{.id = mr.id,
                                .iid = mr_iid,
                                .source_branch = "lab-gone",
                                .target_branch = "main",
                                .source_project_id = std::nullopt,
                                .comment_id = std::nullopt};
    store_records(h, {{"stack-1", github_record("stack-1", closed)},
                      {"stack-2", github_record("stack-2", merged_here, {}, "stack-1")},
                      {"gone", github_record("gone", merged_gone)},
                      {"stack-3", github_record("stack-3", open, {}, "stack-2")},
                      {"lab-gone", lab}});
    const std::string before = h.decoded_store();

    const ProgramRun r = h.run(with(kSync, c.extra), std::nullopt, {{"GITLAB_TOKEN", "gl-secret"}});
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.cleans) {
      EXPECT_FALSE(has(r.err, "Auto-clean")) << r.err;
      EXPECT_EQ(h.decoded_store(), before);
      continue;
    }
    EXPECT_TRUE(
        has(r.err, fmt::format("Auto-clean: removing gone: GitHub PR #{} (gone → main) (change "
                               "request is merged and bookmark removed)\n"
                               "Auto-clean: removing lab-gone: GitLab MR !{} (lab-gone → main) "
                               "(change request is merged and bookmark removed)\n"
                               "Auto-clean: removing stack-1: GitHub PR #{} (stack-1 → main) "
                               "(change request is closed)\n"
                               "Auto-clean: removed 3 inactive entry(ies)\n",
                               merged_gone, mr_iid, closed)))
        << r.err;
    EXPECT_EQ(h.decoded_store(), github_store_entry("stack-2", merged_here, "stack-1") +
                                     github_store_entry("stack-3", open, "stack-2"));
  }
}

// The trunk moved on with a file stack-1 adds too: the restack leaves every bookmark of the stack
// conflicted. The sync names them and says what to do next, and the next submit refuses them as
// said.
TEST_F(StackSyncTest, ARestackThatLeavesConflictsNamesTheBookmarksAndWhatToDo) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.track_on_remote({"main", "stack-1", "stack-2", "stack-3"});
  h.advance_remote_main("one", "the trunk's one\n");

  const ProgramRun r = h.run(with(kSync, {"--restack"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const View view = h.workspace().repo().load()->view();
  const auto local = [&](const char* name) {
    const CommitId* id = ref_target_single_id(view_local_bookmark(view, RefName(name)));
    return id ? id->hex().substr(0, 12) : std::string("(none)");
  };
  // Conflicts propagate: each bookmark's own commit is conflicted, named lowest first.
  EXPECT_TRUE(has(r.err,
                  "Warning: The restack left conflicts in bookmarks: stack-1, stack-2, "
                  "stack-3\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, fmt::format("Hint: `stack submit` pushes no conflicted commit. Resolve "
                                     "them, lowest first: {} (stack-1), {} (stack-2), {} "
                                     "(stack-3). For each, `qv new <commit>`, resolve the files "
                                     "(`qv resolve`), then `qv squash`.\n",
                                     local("stack-1"), local("stack-2"), local("stack-3"))))
      << r.err;
  const ProgramRun submit = h.run({"stack", "submit", "--auto-accept", "--no-draft"});
  EXPECT_EQ(submit.status, 1);
  EXPECT_TRUE(has(submit.err, "error: Won't push commit ")) << submit.err;
  EXPECT_TRUE(submit.err.ends_with(" since it has conflicts\n")) << submit.err;

  // A restack without conflicts says nothing of them.
  FakeForge calm_forge;
  SubmitHarness calm(calm_forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  calm.track_on_remote({"main", "stack-1"});
  calm.advance_remote_main("elsewhere", "moved on\n");
  const ProgramRun quiet = calm.run(with(kSync, {"--restack"}));
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(has(quiet.err, "conflict")) << quiet.err;
}

// Auto-clean cannot judge records whose look-up fails: the sync says so and goes on.
TEST_F(StackSyncTest, AutoCleanSaysWhichRecordsItCouldNotLookUp) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  h.track_on_remote({"stack-1"});
  const std::uint64_t closed = add_change_request(h, "stack-1", "closed");
  store_records(h, {{"stack-1", github_record("stack-1", closed)}});
  forge.set_interceptor([](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (fake_request_kind(request) != FakeRequestKind::BatchLookup) return std::nullopt;
    return FakeResponse{502, R"({"message":"Server Error"})"};
  });
  const ProgramRun r = h.run(kSync);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "Warning: Could not look up the change request of stack-1 on "
                  "github.com/acme/widgets\n  caused by: "))
      << r.err;
  EXPECT_FALSE(has(r.err, "Auto-clean: removing")) << r.err;
  EXPECT_EQ(h.decoded_store(), github_store_entry("stack-1", closed, "main"));
}

// The repository configuration file, wherever the configuration environment put it.
std::optional<fs::path> repo_config_file(const StackWorkspace& ws) {
  for (const auto& entry : fs::recursive_directory_iterator(ws.home())) {
    const std::string path = entry.path().string();
    if (entry.path().filename() == "config.toml" && has(path, "/repos/")) return entry.path();
  }
  return std::nullopt;
}

// `vanto.forges.<host>.type` of the file, as python's TOML reader sees it.
std::string configured_type(const fs::path& file, const std::string& host) {
  ProcessSpec spec;
  spec.argv = {"python3", "-c",
               "import sys, tomllib\n"
               "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
               "print(d['vanto']['forges'][sys.argv[2]]['type'], end='')\n",
               file.string(), host};
  const ProcessOutput out = run_process(spec);
  EXPECT_TRUE(out.success()) << out.stderr_data;
  return out.stdout_data;
}

// Two remotes on a self-hosted GitLab that detection does not know; stack-1 is tracked there.
struct UnknownHostSetup {
  static constexpr const char* kHost = "gitlab.example.test";

  explicit UnknownHostSetup(FakeForge& forge) : h(forge, ForgeKind::GitLab, QV_VANTO_BINARY) {
    const std::string url = std::string("https://") + kHost + "/" + SubmitHarness::kProject;
    h.add_redirected_remote("mirror", url + ".git");
    h.add_redirected_remote("backup", url);
    forge.set_token(kHost, "gl-secret");
    forge.add_gitlab_project(kHost, SubmitHarness::kProject);
    iid = forge.add_merge_request(kHost, SubmitHarness::kProject,
                                  {.title = "one", .source_branch = "stack-1"});
    id = forge.merge_request(kHost, SubmitHarness::kProject, iid).id;
    h.track_on_remote({"stack-1"}, "mirror");
  }

  SubmitHarness h;
  std::uint64_t iid = 0;
  std::uint64_t id = 0;
};

TEST_F(StackSyncTest, TheForgeOfAnUnknownHostIsAskedOnceStoredAndUsed) {
  struct Case {
    const char* name;
    std::optional<std::string_view> answers;
    bool stored;
    const char* says;
    std::size_t questions = 1;
  };
  const std::vector<Case> cases = {
      {"no terminal: skipped", std::nullopt, false,
       "Remotes backup, mirror (gitlab.example.test): select forge type: (skip)\n"},
      {"input ended", "", false, "Warning: gitlab.example.test: skipping forge selection (EOF)\n"},
      {"answered", "gitlab\n", true, "gitlab.example.test: saved as gitlab in repo config\n"},
      {"a wrong answer, then one", "GitLab\ngitlab\n", true, "unrecognized response\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    UnknownHostSetup setup(forge);
    SubmitHarness& h = setup.h;
    const ProgramRun r = h.run(kSync, c.answers);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    // The accepted answers come once, before the question, when it is asked.
    const std::string accepted =
        "Hint: Answer github, gitlab or (skip), in lower case; an empty answer is (skip)\n";
    EXPECT_EQ(count_of(r.err, accepted), c.answers ? 1u : 0u) << r.err;
    if (c.answers) {
      EXPECT_TRUE(has(r.err, accepted + "Remotes backup, mirror (gitlab.example.test): select "
                                        "forge type: "))
          << r.err;
    }
    const std::optional<fs::path> config = repo_config_file(h.workspace());
    if (!c.stored) {
      EXPECT_TRUE(has(r.err, "Warning: stack-1: no forge detected for any tracked remote\n"))
          << r.err;
      if (config) {
        EXPECT_FALSE(has(read_file(*config), "forges")) << read_file(*config);
      }
      continue;
    }
    // One question for the two remotes of the host (asked again after a wrong answer).
    std::size_t asked = 0;
    for (auto pos = r.err.find("select forge type"); pos != std::string::npos;
         pos = r.err.find("select forge type", pos + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, c.questions) << r.err;
    EXPECT_FALSE(has(r.err, "Remote mirror") || has(r.err, "Remote backup")) << r.err;
    ASSERT_TRUE(config);
    EXPECT_TRUE(read_file(*config).starts_with("#:schema ")) << read_file(*config);
    EXPECT_EQ(configured_type(*config, UnknownHostSetup::kHost), "gitlab");
    EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
    EXPECT_EQ(h.decoded_store(), gitlab_store_entry("stack-1", setup.id, setup.iid, "main"));

    // The next run detects the host by itself.
    const ProgramRun again = h.run(with(kSync, {"--force"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(has(again.err, "select forge type")) << again.err;
    EXPECT_TRUE(has(again.err, "stack-1: tracked\n")) << again.err;
  }
}

TEST_F(StackSyncTest, AnAnswerReplacesATypeTheProgramDoesNotKnow) {
  FakeForge forge;
  UnknownHostSetup setup(forge);
  SubmitHarness& h = setup.h;
  ASSERT_EQ(h.run(kSync, "gitlab\n").status, 0);
  const std::optional<fs::path> config = repo_config_file(h.workspace());
  ASSERT_TRUE(config);
  std::string text = read_file(*config);
  const std::size_t at = text.find("\"gitlab\"");
  ASSERT_NE(at, std::string::npos) << text;
  write_file(*config, text.replace(at, 8, "\"gitea\""));

  const ProgramRun r = h.run(with(kSync, {"--force"}), "gitlab\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "Warning: `vanto.forges.\"gitlab.example.test\".type` is \"gitea\", which "
                  "is not a forge type (\"github\" or \"gitlab\")\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "select forge type")) << r.err;
  EXPECT_TRUE(has(r.err, "stack-1: tracked\n")) << r.err;
  EXPECT_EQ(configured_type(*config, UnknownHostSetup::kHost), "gitlab");
  EXPECT_FALSE(has(read_file(*config), "gitea")) << read_file(*config);
}

TEST_F(StackSyncTest, TheForgeTypeQuestionIsAnsweredOnATerminal) {
  FakeForge forge;
  UnknownHostSetup setup(forge);
  SubmitHarness& h = setup.h;
  PtyOptions options = h.terminal_options(kSync);
  options.env["TERM"] = "dumb";
  PtyChild child(options);
  ASSERT_TRUE(child.wait_for("(gitlab.example.test): select forge type: ")) << child.output();
  EXPECT_TRUE(has(child.output(), "Answer github, gitlab or (skip), in lower case"))
      << child.output();
  child.type("gitlab\r");
  const std::optional<int> status = child.finish();
  ASSERT_TRUE(status) << child.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.output();
  EXPECT_TRUE(has(child.output(), "saved as gitlab in repo config")) << child.output();
  EXPECT_TRUE(has(child.output(), "stack-1: tracked")) << child.output();
  const std::optional<fs::path> config = repo_config_file(h.workspace());
  ASSERT_TRUE(config);
  EXPECT_EQ(configured_type(*config, UnknownHostSetup::kHost), "gitlab");
}

}  // namespace
}  // namespace qv::testing
