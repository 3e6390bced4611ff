// `stack submit` as a user runs it: the real program in a workspace whose bookmarks go to a bare
// Git remote and whose change requests go to the fake forge (submit_harness.h). What the program
// did is read back with tools of their own: `git for-each-ref` on the remote, `protoc
// --decode_raw` on the store, and the fake forge's own records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/signing_keys.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace stack_submit_test {

const std::vector<std::string> kSubmit = {"stack", "submit", "--auto-track-bookmarks",
                                          "--auto-accept", "--no-draft"};

std::string what(ForgeKind kind) {
  switch (kind) {
    case ForgeKind::GitHub:
      return "GitHub";
    case ForgeKind::GitHubEnterprise:
      return "GitHub Enterprise";
    case ForgeKind::GitLab:
      return "GitLab";
  }
  return "";
}

// Each branch has exactly one change request, and each change request exactly one stack comment,
// which points at it.
void expect_one_change_request_and_comment_each(const SubmitHarness& h,
                                                const std::vector<std::string>& branches) {
  const auto by_branch = h.change_requests_by_branch();
  EXPECT_EQ(by_branch.size(), branches.size());
  for (const std::string& branch : branches) {
    ASSERT_EQ(by_branch.count(branch), 1u) << branch;
    ASSERT_EQ(by_branch.at(branch).size(), 1u) << branch;
    const auto comments = h.comments_on(by_branch.at(branch).front());
    ASSERT_EQ(comments.size(), 1u) << branch;
    EXPECT_EQ(count_of(comments.front(), "👈"), 1u) << comments.front();
    EXPECT_NE(comments.front().find(branch + " "), std::string::npos) << comments.front();
  }
}

class StackSubmitTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

TEST_F(StackSubmitTest, TheStackBecomesStackedChangeRequestsOnEveryForgeAndARerunChangesNothing) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitHubEnterprise, ForgeKind::GitLab}) {
    SCOPED_TRACE(what(kind));
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    const SampleStack& stack = h.workspace().stack();

    // Without a terminal every question takes its default and says so.
    const ProgramRun first = h.run(kSubmit);
    ASSERT_EQ(first.status, 0) << first.err << first.out << h.remote_git({"for-each-ref"});
    EXPECT_NE(first.err.find("Title [stack one]: stack one\n"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("Pushed stack-3 to origin\n"), std::string::npos) << first.out;

    const auto remote = h.remote_branches();
    EXPECT_EQ(remote, (std::map<std::string, std::string>{{"main", stack.trunk.hex()},
                                                          {"stack-1", stack.s1.hex()},
                                                          {"stack-2", stack.s2.hex()},
                                                          {"stack-3", stack.s3.hex()}}));
    expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
    const auto by_branch = h.change_requests_by_branch();
    EXPECT_EQ(h.target_of(by_branch.at("stack-1").front()), "main");
    EXPECT_EQ(h.target_of(by_branch.at("stack-2").front()), "stack-1");
    EXPECT_EQ(h.target_of(by_branch.at("stack-3").front()), "stack-2");

    // One record per bookmark, each with its comment id (field 7 of a pull request, 6 of a merge
    // request), in the file protoc reads.
    const std::string store = h.decoded_store();
    for (const char* name : {"\"stack-1\"", "\"stack-2\"", "\"stack-3\""}) {
      EXPECT_EQ(count_of(store, std::string("1: ") + name), 1u) << store;
    }
    EXPECT_EQ(count_of(store, kind == ForgeKind::GitLab ? "  6: " : "  7: "), 3u) << store;

    forge.clear_requests();
    const ProgramRun again = h.run(kSubmit);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateComment), 3u);
    // The states of the change requests: one batch on GitHub (none per bookmark), one look-up per
    // record on GitLab, which has no batch request.
    const bool gitlab = kind == ForgeKind::GitLab;
    EXPECT_EQ(forge.request_count(FakeRequestKind::BatchLookup), gitlab ? 0u : 1u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::GetChangeRequest), gitlab ? 3u : 0u);
    EXPECT_EQ(h.decoded_store(), store);
  }
}

