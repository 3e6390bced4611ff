// Nothing is written to a change request the forge has not shown to be ours. The real program
// against fake forges that answer a search from another project, redirect a comment listing or a
// write to another repository's address, make a repository anew under its old name, or rename it.
// What the program did is read back from the fake forge's own records and, with protoc, from the
// record store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/op/view.h"
#include "support/fake_forge.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "vanto/forge/change_request_store.h"
#include "vanto/forge/stack_comment.h"

namespace qv::testing {
namespace stack_ownership_test {

namespace fs = std::filesystem;

const std::vector<std::string> kSubmit = {"stack", "submit", "--auto-track-bookmarks",
                                          "--auto-accept", "--no-draft"};
constexpr const char* kOther = "acme/other";

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

bool gitlab(const SubmitHarness& h) { return h.kind() == ForgeKind::GitLab; }

// The store, decoded; empty when there is none.
std::string stored(SubmitHarness& h) {
  return fs::exists(h.workspace().store_file()) ? h.decoded_store() : "";
}

// One change request of a project as the fake forge holds it.
struct Held {
  std::string source;
  std::string target;
  std::vector<std::string> comments;

  bool operator==(const Held&) const = default;
};

// Every change request of `project` on the harness's forge, by number (or iid).
std::map<std::uint64_t, Held> held(SubmitHarness& h, const std::string& project) {
  std::map<std::uint64_t, Held> out;
  const FakeForge& forge = h.forge();
  if (gitlab(h)) {
    for (std::uint64_t iid = 1; iid <= forge.merge_request_count(h.host(), project); ++iid) {
      const FakeMergeRequest mr = forge.merge_request(h.host(), project, iid);
      out[iid] = {mr.source_branch, mr.target_branch, {}};
    }
    for (const FakeNote& note : forge.notes(h.host(), project)) {
      out[note.merge_request_iid].comments.push_back(note.body);
    }
  } else {
    for (std::uint64_t n = 1; n <= forge.pull_request_count(h.host(), project); ++n) {
      const FakePullRequest pr = forge.pull_request(h.host(), project, n);
      out[n] = {pr.head_ref, pr.base_ref, {}};
    }
    for (const FakeIssueComment& comment : forge.issue_comments(h.host(), project)) {
      out[comment.issue_number].comments.push_back(comment.body);
    }
  }
  return out;
}

// A change request of `project` from `source` into `target`, made by someone else.
std::uint64_t add_theirs(SubmitHarness& h, const std::string& project, const std::string& source,
                         const std::string& target, bool closed = false) {
  if (gitlab(h)) {
    return h.forge().add_merge_request(h.host(), project,
                                       {.title = "theirs",
                                        .source_branch = source,
                                        .target_branch = target,
                                        .state = closed ? "closed" : "opened"});
  }
  return h.forge().add_pull_request(h.host(), project,
                                    {.title = "theirs",
                                     .head_ref = source,
                                     .base_ref = target,
                                     .state = closed ? "closed" : "open"});
}

// Another project on the harness's host; returns its id.
std::uint64_t add_other_project(SubmitHarness& h) {
  if (gitlab(h)) return h.forge().add_gitlab_project(h.host(), kOther);
  return h.forge().add_github_repo(h.host(), kOther, {"main", "stack-1"});
}

// The id of a project on the harness's host.
std::uint64_t project_id(SubmitHarness& h, const std::string& project) {
  return gitlab(h) ? h.forge().gitlab_project_id(h.host(), project)
                   : h.forge().github_repo_id(h.host(), project);
}

// The API address of the harness's forge: host and the path every project path is below.
std::string api_host(const SubmitHarness& h) { return gitlab(h) ? h.host() : "api.github.com"; }

void keep_only_stack_1(SubmitHarness& h) {
  h.workspace().repo().record_operation("one bookmark", [](View& view) {
    set_bookmark(view, "stack-2", std::nullopt);
    set_bookmark(view, "stack-3", std::nullopt);
  });
  h.workspace().init_working_copy();
}

// A new bookmark stack-4 on stack-3, not on the remote yet.
void add_stack_4(SubmitHarness& h) {
  TestWorkspace& repo = h.workspace().repo();
  const CommitId s4 =
      repo.write_commit({h.workspace().stack().s3}, {{"four", "4\n"}}, "stack four\n").id;
  repo.record_operation("stack-4", [&](View& view) { set_bookmark(view, "stack-4", s4); });
  h.workspace().init_working_copy();
}

// No change request was created, retargeted or commented on.
void expect_nothing_written(const FakeForge& forge) {
  for (FakeRequestKind kind :
       {FakeRequestKind::CreateChangeRequest, FakeRequestKind::UpdateChangeRequest,
        FakeRequestKind::PostComment, FakeRequestKind::UpdateComment}) {
    EXPECT_EQ(forge.request_count(kind), 0u) << static_cast<int>(kind);
  }
}

// The state a submit of stack-1 alone leaves, made directly: stack-1 on the remote and recorded
// with its change request #1 (!1), from its branch of this project into main. stack-2 above it is
// new; there is no stack-3.
void record_stack_1_below_a_new_stack_2(SubmitHarness& h) {
  h.workspace().repo().record_operation(
      "two bookmarks", [](View& view) { set_bookmark(view, "stack-3", std::nullopt); });
  h.track_on_remote({"main", "stack-1"});
  const std::uint64_t number = add_theirs(h, SubmitHarness::kProject, "stack-1", "main");
  vanto::ForgeMeta record;
  if (gitlab(h)) {
    record = vanto::GitLabMeta{
        .id = h.forge().merge_request(h.host(), SubmitHarness::kProject, number).id,
        .iid = number,
        .source_branch = "stack-1",
        .target_branch = "main"};
  } else {
    record = vanto::GitHubMeta{.number = number,
                               .source_branch = "stack-1",
                               .target_branch = "main",
                               .source_repo = SubmitHarness::kProject,
                               .target_repo = SubmitHarness::kProject};
  }
  fs::create_directories(h.workspace().store_dir());
  vanto::save_change_requests(h.workspace().store_dir(), {{"stack-1", record}});
}

class StackOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

// The search for the bookmark's branch answered from another project of the host, by a redirect
// or by a next-page link: its change request from a branch of the same name is not adopted (its
// number would name this project's unrelated change request), and nothing is written anywhere.
TEST_F(StackOwnershipTest, ASearchAnsweredFromAnotherProjectAdoptsNothing) {
  struct Case {
    const char* name;
    ForgeKind kind;
    // Where the other project's listing is, given its id.
    std::function<std::string(std::uint64_t)> elsewhere;
    // Reached through a next-page link of an empty first page, else through a redirect.
    bool link;
  };
  const auto github_by_name = [](std::uint64_t) { return std::string("/repos/acme/other/pulls"); };
  const auto github_by_id = [](std::uint64_t id) {
    return fmt::format("/repositories/{}/pulls", id);
  };
  const auto gitlab_by_id = [](std::uint64_t id) {
    return fmt::format("/api/v4/projects/{}/merge_requests", id);
  };
  const auto gitlab_by_path = [](std::uint64_t) {
    return std::string("/api/v4/projects/acme%2Fother/merge_requests");
  };
  const std::vector<Case> cases = {
      {"GitHub, redirected by name", ForgeKind::GitHub, github_by_name, false},
      {"GitHub, redirected by id", ForgeKind::GitHub, github_by_id, false},
      {"GitHub, a next page", ForgeKind::GitHub, github_by_id, true},
      {"GitLab, redirected by id", ForgeKind::GitLab, gitlab_by_id, false},
      {"GitLab, redirected by path", ForgeKind::GitLab, gitlab_by_path, false},
      {"GitLab, a next page", ForgeKind::GitLab, gitlab_by_id, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    keep_only_stack_1(h);
    // This project's #1 is someone's unrelated change request; the other project's #1 comes from
    // a branch named like the bookmark.
    add_theirs(h, SubmitHarness::kProject, "unrelated", "old");
    const std::string other = c.elsewhere(add_other_project(h));
    add_theirs(h, kOther, "stack-1", "main");
    const std::string listing =
        gitlab(h) ? "/api/v4/projects/acme%2Fwidgets/merge_requests" : "/repos/acme/widgets/pulls";
    if (c.link) {
      const std::string next = "https://" + api_host(h) + other + "?state=all&per_page=100&page=2";
      forge.set_interceptor(
          [listing, next](const RecordedRequest& r) -> std::optional<FakeResponse> {
            if (r.path != listing) return std::nullopt;
            return FakeResponse{
                200, "[]", "application/json", {{"Link", "<" + next + ">; rel=\"next\""}}};
          });
    } else {
      forge.redirect(api_host(h), listing, other);
    }
    const auto before = held(h, SubmitHarness::kProject);
    const auto others_before = held(h, kOther);
    const auto branches_before = h.remote_branches();
    ASSERT_FALSE(branches_before.contains("stack-1"));

    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1) << r.err;
    // Searched before the push: the bookmark is not pushed either.
    EXPECT_EQ(h.remote_branches(), branches_before);
    const std::string refused =
        fmt::format("the answer is not the {} of acme/widgets: it came from https://{}{}",
                    gitlab(h) ? "merge requests" : "pull requests", api_host(h), other);
    EXPECT_TRUE(has(r.err, "error: ")) << r.err;
    EXPECT_TRUE(has(r.err, refused)) << r.err;
    expect_nothing_written(forge);
    EXPECT_EQ(held(h, SubmitHarness::kProject), before);
    EXPECT_EQ(held(h, kOther), others_before);
    EXPECT_FALSE(has(stored(h), "stack-1")) << stored(h);
  }
}

// A search page at this project's own address that lists another project's change request from a
// branch named like the bookmark: the forge contradicts the question. Nothing is adopted, recorded,
// pushed or written, also when the stack comment's post would then be redirected to the other
// project by its id, and the command fails saying so.
TEST_F(StackOwnershipTest, ASearchListingAnotherProjectsChangeRequestAdoptsNothing) {
  struct Case {
    const char* name;
    ForgeKind kind;
    // The stack comment's post is redirected to the other project by its id.
    bool chained;
  };
  const std::vector<Case> cases = {
      {"GitHub", ForgeKind::GitHub, false},
      {"GitHub, the comment redirected to the other repository", ForgeKind::GitHub, true},
      {"GitLab", ForgeKind::GitLab, false},
      {"GitLab, the note redirected to the other project", ForgeKind::GitLab, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    keep_only_stack_1(h);
    add_theirs(h, SubmitHarness::kProject, "unrelated", "old");
    const std::uint64_t other = add_other_project(h);
    add_theirs(h, kOther, "stack-1", "main");
    forge.list_in(h.host(), SubmitHarness::kProject, kOther, 1);
    if (c.chained) {
      const std::string own = gitlab(h) ? "/api/v4/projects/acme%2Fwidgets/merge_requests/1/notes"
                                        : "/repos/acme/widgets/issues/1/comments";
      const std::string theirs =
          gitlab(h) ? fmt::format("/api/v4/projects/{}/merge_requests/1/notes", other)
                    : fmt::format("/repositories/{}/issues/1/comments", other);
      forge.redirect(api_host(h), own, theirs, "POST");
    }
    const auto before = held(h, SubmitHarness::kProject);
    const auto others_before = held(h, kOther);
    const auto branches_before = h.remote_branches();
    ASSERT_FALSE(branches_before.contains("stack-1"));

    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1) << r.err;
    // Searched before the push: the bookmark is not pushed either.
    EXPECT_EQ(h.remote_branches(), branches_before);
    const std::string answered =
        gitlab(h) ? fmt::format(
                        "the forge answered the search for the merge requests from stack-1 "
                        "with another change request: gitlab.com:acme/widgets!1, of "
                        "project {}, not {}",
                        other, project_id(h, SubmitHarness::kProject))
                  : "the forge answered the search for the pull requests from acme:stack-1 with "
                    "another change request: github.com:acme/other#1";
    EXPECT_EQ(count_of(r.err, answered), 1u) << r.err;
    expect_nothing_written(forge);
    EXPECT_EQ(held(h, SubmitHarness::kProject), before);
    EXPECT_EQ(held(h, kOther), others_before);
    EXPECT_FALSE(has(stored(h), "stack-1")) << stored(h);

    // stack sync reports it too, tracks nothing and fails.
    h.track_on_remote({"stack-1"});
    const ProgramRun sync = h.run({"stack", "sync"});
    EXPECT_EQ(sync.status, 1) << sync.err;
    EXPECT_EQ(count_of(sync.err, answered), 1u) << sync.err;
    EXPECT_FALSE(has(sync.err, "stack-1: tracked")) << sync.err;
    EXPECT_TRUE(sync.err.ends_with(
        "error: the forge answered the search for the change request(s) of stack-1 with change "
        "requests that are not theirs; nothing was tracked for them\n"))
        << sync.err;
    EXPECT_FALSE(has(stored(h), "stack-1")) << stored(h);
    expect_nothing_written(forge);
  }
}

namespace record_table {

// Changes the change request of stack-1 (#1, !1) on the forge; returns what the forge then answers
// in its place, after "the forge answered with another change request: ".
using Change = std::function<std::string(SubmitHarness&)>;

struct Case {
  const char* name;
  ForgeKind kind;
  Change change;
};

// The pull request closed and edited by `edit`; the forge then answers `answered`.
Change pull(std::function<void(FakePullRequest&)> edit, std::string answered) {
  return [edit, answered](SubmitHarness& h) {
    h.forge().edit_pull_request(h.host(), SubmitHarness::kProject, 1, [&](FakePullRequest& pr) {
      pr.state = "closed";
      edit(pr);
    });
    return answered;
  };
}

// The merge request closed, a member of its answers set to `value`; the forge then answers
// `answered`, in which "{id}" stands for the recorded global id.
Change merge(std::string member, nlohmann::ordered_json value, std::string answered) {
  return [member, value, answered](SubmitHarness& h) {
    std::uint64_t id = 0;
    h.forge().edit_merge_request(h.host(), SubmitHarness::kProject, 1, [&](FakeMergeRequest& mr) {
      id = mr.id;
      mr.state = "closed";
      mr.shown[member] = value;
    });
    return fmt::format(fmt::runtime(answered), fmt::arg("id", id));
  };
}

// Runs each case: the record of stack-1, whose change request the case changes, through submit,
// sync and clean.
void expect_every_command_leaves_it_alone(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    record_stack_1_below_a_new_stack_2(h);
    const std::string store = h.decoded_store();
    const std::string answered = "the forge answered with another change request: " + c.change(h);
    const auto theirs = held(h, SubmitHarness::kProject);
    forge.clear_requests();

    // Questions would be answered yes; none is asked.
    const std::string hint =
        "Hint: Drop the record the forge contradicts with `qv-vanto stack untrack stack-1`, then "
        "run the command again.\n";
    const std::string refuted =
        "error: the forge contradicts the tracked change request(s) of "
        "stack-1; ";
    const ProgramRun submit = h.run({"stack", "submit", "--auto-track-bookmarks"}, "y\ny\ny\ny\n");
    EXPECT_EQ(submit.status, 1) << submit.err;
    EXPECT_EQ(count_of(submit.err, answered), 1u) << submit.err;
    EXPECT_TRUE(has(submit.err, hint)) << submit.err;
    EXPECT_TRUE(submit.err.ends_with(refuted + "nothing was pushed or changed\n")) << submit.err;
    EXPECT_FALSE(has(submit.err, "Do you want to push")) << submit.err;
    EXPECT_FALSE(h.remote_branches().contains("stack-2"));

    for (const char* command : {"sync", "clean"}) {
      const ProgramRun r = h.run({"stack", command});
      EXPECT_EQ(r.status, 1) << command << r.err;
      EXPECT_EQ(count_of(r.err, answered), 1u) << command << r.err;
      EXPECT_TRUE(has(r.err, hint)) << command << r.err;
      EXPECT_TRUE(r.err.ends_with(refuted + "their records stay tracked\n")) << command << r.err;
      EXPECT_FALSE(has(r.err, "Removing")) << command << r.err;
      EXPECT_FALSE(has(r.err, "removing")) << command << r.err;
    }

    expect_nothing_written(forge);
    EXPECT_EQ(held(h, SubmitHarness::kProject), theirs);
    EXPECT_EQ(h.decoded_store(), store);
  }
}

}  // namespace record_table

// Each part of what makes a record's change request the one meant, differing alone or answered as
// null, while the change request is closed: every command says what the forge answered, once, and
// leaves the record and the change request alone. submit pushes, asks and writes nothing (a new
// bookmark of the stack included), sync and clean neither clean nor re-track; each exits 1. The
// pull request a stranger's fork made under the recorded number after the repository was made
// anew, and a merge request made anew under the recorded iid (another global id), are among them.
TEST_F(StackOwnershipTest, ARecordWhosePullRequestDiffersInAnyPartIsLeftAlone) {
  using namespace record_table;
  const std::vector<Case> cases = {
      {"GitHub: the base is another repository", ForgeKind::GitHub,
       pull([](FakePullRequest& pr) { pr.shown_base_repo = kOther; }, "github.com:acme/other#1")},
      {"GitHub: no base repository", ForgeKind::GitHub,
       pull([](FakePullRequest& pr) { pr.shown_base_repo = ""; },
            "github.com:1?, in no repository")},
      {"GitHub: a stranger's fork under the recorded number", ForgeKind::GitHub,
       [](SubmitHarness& h) {
         h.forge().recreate_github_repo(h.host(), SubmitHarness::kProject);
         h.forge().add_github_repo(h.host(), "evil/widgets", {"stack-1"});
         h.forge().add_pull_request(h.host(), SubmitHarness::kProject,
                                    {.title = "theirs",
                                     .head_ref = "stack-1",
                                     .head_repo = "evil/widgets",
                                     .state = "closed"});
         return std::string("github.com:acme/widgets#1, from evil/widgets, not acme/widgets");
       }},
      {"GitHub: no head repository", ForgeKind::GitHub,
       pull([](FakePullRequest& pr) { pr.shown_head_repo = ""; },
            "github.com:acme/widgets#1, from a deleted repository, not acme/widgets")},
      {"GitHub: another source branch", ForgeKind::GitHub,
       pull([](FakePullRequest& pr) { pr.shown_head_ref = "other"; },
            "github.com:acme/widgets#1, from branch other, not stack-1")},
      {"GitHub: no source branch", ForgeKind::GitHub,
       pull([](FakePullRequest& pr) { pr.shown_head_ref = ""; },
            "github.com:acme/widgets#1, from no branch, not stack-1")},
  };
  expect_every_command_leaves_it_alone(cases);
}

TEST_F(StackOwnershipTest, ARecordWhoseMergeRequestDiffersInAnyPartIsLeftAlone) {
  using namespace record_table;
  const std::vector<Case> cases = {
      {"GitLab: the target is another project", ForgeKind::GitLab,
       [](SubmitHarness& h) {
         const std::uint64_t other = add_other_project(h);
         const std::uint64_t own = project_id(h, SubmitHarness::kProject);
         merge("project_id", other, "")(h);
         return merge(
             "target_project_id", other,
             fmt::format("gitlab.com:acme/widgets!1, of project {}, not {}", other, own))(h);
       }},
      {"GitLab: no target project", ForgeKind::GitLab,
       merge("target_project_id", nullptr, "gitlab.com:acme/widgets!1, of no project")},
      {"GitLab: the source is a stranger's fork", ForgeKind::GitLab,
       merge("source_project_id", 4242,
             "gitlab.com:acme/widgets!1, from project 4242, not this project")},
      {"GitLab: no source project", ForgeKind::GitLab,
       merge("source_project_id", nullptr,
             "gitlab.com:acme/widgets!1, from a deleted project, not this project")},
      {"GitLab: another source branch", ForgeKind::GitLab,
       merge("source_branch", "other",
             "gitlab.com:acme/widgets!1, from branch other, not stack-1")},
      {"GitLab: no source branch", ForgeKind::GitLab,
       merge("source_branch", nullptr, "gitlab.com:acme/widgets!1, from no branch, not stack-1")},
      {"GitLab: another global id", ForgeKind::GitLab,
       merge("id", 999999, "gitlab.com:acme/widgets!1, with id 999999, not {id}")},
      {"GitLab: no global id", ForgeKind::GitLab,
       merge("id", nullptr, "gitlab.com:acme/widgets!1, with no id, not {id}")},
  };
  expect_every_command_leaves_it_alone(cases);
}

// A change request from a fork that was deleted since (GitHub answers its head repository, GitLab
// its source project, as null) is still the record's: `stack log` shows its state, and `stack
// clean` removes the record of a closed one.
TEST_F(StackOwnershipTest, ADeletedForksChangeRequestIsReadAsItIsNow) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(kind == ForgeKind::GitLab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    h.track_on_remote({"main", "stack-1"});
    vanto::ForgeMeta record;
    if (gitlab(h)) {
      const std::uint64_t fork = forge.add_gitlab_project(h.host(), "alice/widgets");
      const std::uint64_t iid = forge.add_merge_request(h.host(), SubmitHarness::kProject,
                                                        {.title = "from a deleted fork",
                                                         .source_branch = "stack-1",
                                                         .state = "closed",
                                                         .source_project_id = fork,
                                                         .source_project_deleted = true});
      record =
          vanto::GitLabMeta{.id = forge.merge_request(h.host(), SubmitHarness::kProject, iid).id,
                            .iid = iid,
                            .source_branch = "stack-1",
                            .target_branch = "main",
                            .source_project_id = fork};
    } else {
      const std::uint64_t number = forge.add_pull_request(h.host(), SubmitHarness::kProject,
                                                          {.title = "from a deleted fork",
                                                           .head_ref = "stack-1",
                                                           .head_repo = "alice/widgets",
                                                           .head_repo_deleted = true,
                                                           .state = "closed"});
      record = vanto::GitHubMeta{.number = number,
                                 .source_branch = "stack-1",
                                 .target_branch = "main",
                                 .source_repo = "alice/widgets",
                                 .target_repo = SubmitHarness::kProject};
    }
    fs::create_directories(h.workspace().store_dir());
    vanto::save_change_requests(h.workspace().store_dir(), {{"stack-1", record}});

    const ProgramRun log = h.run({"stack", "log"});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(has(log.out, " Closed ")) << log.out;
    EXPECT_EQ(log.err, "");
    const ProgramRun clean = h.run({"stack", "clean"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(has(clean.err, "(change request is closed)\n")) << clean.err;
    EXPECT_EQ(stored(h), "");
  }
}

// The repository deleted and made anew under its name: the record of stack-1 now names another
// change request (here one from another branch, closed, into another branch), and those of stack-2
// and stack-3 numbers the forge does not have. Every command says what the forge answered and
// leaves the records and that change request alone: submit pushes nothing and asks nothing, sync
// and clean neither clean nor re-track them, and each exits 1, naming all three records in its
// hint. Pasted as printed, the hint drops them, and submit opens the stack's change requests anew
// (had stack-3's record been left, one of them would have taken its number).
TEST_F(StackOwnershipTest, ARecordWhoseNumberNamesAnotherChangeRequestIsLeftAlone) {
  const std::string project = SubmitHarness::kProject;
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(kind == ForgeKind::GitLab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    ASSERT_EQ(h.run(kSubmit).status, 0);
    const std::string store = h.decoded_store();
    // What the forge answers for the record of stack-1, beyond its reference.
    std::string answered;
    if (gitlab(h)) {
      const std::uint64_t old_id = forge.merge_request(h.host(), project, 1).id;
      forge.recreate_gitlab_project(h.host(), project);
      add_theirs(h, project, "other", "old", true);
      answered = fmt::format("gitlab.com:acme/widgets!1, with id {}, not {}",
                             forge.merge_request(h.host(), project, 1).id, old_id);
    } else {
      forge.recreate_github_repo(h.host(), project);
      add_theirs(h, project, "other", "old", true);
      answered = "github.com:acme/widgets#1, from branch other, not stack-1";
    }
    add_stack_4(h);
    const auto theirs = held(h, project);
    forge.clear_requests();

    // Questions would be answered yes; none is asked.
    const ProgramRun submit = h.run({"stack", "submit", "--auto-track-bookmarks"}, "y\ny\ny\ny\n");
    EXPECT_EQ(submit.status, 1) << submit.err;
    EXPECT_EQ(count_of(submit.err, "the forge answered with another change request: " + answered),
              1u)
        << submit.err;
    const std::string hint =
        "Hint: Drop the records the forge contradicts or does not have with `qv-vanto stack "
        "untrack stack-1 stack-2 stack-3`, then run the command again.\n";
    const std::string refuted =
        "error: the forge contradicts or does not have the tracked change request(s) of stack-1, "
        "stack-2, stack-3; ";
    EXPECT_TRUE(has(submit.err, hint)) << submit.err;
    EXPECT_TRUE(submit.err.ends_with(refuted + "nothing was pushed or changed\n")) << submit.err;
    EXPECT_FALSE(has(submit.err, "Do you want to push")) << submit.err;
    EXPECT_FALSE(h.remote_branches().contains("stack-4"));

    const ProgramRun sync = h.run({"stack", "sync"});
    EXPECT_EQ(sync.status, 1) << sync.err;
    EXPECT_EQ(count_of(sync.err, answered), 1u) << sync.err;
    EXPECT_FALSE(has(sync.err, "Auto-clean: removing")) << sync.err;
    EXPECT_TRUE(has(sync.err, hint)) << sync.err;
    EXPECT_TRUE(sync.err.ends_with(refuted + "their records stay tracked\n")) << sync.err;

    const ProgramRun clean = h.run({"stack", "clean"});
    EXPECT_EQ(clean.status, 1) << clean.err;
    EXPECT_EQ(count_of(clean.err, answered), 1u) << clean.err;
    EXPECT_FALSE(has(clean.err, "Removing")) << clean.err;
    EXPECT_TRUE(has(clean.err, hint)) << clean.err;

    expect_nothing_written(forge);
    EXPECT_EQ(held(h, project), theirs);
    EXPECT_EQ(h.decoded_store(), store);

    // The way out the hint names, pasted into a shell.
    const std::optional<std::string> untrack = hinted_command(submit.err, "qv-vanto ");
    ASSERT_TRUE(untrack) << submit.err;
    const ProgramRun pasted = h.run_pasted(*untrack);
    ASSERT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_TRUE(pasted.err.ends_with("Removed 3 entry(ies) from tracking\n")) << pasted.err;
    const ProgramRun again = h.run(kSubmit);
    ASSERT_EQ(again.status, 0) << again.err;
    const auto now = held(h, project);
    ASSERT_EQ(now.size(), 5u);
    EXPECT_EQ(now.at(1), theirs.at(1));
    for (std::uint64_t n = 2; n <= 5; ++n) {
      EXPECT_EQ(now.at(n).source, fmt::format("stack-{}", n - 1));
      EXPECT_EQ(now.at(n).comments.size(), 1u) << n;
    }
  }
}

// Whether the change request has a stack comment already is learnt from its comment listing. A
// listing answered from another repository's change request (which has none) is no answer: no
// second stack comment is posted.
TEST_F(StackOwnershipTest, ACommentListingAnsweredFromAnotherRepositoryPostsNothing) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(kind == ForgeKind::GitLab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    keep_only_stack_1(h);
    ASSERT_EQ(h.run(kSubmit).status, 0);
    // The record found again, as a run that never learnt the comment's id leaves it.
    ASSERT_EQ(h.run({"stack", "untrack", "stack-1"}).status, 0);
    ASSERT_EQ(h.run({"stack", "sync"}).status, 0);
    add_other_project(h);
    add_theirs(h, kOther, "x", "main");
    const std::string notes = gitlab(h) ? "/api/v4/projects/acme%2Fwidgets/merge_requests/1/notes"
                                        : "/repos/acme/widgets/issues/1/comments";
    const std::string others = gitlab(h) ? "/api/v4/projects/acme%2Fother/merge_requests/1/notes"
                                         : "/repos/acme/other/issues/1/comments";
    forge.redirect(api_host(h), notes, others, "GET");
    const auto before = held(h, SubmitHarness::kProject);
    ASSERT_EQ(before.at(1).comments.size(), 1u);
    forge.clear_requests();

    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, fmt::format("the answer is not the {}: it came from https://{}{}",
                                       gitlab(h) ? "notes of !1" : "comment listing of #1",
                                       api_host(h), others)))
        << r.err;
    expect_nothing_written(forge);
    EXPECT_EQ(held(h, SubmitHarness::kProject), before);
    EXPECT_TRUE(held(h, kOther).at(1).comments.empty());
  }
}

