// What both forge clients make of a forge that fails: every failed answer is an error with a
// headline and its causes (never an empty result), a spent rate limit says when to try again, and
// a "not found" on a stack comment's edit is believed only once the comment reads back as gone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "qv/core/utf8.h"
#include "support/forge_fixture.h"
#include "vanto/cli/error_report.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"

namespace vanto {
namespace {

using qv::testing::FakeFault;
using qv::testing::FakeRequestKind;
using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

constexpr const char* kProject = "acme/widgets";

class ForgeFailuresTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    forge().set_token("github.com", "gh-tok");
    forge().add_github_repo("github.com", kProject, {"main", "a"});
    forge().set_token("gitlab.com", "gl-tok");
    forge().add_gitlab_project("gitlab.com", kProject);
    env().set("GH_TOKEN", "gh-tok");
    env().set("GITLAB_TOKEN", "gl-tok");
    github_ = std::make_unique<GitHubForge>(github_forge_new("github.com", std::nullopt), "acme",
                                            "widgets", "github.com",
                                            std::string(kGitHubPublicGraphQlUrl));
    gitlab_ = gitlab_forge_new("gitlab.com", "acme", "widgets");
    pull_ = forge().add_pull_request("github.com", kProject, {.title = "t", .head_ref = "a"});
    merge_ =
        forge().add_merge_request("gitlab.com", kProject, {.title = "t", .source_branch = "a"});
  }

  struct Client {
    const char* name;
    const ForgeClient& client;
    ForgeMeta record;
  };
  std::vector<Client> clients() const {
    return {{"GitHub", *github_, GitHubMeta{.number = pull_, .target_repo = kProject}},
            {"GitLab", *gitlab_, GitLabMeta{.iid = merge_}}};
  }

  std::unique_ptr<GitHubForge> github_;
  std::unique_ptr<GitLabForge> gitlab_;
  std::uint64_t pull_ = 0;
  std::uint64_t merge_ = 0;
};

std::string chain(const std::exception& e) { return qv::format_error_chain(e, " | "); }

// Whether `report` can go to a terminal as it is: UTF-8, and no control character but the line
// feed (no C0, DEL or C1 control).
::testing::AssertionResult shown_safely(const std::string& report) {
  if (!qv::is_valid_utf8(report)) return ::testing::AssertionFailure() << "not UTF-8: " << report;
  for (std::size_t i = 0; i < report.size(); ++i) {
    const auto byte = static_cast<unsigned char>(report[i]);
    const bool c1 =
        byte == 0xC2 && i + 1 < report.size() && static_cast<unsigned char>(report[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
      return ::testing::AssertionFailure() << "a control at " << i << ": " << report;
    }
  }
  return ::testing::AssertionSuccess();
}

// The chain of the error `call` throws; "" when it does not throw.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ForgeError& e) {
    return chain(e);
  }
  return "";
}

