// The GraphQL batch lookup against the fake GitHub: the exact query, matching answers to records,
// and the per-record and shared error texts.
#include "vanto/forge/github_batch_lookup.h"

#include <gtest/gtest.h>

#include "support/forge_fixture.h"

namespace vanto {
namespace {

using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

constexpr const char* kFields =
    "{ number title body state isDraft url headRefName baseRefName headRepository { "
    "nameWithOwner } baseRepository { nameWithOwner } }";

class GitHubBatchLookupTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    forge().set_token("github.com", "tok");
    forge().add_github_repo("github.com", "acme/widgets");
    env().set("GH_TOKEN", "tok");
    client_ = std::make_unique<GitHubForge>(github_forge_new("github.com", std::nullopt), "acme",
                                            "widgets", "github.com",
                                            std::string(kGitHubPublicGraphQlUrl));
  }

  std::vector<ChangeRequestResult> lookup(const std::vector<ForgeMeta>& metas) {
    std::vector<const ForgeMeta*> refs;
    for (const auto& m : metas) refs.push_back(&m);
    return client_->get_change_requests(refs);
  }

  // Each result as "ok <id> <state>" or "error <message>".
  static std::vector<std::string> summary(const std::vector<ChangeRequestResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
      out.push_back(r.ok() ? "ok " + r.value().id() + " " +
                                 std::string(change_request_state_text(r.value().state()))
                           : "error " + std::string(r.error().what()));
    }
    return out;
  }

  std::unique_ptr<GitHubForge> client_;
};