TEST_F(StackSubmitTest, QuestionsReadTheirAnswersWhenAllowedWithoutATerminal) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  // Push question (per bookmark), then per bookmark: title and draft.
  const ProgramRun r =
      h.run({"stack", "submit", "--auto-track-bookmarks"}, "y\nn\ny\nFirst\ny\nSecond\nn\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Each question names the bookmark it is about.
  for (const char* name : {"stack-1", "stack-2", "stack-3"}) {
    EXPECT_EQ(count_of(r.err, fmt::format("Warning: Untracked changes have been detected on "
                                          "bookmark {0}.\nDo you want to push {0} to origin? "
                                          "(Yn): ",
                                          name)),
              1u)
        << name << "\n"
        << r.err;
  }
  const auto remote = h.remote_branches();
  EXPECT_TRUE(remote.contains("stack-1"));
  EXPECT_FALSE(remote.contains("stack-2"));  // declined
  const auto by_branch = h.change_requests_by_branch();
  ASSERT_TRUE(by_branch.contains("stack-1"));
  const FakePullRequest pr =
      forge.pull_request("github.com", SubmitHarness::kProject, by_branch.at("stack-1").front());
  EXPECT_EQ(pr.title, "First");
  EXPECT_TRUE(pr.draft);
  EXPECT_EQ(pr.body, "Edited in the editor.\n");
  // The declined bookmark gets no change request; the one above it is based below it.
  EXPECT_NE(
      r.err.find("Warning: Bookmark stack-2 was not pushed to origin; it gets no change request\n"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(by_branch.contains("stack-2"));
  ASSERT_TRUE(by_branch.contains("stack-3"));
  EXPECT_EQ(h.target_of(by_branch.at("stack-3").front()), "stack-1");
  EXPECT_EQ(
      forge.pull_request("github.com", SubmitHarness::kProject, by_branch.at("stack-3").front())
          .title,
      "Second");
}

TEST_F(StackSubmitTest, AFailureAtAnyStepLeavesWhatWasLearntForTheRerun) {
  struct Case {
    const char* name;
    FakeRequestKind kind;
    std::size_t nth;
    bool kill;
    // What the failed run prints after "error: " (empty: not checked).
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a 502 on the 3rd of 5 creations", FakeRequestKind::CreateChangeRequest, 3, false,
       "GitHub API error: GitHub\n  caused by: HTTP 502 Bad Gateway"},
      {"a failed comment post", FakeRequestKind::PostComment, 2, false, ""},
      {"killed while the 4th creation is answered", FakeRequestKind::CreateChangeRequest, 4, true,
       ""},
      {"killed after the comment posts", FakeRequestKind::PostComment, 5, true, ""},
  };
  const std::vector<std::string> branches = {"stack-1", "stack-2", "stack-3", "stack-4", "stack-5"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    TestWorkspace& repo = h.workspace().repo();
    const CommitId s4 =
        repo.write_commit({h.workspace().stack().s3}, {{"four", "4\n"}}, "stack four\n").id;
    const CommitId s5 = repo.write_commit({s4}, {{"five", "5\n"}}, "stack five\n").id;
    repo.record_operation("two more", [&](View& view) {
      set_bookmark(view, "stack-4", s4);
      set_bookmark(view, "stack-5", s5);
    });
    h.workspace().init_working_copy();

    if (c.kill) {
      h.kill_at(c.kind, c.nth);
    } else {
      forge.inject_fault(c.kind, c.nth, FakeFault::BadGateway);
    }
    const ProgramRun failed = h.run(kSubmit);
    EXPECT_NE(failed.status, 0);
    if (!c.kill) {
      EXPECT_NE(failed.err.find("error: "), std::string::npos) << failed.err;
    }
    if (*c.error) {
      EXPECT_NE(failed.err.find(std::string("error: ") + c.error + "\n"), std::string::npos)
          << failed.err;
    }

    const ProgramRun rerun = h.run(kSubmit);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    expect_one_change_request_and_comment_each(h, branches);
    EXPECT_EQ(h.remote_branches().size(), 6u);
  }
}

// Deletes stack-2 and stack-3: a stack of one bookmark, as a fork workflow submits.
void keep_only_stack_1(SubmitHarness& h) {
  h.workspace().repo().record_operation("one bookmark", [](View& view) {
    set_bookmark(view, "stack-2", std::nullopt);
    set_bookmark(view, "stack-3", std::nullopt);
  });
  h.workspace().init_working_copy();
}

// Puts `commit` on the remote as branch `name`, known here as a remote bookmark not tracked.
void put_untracked_on_remote(SubmitHarness& h, const std::string& name, const CommitId& commit) {
  run_git(h.workspace().git_dir(),
          {"push", "-q", h.remote_dir().string(), commit.hex() + ":refs/heads/" + name});
  h.workspace().repo().record_operation("fetch " + name, [&](View& view) {
    set_remote_bookmark(view, "origin", name, commit, RemoteRefState::New);
  });
  h.workspace().init_working_copy();
}

// A branch the remote has under a remote bookmark that is not tracked: the push passes it over
// and says nothing, and it gets its change request like the others, on what the remote has.
TEST_F(StackSubmitTest, ABranchOnTheRemoteWithAnUntrackedBookmarkGetsItsChangeRequest) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  put_untracked_on_remote(h, "stack-2", h.workspace().stack().s2);

  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Bookmark stack-2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No remote ref"), std::string::npos) << r.err;
  // The other two were tracked and pushed; stack-2 was neither.
  EXPECT_EQ(h.operation_descriptions(2),
            (std::vector<std::string>{"push stack bookmarks", "tracked 2 bookmarks"}));
  EXPECT_EQ(r.out.find("Pushed stack-2"), std::string::npos) << r.out;
  expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
  const auto by_branch = h.change_requests_by_branch();
  EXPECT_EQ(h.target_of(by_branch.at("stack-2").front()), "stack-1");
  EXPECT_EQ(h.target_of(by_branch.at("stack-3").front()), "stack-2");
}

