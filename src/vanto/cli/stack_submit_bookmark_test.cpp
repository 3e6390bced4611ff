// The per-bookmark steps of stack submit against the fake forges over real TLS: what is asked,
// printed, sent and recorded for one bookmark, and the stack comments built afterwards.
#include "vanto/cli/stack_submit_bookmark.h"
#include "vanto/cli/stack_submit_comments.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv/op/view.h"
#include "qvcli/output/ui_test_streams.h"
#include "support/error_text.h"
#include "support/forge_fixture.h"
#include "support/repo_fixture.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"

namespace vanto {
namespace {

using qv::CommitId;
using qv::testing::FakeMergeRequest;
using qv::testing::FakePullRequest;
using qv::testing::FakeFault;
using qv::testing::FakeRequestKind;

constexpr const char* kHost = "github.com";
constexpr const char* kRepo = "acme/widgets";

// Standard input holding `answers`, then end of file: a question nobody expected fails.
class Answers {
 public:
  // The whole text is written before anything reads the pipe, so it must fit the pipe's buffer or
  // write() would block for good; the few short lines used here do. Closing the write end
  // afterwards is what turns an extra question into end of file instead of a test that hangs.
  explicit Answers(std::string_view answers) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    if (!answers.empty() && ::write(fds[1], answers.data(), answers.size()) < 0) {
      throw std::runtime_error("write");
    }
    ::close(fds[1]);
  }
  ~Answers() { ::close(read_fd_); }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
};

// Gives each test a GitHub and a GitLab client on fake forges, a workspace with a sample stack,
// and helpers for records, bookmarks and contexts. Tests put change requests on the fake directly,
// run a step through a Run, then compare the output, the context's maps and the requests the fake
// counted.
class SubmitBookmarkTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, since env() and forge() are used below; when it skips the
    // test, the rest would work on things that were not set up.
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    env().set("QV_INTERACTIVE", "1");
    env().set("GH_TOKEN", "gh-secret");
    env().set("GITLAB_TOKEN", "gl-secret");
    forge().set_token(kHost, "gh-secret");
    forge().add_github_repo(kHost, kRepo, {"main", "stack-1", "stack-2", "stack-3", "side"});
    forge().add_github_repo(kHost, "alice/widgets", {"stack-1"});
    forge().set_token("gitlab.com", "gl-secret");
    gitlab_project_ = forge().add_gitlab_project("gitlab.com", "acme/widgets");
    stack_ = qv::testing::build_sample_stack(workspace_);
    github_ = std::make_unique<GitHubForge>(github_forge_new(kHost, std::nullopt), "acme",
                                            "widgets", kHost,
                                            std::string(kGitHubPublicGraphQlUrl));
    gitlab_ = gitlab_forge_new("gitlab.com", "acme", "widgets");
    // Every merge request GitLab answers names its project by id, which the client asks for once:
    // asked here (as the search for a branch of the project itself does first), so that each test
    // sees the requests of what it does.
    gitlab_->find_change_requests_for_branch("-", "acme/widgets");
    // The look-up above must not show up in the tests' request counts, several of which compare
    // against exact totals or against none at all.
    forge().clear_requests();
  }

  // A context on `client` whose questions read `answers`; the editor appends "[edited]".
  struct Run {
    // Members are built in declaration order: input, streams on its descriptor, ui on the streams,
    // `edited`, then the context that refers to ui. Reordering them would use something not built
    // yet. The editor callback holds `this`, so a Run must stay where it was constructed.
    Run(SubmitBookmarkTest& test, const ForgeClient& client, std::string_view answers,
        SubmitArgs args = {})
        : input(answers),
          streams(nullptr, nullptr, input.fd()),
          ui(qv::cli::FormatterFactory::plain_text(), qv::cli::PagerDisabled{}, false, false,
             streams.streams),
          context{.ui = ui,
                  .repo = *test.workspace_.repo(),
                  .forge = client,
                  .head_repo = std::nullopt,
                  .trunk_bookmark = "main",
                  .args = args,
                  .auto_clean = true,
                  .edit_body =
                      [this](std::string_view body) {
                        edited.emplace_back(body);
                        return std::string(body) + "[edited]";
                      },
                  .records = {},
                  .changes = {}} {}
    Answers input;
    qv::cli::TestStreams streams;
    qv::cli::Ui ui;
    std::vector<std::string> edited;
    SubmitContext context;
  };

  StackBookmark bookmark(const std::string& name, std::vector<std::string> parents,
                         const CommitId& commit) {
    return {name, std::move(parents), {commit}};
  }
  // Number, branches and comment vary; the remaining fields match what the client makes of a pull
  // request within kRepo, so that a whole record can be compared with ==.
  GitHubMeta pull_record(std::uint64_t number, std::string source, std::string target,
                         std::optional<std::uint64_t> comment = std::nullopt) {
    return {number, std::move(source), std::move(target), kRepo, kRepo, "", comment};
  }

  qv::testing::TestWorkspace workspace_;
  qv::testing::SampleStack stack_;
  std::unique_ptr<GitHubForge> github_;
  std::unique_ptr<GitLabForge> gitlab_;
  std::uint64_t gitlab_project_ = 0;
};

