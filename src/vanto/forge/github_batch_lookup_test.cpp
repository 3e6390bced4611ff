// The GraphQL batch lookup against the fake GitHub: the exact query, matching answers to records,
// and the per-record and shared error texts.
#include "vanto/forge/github_batch_lookup.h"

#include <gtest/gtest.h>

#include "support/forge_fixture.h"

namespace vanto {
namespace {

using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

// Spelled out again, braces included, because the constant in the implementation has internal
// linkage. A change to the requested fields has to be made here as well.
constexpr const char* kFields =
    "{ number title body state isDraft url headRefName baseRefName headRepository { "
    "nameWithOwner } baseRepository { nameWithOwner } }";

// Sets up a fake GitHub with the repository acme/widgets and a client for it. The helpers turn
// results and thrown errors into plain strings, so a test can compare a whole lookup with a list
// of texts.
class GitHubBatchLookupTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the setup
    // here would still run.
    if (IsSkipped()) return;
    forge().set_token("github.com", "tok");
    forge().add_github_repo("github.com", "acme/widgets");
    // The same text as the token given to the fake above. Tests expect it back in the
    // Authorization header and expect GH_TOKEN to be named when the token is refused.
    env().set("GH_TOKEN", "tok");
    client_ = std::make_unique<GitHubForge>(github_forge_new("github.com", std::nullopt), "acme",
                                            "widgets", "github.com",
                                            std::string(kGitHubPublicGraphQlUrl));
  }

  // get_change_requests takes pointers, so `refs` points into `metas`, which has to stay alive
  // until the call returns.
  std::vector<ChangeRequestResult> lookup(const std::vector<ForgeMeta>& metas) {
    std::vector<const ForgeMeta*> refs;
    for (const auto& m : metas) refs.push_back(&m);
    return client_->get_change_requests(refs);
  }

  // Each result as "ok <id> <state>", "not found <message>" or "error <message>".
  static std::vector<std::string> summary(const std::vector<ChangeRequestResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
      if (r.ok()) {
        // The id comes from the answer and not from the record asked for, which shows up where a
        // canned answer carries another number.
        out.push_back("ok " + r.value().id() + " " +
                      std::string(change_request_state_text(r.value().state())));
      } else {
        out.push_back((r.error().is_not_found() ? "not found " : "error ") +
                      std::string(r.error().what()));
      }
    }
    return out;
  }

  // The summary of the lookup, or "throws <message> | <cause> | ..." when it fails as a whole.
  template <class Lookup>
  static std::vector<std::string> outcome(Lookup&& lookup) {
    // The lookup is passed as a callable so that it runs inside this try. A whole failure gives
    // one string and a normal answer gives one per record, so the two cannot be mixed up.
    try {
      return summary(lookup());
    } catch (const ForgeError& e) {
      return {"throws " + qv::format_error_chain(e, " | ")};
    }
  }

  std::unique_ptr<GitHubForge> client_;
};

// Covers both ways to have nothing to ask: no records at all, and records that all belong to
// another forge. The second still gives one error per record.
TEST_F(GitHubBatchLookupTest, NothingToAskSendsNothing) {
  EXPECT_TRUE(lookup({}).empty());
  // A default ForgeMeta holds no GitHub metadata either, so it gets the same error as the GitLab
  // record.
  EXPECT_EQ(summary(lookup({GitLabMeta{.iid = 3}, ForgeMeta()})),
            (std::vector<std::string>{"error expected GitHub metadata, got a different forge",
                                      "error expected GitHub metadata, got a different forge"}));
  EXPECT_TRUE(forge().requests().empty());
}

// Checks that aliases count the numbers sent and not the records. The GitLab record in front is
// not asked for, so record 1 becomes pr0, and the repeated number 7 gets an alias of its own, pr2.
TEST_F(GitHubBatchLookupTest, OneQueryAliasedByPosition) {
  // The base branch of pull request 9, whose name is expected back as its target_branch at the
  // end.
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
  // Fatal on failure, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/graphql");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string query =
      std::string("query { repository(owner: \"acme\", name: \"widgets\") { ") +
      "pr0: pullRequest(number: 7) " + kFields + " pr1: pullRequest(number: 9) " + kFields +
      " pr2: pullRequest(number: 7) " + kFields + " } }";
  // Compared as exact text, so the order of the selections and the spacing of the query are fixed
  // too.
  EXPECT_EQ(requests[0].body, nlohmann::json({{"query", query}}).dump());

  // The result exposes the general type. A cast to a reference throws when the object is of
  // another type, so a wrong type fails the test.
  const auto& seven = dynamic_cast<const GitHubPullRequest&>(results[1].value());
  EXPECT_EQ(seven.title(), "seven");
  EXPECT_EQ(seven.body(), "b7");
  EXPECT_EQ(seven.url(), "https://github.com/acme/widgets/pull/7");
  // Pull request 7 was added without a base branch or head repository, so "main" and the source
  // "acme/widgets" are defaults of the fake.
  EXPECT_EQ(seven.meta(), (GitHubMeta{.number = 7,
                                      .source_branch = "f7",
                                      .target_branch = "main",
                                      .source_repo = "acme/widgets",
                                      .target_repo = "acme/widgets"}));
  EXPECT_EQ(std::get<GitHubMeta>(results[2].value().to_forge_meta()).target_branch, "f");
}