// A renamed or transferred repository (GitHub redirects to /repositories/{id}; GitLab to the
// project's id or its new path) is still the one the remote names: its change requests are found,
// made and retargeted, and their comments edited, with no warning and nothing made twice.
TEST_F(StackOwnershipTest, ARenamedRepositoryKeepsItsStack) {
  struct Case {
    const char* name;
    ForgeKind kind;
    bool by_id;
  };
  const std::vector<Case> cases = {
      {"GitHub", ForgeKind::GitHub, true},
      {"GitLab, moved to its id", ForgeKind::GitLab, true},
      {"GitLab, moved to its new path", ForgeKind::GitLab, false},
  };
  const std::string renamed = "acme/gadgets";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    ASSERT_EQ(h.run(kSubmit).status, 0);
    if (gitlab(h)) {
      forge.move_gitlab_project(h.host(), SubmitHarness::kProject, renamed, c.by_id);
    } else {
      forge.rename_github_repo(h.host(), SubmitHarness::kProject, renamed);
    }
    // stack-4 is found on the forge, based on stack-2, so it is retargeted.
    add_stack_4(h);
    add_theirs(h, renamed, "stack-4", "stack-2");

    // (A request to the old name and the one it is redirected to count alike.)
    forge.clear_requests();
    const ProgramRun r = h.run(kSubmit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "Could not")) << r.err;
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    const auto now = held(h, renamed);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now.at(4), (Held{"stack-4", "stack-3", now.at(4).comments}));
    for (const auto& [number, change_request] : now) {
      EXPECT_EQ(change_request.comments.size(), 1u) << number;
      EXPECT_EQ(count_of(change_request.comments.front(), "👈"), 1u) << number;
    }

    // The records made and retargeted after the rename are the client's too.
    forge.clear_requests();
    const ProgramRun again = h.run(kSubmit);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(has(again.err, "Warning")) << again.err;
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::PostComment), 0u);
    EXPECT_EQ(held(h, renamed), now);
    const ProgramRun clean = h.run({"stack", "clean"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "Nothing to clean\n");
  }
}