// Runs each list of descriptions through real commits. The case with blanks shows the trimming: "
// \n" and "" are dropped, "Fix it  " loses its spaces and becomes the title, "  more  " becomes
// "more", and "next" follows after a blank line, giving "more\n\nnext".
TEST(CollectCommitDescriptionsTest, TitleAndBodyFromTheCommitsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> descriptions;
    std::string title;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no commit", {}, "", ""},
      {"only blank descriptions", {" \n", "\t"}, "", ""},
      {"CRLF title, blank line, body", {"Title\r\n\r\nBody line\r\n"}, "Title", "Body line"},
      {"two one-line commits", {"first\n", "second\n"}, "first", "second"},
      {"blank descriptions are passed over", {"  \n", "  Fix it  \n\n  more  \n", "", "next"},
       "Fix it", "more\n\nnext"},
      {"a title alone has no body", {"just a title\n"}, "just a title", ""},
  };
  for (const Case& c : cases) {
    qv::testing::TestWorkspace ws;
    std::vector<CommitId> ids;
    CommitId parent = ws.store()->root_commit_id();
    for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
      // Each commit is the child of the one before and writes a different number into f, so the
      // ids run from the oldest to the newest, which is the order the function must keep.
      parent = ws.write_commit({parent}, {{"f", std::to_string(i)}}, c.descriptions[i]).id;
      ids.push_back(parent);
    }
    ws.record_operation("commits");
    EXPECT_EQ(collect_commit_descriptions(*ws.repo(), ids), (CommitDescriptions{c.title, c.body}))
        << c.name;
  }
}

// One row for each way the base can be settled. Rows that expect no output have empty answers, so
// a prompt there would fail on end of file. The two rows that ask cover an explicit choice, 1 for
// b, and an empty line, which takes the default 0 and so a.
TEST_F(SubmitBookmarkTest, BaseIsTheTrunkTheParentTheRecordedTargetOrTheUsersChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> parents;
    std::optional<ForgeMeta> record;
    std::string answers;
    std::string base;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"bottom of the stack", {}, std::nullopt, "", "main", ""},
      {"one parent", {"a"}, ForgeMeta(pull_record(1, "x", "b")), "", "a", ""},
      {"recorded target among the parents", {"a", "b"}, ForgeMeta(pull_record(1, "x", "b")), "",
       "b", ""},
      {"recorded target elsewhere: asked", {"a", "b"}, ForgeMeta(pull_record(1, "x", "c")),
       "1\n", "b", "Multiple base bookmarks found:\n  0: a\n  1: b\n"},
      {"no record: the default", {"a", "b"}, std::nullopt, "\n", "a",
       "Multiple base bookmarks found:\n  0: a\n  1: b\n"},
  };
  for (const Case& c : cases) {
    Run run(*this, *github_, c.answers);
    EXPECT_EQ(select_base_bookmark(run.ui, c.record ? &*c.record : nullptr,
                                   bookmark("x", c.parents, stack_.s1), "main"),
              c.base)
        << c.name;
    EXPECT_EQ(run.streams.out(), c.out) << c.name;
  }
}

// The fake starts without pull requests, so resolving finds none and each case runs through
// creation. `err` holds the exact questions: its end shows whether the draft question was asked,
// which --draft and --no-draft suppress, and --draft wins when both are set.
TEST_F(SubmitBookmarkTest, ANewBookmarkGetsAChangeRequestAfterItsQuestions) {
  struct Case {
    const char* name;
    SubmitArgs args;
    std::string answers;
    std::string title;
    bool draft;
    std::string err;
    bool without_commits = false;
  };
  // Answers are consumed line by line: in the first row one empty line takes the default title and
  // the next the default No. In the last row there is no default, so the empty line makes the
  // title question appear twice, and "Mine" answers the second.
  const std::vector<Case> cases = {
      {"defaults", {}, "\n\n", "stack two", false, "Title [stack two]: Draft? (yN): "},
      {"own title and a draft", {}, "  Better title \ny\n", "Better title", true,
       "Title [stack two]: Draft? (yN): "},
      {"--draft asks nothing more", {.draft = true, .no_draft = true}, "\n", "stack two", true,
       "Title [stack two]: "},
      {"--no-draft", {.no_draft = true}, "\n", "stack two", false, "Title [stack two]: "},
      {"no description: no default title", {.no_draft = true}, "\nMine\n", "Mine", false,
       "Title: Title: ", true},
  };
  for (const Case& c : cases) {
    Run run(*this, *github_, c.answers, c.args);
    StackBookmark stack_2 = bookmark("stack-2", {"stack-1"}, stack_.s2);
    if (c.without_commits) stack_2.commit_ids.clear();
    submit_stack_bookmark(run.context, stack_2);
    // Each case adds one pull request to a repository that started with none, and closed ones
    // still count, so the count is also the number of the newest.
    const std::uint64_t number = forge().pull_request_count(kHost, kRepo);
    const FakePullRequest pr = forge().pull_request(kHost, kRepo, number);
    EXPECT_EQ(pr.title, c.title) << c.name;
    // The description has a title only, so the editor was offered an empty body, and the text it
    // appended is all that is sent.
    EXPECT_EQ(pr.body, "[edited]") << c.name;
    EXPECT_EQ(pr.head_ref, "stack-2") << c.name;
    EXPECT_EQ(pr.base_ref, "stack-1") << c.name;
    EXPECT_EQ(pr.draft, c.draft) << c.name;
    EXPECT_EQ(run.edited, std::vector<std::string>{""}) << c.name;
    EXPECT_EQ(run.streams.err(), c.err) << c.name;
    EXPECT_EQ(run.streams.out(),
              "Creating change request for: stack-2\nBase bookmark: stack-1\n"
              "Created change request: https://github.com/acme/widgets/pull/" +
                  std::to_string(number) + "\n")
        << c.name;
    const ForgeMeta expected = pull_record(number, "stack-2", "stack-1");
    EXPECT_EQ(run.context.records.at("stack-2"), expected) << c.name;
    EXPECT_EQ(run.context.changes.at("stack-2"), expected) << c.name;
    // Close it, so that the next case does not find it.
    github_->close_change_request(expected);
  }
}