// One lookup with four outcomes: a closed draft, a merged pull request, one whose fork is gone,
// and a number that does not exist. The missing one must not disturb the other three.
TEST_F(GitHubBatchLookupTest, StatesDeletedForksAndMissingPulls) {
  // Closed and draft at once: the expected "Closed" shows that the draft flag does not override
  // the state.
  forge().add_pull_request(
      "github.com", "acme/widgets",
      {.number = 1, .title = "t", .head_ref = "a", .state = "closed", .draft = true});
  forge().add_pull_request(
      "github.com", "acme/widgets",
      {.number = 2, .title = "t", .head_ref = "b", .state = "closed", .merged = true});
  // The deleted head repository is expected to leave source_repo empty while the pull request
  // itself still reads as open.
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
                "not found Could not resolve to a PullRequest with the number of 42."}));
  EXPECT_EQ(std::get<GitHubMeta>(results[2].value().to_forge_meta()).source_repo, "");
}

// GitHub takes a pull-request number as a 32-bit Int: a stored number beyond it would fail the
// whole query, so it is answered as not found without being asked for.
TEST_F(GitHubBatchLookupTest, ANumberBeyondGraphQlIntIsNotAskedFor) {
  forge().add_pull_request("github.com", "acme/widgets",
                           {.number = 9, .title = "t", .head_ref = "a"});
  // 2147483648 is one above kMaxGraphQlInt. It takes no slot, so number 9, the second record, is
  // sent as pr0.
  EXPECT_EQ(summary(lookup({GitHubMeta{.number = 2147483648}, GitHubMeta{.number = 9}})),
            (std::vector<std::string>{
                "not found PR #2147483648 not found: GitHub numbers pull requests up to "
                "2147483647",
                "ok 9 Open"}));
  ASSERT_EQ(forge().requests().size(), 1u);
  EXPECT_NE(forge().requests()[0].body.find("pr0: pullRequest(number: 9)"), std::string::npos);
  EXPECT_EQ(summary(lookup({GitHubMeta{.number = 2147483648}})),
            (std::vector<std::string>{"not found PR #2147483648 not found: GitHub numbers pull "
                                      "requests up to 2147483647"}));
  // Still one: the second lookup held just the number that is too large and sent nothing.
  EXPECT_EQ(forge().requests().size(), 1u);
}