// A write the forge answers with a redirect (307, which repeats it with its body) is repeated only
// at the same place of this repository or project: never at another project's address on the
// host, nor at another change request of this one. The command fails naming where the write was
// redirected, and nothing is written there.
TEST_F(StackOwnershipTest, AWriteRedirectedElsewhereIsNotSentThere) {
  enum class Write { Create, Retarget, Comment };
  struct Case {
    const char* name;
    ForgeKind kind;
    Write write;
    // The project's address the write is redirected to, "{own}" and "{other}" standing for the
    // ids of this project and the other one.
    std::string project;
    // The change request the redirect names, where it is not the one written to.
    std::optional<std::uint64_t> number = std::nullopt;
    // How the address is shown in the message, when it needs escaping.
    std::optional<std::string> shown = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"GitHub, a creation to another repository", ForgeKind::GitHub, Write::Create,
       "/repos/acme/other"},
      {"GitHub, a retarget to another repository", ForgeKind::GitHub, Write::Retarget,
       "/repos/acme/other"},
      {"GitHub, a retarget to another repository by id", ForgeKind::GitHub, Write::Retarget,
       "/repositories/{other}"},
      {"GitHub, a retarget to another pull request of ours", ForgeKind::GitHub, Write::Retarget,
       "/repositories/{own}", 1},
      {"GitHub, a comment to another repository", ForgeKind::GitHub, Write::Comment,
       "/repos/acme/other"},
      {"GitHub, an address that would drive the terminal", ForgeKind::GitHub, Write::Retarget,
       "/repos/acme/other\xc2\x9b"
       "2J",
       std::nullopt, "/repos/acme/other\\u{9b}2J"},
      {"GitLab, a creation to another project", ForgeKind::GitLab, Write::Create,
       "/api/v4/projects/acme%2Fother"},
      {"GitLab, a retarget to another project", ForgeKind::GitLab, Write::Retarget,
       "/api/v4/projects/acme%2Fother"},
      {"GitLab, a retarget to another project by id", ForgeKind::GitLab, Write::Retarget,
       "/api/v4/projects/{other}"},
      {"GitLab, a retarget to another merge request of ours", ForgeKind::GitLab, Write::Retarget,
       "/api/v4/projects/{own}", 1},
      {"GitLab, a note to another project", ForgeKind::GitLab, Write::Comment,
       "/api/v4/projects/{other}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    const std::string project = SubmitHarness::kProject;
    std::uint64_t number = 1;
    if (c.write == Write::Retarget) {
      // stack-4 is found on the forge, based on stack-2: it is retargeted to stack-3.
      ASSERT_EQ(h.run(kSubmit).status, 0);
      add_stack_4(h);
      number = add_theirs(h, project, "stack-4", "stack-2");
    } else {
      keep_only_stack_1(h);
    }
    const std::uint64_t other = add_other_project(h);
    if (!gitlab(h)) forge.add_github_branch(h.host(), kOther, "stack-3");
    // The other project has change requests of the same numbers, which the write would change.
    for (std::uint64_t n = 1; n <= number; ++n)
      add_theirs(h, kOther, fmt::format("x{}", n), "main");

    const std::string own_project =
        gitlab(h) ? "/api/v4/projects/acme%2Fwidgets" : "/repos/acme/widgets";
    std::string path;
    std::string method;
    if (c.write == Write::Create) {
      method = "POST";
      path = gitlab(h) ? "/merge_requests" : "/pulls";
    } else if (c.write == Write::Retarget) {
      method = gitlab(h) ? "PUT" : "PATCH";
      path = (gitlab(h) ? "/merge_requests/" : "/pulls/") + std::to_string(number);
    } else {
      method = "POST";
      path = gitlab(h) ? fmt::format("/merge_requests/{}/notes", number)
                       : fmt::format("/issues/{}/comments", number);
    }
    std::string redirected = path;
    if (c.number) {
      redirected = (gitlab(h) ? "/merge_requests/" : "/pulls/") + std::to_string(*c.number);
    }
    const std::string to =
        fmt::format(fmt::runtime(c.project), fmt::arg("own", project_id(h, project)),
                    fmt::arg("other", other)) +
        redirected;
    forge.redirect(api_host(h), own_project + path, to, method);
    const auto before = held(h, project);
    const auto others_before = held(h, kOther);

    const ProgramRun r = h.run(kSubmit);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shown = c.shown ? *c.shown + redirected : to;
    EXPECT_TRUE(has(
        r.err, fmt::format("refusing to follow the redirect of {} https://{}{}{} to https://{}{}: ",
                           method, api_host(h), own_project, path, api_host(h), shown)))
        << r.err;
    EXPECT_FALSE(has(r.err, "\xc2\x9b")) << r.err;
    EXPECT_EQ(held(h, kOther), others_before);
    const auto now = held(h, project);
    if (c.write == Write::Retarget) {
      EXPECT_EQ(now, before);
    } else if (c.write == Write::Comment) {
      // The change request made before the comment stays, without one.
      ASSERT_EQ(now.size(), 1u);
      EXPECT_TRUE(now.at(1).comments.empty());
    } else {
      EXPECT_TRUE(now.empty());
    }
  }
}

}  // namespace stack_ownership_test
}  // namespace qv::testing