// Covers resolve_bookmark_change_request() for a bookmark that has a record. `gets` counts
// look-ups of the recorded change request and `finds` the searches by branch, so a row also shows
// which requests were spared: 1 and 0 keep the record after asking, 1 and 1 drop it and search, 0
// and 0 ask nothing.
TEST_F(SubmitBookmarkTest, AutoCleanDropsOnlyAClosedRecordAndThenSearches) {
  const auto open = forge().add_pull_request(kHost, kRepo, {.title = "o", .head_ref = "stack-1"});
  const auto closed = forge().add_pull_request(
      kHost, kRepo, {.title = "c", .head_ref = "stack-2", .state = "closed"});
  const auto merged = forge().add_pull_request(
      kHost, kRepo, {.title = "m", .head_ref = "stack-3", .state = "closed", .merged = true});
  struct Case {
    const char* name;
    ForgeMeta record;
    bool auto_clean;
    bool allow_inactive;
    bool kept;
    std::string hint;
    std::size_t gets;
    std::size_t finds;
  };
  // Number 99 does not exist on the fake: the failed look-up leaves the state unknown, and an
  // unknown state must not cost the user the record. The row with other/repo reuses a closed pull
  // request's number, so its record would be dropped if that number were looked up here.
  const std::vector<Case> cases = {
      {"open stays", pull_record(open, "stack-1", "main"), true, false, true, "", 1, 0},
      {"merged stays", pull_record(merged, "stack-3", "main"), true, false, true, "", 1, 0},
      {"closed is dropped and searched", pull_record(closed, "stack-2", "main"), true, false,
       false, "Hint: stack-2: change request is Closed, removing from tracking (auto-clean)\n", 1,
       1},
      {"closed found again with --allow-inactive", pull_record(closed, "stack-2", "main"), true,
       true, true,
       "Hint: stack-2: change request is Closed, removing from tracking (auto-clean)\n", 1, 1},
      {"auto-clean off asks nothing", pull_record(closed, "stack-2", "main"), false, false, true,
       "", 0, 0},
      {"a failed look-up keeps the record", pull_record(99, "stack-2", "main"), true, false, true,
       "", 1, 0},
      {"another repository's record is not looked up",
       GitHubMeta{closed, "stack-2", "main", "other/repo", "other/repo", "", std::nullopt}, true,
       false, true, "", 0, 0},
  };
  for (const Case& c : cases) {
    forge().clear_requests();
    SubmitArgs args;
    args.allow_inactive = c.allow_inactive;
    Run run(*this, *github_, "", args);
    run.context.auto_clean = c.auto_clean;
    const std::string name = std::get<GitHubMeta>(c.record).source_branch;
    // Written into `records` directly, because set_record() would also fill `changes`, and the
    // check below needs that map to show only what the resolving did.
    run.context.records[name] = c.record;
    const auto resolved = resolve_bookmark_change_request(run.context, name);
    // With --allow-inactive the dropped record's pull request is found again by the search, so
    // `kept` is true there although the removal took place and the hint was printed.
    EXPECT_EQ(resolved.has_value(), c.kept) << c.name;
    if (resolved) {
      EXPECT_EQ(resolved->record, c.record) << c.name;
    }
    EXPECT_EQ(run.streams.err(), c.hint) << c.name;
    // Resolving notes removals and nothing else. A change request found by the search is not
    // recorded until check_bookmark_change_request() runs, so the entry exists exactly when the
    // hint was printed.
    EXPECT_EQ(run.context.changes.contains(name), !c.hint.empty()) << c.name;
    EXPECT_EQ(forge().request_count(FakeRequestKind::GetChangeRequest), c.gets) << c.name;
    EXPECT_EQ(forge().request_count(FakeRequestKind::FindChangeRequests), c.finds) << c.name;
  }
}

TEST_F(SubmitBookmarkTest, ASearchAdoptsOneActiveChangeRequestOfThePushProjectAndAsksAmongMore) {
  // stack-1: one open pull request, and one from a fork with the same branch name.
  const auto own = forge().add_pull_request(
      kHost, kRepo, {.title = "own", .head_ref = "stack-1", .base_ref = "main"});
  forge().add_pull_request(kHost, kRepo,
                           {.title = "fork", .head_ref = "stack-1", .head_repo = "alice/widgets"});
  // No answers: adopting the single candidate must not ask anything. The fork's pull request has
  // the same branch name and would make two candidates if the search did not leave it out.
  Run one(*this, *github_, "");
  submit_stack_bookmark(one.context, bookmark("stack-1", {}, stack_.s1));
  // The target already is the trunk, so nothing is retargeted, yet the found change request must
  // still enter the records, or the next run would have to search for it again.
  EXPECT_EQ(one.context.records.at("stack-1"), ForgeMeta(pull_record(own, "stack-1", "main")));
  EXPECT_EQ(one.streams.err(), "stack-1: already tracked, skipping\n");
  EXPECT_EQ(one.streams.out(), "");

  // stack-2: three candidates (a draft, an open one, a closed one with --allow-inactive).
  std::vector<std::uint64_t> numbers;
  // The three are made in the order draft, open, closed, and the listing shows the newest first,
  // which is why numbers[2] stands at 0 below.
  for (auto [state, draft] : {std::pair{"open", true}, {"open", false}, {"closed", false}}) {
    numbers.push_back(forge().add_pull_request(
        kHost, kRepo,
        {.title = "t", .head_ref = "stack-2", .base_ref = "main", .state = state, .draft = draft}));
  }
  SubmitArgs inactive;
  inactive.allow_inactive = true;
  // The lines answer three questions in turn: n for a new change request, then the default title
  // and the default for the draft question.
  Run three(*this, *github_, "n\n\n\n", inactive);
  submit_stack_bookmark(three.context, bookmark("stack-2", {"stack-1"}, stack_.s2));
  const std::string listing =
      "  0: GitHub PR #" + std::to_string(numbers[2]) +
      " (stack-2 → main)\n  1: GitHub PR #" + std::to_string(numbers[1]) +
      " (stack-2 → main)\n  2: GitHub PR #" + std::to_string(numbers[0]) +
      " (stack-2 → main)\n  n: Create a new change request\n";
  EXPECT_EQ(three.streams.out().substr(0, listing.size()), listing);
  EXPECT_EQ(three.streams.err(),
            "stack-2: found 3 change requests on the forge\nSelect change request: Title [stack "
            "two]: Draft? (yN): ");
  const auto created = std::get<GitHubMeta>(three.context.records.at("stack-2")).number;
  EXPECT_EQ(forge().pull_request(kHost, kRepo, created).base_ref, "stack-1");

  // Without --allow-inactive, only closed ones: a new one is made.
  const auto closed_only = forge().add_pull_request(
      kHost, kRepo, {.title = "c", .head_ref = "stack-3", .state = "closed"});
  Run none(*this, *github_, "\n\n");
  submit_stack_bookmark(none.context, bookmark("stack-3", {"stack-2"}, stack_.s3));
  EXPECT_NE(std::get<GitHubMeta>(none.context.records.at("stack-3")).number, closed_only);
}