// A bookmark deleted locally but still tracked on the remote is deleted there by the push, says
// so, and the one above it is based below it.
TEST_F(StackSubmitTest, ABookmarkDeletedByThePushSaysSoAndGetsNoChangeRequest) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const SampleStack& stack = h.workspace().stack();
  run_git(h.workspace().git_dir(),
          {"push", "-q", h.remote_dir().string(), stack.s2.hex() + ":refs/heads/stack-2"});
  h.track_on_remote({"stack-2"});
  h.workspace().repo().record_operation(
      "delete stack-2", [&](View& view) { set_bookmark(view, "stack-2", std::nullopt); });
  h.workspace().init_working_copy();

  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("Warning: Bookmark stack-2 was deleted from origin; it gets no change request\n"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(h.remote_branches().contains("stack-2"));
  const auto by_branch = h.change_requests_by_branch();
  EXPECT_FALSE(by_branch.contains("stack-2"));
  ASSERT_TRUE(by_branch.contains("stack-3"));
  EXPECT_EQ(h.target_of(by_branch.at("stack-3").front()), "stack-1");
}

// The remote's stack-2 is an older commit under a remote bookmark that is not tracked, and the
// local stack-2 has moved on: what the remote holds is not the bookmark's work. It gets no change
// request (nor becomes a base), with a warning and how to track it.
TEST_F(StackSubmitTest, AnUntrackedBranchAtAnotherCommitIsNoBase) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const SampleStack& stack = h.workspace().stack();
  put_untracked_on_remote(h, "stack-2", stack.s1);

  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Bookmark stack-2 is not tracked on origin, whose branch of that "
                       "name is at another commit; it gets no change request\n"
                       "Hint: Run `qv bookmark track stack-2 --remote=origin` to track it, then "
                       "submit again.\n"),
            std::string::npos)
      << r.err;
  // The remote's stack-2 is left as it was; stack-3 is based on stack-1.
  EXPECT_EQ(h.remote_branches().at("stack-2"), stack.s1.hex());
  const auto by_branch = h.change_requests_by_branch();
  EXPECT_FALSE(by_branch.contains("stack-2"));
  ASSERT_TRUE(by_branch.contains("stack-3"));
  EXPECT_EQ(h.target_of(by_branch.at("stack-3").front()), "stack-1");
  expect_one_change_request_and_comment_each(h, {"stack-1", "stack-3"});
}

// In a fork workflow the change requests open upstream, where the fork's branches are no base: a
// stack of two or more bookmarks is refused before anything is pushed or asked of the forge, with
// what works instead.
TEST_F(StackSubmitTest, InAForkWorkflowAStackIsRefusedBeforeAnythingIsPushed) {
  for (const ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(what(kind));
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY, "alice/widgets");
    const std::vector<std::string> operations = h.operation_descriptions(1);
    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "Hint: Submit one bookmark at a time: with the working copy on stack-1 alone (`qv new "
        "stack-1`), submit opens its change request; submit stack-2 once stack-1 is merged.\n"
        "error: cannot submit a stack from the fork alice/widgets: the change request of "
        "stack-2 would be based on stack-1, a branch of the fork, but it opens in "
        "acme/widgets, which has no such branch\n");
    EXPECT_EQ(h.remote_branches(),
              (std::map<std::string, std::string>{{"main", h.workspace().stack().trunk.hex()}}));
    EXPECT_TRUE(forge.requests().empty());
    EXPECT_EQ(h.operation_descriptions(1), operations);
  }
}