TEST_F(GitHubBatchLookupTest, NothingToAskSendsNothing) {
  EXPECT_TRUE(lookup({}).empty());
  EXPECT_EQ(summary(lookup({GitLabMeta{.iid = 3}, ForgeMeta()})),
            (std::vector<std::string>{"error expected GitHub metadata, got a different forge",
                                      "error expected GitHub metadata, got a different forge"}));
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(GitHubBatchLookupTest, OneQueryAliasedByPosition) {
  forge().add_github_branch("github.com", "acme/widgets", "f");
  forge().add_pull_request("github.com", "acme/widgets",
                           {.number = 7, .title = "seven", .body = "b7", .head_ref = "f7"});
  forge().add_pull_request(
      "github.com", "acme/widgets",
      {.number = 9, .title = "nine", .head_ref = "f9", .base_ref = "f", .draft = true});
  auto results = lookup({GitLabMeta{.iid = 1}, GitHubMeta{.number = 7}, GitHubMeta{.number = 9},
                         GitHubMeta{.number = 7}});
  EXPECT_EQ(summary(results),
            (std::vector<std::string>{"error expected GitHub metadata, got a different forge",
                                      "ok 7 Open", "ok 9 Draft", "ok 7 Open"}));
  auto requests = forge().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/graphql");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string query =
      std::string("query { repository(owner: \"acme\", name: \"widgets\") { ") +
      "pr0: pullRequest(number: 7) " + kFields + " pr1: pullRequest(number: 9) " + kFields +
      " pr2: pullRequest(number: 7) " + kFields + " } }";
  EXPECT_EQ(requests[0].body, nlohmann::json({{"query", query}}).dump());

  const auto& seven = dynamic_cast<const GitHubPullRequest&>(results[1].value());
  EXPECT_EQ(seven.title(), "seven");
  EXPECT_EQ(seven.body(), "b7");
  EXPECT_EQ(seven.url(), "https://github.com/acme/widgets/pull/7");
  EXPECT_EQ(seven.meta(), (GitHubMeta{.number = 7,
                                      .source_branch = "f7",
                                      .target_branch = "main",
                                      .source_repo = "acme/widgets",
                                      .target_repo = "acme/widgets"}));
  EXPECT_EQ(std::get<GitHubMeta>(results[2].value().to_forge_meta()).target_branch, "f");
}

TEST_F(GitHubBatchLookupTest, StatesDeletedForksAndMissingPulls) {
  forge().add_pull_request(
      "github.com", "acme/widgets",
      {.number = 1, .title = "t", .head_ref = "a", .state = "closed", .draft = true});
  forge().add_pull_request(
      "github.com", "acme/widgets",
      {.number = 2, .title = "t", .head_ref = "b", .state = "closed", .merged = true});
  forge().add_pull_request("github.com", "acme/widgets",
                           {.number = 3,
                            .title = "t",
                            .head_ref = "c",
                            .head_repo = "gone/widgets",
                            .head_repo_deleted = true});
  auto results = lookup({GitHubMeta{.number = 1}, GitHubMeta{.number = 2}, GitHubMeta{.number = 3},
                         GitHubMeta{.number = 42}});
  EXPECT_EQ(summary(results),
            (std::vector<std::string>{
                "ok 1 Closed", "ok 2 Merged", "ok 3 Open",
                // GitHub's own explanation names the number, so it is the entry's text.
                "error Could not resolve to a PullRequest with the number of 42."}));
  EXPECT_EQ(std::get<GitHubMeta>(results[2].value().to_forge_meta()).source_repo, "");
}

// GitHub takes a pull-request number as a 32-bit Int: a stored number beyond it fails the whole
// query, and each record is answered from GitHub's errors.
TEST_F(GitHubBatchLookupTest, ANumberBeyondGraphQlIntFailsTheWholeQuery) {
  forge().add_pull_request("github.com", "acme/widgets",
                           {.number = 9, .title = "t", .head_ref = "a"});
  EXPECT_EQ(summary(lookup({GitHubMeta{.number = 9}, GitHubMeta{.number = 2147483648}})),
            (std::vector<std::string>{"error PR #9 not found",
                                      "error Argument 'number' on Field 'pr1' has an invalid value "
                                      "(2147483648). Expected type 'Int!'."}));
}

TEST_F(GitHubBatchLookupTest, OwnerAndNameAreStringLiterals) {
  // Names parsed from a remote URL may hold quotes and backslashes; the fake parses the query.
  forge().add_github_repo("github.com", "x\") { evil }\\/w\"");
  forge().add_pull_request("github.com", "x\") { evil }\\/w\"",
                           {.number = 5, .title = "t", .head_ref = "a"});
  GitHubForge odd(github_forge_new("github.com", std::nullopt), "x\") { evil }\\", "w\"",
                  "github.com", std::string(kGitHubPublicGraphQlUrl));
  std::vector<ForgeMeta> metas = {GitHubMeta{.number = 5}};
  const ForgeMeta* ref = &metas[0];
  EXPECT_EQ(summary(odd.get_change_requests({&ref, 1})), (std::vector<std::string>{"ok 5 Open"}));
  EXPECT_EQ(graphql_string_literal("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

TEST_F(GitHubBatchLookupTest, AnswersTheForgeGaveInsteadOfTheFakesOwn) {
  const std::string pr = R"({"number":12,"title":"t","body":null,"state":"%s","isDraft":%s,)"
                         R"("url":"u","headRefName":"h","baseRefName":"b","headRepository":null,)"
                         R"("baseRepository":{"nameWithOwner":"acme/widgets"}})";
  auto pr_json = [&](const char* state, const char* draft) {
    std::string s = pr;
    s.replace(s.find("%s"), 2, state);
    s.replace(s.find("%s"), 2, draft);
    return s;
  };
  struct Case {
    const char* name;
    FakeResponse response;
    std::vector<std::string> expected;
  };
  const std::string not_found = "error expected GitHub metadata, got a different forge";
  const std::vector<Case> cases = {
      {"bad gateway",
       {502, "<html/>", "text/html"},
       {not_found, "error GraphQL HTTP error: 502 Bad Gateway",
        "error GraphQL HTTP error: 502 Bad Gateway"}},
      {"a status without a reason phrase",
       {599, "{}"},
       {not_found, "error GraphQL HTTP error: 599", "error GraphQL HTTP error: 599"}},
      {"not JSON",
       {200, "nope"},
       {not_found,
        "error failed to parse GraphQL response: [json.exception.parse_error.101] parse error at "
        "line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'",
        "error failed to parse GraphQL response: [json.exception.parse_error.101] parse error at "
        "line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"}},
      {"error without message",
       {200, R"({"data":null,"errors":[{"type":"X"}]})"},
       {not_found, "error failed to parse GraphQL response: missing field `message`",
        "error failed to parse GraphQL response: missing field `message`"}},
      {"duplicate field",
       {200, R"({"data":null,"data":null})"},
       {not_found, "error failed to parse GraphQL response: duplicate field `data`",
        "error failed to parse GraphQL response: duplicate field `data`"}},
      {"repository null, error about something else",
       {200,
        R"({"data":{"repository":null},"errors":[{"message":"Could not resolve to a Repository"}]})"},
       {not_found, "error PR #12 not found", "error PR #40 not found"}},
      {"no data at all, plain substring match",
       {200, R"({"errors":[{"message":"limit"},{"message":"PR 123 and 400 are gone"}]})"},
       {not_found, "error PR 123 and 400 are gone", "error PR 123 and 400 are gone"}},
      {"one pull request unreadable",
       {200,
        R"({"data":{"repository":{"pr0":{"number":12},"pr1":)" + pr_json("OPEN", "true") + "}}}"},
       {not_found, "error failed to parse PR #12: missing field `title`", "ok 12 Draft"}},
      {"unknown state text",
       {200, R"({"data":{"repository":{"pr0":)" + pr_json("QUEUED", "true") + R"(,"pr1":null}}})"},
       {not_found, "ok 12 Open", "error PR #40 not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().set_interceptor([&c](const RecordedRequest&) { return c.response; });
    EXPECT_EQ(summary(lookup({GitLabMeta{}, GitHubMeta{.number = 12}, GitHubMeta{.number = 40}})),
              c.expected);
  }
}

TEST_F(GitHubBatchLookupTest, EnterpriseAndUnusableEndpoints) {
  forge().set_token("github.example.test", "ent");
  forge().add_github_repo("github.example.test", "corp/tool");
  forge().add_pull_request("github.example.test", "corp/tool",
                           {.number = 4, .title = "t", .head_ref = "a"});
  env().set("GH_ENTERPRISE_TOKEN", "ent");
  auto rest = github_forge_new("github.example.test", "https://github.example.test/api/v3");
  std::vector<ForgeMeta> metas = {GitHubMeta{.number = 4}};
  const ForgeMeta* ref = &metas[0];

  GitHubForge enterprise(rest, "corp", "tool", "github.example.test",
                         "https://github.example.test/api/graphql");
  auto results = enterprise.get_change_requests({&ref, 1});
  EXPECT_EQ(summary(results), (std::vector<std::string>{"ok 4 Open"}));
  EXPECT_EQ(results[0].value().url(), "https://github.example.test/corp/tool/pull/4");
  EXPECT_EQ(forge().requests().back().target, "/api/graphql");

  GitHubForge bad_url(rest, "corp", "tool", "github.example.test", "not a url");
  EXPECT_EQ(summary(bad_url.get_change_requests({&ref, 1})),
            (std::vector<std::string>{"error invalid GraphQL URL: Bad scheme"}));
  // The token of one host is never sent to another.
  forge().clear_requests();
  GitHubForge elsewhere(rest, "corp", "tool", "github.example.test",
                        "https://api.github.com/graphql");
  EXPECT_EQ(summary(elsewhere.get_change_requests({&ref, 1})),
            (std::vector<std::string>{"error GraphQL request failed: refusing to send the GitHub "
                                      "token to https://api.github.com/graphql"}));
  EXPECT_TRUE(forge().requests().empty());
}

}  // namespace
}  // namespace vanto