// The merge request of project 77 has the same source branch but comes from elsewhere, so one
// candidate remains and no question is asked. The adopted one targets `old` instead of the trunk,
// so it is recorded and retargeted in one submit, without verify_record(), because it came from
// the search and not from the store.
TEST_F(SubmitBookmarkTest, GitLabAdoptsOnlyMergeRequestsOfItsOwnProject) {
  forge().add_merge_request("gitlab.com", kRepo,
                            {.title = "fork", .source_branch = "stack-1", .source_project_id = 77});
  const auto own = forge().add_merge_request(
      "gitlab.com", kRepo, {.title = "own", .source_branch = "stack-1", .target_branch = "old"});
  Run run(*this, *gitlab_, "");
  submit_stack_bookmark(run.context, bookmark("stack-1", {}, stack_.s1));
  const GitLabMeta& record = std::get<GitLabMeta>(run.context.records.at("stack-1"));
  EXPECT_EQ(record.iid, own);
  EXPECT_EQ(record.target_branch, "main");
  EXPECT_EQ(forge().merge_request("gitlab.com", kRepo, own).target_branch, "main");
  EXPECT_EQ(run.streams.out(),
            "Base branch has been retargeted to main, updating change request: !" +
                std::to_string(own) + "\n");
}

TEST_F(SubmitBookmarkTest, ARetargetKeepsTheCommentAndAForeignRecordIsLeftAlone) {
  const auto number = forge().add_pull_request(
      kHost, kRepo, {.title = "t", .head_ref = "stack-2", .base_ref = "main"});
  Run run(*this, *github_, "");
  // With auto-clean off resolving asks nothing and confirms nothing, so the retarget has to go
  // through verify_record() first.
  run.context.auto_clean = false;
  // The comment id is known to the record alone. It must come out of the retarget unchanged,
  // although the new record is built from the forge's answer.
  run.context.records["stack-2"] = pull_record(number, "stack-2", "main", 4242);
  submit_stack_bookmark(run.context, bookmark("stack-2", {"stack-1"}, stack_.s2));
  EXPECT_EQ(forge().pull_request(kHost, kRepo, number).base_ref, "stack-1");
  EXPECT_EQ(run.context.changes.at("stack-2"),
            ForgeMeta(pull_record(number, "stack-2", "stack-1", 4242)));
  EXPECT_EQ(run.streams.out(),
            "Base branch has been retargeted to stack-1, updating change request: " +
                std::to_string(number) + "\n");

  // The same number in another repository: retargeting it here would change this repository's
  // pull request of that number.
  forge().clear_requests();
  Run foreign(*this, *github_, "");
  foreign.context.auto_clean = false;
  foreign.context.records["stack-2"] =
      GitHubMeta{number, "stack-2", "main", "other/repo", "other/repo", "", std::nullopt};
  submit_stack_bookmark(foreign.context, bookmark("stack-2", {"stack-1"}, stack_.s2));
  // No request of any kind, so not even a look-up was sent with a number that belongs to another
  // repository. With no change noted either, the stored record stays as it is.
  EXPECT_TRUE(forge().requests().empty());
  EXPECT_TRUE(foreign.context.changes.empty());
  EXPECT_EQ(foreign.streams.err(),
            "Warning: stack-2: tracked change request GitHub PR #" + std::to_string(number) +
                " (stack-2 → main) is not on acme/widgets, leaving it as it is\n");
}