TEST_F(ForgeFailuresTest, EveryFailedAnswerIsAnErrorWithItsCauses) {
  const std::string gl_mr = "https://gitlab.com/api/v4/projects/acme%2Fwidgets/merge_requests";
  struct Case {
    const char* name;
    FakeResponse answer;
    // Per client (GitHub, GitLab): the failure of the batch look-up and of a search.
    std::string github_batch, github_search, gitlab_batch, gitlab_search;
  };
  const std::vector<Case> cases = {
      // Which token was refused is said, never the token itself.
      {"bad credentials",
       {401, R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest"})"},
       "GitHub refused the token from GH_TOKEN | Bad credentials\nDocumentation URL: "
       "https://docs.github.com/rest",
       "GitHub API error: GitHub refused the token from GH_TOKEN | GitHub refused the token from "
       "GH_TOKEN | Bad credentials\nDocumentation URL: https://docs.github.com/rest",
       "GitLab refused the token from GITLAB_TOKEN | GitLab API 401 on " + gl_mr +
           "/1: {\"message\":\"Bad credentials\",\"documentation_url\":\"https://docs.github.com/"
           "rest\"}",
       "GitLab refused the token from GITLAB_TOKEN | GitLab API 401 on " + gl_mr +
           "?state=all&per_page=100&source_branch=a: {\"message\":\"Bad credentials\","
           "\"documentation_url\":\"https://docs.github.com/rest\"}"},
      {"forbidden",
       {403, R"({"message":"Resource not accessible by integration"})"},
       "GraphQL HTTP error: 403 Forbidden | Resource not accessible by integration",
       "GitHub API error: GitHub | GitHub | Resource not accessible by integration",
       "GitLab API 403 on " + gl_mr +
           "/1: {\"message\":\"Resource not accessible by integration\"}",
       "GitLab API 403 on " + gl_mr +
           "?state=all&per_page=100&source_branch=a: {\"message\":\"Resource not accessible by "
           "integration\"}"},
      {"server error",
       {500, "", "text/plain"},
       "GraphQL HTTP error: 500 Internal Server Error",
       "GitHub API error: GitHub | GitHub | HTTP 500 Internal Server Error",
       "GitLab API 500 on " + gl_mr + "/1: Internal Server Error",
       "GitLab API 500 on " + gl_mr +
           "?state=all&per_page=100&source_branch=a: Internal Server "
           "Error"},
      {"not JSON",
       {200, "<html>", "text/html"},
       "failed to parse GraphQL response: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: '<'",
       "GitHub API error: failed to decode the response of GET "
       "https://api.github.com/repos/acme/widgets/pulls | failed to decode the response of GET "
       "https://api.github.com/repos/acme/widgets/pulls | [json.exception.parse_error.101] parse "
       "error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'<'",
       "GitLab API error (deserialize MR !1): [json.exception.parse_error.101] parse error at line "
       "1, column 1: syntax error while parsing value - invalid literal; last read: '<' | "
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'",
       "GitLab API error (deserialize find MRs response): [json.exception.parse_error.101] parse "
       "error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'<' | [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
       "while parsing value - invalid literal; last read: '<'"},
      {"a redirect to another host",
       {302, "", "text/plain", {{"Location", "https://elsewhere.example/api"}}},
       "GraphQL HTTP error: 302 Found | redirected to https://elsewhere.example/api",
       "GitHub API error: GitHub | GitHub | HTTP 302 Found, redirected to "
       "https://elsewhere.example/api",
       "GitLab API 302 on " + gl_mr + "/1: redirected to https://elsewhere.example/api",
       "GitLab API 302 on " + gl_mr +
           "?state=all&per_page=100&source_branch=a: redirected to https://elsewhere.example/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().set_interceptor([&c](const RecordedRequest&) { return c.answer; });
    for (const Client& client : clients()) {
      SCOPED_TRACE(client.name);
      const bool gitlab = std::string_view(client.name) == "GitLab";
      const ForgeMeta* records[] = {&client.record};
      EXPECT_EQ(failure_of([&] { client.client.get_change_requests(records); }),
                gitlab ? c.gitlab_batch : c.github_batch);
      EXPECT_EQ(
          failure_of([&] { client.client.find_change_requests_for_branch("a", std::nullopt); }),
          gitlab ? c.gitlab_search : c.github_search);
    }
  }
}

// A next-page link is the forge's text: a refusal to follow it is reported with the link
// escaped, so that no answer can drive the terminal through an error message.
TEST_F(ForgeFailuresTest, ARefusedNextPageLinkIsReportedEscaped) {
  struct Case {
    const char* name;
    // Per client (GitHub, GitLab): where the next-page link of every answer points.
    std::string github_next, gitlab_next;
    std::string refusal;
    std::string escaped;
  };
  const std::string controls =
      "\x1b]0;owned\x07\xc2\x9b"
      "2J";
  const std::string shown = "\\u{1b}]0;owned\\u{7}\\u{9b}2J";
  // A URL with a C0 control does not parse, so only C1 ones can reach a page of the host.
  const std::string c1 =
      "\xc2\x9b"
      "2J";
  // Not UTF-8: a lone 0x9B is CSI to an 8-bit terminal.
  const std::string lone =
      "\x9b"
      "2J";
  const std::string replaced =
      "\xef\xbf\xbd"
      "2J";
  const std::vector<Case> cases = {
      {"to another host", "https://elsewhere.example/list" + controls,
       "https://elsewhere.example/list" + controls, "refusing to send the ",
       "https://elsewhere.example/list" + shown},
      // Not the listing asked for: its page is refused, as one of another list would be.
      {"to another page of the host", "https://api.github.com/repos/acme/widgets/pulls" + c1,
       "https://gitlab.com/api/v4/projects/acme%2Fwidgets/merge_requests" + c1,
       "requests of acme/widgets: it came from ", "\\u{9b}2J"},
      {"to another host, not UTF-8", "https://elsewhere.example/list" + lone,
       "https://elsewhere.example/list" + lone, "refusing to send the ",
       "https://elsewhere.example/list" + replaced},
      {"to another page of the host, not UTF-8",
       "https://api.github.com/repos/acme/widgets/pulls" + lone,
       "https://gitlab.com/api/v4/projects/acme%2Fwidgets/merge_requests" + lone,
       "requests of acme/widgets: it came from ", replaced},
  };
  for (const Case& c : cases) {
    for (const Client& client : clients()) {
      SCOPED_TRACE(std::string(c.name) + ", " + client.name);
      const bool gitlab = std::string_view(client.name) == "GitLab";
      const std::string link = "<" + (gitlab ? c.gitlab_next : c.github_next) + ">; rel=\"next\"";
      forge().set_interceptor([link](const RecordedRequest&) {
        return FakeResponse{200, "[]", "application/json", {{"Link", link}}};
      });
      try {
        client.client.find_change_requests_for_branch("a", std::nullopt);
        ADD_FAILURE() << "expected an error";
      } catch (const ForgeError& e) {
        const std::string report = failure_report(e);
        EXPECT_NE(report.find(c.refusal), std::string::npos) << report;
        EXPECT_NE(report.find(c.escaped), std::string::npos) << report;
        EXPECT_TRUE(shown_safely(report));
      }
    }
  }
}

// Where a redirect leads is the forge's text too, whether it is followed or not: every failure
// that names it shows it escaped and as UTF-8, on both forges and for every kind of request.
TEST_F(ForgeFailuresTest, RedirectTargetsAreReportedEscaped) {
  const std::string hostile =
      "/x\x9b"
      "2J\xc2\x9d"
      "0;t\x1b[2J";
  struct Case {
    const char* name;
    int status;
    // Where the redirect leads, and what the report shows of it.
    std::string location;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"to another host", 302, "https://elsewhere.example" + hostile,
       "https://elsewhere.example/x\xef\xbf\xbd"
       "2J\\u{9d}0;t\\u{1b}[2J"},
      // Followed, and then answered "not found".
      {"on the host", 301, hostile,
       "/x\xef\xbf\xbd"
       "2J\\u{9d}0;t\\u{1b}[2J"},
  };
  for (const Case& c : cases) {
    for (const Client& client : clients()) {
      SCOPED_TRACE(std::string(c.name) + ", " + client.name);
      const ForgeMeta* records[] = {&client.record};
      const std::vector<std::pair<const char*, std::function<void()>>> calls = {
          {"batch", [&] { client.client.get_change_requests(records); }},
          {"get", [&] { client.client.get_change_request(client.record); }},
          {"search", [&] { client.client.find_change_requests_for_branch("a", std::nullopt); }},
          {"post comment", [&] { client.client.upsert_comment(client.record, "x"); }},
          {"find comment", [&] { client.client.find_comment(client.record, "x"); }},
      };
      for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The first request is redirected; where it leads, the fake answers.
        bool redirected = false;
        forge().set_interceptor([&](const RecordedRequest&) -> std::optional<FakeResponse> {
          if (std::exchange(redirected, true)) return std::nullopt;
          return FakeResponse{c.status, "", "text/plain", {{"Location", c.location}}};
        });
        try {
          call();
          ADD_FAILURE() << "expected an error";
        } catch (const std::exception& e) {
          const std::string report = failure_report(e);
          EXPECT_TRUE(shown_safely(report));
          // A POST follows no 301: its answer is the redirect itself.
          if (std::string_view(name) != "post comment" || c.status == 302) {
            EXPECT_NE(report.find(c.shown), std::string::npos) << report;
          }
        }
      }
    }
  }
}