// On GitLab a fork's merge request lives upstream: `stack log` looks it up there, not in the fork
// the bookmark is tracked on.
TEST_F(StackSubmitTest, OnGitLabTheLogShowsTheForksMergeRequestFromUpstream) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY, "alice/widgets");
  keep_only_stack_1(h);
  // The fork has a merge request of its own with the same iid.
  forge.add_merge_request("gitlab.com", "alice/widgets",
                          {.title = "the fork's own", .source_branch = "other"});
  const ProgramRun submit = h.run(kSubmit);
  ASSERT_EQ(submit.status, 0) << submit.err;
  ASSERT_EQ(forge.merge_request_count("gitlab.com", SubmitHarness::kProject), 1u);

  const ProgramRun log = h.run({"stack", "log"});
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.err, "");
  EXPECT_NE(log.out.find("stack-1 \xEE\x82\xB6 Open \xEE\x82\xB4 gitlab.com:acme/widgets!1 "
                         "(https://gitlab.com/acme/widgets/-/merge_requests/1)\n"),
            std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find(" stack one\n"), std::string::npos) << log.out;
}

// What a terminal shows: each line where the program wrote it, the status lines on standard error
// between the lines of standard output.
TEST_F(StackSubmitTest, TheStreamsInterleaveAsOnATerminal) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const ProgramRun r = h.run_interleaved(kSubmit);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> in_order = {
      "Warning: Untracked changes have been detected on bookmark stack-1.\n",
      "Auto accept is enabled, pushing stack-1 to origin\n",
      "Pushed stack-3 to origin\n",
      "Creating change request for: stack-1\n",
      "Title [stack one]: stack one\n",
      "Created change request: https://github.com/acme/widgets/pull/1\n",
      "Creating change request for: stack-2\n",
      "Title [stack two]: stack two\n",
  };
  std::size_t at = 0;
  for (const std::string& line : in_order) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "after " << at << " in\n" << r.out;
    at = found + line.size();
  }
}

// The states and titles the stack comments show come from one batch look-up; when it fails the
// comments are posted all the same, and what failed is said.
TEST_F(StackSubmitTest, AFailedLookUpForTheStackCommentsIsSaid) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  forge.set_interceptor([](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (fake_request_kind(request) != FakeRequestKind::BatchLookup) return std::nullopt;
    return FakeResponse{502, R"({"message":"Server Error"})"};
  });
  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Could not look up the change requests of stack-1, stack-2, "
                       "stack-3 on github.com/acme/widgets\n  caused by: "),
            std::string::npos)
      << r.err;
  expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
}

// When the forge cannot tell the states of the tracked change requests, every forge goes on alike:
// the records are kept as they are (auto-clean judges nothing it could not learn), the failure is
// said once, and the stack comments are edited all the same.
TEST_F(StackSubmitTest, AFailedStateLookUpIsSaidOnceAndTheCommentsAreStillEdited) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(what(kind));
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    ASSERT_EQ(h.run(kSubmit).status, 0);
    const std::string store = h.decoded_store();
    forge.clear_requests();
    forge.set_interceptor([](const RecordedRequest& request) -> std::optional<FakeResponse> {
      const FakeRequestKind k = fake_request_kind(request);
      if (k != FakeRequestKind::BatchLookup && k != FakeRequestKind::GetChangeRequest) {
        return std::nullopt;
      }
      return FakeResponse{502, R"({"message":"Server Error"})"};
    });
    const ProgramRun r = h.run(kSubmit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "Could not look up"), 1u) << r.err;
    EXPECT_NE(r.err.find("Warning: Could not look up the change requests of stack-1, stack-2, "
                         "stack-3 on " +
                         h.host() + "/acme/widgets\n  caused by: "),
              std::string::npos)
        << r.err;
    // One look-up for all (GitLab's stops at its first failure), none again per bookmark.
    EXPECT_EQ(forge.request_count(FakeRequestKind::BatchLookup) +
                  forge.request_count(FakeRequestKind::GetChangeRequest),
              1u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateComment), 3u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);
    expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
    EXPECT_EQ(h.decoded_store(), store);
  }
}