// A record the forge has not confirmed in this run (its batch look-up failed, or auto-clean is
// off) is confirmed before its change request is retargeted or given a new stack comment. When
// the forge answers with another change request in its place (the repository made anew), that
// is the error, and nothing is sent to it.
TEST_F(SubmitBookmarkTest, AnUnconfirmedRecordTheForgeContradictsIsNotWrittenTo) {
  // Someone else's change request now has the record's number: from another branch on GitHub;
  // on GitLab, from the same branch but another merge request (another global id).
  const auto number = forge().add_pull_request(
      kHost, kRepo, {.title = "theirs", .head_ref = "someone", .base_ref = "main"});
  const auto iid = forge().add_merge_request(
      "gitlab.com", kRepo,
      {.title = "theirs", .source_branch = "stack-2", .target_branch = "main"});
  // The GitLab case differs from the record by this id alone: the iid and both branches agree, so
  // comparing those would not notice the exchange.
  const std::uint64_t id = forge().merge_request("gitlab.com", kRepo, iid).id;
  struct Case {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"GitHub", *github_, pull_record(number, "stack-2", "main"),
       "the forge answered with another change request: github.com:acme/widgets#" +
           std::to_string(number) + ", from branch someone, not stack-2"},
      {"GitLab", *gitlab_, GitLabMeta{id + 100, iid, "stack-2", "main", std::nullopt, std::nullopt},
       "the forge answered with another change request: gitlab.com:acme/widgets!" +
           std::to_string(iid) + ", with id " + std::to_string(id) + ", not " +
           std::to_string(id + 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    Run run(*this, c.client, "");
    run.context.auto_clean = false;
    run.context.records["stack-2"] = c.record;
    // Both ways of writing to a recorded change request are tried on the same context. The first
    // failure must not mark the bookmark as confirmed, or the second attempt would skip its check.
    for (const auto& attempt : std::vector<std::function<void()>>{
             // Retargeted onto stack-1.
             [&] {
               submit_stack_bookmark(run.context, bookmark("stack-2", {"stack-1"}, stack_.s2));
             },
             // Given its first stack comment.
             [&] {
               post_stack_comments(run.context, {{c.record, "the stack", "stack-2"}});
             }}) {
      try {
        attempt();
        ADD_FAILURE() << "expected an error";
      } catch (const ForgeError& e) {
        EXPECT_TRUE(e.is_contradiction());
        EXPECT_EQ(e.message(), c.said);
      }
    }
    // One look-up per attempt makes two, and a total of two means that no write followed either of
    // them.
    EXPECT_EQ(forge().request_count(FakeRequestKind::GetChangeRequest), 2u);
    EXPECT_EQ(forge().requests().size(), 2u);
    EXPECT_TRUE(run.context.changes.empty());
  }
  EXPECT_EQ(forge().pull_request(kHost, kRepo, number).base_ref, "main");
  EXPECT_EQ(forge().merge_request("gitlab.com", kRepo, iid).target_branch, "main");
}

TEST_F(SubmitBookmarkTest, StackCommentsOncePerBookmarkLeavingOutRecordsThatCannotCarryThem) {
  // The graph is the chain a, b, c. The record of a has no forge data, so it cannot head the
  // comment, and comment_root_names() goes on to b. The list names b twice to show that a bookmark
  // gets one post.
  BookmarkGraph graph;
  graph.root_names = {"a"};
  graph.children["a"] = {{"b"}};
  graph.children["b"] = {{"c"}};
  ChangeRequests records = {{"a", ForgeMeta{}},
                            {"b", pull_record(2, "b", "a")},
                            {"c", pull_record(3, "c", "b")}};
  const std::vector<std::string> order = {"a", "b", "c", "b"};
  const ChangeRequestSummaries summaries;
  Run run(*this, *github_, "");
  const auto posts = lookup_bookmark_change_request(
      run.ui, {.bookmarks = order,
               .records = records,
               .graph = graph,
               .summaries = summaries,
               .trunk_bookmark = "main",
               .github_host_for = [](const GitHubMeta&) { return std::string(kHost); },
               .postable = [&](const ForgeMeta& r) { return client_serves_record(*github_, r); }});
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].bookmark, "b");
  EXPECT_EQ(posts[1].bookmark, "c");
  EXPECT_EQ(posts[0].record, records.at("b"));
  // The bodies differ only in the marker's line.
  EXPECT_NE(posts[0].body.find("#2</a>  👈"), std::string::npos) << posts[0].body;
  EXPECT_NE(posts[1].body.find("#3</a>  👈"), std::string::npos) << posts[1].body;
  EXPECT_EQ(run.streams.err(),
            "Warning: a: tracked record unknown forge cannot carry a stack comment here, leaving "
            "it out\n");

  // A missing record is treated differently from one that cannot carry a comment: a only brings a
  // warning, while c without any record ends the call with an error.
  records.erase("c");
  try {
    lookup_bookmark_change_request(run.ui, {.bookmarks = order,
                                            .records = records,
                                            .graph = graph,
                                            .summaries = summaries,
                                            .trunk_bookmark = "main"});
    FAIL();
  } catch (const qv::Error& e) {
    EXPECT_EQ(std::string(e.what()), "no change request found for bookmark 'c'");
  }
}

TEST_F(SubmitBookmarkTest, EveryAcceptedCommentIsRecordedBeforeAFailureIsReported) {
  std::vector<StackCommentPost> posts;
  Run run(*this, *github_, "");
  for (const char* name : {"stack-1", "stack-2", "stack-3"}) {
    const auto number = forge().add_pull_request(kHost, kRepo, {.title = name, .head_ref = name});
    run.context.records[name] = pull_record(number, name, "main");
    posts.push_back({run.context.records[name], std::string("stack of ") + name, name});
  }
  // The second comment to arrive fails. Comments are posted from threads of their own, so which
  // bookmark that is may vary from run to run; the checks below therefore count and do not name
  // one.
  forge().inject_fault(FakeRequestKind::PostComment, 2, FakeFault::BadGateway);
  EXPECT_THROW(post_stack_comments(run.context, posts), ForgeError);
  // Two of the three posts were accepted, and both ids must be in `changes` although the call
  // throws: an id lost here would leave a comment on the forge that no record knows.
  std::size_t recorded = 0;
  for (const auto& [name, record] : run.context.changes) {
    ASSERT_TRUE(record);
    recorded += std::get<GitHubMeta>(*record).comment_id.has_value();
  }
  EXPECT_EQ(recorded, 2u);
  EXPECT_EQ(forge().issue_comments(kHost, kRepo).size(), 2u);

  // The re-run updates the two comments and posts the missing one: one comment per pull request.
  for (StackCommentPost& post : posts) post.record = run.context.records.at(post.bookmark);
  post_stack_comments(run.context, posts);
  std::map<std::uint64_t, std::vector<std::string>> by_pull;
  for (const auto& comment : forge().issue_comments(kHost, kRepo)) {
    by_pull[comment.issue_number].push_back(comment.body);
  }
  ASSERT_EQ(by_pull.size(), 3u);
  for (const auto& [number, bodies] : by_pull) EXPECT_EQ(bodies.size(), 1u) << number;
  // Three posts in the first call, the refused one included, and one in the second make four. The
  // two updates are the comments accepted the first time.
  EXPECT_EQ(forge().request_count(FakeRequestKind::PostComment), 4u);
  EXPECT_EQ(forge().request_count(FakeRequestKind::UpdateComment), 2u);
}