TEST_F(GitHubBatchLookupTest, OwnerAndNameAreStringLiterals) {
  // Names parsed from a remote URL may hold quotes and backslashes; the fake parses the query.
  forge().add_github_repo("github.com", "x\") { evil }\\/w\"");
  // The full name is the owner and name used below, joined by "/". Unescaped, the quote in the
  // owner would end its literal and turn "{ evil }" into query syntax, and the final backslash
  // would swallow the closing quote.
  forge().add_pull_request("github.com", "x\") { evil }\\/w\"",
                           {.number = 5, .title = "t", .head_ref = "a"});
  GitHubForge odd(github_forge_new("github.com", std::nullopt), "x\") { evil }\\", "w\"",
                  "github.com", std::string(kGitHubPublicGraphQlUrl));
  std::vector<ForgeMeta> metas = {GitHubMeta{.number = 5}};
  const ForgeMeta* ref = &metas[0];
  // The braces make a span of one element from the address of the single pointer.
  EXPECT_EQ(summary(odd.get_change_requests({&ref, 1})), (std::vector<std::string>{"ok 5 Open"}));
  EXPECT_EQ(graphql_string_literal("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

// Replaces the fake's own answers with canned ones to reach error paths. Each case sends the same
// three records and compares either one "throws" line or three entries.
TEST_F(GitHubBatchLookupTest, AnswersTheForgeGaveInsteadOfTheFakesOwn) {
  // A template with two gaps: the state inside quotes, then the draft flag as a bare JSON boolean.
  // The number is fixed at 12, so the record for 40 also reads "ok 12 ..." when it is answered
  // with this object.
  const std::string pr = R"({"number":12,"title":"t","body":null,"state":"%s","isDraft":%s,)"
                         R"("url":"u","headRefName":"h","baseRefName":"b","headRepository":null,)"
                         R"("baseRepository":{"nameWithOwner":"acme/widgets"}})";
  auto pr_json = [&](const char* state, const char* draft) {
    // Works on a copy. Each replacement fills the first gap left, so the state has to go in before
    // the draft flag.
    std::string s = pr;
    s.replace(s.find("%s"), 2, state);
    s.replace(s.find("%s"), 2, draft);
    return s;
  };
  // A label for the trace, the canned answer, and the outcome expected from it.
  struct Case {
    const char* name;
    FakeResponse response;
    std::vector<std::string> expected;
  };
  // The first record of each lookup is a GitLab one, so this entry leads each expected list that
  // is not a failure of the whole lookup.
  const std::string wrong_forge = "error expected GitHub metadata, got a different forge";
  // The body "nope" starts like "null", so the JSON parser gives up at its second character.
  const std::string parse_error =
      "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
      "parsing value - invalid literal; last read: 'no'";
  // The rate-limit case uses 4102444800 seconds after the Unix epoch, which is 2100-01-01 00:00:00
  // UTC. With that reset far ahead, the message has a remaining time to give.
  const std::vector<Case> cases = {
      // A failure of the whole request fails the lookup once, with what the answer says.
      {"bad gateway",
       {502, "<html/>", "text/html"},
       {"throws GraphQL HTTP error: 502 Bad Gateway"}},
      {"a status without a reason phrase", {599, "{}"}, {"throws GraphQL HTTP error: 599"}},
      {"bad credentials",
       {401, R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest"})"},
       {"throws GitHub refused the token from GH_TOKEN | Bad credentials\nDocumentation URL: "
        "https://docs.github.com/rest"}},
      {"a redirect elsewhere",
       {302, "", "text/plain", {{"Location", "https://elsewhere.example/graphql"}}},
       {"throws GraphQL HTTP error: 302 Found | redirected to https://elsewhere.example/graphql"}},
      {"not JSON", {200, "nope"}, {"throws failed to parse GraphQL response: " + parse_error}},
      {"error without message",
       {200, R"({"data":null,"errors":[{"type":"X"}]})"},
       {"throws failed to parse GraphQL response: missing field `message`"}},
      {"duplicate field",
       {200, R"({"data":null,"data":null})"},
       {"throws failed to parse GraphQL response: duplicate field `data`"}},
      {"neither data nor errors",
       {200, R"({})"},
       {"throws failed to parse GraphQL response: it holds no repository and no errors"}},
      // Errors with HTTP 200 are errors, with their messages and types.
      {"rate limited",
       {200,
        R"({"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded."}]})",
        "application/json",
        {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}}},
       {"throws GraphQL query failed | API rate limit exceeded. (RATE_LIMITED) | the rate limit "
        "resets at 2100-01-01 00:00:00 UTC, in "}},
      {"repository null, error about the repository",
       {200, R"({"data":{"repository":null},"errors":[{"type":"NOT_FOUND","path":["repository"],)"
             R"("message":"Could not resolve to a Repository"}]})"},
       {"throws GraphQL query failed | Could not resolve to a Repository (NOT_FOUND)"}},
      {"no data, several errors, whatever numbers they mention",
       {200, R"({"errors":[{"message":"limit"},{"message":"PR 12 and 40 are gone"}]})"},
       {"throws GraphQL query failed | limit\nPR 12 and 40 are gone"}},
      {"a pull request left unanswered for a general error",
       {200,
        R"({"data":{"repository":{"pr0":)" + pr_json("OPEN", "false") +
            R"(,"pr1":null}},"errors":[{"message":"timeout","extensions":{"code":"TIMEOUT"}}]})"},
       {"throws GraphQL query failed | timeout (TIMEOUT)"}},
      // An error whose path names one alias is about that pull request alone.
      {"one pull request refused",
       {200, R"({"data":{"repository":{"pr0":)" + pr_json("OPEN", "false") +
                 R"(,"pr1":null}},"errors":[{"type":"FORBIDDEN","path":["repository","pr1"],)"
                 R"("message":"Resource not accessible"}]})"},
       {wrong_forge, "ok 12 Open", "error Resource not accessible (FORBIDDEN)"}},
      {"one pull request unreadable",
       {200,
        R"({"data":{"repository":{"pr0":{"number":12},"pr1":)" + pr_json("OPEN", "true") + "}}}"},
       {wrong_forge, "error failed to parse PR #12: missing field `title`", "ok 12 Draft"}},
      {"unknown state text, a pull request without a word about it",
       {200, R"({"data":{"repository":{"pr0":)" + pr_json("QUEUED", "true") + R"(,"pr1":null}}})"},
       {wrong_forge, "ok 12 Open", "not found PR #40 not found"}},
      {"an answer cannot drive the terminal",
       {200, R"({"data":{"repository":{"pr0":null,"pr1":null}},"errors":[{"type":"NOT_FOUND",)"
             R"("path":["repository","pr0"],"message":"gone\u001b]0;x\u0007"},)"
             R"({"path":["repository","pr1"],"message":"\u009b2J"}]})"},
       {wrong_forge, "not found gone\\u{1b}]0;x\\u{7}", "error \\u{9b}2J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced on each pass. The lambda refers to an element of `cases`, which outlives the loop.
    forge().set_interceptor([&c](const RecordedRequest&) { return c.response; });
    std::vector<std::string> got = outcome([&] {
      // The GitLab record is not sent, so 12 is pr0 and 40 is pr1 in the canned answers.
      return lookup({GitLabMeta{}, GitHubMeta{.number = 12}, GitHubMeta{.number = 40}});
    });
    // The time left before a reset depends on the clock: only its start is compared.
    if (got.size() == 1 && c.expected.size() == 1 && c.expected[0].ends_with(", in ")) {
      EXPECT_TRUE(got[0].starts_with(c.expected[0])) << got[0];
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Builds three forges on the same `rest` client that differ only in their GraphQL URL: one that
// works, one that cannot be parsed, and one on another host.
TEST_F(GitHubBatchLookupTest, EnterpriseAndUnusableEndpoints) {
  forge().set_token("github.example.test", "ent");
  forge().add_github_repo("github.example.test", "corp/tool");
  forge().add_pull_request("github.example.test", "corp/tool",
                           {.number = 4, .title = "t", .head_ref = "a"});
  // Same text as the token the fake was given for this host. GH_TOKEN from the setup holds a
  // different one.
  env().set("GH_ENTERPRISE_TOKEN", "ent");
  auto rest = github_forge_new("github.example.test", "https://github.example.test/api/v3");
  std::vector<ForgeMeta> metas = {GitHubMeta{.number = 4}};
  const ForgeMeta* ref = &metas[0];

  GitHubForge enterprise(rest, "corp", "tool", "github.example.test",
                         "https://github.example.test/api/graphql");
  auto results = enterprise.get_change_requests({&ref, 1});
  EXPECT_EQ(summary(results), (std::vector<std::string>{"ok 4 Open"}));
  EXPECT_EQ(results[0].value().url(), "https://github.example.test/corp/tool/pull/4");
  // The path comes from the GraphQL URL given to the forge, not from the "/api/v3" base of the
  // REST client.
  EXPECT_EQ(forge().requests().back().target, "/api/graphql");

  // Fails when the URL is parsed, before a request is built, so the message has the "invalid
  // GraphQL URL" wording.
  GitHubForge bad_url(rest, "corp", "tool", "github.example.test", "not a url");
  EXPECT_EQ(outcome([&] {
              return bad_url.get_change_requests({&ref, 1});
            }),
            (std::vector<std::string>{"throws invalid GraphQL URL: Bad scheme"}));
  // The token of one host is never sent to another.
  forge().clear_requests();
  // This URL parses, so the refusal comes from the client's post and is wrapped as "GraphQL
  // request failed".
  GitHubForge elsewhere(rest, "corp", "tool", "github.example.test",
                        "https://api.github.com/graphql");
  EXPECT_EQ(outcome([&] {
              return elsewhere.get_change_requests({&ref, 1});
            }),
            (std::vector<std::string>{"throws GraphQL request failed: refusing to send the GitHub "
                                      "token to https://api.github.com/graphql"}));
  // The recorded requests were cleared just before this lookup, so an empty list shows that the
  // refusal came before anything was sent.
  EXPECT_TRUE(forge().requests().empty());
}

}  // namespace
}  // namespace vanto