// Another push of the same branch at the same moment: git's remote cannot lock the ref ("cannot
// lock ref ...: reference already exists", then "failed to update ref"). That is no matter of
// permission: the bookmarks are reported as moved on the remote, with the hint to fetch and push
// again. A refusal by the remote's own rules still points at permissions.
TEST_F(StackSubmitTest, APushThatRacesAnotherIsNotTakenForAMissingPermission) {
  const std::string permission = "Try checking if you have permission";
  const std::string moved =
      "Warning: The following references unexpectedly moved on the remote:\n"
      "  refs/heads/stack-1 (reason: failed to update ref)\n"
      "  refs/heads/stack-2 (reason: failed to update ref)\n"
      "  refs/heads/stack-3 (reason: failed to update ref)\n"
      "Hint: Try fetching from the remote, then make the bookmark point to where you want it to "
      "be, and push again.\n";
  struct Case {
    const char* name;
    // The bare remote's pre-receive hook.
    std::string hook;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"another push creates each branch first",
       "#!/bin/sh\n"
       "while read old new ref; do\n"
       "  env -u GIT_QUARANTINE_PATH git update-ref \"$ref\" \"$(git rev-parse refs/heads/main)\"\n"
       "done\n",
       {"remote: error: cannot lock ref 'refs/heads/stack-1': reference already exists", moved},
       {permission, "The remote rejected"}},
      {"the remote's rules refuse the push",
       "#!/bin/sh\necho 'branches are protected'\nexit 1\n",
       {"remote: branches are protected",
        "Warning: The remote rejected the following updates:\n"
        "  refs/heads/stack-1 (reason: pre-receive hook declined)\n",
        "Hint: " + permission},
       {"unexpectedly moved"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    const std::filesystem::path hook = h.remote_dir() / "hooks" / "pre-receive";
    std::filesystem::create_directories(hook.parent_path());
    std::ofstream(hook) << c.hook;
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("error: Failed to push some bookmarks\n")) << r.err;
    for (const std::string& text : c.present)
      EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    for (const std::string& text : c.absent)
      EXPECT_EQ(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
  }
}

// A refused request says what the forge answered: a login that expired (which token, by where it
// came from), a token without the right, and a forge that broke are three different things to do.
// The token itself is never shown.
TEST_F(StackSubmitTest, ARefusedCommentPostShowsWhatTheForgeAnswered) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {401, R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest"})",
       "error: GitHub refused the token from GH_TOKEN\n  caused by: Bad credentials\n"
       "Documentation URL: https://docs.github.com/rest\n"},
      {403, R"({"message":"Resource not accessible by integration"})",
       "error: GitHub\n  caused by: Resource not accessible by integration\n"},
      {500, "", "error: GitHub\n  caused by: HTTP 500 Internal Server Error\n"},
  };
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  // Each run makes what is missing and fails at the first comment it posts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    forge.set_interceptor([&c](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if (fake_request_kind(r) != FakeRequestKind::PostComment) return std::nullopt;
      return FakeResponse{c.status, c.body};
    });
    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    EXPECT_EQ(r.err.find("gh-secret"), std::string::npos) << r.err;
  }
}

TEST_F(StackSubmitTest, InAForkWorkflowTheBranchesGoToTheForkAndTheChangeRequestsUpstream) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY, "alice/widgets");
  // One bookmark: a pull request upstream can only be based on upstream's branches.
  keep_only_stack_1(h);
  // A pull request of someone else's fork with the same branch name is not adopted.
  forge.add_github_repo("github.com", "mallory/widgets", {"stack-1"});
  forge.add_pull_request(
      "github.com", SubmitHarness::kProject,
      {.title = "theirs", .head_ref = "stack-1", .head_repo = "mallory/widgets"});
  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(h.remote_branches().size(), 2u);  // main and stack-1, on the fork
  const auto by_branch = h.change_requests_by_branch();
  ASSERT_EQ(by_branch.at("stack-1").size(), 2u);
  const auto ours = by_branch.at("stack-1").back();
  const FakePullRequest pr = forge.pull_request("github.com", SubmitHarness::kProject, ours);
  EXPECT_EQ(pr.head_repo, "alice/widgets");
  EXPECT_EQ(pr.base_ref, "main");
  EXPECT_EQ(h.comments_on(ours).size(), 1u);
  EXPECT_TRUE(h.comments_on(by_branch.at("stack-1").front()).empty());
}