TEST_F(SubmitBookmarkTest, AStackCommentPostedByARunThatNeverLearntItsIdIsUpdated) {
  // Each change request has a comment by someone else; stack-1 and stack-2 also have a stack
  // comment from a run that was stopped before it recorded the ids.
  const auto footer = stack_comment_footer();
  std::vector<std::uint64_t> posted;
  const auto pull = [&](const char* name) {
    return forge().add_pull_request(kHost, kRepo, {.title = name, .head_ref = name});
  };
  const auto p1 = pull("stack-1"), p3 = pull("stack-3");
  forge().add_issue_comment(kHost, kRepo, p1, "LGTM");
  posted.push_back(forge().add_issue_comment(kHost, kRepo, p1, "old stack\n" + footer));
  const auto mr = forge().add_merge_request("gitlab.com", kRepo, {.title = "t", .source_branch = "stack-2"});
  forge().add_note("gitlab.com", kRepo, mr, "LGTM");
  posted.push_back(forge().add_note("gitlab.com", kRepo, mr, "old stack\n" + footer));

  struct Case {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
    bool created_now;
    std::optional<std::uint64_t> expected;  // nullopt: a new comment
  };
  const std::vector<Case> cases = {
      {"GitHub", *github_, pull_record(p1, "stack-1", "main"), false, posted[0]},
      {"GitLab", *gitlab_, GitLabMeta{0, mr, "stack-2", "main", std::nullopt, std::nullopt}, false,
       posted[1]},
      {"created in this run: nothing to look for", *github_, pull_record(p3, "stack-3", "main"),
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    forge().clear_requests();
    Run run(*this, c.client, "");
    const std::string name = as_github(c.record) ? as_github(c.record)->source_branch
                                                 : as_gitlab(c.record)->source_branch;
    run.context.records[name] = c.record;
    // The entry in `created` says that there is no comment yet, so the listing is skipped. That
    // shows below as 0 listings and 1 post, against 1 listing and 0 posts for the others.
    if (c.created_now) run.context.created.insert(name);
    post_stack_comments(run.context, {{c.record, "new stack\n" + footer, name}});
    // The id must reach `changes` in each case, also when the comment was found and not posted, so
    // that it can be saved with the record.
    const auto id = record_comment_id(*run.context.changes.at(name));
    ASSERT_TRUE(id) << c.name;
    if (c.expected) {
      EXPECT_EQ(*id, *c.expected) << c.name;
    }
    EXPECT_EQ(forge().request_count(FakeRequestKind::ListComments), c.created_now ? 0u : 1u)
        << c.name;
    EXPECT_EQ(forge().request_count(FakeRequestKind::PostComment), c.expected ? 0u : 1u) << c.name;
  }
  const auto comments = forge().issue_comments(kHost, kRepo);
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].body, "LGTM");
  EXPECT_EQ(comments[1].body, "new stack\n" + footer);
  EXPECT_EQ(forge().notes("gitlab.com", kRepo)[1].body, "new stack\n" + footer);
}