TEST_F(ForgeFailuresTest, ASpentRateLimitSaysWhenToTryAgain) {
  const std::string reset = "the rate limit resets at 2100-01-01 00:00:00 UTC, in ";
  const std::string wait = "the forge asks to wait 30 s before the next request";
  struct Case {
    const char* name;
    const ForgeClient& client;
    FakeRequestKind kind;
    FakeFault fault;
    std::function<void()> call;
    // The chain up to its last cause, which is `advice`.
    std::string chain;
    std::string advice;
  };
  const ForgeMeta github_record = GitHubMeta{.number = pull_};
  const ForgeMeta gitlab_record = GitLabMeta{.iid = merge_};
  const ForgeMeta* github_records[] = {&github_record};
  const ForgeMeta* gitlab_records[] = {&gitlab_record};
  const std::vector<Case> cases = {
      {"GitHub REST, 403", *github_, FakeRequestKind::GetChangeRequest, FakeFault::RateLimit,
       [&] { github_->get_change_request(github_record); },
       "GitHub API error: GitHub | GitHub | API rate limit exceeded for user ID 583231.\n"
       "Documentation URL: https://docs.github.com/rest/overview/rate-limits-for-the-rest-api | ",
       reset},
      {"GitHub REST, 429", *github_, FakeRequestKind::FindChangeRequests,
       FakeFault::TooManyRequests,
       [&] { github_->find_change_requests_for_branch("a", std::nullopt); },
       "GitHub API error: GitHub | GitHub | You have exceeded a secondary rate limit. Please wait "
       "a "
       "few minutes before you try again.\nDocumentation URL: "
       "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api | ",
       wait},
      {"GitHub GraphQL, RATE_LIMITED with 200", *github_, FakeRequestKind::BatchLookup,
       FakeFault::RateLimit, [&] { github_->get_change_requests(github_records); },
       "GraphQL query failed | API rate limit exceeded for user ID 583231. (RATE_LIMITED) | ",
       reset},
      {"GitHub comment, 429", *github_, FakeRequestKind::PostComment, FakeFault::TooManyRequests,
       [&] { github_->upsert_comment(github_record, "x"); },
       "GitHub | You have exceeded a secondary rate limit. Please wait a few minutes before you "
       "try again.\nDocumentation URL: "
       "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api | ",
       wait},
      {"GitLab, 429", *gitlab_, FakeRequestKind::GetChangeRequest, FakeFault::RateLimit,
       [&] { gitlab_->get_change_requests(gitlab_records); },
       "GitLab API 429 on https://gitlab.com/api/v4/projects/acme%2Fwidgets/merge_requests/1: "
       "Retry later\n | ",
       wait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().inject_fault(c.kind, 1, c.fault);
    const std::string got = failure_of(c.call);
    EXPECT_TRUE(got.starts_with(c.chain + c.advice)) << got;
  }
}

// A forge may answer "not found" for a comment it still has. Posting anew on its word would leave
// two stack comments, one of them stale: the comment is read back first.
TEST_F(ForgeFailuresTest, ACommentIsPostedAnewOnlyWhenItReadsBackAsGone) {
  struct Case {
    const char* name;
    // Edits answered "not found" before the fake's own answers come through.
    int spurious_not_founds;
    bool deleted;
    // Empty: the edit succeeds with the old id.
    std::string failure;
    bool not_found;
  };
  const std::vector<Case> cases = {
      {"one passing 404", 1, false, "", false},
      {"404 on every edit of a comment that exists", 2, false, "exists but could not be edited",
       false},
      {"really deleted", 0, true, "", true},
  };
  for (const Client& client : clients()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(client.name) + ": " + c.name);
      ForgeMeta record = client.record;
      const std::uint64_t id = client.client.upsert_comment(record, "first");
      const std::uint64_t stored = c.deleted ? id + 1000 : id;
      if (GitHubMeta* gh = std::get_if<GitHubMeta>(&record)) gh->comment_id = stored;
      if (GitLabMeta* gl = std::get_if<GitLabMeta>(&record)) gl->comment_id = stored;
      int left = c.spurious_not_founds;
      forge().set_interceptor([&](const RecordedRequest& r) -> std::optional<FakeResponse> {
        if (qv::testing::fake_request_kind(r) != FakeRequestKind::UpdateComment || left == 0) {
          return std::nullopt;
        }
        --left;
        return FakeResponse{404, R"({"message":"Not Found"})"};
      });
      forge().clear_requests();
      try {
        EXPECT_EQ(client.client.upsert_comment(record, "second"), stored);
        EXPECT_EQ(c.failure, "");
      } catch (const ForgeError& e) {
        EXPECT_TRUE(!c.failure.empty() || c.deleted) << chain(e);
        EXPECT_NE(chain(e).find(c.failure), std::string::npos) << chain(e);
        EXPECT_EQ(e.is_not_found(), c.not_found) << chain(e);
      }
      forge().set_interceptor(nullptr);
      // Read back once, after the first "not found"; never a new comment.
      EXPECT_EQ(forge().request_count(FakeRequestKind::GetComment),
                c.spurious_not_founds > 0 || c.deleted ? 1u : 0u);
      EXPECT_EQ(forge().request_count(FakeRequestKind::PostComment), 0u);
      EXPECT_EQ(forge().request_count(FakeRequestKind::UpdateComment), c.deleted ? 1u : 2u);
    }
  }
  // One comment per change request, the last successful edit's text.
  const auto comments = forge().issue_comments("github.com", kProject);
  const auto notes = forge().notes("gitlab.com", kProject);
  EXPECT_EQ(comments.size(), 3u);
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_EQ(comments[0].body, "second");
  EXPECT_EQ(notes[0].body, "second");
}

}  // namespace
}  // namespace vanto