// A GitLab fork workflow on one bookmark, stack-1: origin is the fork the bookmarks are pushed
// to, the merge requests open upstream, and a stranger's fork of upstream proposes branches too.
// One bookmark: a merge request upstream can only target upstream's branches.
struct GitLabForks {
  static constexpr std::string_view kUpstream = "big/widgets";
  std::uint64_t upstream = 0;
  std::uint64_t fork = 0;
  std::uint64_t stranger = 0;
};

GitLabForks set_up_gitlab_forks(FakeForge& forge, SubmitHarness& h) {
  GitLabForks ids;
  ids.upstream = forge.add_gitlab_project("gitlab.com", std::string(GitLabForks::kUpstream));
  forge.use_gitlab_branches_of(
      "gitlab.com", std::string(GitLabForks::kUpstream),
      h.add_redirected_remote(
          "upstream", "https://gitlab.com/" + std::string(GitLabForks::kUpstream) + ".git"));
  keep_only_stack_1(h);
  ids.fork = forge.gitlab_project_id("gitlab.com", SubmitHarness::kProject);
  ids.stranger = forge.add_gitlab_project("gitlab.com", "mallory/widgets");
  return ids;
}

TEST_F(StackSubmitTest, OnGitLabAForksMergeRequestUpstreamIsAdoptedAndAStrangersIsNot) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  const std::string upstream(GitLabForks::kUpstream);
  const auto [upstream_id, fork, stranger] = set_up_gitlab_forks(forge, h);
  const std::uint64_t ours = forge.add_merge_request("gitlab.com", upstream,
                                                     {.title = "ours",
                                                      .source_branch = "stack-1",
                                                      .target_branch = "old",
                                                      .source_project_id = fork});
  const std::uint64_t theirs = forge.add_merge_request("gitlab.com", upstream,
                                                       {.title = "theirs",
                                                        .source_branch = "stack-1",
                                                        .target_branch = "old",
                                                        .source_project_id = stranger});

  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(forge.merge_request_count("gitlab.com", upstream), 2u);
  EXPECT_EQ(forge.merge_request("gitlab.com", upstream, ours).target_branch, "main");
  EXPECT_EQ(forge.merge_request("gitlab.com", upstream, theirs).target_branch, "old");
  const std::vector<FakeNote> notes = forge.notes("gitlab.com", upstream);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.front().merge_request_iid, ours);
  EXPECT_EQ(h.decoded_store(),
            gitlab_store_entry("stack-1", forge.merge_request("gitlab.com", upstream, ours).id,
                               ours, "main", fork, notes.front().id));
}

// An open merge request for the bookmark's branch from a fork since deleted (GitLab answers its
// "source_project_id" as null) is nobody's to adopt: the stack gets its own merge requests.
TEST_F(StackSubmitTest, OnGitLabAMergeRequestOfADeletedForkIsNotAdopted) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  const std::uint64_t gone = forge.add_gitlab_project("gitlab.com", "mallory/widgets");
  const std::uint64_t orphan = forge.add_merge_request("gitlab.com", SubmitHarness::kProject,
                                                       {.title = "from a deleted fork",
                                                        .source_branch = "stack-1",
                                                        .source_project_id = gone,
                                                        .source_project_deleted = true});
  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("source_project_id"), std::string::npos) << r.err;
  const auto by_branch = h.change_requests_by_branch();
  ASSERT_EQ(by_branch.at("stack-1").size(), 2u);
  EXPECT_EQ(h.comments_on(orphan).size(), 0u);
  const std::uint64_t ours = by_branch.at("stack-1").back();
  EXPECT_NE(ours, orphan);
  for (const std::uint64_t iid :
       {ours, by_branch.at("stack-2").at(0), by_branch.at("stack-3").at(0)}) {
    EXPECT_EQ(h.comments_on(iid).size(), 1u) << iid;
  }
}