// Whether a stack comment exists is learnt from the change request's comment listing: an answer
// that is not that listing (a redirect to another resource on the same host, a list of another
// change request's comments) must not lead to a post or an edit. The command fails with what the
// forge answered instead.
TEST_F(SubmitBookmarkTest, AnAnswerThatIsNotTheCommentListingPostsNothing) {
  const auto footer = stack_comment_footer();
  const auto pull = forge().add_pull_request(kHost, kRepo, {.title = "t", .head_ref = "stack-1"});
  const auto other = forge().add_pull_request(kHost, kRepo, {.title = "o", .head_ref = "stack-2"});
  // The other change requests carry stack comments. Were their listing taken for that of stack-1,
  // the post would turn into an edit of a comment that belongs elsewhere.
  forge().add_issue_comment(kHost, kRepo, other, "old stack\n" + footer);
  const auto merge =
      forge().add_merge_request("gitlab.com", kRepo, {.title = "t", .source_branch = "stack-1"});
  const auto other_merge =
      forge().add_merge_request("gitlab.com", kRepo, {.title = "o", .source_branch = "stack-2"});
  forge().add_note("gitlab.com", kRepo, other_merge, "old stack\n" + footer);
  const std::string github_api = "https://api.github.com/repos/acme/widgets";
  const std::string gitlab_api = "https://gitlab.com/api/v4/projects/acme%2Fwidgets";
  // The query part is there to be dropped: the expected errors name the address without ?x=1.
  const std::string github_pulls = github_api + "/pulls?x=1";
  const std::string gitlab_mrs = gitlab_api + "/merge_requests?x=1";
  const std::string github_other = github_api + "/issues/" + std::to_string(other) + "/comments";
  const std::string gitlab_other =
      gitlab_api + "/merge_requests/" + std::to_string(other_merge) + "/notes";

  struct Case {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
    // Where the listing's first answer redirects, or the next page it links to.
    std::string location;
    // False: the first listing is answered with a redirect to `location`. True: it is answered
    // with an empty first page whose Link header names `location` as the next.
    bool link;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GitHub, redirected to the pull requests", *github_, pull_record(pull, "stack-1", "main"),
       github_pulls, false,
       "GitHub API error: the answer is not the comment listing of #1: it came from " + github_api +
           "/pulls"},
      {"GitLab, redirected to the merge requests", *gitlab_,
       GitLabMeta{0, merge, "stack-1", "main", std::nullopt, std::nullopt}, gitlab_mrs, false,
       "GitLab API error (GET " + gitlab_api +
           "/merge_requests/1/notes (find note)): the answer "
           "is not the notes of !1: it came from " +
           gitlab_api + "/merge_requests"},
      {"GitHub, redirected to another pull request's comments", *github_,
       pull_record(pull, "stack-1", "main"), github_other, false,
       "GitHub API error: the answer is not the comment listing of #1: it came from " +
           github_other},
      {"GitLab, redirected to another merge request's notes", *gitlab_,
       GitLabMeta{0, merge, "stack-1", "main", std::nullopt, std::nullopt}, gitlab_other, false,
       "GitLab API error (GET " + gitlab_api +
           "/merge_requests/1/notes (find note)): the answer "
           "is not the notes of !1: it came from " +
           gitlab_other},
      {"GitHub, a next page of another pull request's comments", *github_,
       pull_record(pull, "stack-1", "main"), github_other, true,
       "GitHub API error: the answer is not the comment listing of #1: it came from " +
           github_other},
      {"GitLab, a next page of another merge request's notes", *gitlab_,
       GitLabMeta{0, merge, "stack-1", "main", std::nullopt, std::nullopt}, gitlab_other, true,
       "GitLab API error (GET " + gitlab_api +
           "/merge_requests/1/notes (find note)): the answer "
           "is not the notes of !1: it came from " +
           gitlab_other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    bool answered = false;
    // Replaces only the first listing of each case. The kind is tested first, so other requests do
    // not use up `answered`; std::exchange() returns false once and true from then on, and the
    // request that follows the redirect or link then reaches the fake's own data.
    forge().set_interceptor(
        [&](const qv::testing::RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
          if (qv::testing::fake_request_kind(r) != FakeRequestKind::ListComments ||
              std::exchange(answered, true)) {
            return std::nullopt;
          }
          if (c.link) {
            return qv::testing::FakeResponse{
                200, "[]", "application/json", {{"Link", "<" + c.location + ">; rel=\"next\""}}};
          }
          return qv::testing::FakeResponse{301, "", "text/plain", {{"Location", c.location}}};
        });
    Run run(*this, c.client, "");
    run.context.records["stack-1"] = c.record;
    try {
      post_stack_comments(run.context, {{c.record, "new stack\n" + footer, "stack-1"}});
      ADD_FAILURE() << "expected an error";
    } catch (const ForgeError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(forge().request_count(FakeRequestKind::PostComment), 0u);
    EXPECT_EQ(forge().request_count(FakeRequestKind::UpdateComment), 0u);
    EXPECT_FALSE(run.context.changes.contains("stack-1"));
  }
  // The interceptor refers to locals of the loop body that no longer exist, so it is removed
  // before anything else reaches the fake.
  forge().set_interceptor(nullptr);

  // An entry of the listing that is another change request's comment is no answer either.
  struct Entry {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
    std::string entries;
    std::string error;
  };
  // The change request asked about has number 1 in either project, so entries that name 2 or an
  // issue belong elsewhere, and the one without issue_url gives no way to tell.
  const std::vector<Entry> entries = {
      {"GitHub", *github_, pull_record(pull, "stack-1", "main"),
       R"([{"id":5,"body":"x","issue_url":")" + github_api + R"(/issues/2"}])",
       "GitHub API error: failed to decode the response of GET " + github_api +
           "/issues/1/comments: a comment of " + github_api + "/issues/2, not of #1"},
      {"GitHub, no issue", *github_, pull_record(pull, "stack-1", "main"),
       R"([{"id":5,"body":"x"}])",
       "GitHub API error: failed to decode the response of GET " + github_api +
           "/issues/1/comments: missing field `issue_url`"},
      {"GitLab", *gitlab_, GitLabMeta{0, merge, "stack-1", "main", std::nullopt, std::nullopt},
       R"([{"id":5,"body":"x","noteable_type":"MergeRequest","noteable_iid":2}])",
       "GitLab API error (deserialize find note response): a note of MergeRequest 2, not of !1"},
      {"GitLab, an issue's note", *gitlab_,
       GitLabMeta{0, merge, "stack-1", "main", std::nullopt, std::nullopt},
       R"([{"id":5,"body":"x","noteable_type":"Issue","noteable_iid":1}])",
       "GitLab API error (deserialize find note response): a note of Issue 1, not of !1"},
  };
  for (const Entry& c : entries) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    forge().set_interceptor(
        [&](const qv::testing::RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
          // Here each listing is replaced, not only the first, and it comes from the right
          // address: what is wrong is the content of an entry.
          if (qv::testing::fake_request_kind(r) != FakeRequestKind::ListComments)
            return std::nullopt;
          return qv::testing::FakeResponse{200, c.entries};
        });
    Run run(*this, c.client, "");
    run.context.records["stack-1"] = c.record;
    try {
      post_stack_comments(run.context, {{c.record, "new stack\n" + footer, "stack-1"}});
      ADD_FAILURE() << "expected an error";
    } catch (const ForgeError& e) {
      // The headline, then what did not read as a comment of this change request.
      const std::string chain = qv::format_error_chain(e, " | ");
      // The search starts at 20 to pass the colon after "GitHub API error", which stands at 16. In
      // the first row the headline thus ends with "/issues/1/comments", and the chain must end
      // with the text behind the last ": ", which starts at "a comment of" and closes with "not of
      // #1".
      EXPECT_TRUE(chain.starts_with(c.error.substr(0, c.error.find(": ", 20)))) << chain;
      EXPECT_TRUE(chain.ends_with(c.error.substr(c.error.rfind(": ") + 2))) << chain;
    }
    EXPECT_EQ(forge().request_count(FakeRequestKind::PostComment), 0u);
  }
  forge().set_interceptor(nullptr);
  EXPECT_EQ(forge().issue_comments(kHost, kRepo).size(), 1u);
  EXPECT_EQ(forge().notes("gitlab.com", kRepo).size(), 1u);
}

TEST_F(SubmitBookmarkTest, ACommentTheForgeNoLongerHasIsPostedAnew) {
  const auto pull = forge().add_pull_request(kHost, kRepo, {.title = "t", .head_ref = "stack-1"});
  const auto merge = forge().add_merge_request("gitlab.com", kRepo, {.title = "t", .source_branch = "stack-1"});
  struct Case {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
  };
  const std::vector<Case> cases = {
      {"GitHub", *github_, pull_record(pull, "stack-1", "main", 987654)},
      {"GitLab", *gitlab_, GitLabMeta{0, merge, "stack-1", "main", std::nullopt, 987654}},
  };
  for (const Case& c : cases) {
    // Calls the client directly first, to pin down what post_stack_comments() has to cope with: an
    // update of a missing comment fails with not-found and posts nothing by itself.
    try {
      c.client.upsert_comment(c.record, "x");
      ADD_FAILURE() << c.name;
    } catch (const ForgeError& e) {
      EXPECT_TRUE(e.is_not_found()) << c.name;
    }
    Run run(*this, c.client, "");
    run.context.records["stack-1"] = c.record;
    post_stack_comments(run.context, {{c.record, "the stack", "stack-1"}});
    const ForgeMeta& stored = *run.context.changes.at("stack-1");
    const auto id = as_github(stored) ? as_github(stored)->comment_id : as_gitlab(stored)->comment_id;
    ASSERT_TRUE(id) << c.name;
    // A kept 987654 would make a later run meet the same not-found answer, so the new comment's id
    // has to replace it.
    EXPECT_NE(*id, 987654u) << c.name;
  }
  ASSERT_EQ(forge().issue_comments(kHost, kRepo).size(), 1u);
  EXPECT_EQ(forge().issue_comments(kHost, kRepo)[0].body, "the stack");
  EXPECT_EQ(forge().notes("gitlab.com", kRepo).size(), 1u);
}

TEST_F(SubmitBookmarkTest, SummariesComeFromOneBatchForTheRecordsTheClientServes) {
  const auto open = forge().add_pull_request(kHost, kRepo, {.title = "Open one", .head_ref = "a"});
  const auto draft =
      forge().add_pull_request(kHost, kRepo, {.title = "Draft one", .head_ref = "b", .draft = true});
  // Only a and b can get a summary: 404 is not the number of a pull request here, foreign has a's
  // number in another repository, and the last two are not GitHub records. Asking for foreign's
  // number here would show a's title under the wrong bookmark.
  const ChangeRequests records = {
      {"a", pull_record(open, "a", "main")},
      {"b", pull_record(draft, "b", "a")},
      {"gone", pull_record(404, "gone", "main")},
      {"foreign", GitHubMeta{open, "foreign", "main", "x/y", "x/y", "", std::nullopt}},
      {"gitlab", GitLabMeta{1, 1, "gitlab", "main", std::nullopt, std::nullopt}},
      {"none", ForgeMeta{}},
  };
  const ChangeRequestSummaries summaries = fetch_change_request_summaries(*github_, records);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries.at("a").title, "Open one");
  EXPECT_EQ(summaries.at("a").state, ChangeRequestState::Open);
  EXPECT_EQ(summaries.at("a").url, "https://github.com/acme/widgets/pull/" + std::to_string(open));
  EXPECT_EQ(summaries.at("b").state, ChangeRequestState::Draft);
  // One batch and no other request: the records the client does not serve cost no look-up, and the
  // unknown number did not lead to a second try.
  EXPECT_EQ(forge().request_count(FakeRequestKind::BatchLookup), 1u);
  EXPECT_EQ(forge().requests().size(), 1u);
}

// The address of a created change request is the forge's text: it is shown escaped.
TEST_F(SubmitBookmarkTest, TheCreatedAddressCannotDriveTheTerminal) {
  forge().set_interceptor(
      [this](const qv::testing::RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
        // Only the creating POST is replaced; the search by branch before it goes to the fake,
        // which has nothing for stack-2.
        if (r.method != "POST") return std::nullopt;
        return qv::testing::FakeResponse{
            201, fmt::format(R"({{"id":5,"iid":1,"title":"t","state":"opened",)"
                             R"("source_branch":"stack-2","target_branch":"stack-1",)"
                             R"("source_project_id":{0},"target_project_id":{0},)"
                             R"("web_url":"https://gitlab.com/x\u001b]0;owned\u0007\u009b2J"}})",
                             gitlab_project_)};
      });
  Run run(*this, *gitlab_, "\n", {.no_draft = true});
  submit_stack_bookmark(run.context, bookmark("stack-2", {"stack-1"}, stack_.s2));
  EXPECT_EQ(run.streams.out(),
            "Creating change request for: stack-2\nBase bookmark: stack-1\n"
            "Created change request: https://gitlab.com/x\\u{1b}]0;owned\\u{7}\\u{9b}2J\n");
}

}  // namespace
}  // namespace vanto