TEST_F(StackSubmitTest, OnGitLabTheMergeRequestOpensUpstreamFromTheForksBranchOnce) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitLab, QV_VANTO_BINARY);
  const std::string upstream(GitLabForks::kUpstream);
  const auto [upstream_id, fork, stranger] = set_up_gitlab_forks(forge, h);
  // The stranger's fork proposes a branch of the same name for main already.
  const std::uint64_t theirs = forge.add_merge_request(
      "gitlab.com", upstream,
      {.title = "theirs", .source_branch = "stack-1", .source_project_id = stranger});

  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(h.remote_branches().size(), 2u);  // main and stack-1, on the fork
  EXPECT_EQ(forge.merge_request_count("gitlab.com", SubmitHarness::kProject), 0u);
  ASSERT_EQ(forge.merge_request_count("gitlab.com", upstream), 2u);
  const std::uint64_t ours = theirs + 1;
  const FakeMergeRequest mr = forge.merge_request("gitlab.com", upstream, ours);
  EXPECT_EQ(mr.source_branch, "stack-1");
  EXPECT_EQ(mr.target_branch, "main");
  EXPECT_EQ(mr.source_project_id, fork);
  bool posted_from_fork = false;
  for (const RecordedRequest& request : forge.requests()) {
    if (fake_request_kind(request) != FakeRequestKind::CreateChangeRequest) continue;
    EXPECT_EQ(request.target, "/api/v4/projects/acme%2Fwidgets/merge_requests");
    EXPECT_EQ(request.json()["target_project_id"], upstream_id);
    posted_from_fork = true;
  }
  EXPECT_TRUE(posted_from_fork);
  const std::vector<FakeNote> notes = forge.notes("gitlab.com", upstream);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.front().merge_request_iid, ours);
  const std::string store =
      gitlab_store_entry("stack-1", mr.id, ours, "main", fork, notes.front().id);
  EXPECT_EQ(h.decoded_store(), store);

  // Again, and again with the record gone: the merge request is found, not made anew.
  for (const bool forget : {false, true}) {
    SCOPED_TRACE(forget ? "record removed" : "record kept");
    if (forget) {
      const ProgramRun untracked = h.run({"stack", "untrack", "stack-1"});
      ASSERT_EQ(untracked.status, 0) << untracked.err;
    }
    forge.clear_requests();
    const ProgramRun again = h.run(kSubmit);
    ASSERT_EQ(again.status, 0) << again.err << again.out;
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);
    EXPECT_EQ(forge.merge_request_count("gitlab.com", upstream), 2u);
    EXPECT_EQ(forge.notes("gitlab.com", upstream).size(), 1u);
    EXPECT_EQ(h.decoded_store(), store);
  }
  EXPECT_EQ(forge.merge_request("gitlab.com", upstream, theirs).source_project_id, stranger);
}

TEST_F(StackSubmitTest, SignOnPushSignsTheUsersOwnCommitsAndPushesTheSignedOnes) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const SshKey key = make_ssh_key(h.workspace().home(), "test@example.com");
  h.workspace().append_user_config("signing.backend = \"ssh\"\nsigning.key = \"" +
                                   key.private_key.string() + "\"\ngit.sign-on-push = true\n");
  const ProgramRun r = h.run(kSubmit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Signed 3 commit(s)\n"), std::string::npos) << r.err;
  const auto remote = h.remote_branches();
  const SampleStack& stack = h.workspace().stack();
  for (const auto& [branch, original] : std::vector<std::pair<std::string, CommitId>>{
           {"stack-1", stack.s1}, {"stack-2", stack.s2}, {"stack-3", stack.s3}}) {
    ASSERT_TRUE(remote.contains(branch));
    EXPECT_NE(remote.at(branch), original.hex()) << branch;
    h.remote_git({"-c", "gpg.format=ssh", "-c",
                  "gpg.ssh.allowedSignersFile=" + key.allowed_signers.string(), "verify-commit",
                  remote.at(branch)});
  }
  // Each signed commit sits on the signed one below it.
  EXPECT_EQ(trim_newline(h.remote_git({"rev-parse", remote.at("stack-2") + "^"})),
            remote.at("stack-1"));
  expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
}

TEST_F(StackSubmitTest, AStaleStoreLockEndsTheCommandBeforeTheForgeIsChanged) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const auto lock = h.workspace().store_dir() / "change_requests.pb.lock";
  write_file(lock, "");  // with its directory
  const ProgramRun r = h.run(kSubmit);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(lock.string()), std::string::npos) << r.err;
  EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
  EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateChangeRequest), 0u);
  EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);
}

}  // namespace stack_submit_test
}  // namespace qv::testing
