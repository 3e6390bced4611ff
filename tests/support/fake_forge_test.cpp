// The fake forge, checked with the curl program as an independent client: the namespace maps the
// forge hosts to it, its certificate is trusted through the replaced CA bundle, and it answers as
// the public API documentation says.
#include "support/fake_forge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/core/process.h"
#include "support/git_repo_fixture.h"

namespace qv::testing {
namespace {

// The defaults mark what curl did not deliver: `exit_code` stays -1 when the process reports no
// exit code, and `status` stays 0 when the output has no status line to read. `headers` is all of
// curl's stderr, so it also holds the error text that -S prints; that is why the assertions below
// print it when they fail.
struct CurlResult {
  int exit_code = -1;
  int status = 0;
  std::string headers;
  std::string body;
};

// Separates one curl run into its parts by stream: -D sends the response headers to stderr, while
// the body and then the status go to stdout. Arguments in `args` come after the fixed ones, so a
// test adds its method, headers, data and URL there. Passing -d without -X makes the request a
// POST.
CurlResult curl(std::vector<std::string> args) {
  ProcessSpec spec;
  // The -w text puts the status on a line of its own after the body, so a body `{"iid":1}`
  // answered with 200 arrives as `{"iid":1}`, a newline and `200`.
  spec.argv = {"curl", "-sS", "-D", "/dev/stderr", "-o", "-", "-w", "\n%{http_code}"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_mode = Stdio::Null;
  ProcessOutput out = run_process(spec);
  CurlResult r;
  r.exit_code = out.exit_code.value_or(-1);
  r.headers = out.stderr_data;
  // The last newline is the one -w wrote, so newlines inside the body stay part of it. A 204
  // without a body gives a newline and `204`: the newline is at 0, the body is empty and the
  // status is 204.
  const auto nl = out.stdout_data.rfind('\n');
  // Without a newline `nl` is npos, so this keeps the whole output as the body and the next line
  // leaves the status at 0.
  r.body = out.stdout_data.substr(0, nl);
  if (nl != std::string::npos) r.status = std::atoi(out.stdout_data.c_str() + nl + 1);
  return r;
}

class FakeForgeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with its own forge, no
  // recorded requests, and numbers that count from 1. Tests rely on this when they expect pull
  // request 1 or merge request 1.
  void SetUp() override {
    QV_REQUIRE_FAKE_FORGE();
    forge_ = std::make_unique<FakeForge>();
    forge_->set_token("github.com", "gh-secret");
    // The listed names are the heads and bases a creation through the API may use.
    // `add_pull_request` is not held to them: a test below adds one with head `f` to a repository
    // that was given no branches.
    forge_->add_github_repo("github.com", "acme/widgets", {"main", "a", "b", "c"});
    forge_->set_token("gitlab.com", "gl-secret");
    forge_->add_gitlab_project("gitlab.com", "group/app");
  }
  // Held by pointer so that it is constructed in SetUp, after QV_REQUIRE_FAKE_FORGE, and not
  // together with the fixture.
  std::unique_ptr<FakeForge> forge_;
};

// Three pull requests at two a page make a full page and a short one. The second page is fetched
// with the URL from the Link header exactly as received, so that URL has to work on its own, host
// included.
TEST_F(FakeForgeTest, GitHubListPagesThroughAbsoluteLinks) {
  for (const char* branch : {"a", "b", "c"}) {
    forge_->add_pull_request("github.com", "acme/widgets", {.title = branch, .head_ref = branch});
  }
  // Numbers are given in the order of adding, so a, b and c are 1, 2 and 3. Newest first, this
  // page holds 3 and 2, and the next one holds 1.
  auto page1 = curl({"-H", "Authorization: Bearer gh-secret",
                     "https://api.github.com/repos/acme/widgets/pulls?state=all&per_page=2"});
  ASSERT_EQ(page1.exit_code, 0) << page1.headers;
  EXPECT_EQ(page1.status, 200);
  auto items = nlohmann::json::parse(page1.body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["number"], 3);  // newest first
  EXPECT_TRUE(items[0]["merged_at"].is_null());
  EXPECT_EQ(items[0]["head"]["repo"]["full_name"], "acme/widgets");
  // The link names the repository by id under /repositories/, not by owner and name as the request
  // did. A client therefore has to follow the link instead of changing the page in its own URL.
  const auto link_pos = page1.headers.find("Link: <https://api.github.com/repositories/");
  ASSERT_NE(link_pos, std::string::npos) << page1.headers;
  // 7 is the length of `Link: <`, so the text starts right after the bracket and stops before the
  // first `>` that follows. Searching for `>` from `link_pos` keeps earlier headers out of it.
  const auto next =
      page1.headers.substr(link_pos + 7, page1.headers.find('>', link_pos) - link_pos - 7);
  EXPECT_NE(next.find("page=2"), std::string::npos);

  auto page2 = curl({"-H", "Authorization: Bearer gh-secret", next});
  ASSERT_EQ(page2.status, 200);
  EXPECT_EQ(nlohmann::json::parse(page2.body).size(), 1u);
  EXPECT_EQ(page2.headers.find("rel=\"next\""), std::string::npos);

  // The record keeps what the client sent: the API host and not the web host the repository was
  // added under, and the query without its question mark. The header was sent as `Authorization`
  // and is looked up in lower case, so the lookup must ignore case.
  auto requests = forge_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, "api.github.com");
  EXPECT_EQ(requests[0].path, "/repos/acme/widgets/pulls");
  EXPECT_EQ(requests[0].query, "state=all&per_page=2");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer gh-secret");
}

// Pull request 1 does not exist here, yet the first three cases expect 401 or 403 and not 404. The
// forge must therefore check the token and the User-Agent before it looks anything up.
TEST_F(FakeForgeTest, GitHubRejectsWhatGitHubRejects) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body_part;
  };
  // An empty -A makes curl leave out the User-Agent header, which GitHub's API requires. In the
  // last case the base `main` is in the fixture's list and the head `nope` is not, so the error
  // has to name the field `head`.
  const std::vector<Case> cases = {
      {{"https://api.github.com/repos/acme/widgets/pulls/1"}, 401, "Requires authentication"},
      {{"-H", "Authorization: Bearer wrong", "https://api.github.com/repos/acme/widgets/pulls/1"},
       401,
       "Bad credentials"},
      {{"-A", "", "-H", "Authorization: Bearer gh-secret",
        "https://api.github.com/repos/acme/widgets/pulls/1"},
       403,
       "User-Agent"},
      {{"-H", "Authorization: Bearer gh-secret",
        "https://api.github.com/repos/acme/widgets/pulls/9"},
       404,
       "\"message\":\"Not Found\""},
      {{"-H", "Authorization: Bearer gh-secret", "-X", "POST", "-d",
        "{\"title\":\"t\",\"head\":\"nope\",\"base\":\"main\"}",
        "https://api.github.com/repos/acme/widgets/pulls"},
       422,
       "\"field\":\"head\""},
  };
  for (const Case& c : cases) {
    auto r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
  }
}

// The owner's name holds a quote and a backslash, so the repository is found only if the forge
// undoes the escapes of the JSON body and then those of the GraphQL string literal.
TEST_F(FakeForgeTest, GitHubGraphQlDecodesStringLiteralsAndReportsMissingPulls) {
  forge_->add_github_repo("github.com", "we\"ird\\owner/x");
  forge_->add_pull_request("github.com", "we\"ird\\owner/x", {.title = "t", .head_ref = "f"});
  // Three layers of escaping meet here. The C++ literal yields `we\"ird\\owner` in the query text,
  // which is the GraphQL spelling of the stored name; `dump` then escapes that once more for JSON.
  nlohmann::json query = {
      {"query",
       "query { repository(owner: \"we\\\"ird\\\\owner\", name: \"x\") { a: pullRequest(number: 1) "
       "{ number headRepository { nameWithOwner } } b: pullRequest(number: 5) { number } } }"}};
  auto r = curl({"-H", "Authorization: Bearer gh-secret", "-d", query.dump(),
                 "https://api.github.com/graphql"});
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = nlohmann::json::parse(r.body);
  EXPECT_EQ(answer["data"]["repository"]["a"]["number"], 1);
  EXPECT_EQ(answer["data"]["repository"]["a"]["headRepository"]["nameWithOwner"],
            "we\"ird\\owner/x");
  // A pull request that is not found fails just its own alias: the status is still 200, `a` has
  // its data, `b` is null, and an entry in `errors` explains it.
  EXPECT_TRUE(answer["data"]["repository"]["b"].is_null());
  EXPECT_EQ(answer["errors"][0]["message"],
            "Could not resolve to a PullRequest with the number of 5.");
  // The path names the alias `b` and not the field `pullRequest`, which lets a client that asks
  // for many numbers in one query tell which one failed. The two strings in braces make a JSON
  // array.
  EXPECT_EQ(answer["errors"][0]["path"], nlohmann::json({"repository", "b"}));
}

TEST_F(FakeForgeTest, GitLabNeedsTheProjectAsOneEncodedSegment) {
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "f"});
  // `group%2Fapp` reaches the forge as one path segment and is decoded to `group/app` after the
  // path was split.
  auto ok = curl({"-H", "PRIVATE-TOKEN: gl-secret",
                  "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1"});
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto mr = nlohmann::json::parse(ok.body);
  EXPECT_EQ(mr["iid"], 1);
  // The merge request was added without a description, and the answer says so with null, not with
  // an empty string.
  EXPECT_TRUE(mr["description"].is_null());
  EXPECT_EQ(mr["web_url"], "https://gitlab.com/group/app/-/merge_requests/1");

  // With a plain slash `group` and `app` are two segments and no route matches. The token is
  // valid, so the 404 comes from the path alone; the request after this one has the right path and
  // no token, and gets 401.
  auto wrong_route = curl({"-H", "PRIVATE-TOKEN: gl-secret",
                           "https://gitlab.com/api/v4/projects/group/app/merge_requests/1"});
  EXPECT_EQ(wrong_route.status, 404);
  auto no_token = curl({"https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1"});
  EXPECT_EQ(no_token.status, 401);
  EXPECT_EQ(no_token.body, "{\"message\":\"401 Unauthorized\"}");
}

TEST_F(FakeForgeTest, GitLabProjectsAreFoundByPathOrIdAndForksNameTheirSource) {
  const std::uint64_t fork = forge_->add_gitlab_project("gitlab.com", "alice/sub/app");
  forge_->add_merge_request("gitlab.com", "group/app",
                            {.title = "t", .source_branch = "f", .source_project_id = fork});
  // The same project is asked for by its path, by its path in another case and by its numeric id.
  // All three must give the same id and the path as it was added, whatever spelling the request
  // used.
  for (const std::string& segment :
       std::vector<std::string>{"alice%2Fsub%2Fapp", "ALICE%2Fsub%2FApp", std::to_string(fork)}) {
    SCOPED_TRACE(segment);
    auto found = curl({"-H", "PRIVATE-TOKEN: gl-secret",
                       "https://gitlab.com/api/v4/projects/" + segment});
    ASSERT_EQ(found.status, 200) << found.body;
    auto project = nlohmann::json::parse(found.body);
    EXPECT_EQ(project["id"], fork);
    EXPECT_EQ(project["path_with_namespace"], "alice/sub/app");
    // The namespace is everything before the last slash, so for `alice/sub/app` it is `alice/sub`
    // and not just `alice`.
    EXPECT_EQ(project["namespace"]["full_path"], "alice/sub");
  }
  auto mr = nlohmann::json::parse(
      curl({"-H", "PRIVATE-TOKEN: gl-secret",
            "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1"})
          .body);
  EXPECT_EQ(mr["source_project_id"], fork);
  EXPECT_NE(mr["target_project_id"], fork);
  // A merge request whose fork was deleted names no source project, as GitLab answers it.
  forge_->add_merge_request("gitlab.com", "group/app",
                            {.title = "t",
                             .source_branch = "f",
                             .source_project_id = fork,
                             .source_project_deleted = true});
  auto orphan = nlohmann::json::parse(
      curl({"-H", "PRIVATE-TOKEN: gl-secret",
            "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/2"})
          .body);
  // Checked first because `[]` on a JSON object that is not const adds a missing key as null, so
  // the null check alone would also pass if the field were absent.
  ASSERT_TRUE(orphan.contains("source_project_id"));
  EXPECT_TRUE(orphan["source_project_id"].is_null());
  EXPECT_EQ(orphan["target_project_id"], mr["target_project_id"]);

  // With a token an unknown project is 404. The next request names a project that does exist,
  // without a token, and gets 401.
  auto missing = curl({"-H", "PRIVATE-TOKEN: gl-secret",
                       "https://gitlab.com/api/v4/projects/mallory%2Fapp"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"message\":\"404 Project Not Found\"}");
  auto no_token = curl({"https://gitlab.com/api/v4/projects/alice%2Fsub%2Fapp"});
  EXPECT_EQ(no_token.status, 401);
}

TEST_F(FakeForgeTest, GitLabMergeRequestsFromAForkAreTheTargetProjects) {
  // The ids serve as `target_project_id` and as the expected source, so both are taken from the
  // forge instead of being written as numbers.
  const std::uint64_t upstream = forge_->gitlab_project_id("gitlab.com", "group/app");
  const std::uint64_t fork = forge_->add_gitlab_project("gitlab.com", "alice/app");
  // `project` goes into the URL as it is, so callers pass it already encoded. It is the project
  // the request is sent to, which need not be the one that gets the merge request.
  const auto post = [&](const std::string& project, const nlohmann::json& body) {
    return curl({"-H", "PRIVATE-TOKEN: gl-secret", "-H", "Content-Type: application/json", "-d",
                 body.dump(), "https://gitlab.com/api/v4/projects/" + project + "/merge_requests"});
  };
  // The project's own branch f is already proposed for main; the fork's f is another branch.
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "own", .source_branch = "f"});
  const nlohmann::json fields = {{"source_branch", "f"}, {"target_branch", "main"}, {"title", "t"}};
  // A copy, so that `fields` stays without a target for the request that is meant to stay inside
  // the fork.
  nlohmann::json body = fields;
  body["target_project_id"] = upstream;
  // Sent to the fork but filed under upstream: the iid comes from upstream's count, where `own`
  // already took 1, so it is 2. `own` has the same branch names but another source project, so
  // there is no conflict.
  auto created = post("alice%2Fapp", body);
  ASSERT_EQ(created.status, 201) << created.body;
  auto mr = nlohmann::json::parse(created.body);
  EXPECT_EQ(mr["iid"], 2);
  EXPECT_EQ(mr["project_id"], upstream);
  EXPECT_EQ(mr["target_project_id"], upstream);
  EXPECT_EQ(mr["source_project_id"], fork);
  EXPECT_EQ(mr["web_url"], "https://gitlab.com/group/app/-/merge_requests/2");
  // The id may come as text too; one open merge request per source project and branches.
  body["target_project_id"] = std::to_string(upstream);
  // The same source project and branches as the merge request just created, so it conflicts. A 409
  // also shows that the id was understood as text, since an id that cannot be read gets 400 below.
  EXPECT_EQ(post("alice%2Fapp", body).status, 409);
  // Neither the created nor the refused merge request may be counted under the fork, although both
  // were sent to its URL.
  EXPECT_EQ(forge_->merge_request_count("gitlab.com", "alice/app"), 0u);
  ASSERT_EQ(forge_->merge_request_count("gitlab.com", "group/app"), 2u);
  EXPECT_EQ(forge_->merge_request("gitlab.com", "group/app", 2).source_project_id, fork);
  // Without a target the merge request stays in the fork.
  EXPECT_EQ(post("alice%2Fapp", fields).status, 201);
  // A merge request within one project stores no source project id. Its iid is 1 because the fork
  // counts for itself.
  EXPECT_EQ(forge_->merge_request("gitlab.com", "alice/app", 1).source_project_id, std::nullopt);

  // A well-formed id that no project has is 404, while text that is not a number is 400, so a
  // client can tell a missing project from a malformed request.
  body["target_project_id"] = 999999;
  auto unknown = post("alice%2Fapp", body);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"message\":\"404 Project Not Found\"}");
  body["target_project_id"] = "x";
  auto invalid = post("alice%2Fapp", body);
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, "{\"error\":\"target_project_id is invalid\"}");
}

TEST_F(FakeForgeTest, GitHubGraphQlIntIsThirtyTwoBits) {
  forge_->add_pull_request("github.com", "acme/widgets", {.title = "t", .head_ref = "a"});
  // Takes the aliased fields to ask for and returns the parsed answer. The status must be 200 even
  // when the query fails, because GraphQL reports its errors in the body.
  const auto ask = [&](const std::string& numbers) {
    const nlohmann::json query = {
        {"query", "query { repository(owner: \"acme\", name: \"widgets\") { " + numbers + " } }"}};
    auto r = curl({"-H", "Authorization: Bearer gh-secret", "-d", query.dump(),
                   "https://api.github.com/graphql"});
    EXPECT_EQ(r.status, 200) << r.body;
    return nlohmann::json::parse(r.body);
  };
  // The largest Int is a number like any other.
  auto largest =
      ask("a: pullRequest(number: 1) { number } b: pullRequest(number: 2147483647) "
          "{ number }");
  EXPECT_EQ(largest["data"]["repository"]["a"]["number"], 1);
  EXPECT_EQ(largest["errors"][0]["message"],
            "Could not resolve to a PullRequest with the number of 2147483647.");
  // One larger fails the whole query: no data at all.
  auto larger =
      ask("a: pullRequest(number: 1) { number } b: pullRequest(number: 2147483648) "
          "{ number }");
  // Pull request 1 exists and `a` alone would have been answered, but 2147483648 is one more than
  // a signed 32-bit integer holds. The query is refused before any field is resolved, so there is
  // one error and no `data` key, not even a null one.
  EXPECT_FALSE(larger.contains("data")) << larger;
  ASSERT_EQ(larger["errors"].size(), 1u) << larger;
  EXPECT_EQ(larger["errors"][0]["message"],
            "Argument 'number' on Field 'b' has an invalid value (2147483648). Expected type "
            "'Int!'.");
  EXPECT_EQ(larger["errors"][0]["extensions"]["code"], "argumentLiteralsIncompatible");
}

TEST_F(FakeForgeTest, HostsAndGitLabProjectPathsAreFoundWithoutRegardToCase) {
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "f"});
  // Host and project path both differ in case from what was added, and both are still found. The
  // forge keys its hosts in lower case.
  auto mr = curl({"-H", "PRIVATE-TOKEN: gl-secret",
                  "https://GitLab.COM/api/v4/projects/Group%2FAPP/merge_requests/1"});
  ASSERT_EQ(mr.status, 200) << mr.body;
  EXPECT_EQ(nlohmann::json::parse(mr.body)["iid"], 1);
  // Only the lookup ignores case; the recorded host keeps the spelling the client sent.
  EXPECT_EQ(forge_->requests().back().host, "GitLab.COM");

  forge_->add_pull_request("github.com", "acme/widgets", {.title = "t", .head_ref = "a"});
  auto pr = curl({"-H", "Authorization: Bearer gh-secret",
                  "https://API.GitHub.com/repos/ACME/Widgets/pulls/1"});
  ASSERT_EQ(pr.status, 200) << pr.body;
  EXPECT_EQ(nlohmann::json::parse(pr.body)["number"], 1);
}

TEST_F(FakeForgeTest, GitLabNotesNameTheirMergeRequestByIdAndIid) {
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "f"});
  // The id is unique across the forge and the iid counts within the project. They must differ
  // here, or the checks of `noteable_id` and `noteable_iid` could not notice the two being
  // swapped.
  const auto id = forge_->merge_request("gitlab.com", "group/app", 1).id;
  ASSERT_NE(id, 1u);
  auto note = curl({"-H", "PRIVATE-TOKEN: gl-secret", "-H", "Content-Type: application/json", "-d",
                    R"({"body":"hello"})",
                    "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1/notes"});
  ASSERT_EQ(note.status, 201) << note.body;
  const auto j = nlohmann::json::parse(note.body);
  EXPECT_EQ(j["body"], "hello");
  EXPECT_EQ(j["noteable_id"], id);
  EXPECT_EQ(j["noteable_iid"], 1);
}

// Only the documented methods are answered, and comment lists are paged like every list.
TEST_F(FakeForgeTest, GitHubAnswersOnlyDocumentedMethodsAndPagesComments) {
  const auto number =
      forge_->add_pull_request("github.com", "acme/widgets", {.title = "t", .head_ref = "a"});
  // Comment ids are given out by the forge, so they are kept for the URLs below; `ids[0]` belongs
  // to `c0`.
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(
        forge_->add_issue_comment("github.com", "acme/widgets", number, "c" + std::to_string(i)));
  }
  const std::string auth = "Authorization: Bearer gh-secret";
  const std::string comment =
      "https://api.github.com/repos/acme/widgets/issues/comments/" + std::to_string(ids[0]);
  // Each pair is an existing resource with a method it does not take. The answer must be 404, and
  // the body sent carries both `body` and `title` so that either kind of resource would visibly
  // change if the request were carried out.
  for (const auto& [method, url] : std::vector<std::pair<std::string, std::string>>{
           {"POST", comment},
           {"PUT", comment},
           {"POST", "https://api.github.com/repos/acme/widgets/pulls/1"}}) {
    auto r = curl({"-H", auth, "-X", method, "-d", R"({"body":"x","title":"x"})", url});
    EXPECT_EQ(r.status, 404) << method << " " << url;
    EXPECT_NE(r.body.find("\"message\":\"Not Found\""), std::string::npos) << r.body;
  }
  // A refused request must leave the data alone: the first comment still reads `c0` and the pull
  // request keeps its title `t`.
  EXPECT_EQ(forge_->issue_comments("github.com", "acme/widgets")[0].body, "c0");
  EXPECT_EQ(forge_->pull_request("github.com", "acme/widgets", 1).title, "t");

  auto page1 =
      curl({"-H", auth, "https://api.github.com/repos/acme/widgets/issues/1/comments?per_page=2"});
  ASSERT_EQ(page1.status, 200) << page1.body;
  auto items = nlohmann::json::parse(page1.body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["body"], "c0");  // oldest first
  const auto link_pos = page1.headers.find("Link: <");
  ASSERT_NE(link_pos, std::string::npos) << page1.headers;
  // The first link on the first page is the next page. It leads to the remaining comment: three at
  // two a page leave `c2`.
  const auto next =
      page1.headers.substr(link_pos + 7, page1.headers.find('>', link_pos) - link_pos - 7);
  EXPECT_TRUE(next.starts_with("https://api.github.com/repositories/")) << next;
  auto page2 = curl({"-H", auth, next});
  ASSERT_EQ(page2.status, 200) << page2.body;
  ASSERT_EQ(nlohmann::json::parse(page2.body).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(page2.body)[0]["body"], "c2");
  // 30 a page unless asked otherwise.
  for (int i = 3; i < 31; ++i) {
    forge_->add_issue_comment("github.com", "acme/widgets", number, "c" + std::to_string(i));
  }
  auto defaults = curl({"-H", auth, "https://api.github.com/repos/acme/widgets/issues/1/comments"});
  EXPECT_EQ(nlohmann::json::parse(defaults.body).size(), 30u);

  // Done last because it removes `c0`, which the checks above count on. A deletion answers 204
  // without a body, and the same URL is 404 afterwards.
  auto removed = curl({"-H", auth, "-X", "DELETE", comment});
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(curl({"-H", auth, comment}).status, 404);
}

TEST_F(FakeForgeTest, GitLabNotesAreNewestFirstUnlessSortSaysOtherwise) {
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "f"});
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(forge_->add_note("gitlab.com", "group/app", 1, "n" + std::to_string(i)));
  }
  const std::string base = "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1/notes";
  struct Case {
    std::string query;
    std::vector<std::string> bodies;
    std::string next_page;
  };
  // With three notes and two a page, descending order gives n2 and n1 and then page 2. Ascending
  // order gives n0 and n1 first and leaves n2 for page 2, after which there is no next page. The
  // first case sends no query and must come out newest first.
  const std::vector<Case> cases = {
      {"", {"n2", "n1", "n0"}, ""},
      {"?sort=desc&per_page=2", {"n2", "n1"}, "2"},
      {"?sort=asc&order_by=created_at&per_page=2", {"n0", "n1"}, "2"},
      {"?sort=asc&per_page=2&page=2", {"n2"}, ""},
  };
  for (const Case& c : cases) {
    auto r = curl({"-H", "PRIVATE-TOKEN: gl-secret", base + c.query});
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    std::vector<std::string> bodies;
    for (const auto& note : nlohmann::json::parse(r.body)) bodies.push_back(note["body"]);
    EXPECT_EQ(bodies, c.bodies) << c.query;
    // X-Next-Page is sent on the last page too, with an empty value. Including the line end in the
    // search makes the whole value count, so `2` would not match `20` and an empty value would not
    // match a number.
    EXPECT_NE(r.headers.find("X-Next-Page: " + c.next_page + "\r\n"), std::string::npos)
        << c.query << r.headers;
  }
  // An unknown sort order is refused instead of falling back to the default.
  EXPECT_EQ(curl({"-H", "PRIVATE-TOKEN: gl-secret", base + "?sort=up"}).status, 400);
  auto one = curl({"-H", "PRIVATE-TOKEN: gl-secret", base + "/" + std::to_string(ids[1])});
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(nlohmann::json::parse(one.body)["body"], "n1");
  EXPECT_EQ(curl({"-H", "PRIVATE-TOKEN: gl-secret", base + "/999999"}).status, 404);
}

// Spent rate limits, as each API answers them when a test asks.
TEST_F(FakeForgeTest, RateLimitsAreAnsweredAsEachApiAnswersThem) {
  using K = FakeRequestKind;
  struct Case {
    const char* name;
    K kind;
    FakeFault fault;
    std::vector<std::string> args;
    int status;
    std::string body_part;
    std::vector<std::string> headers;
  };
  const std::string reset = std::to_string(kFakeRateLimitReset);
  // `kind` must be what the request in `args` amounts to, or the fault would not fire. The forms
  // differ: GitHub REST answers 403, GraphQL answers 200 with an error of type RATE_LIMITED, and
  // the secondary limit and GitLab answer 429 with Retry-After.
  const std::vector<Case> cases = {
      {"GitHub REST",
       K::GetChangeRequest,
       FakeFault::RateLimit,
       {"-H", "Authorization: Bearer gh-secret",
        "https://api.github.com/repos/acme/widgets/pulls/1"},
       403,
       "API rate limit exceeded",
       {"x-ratelimit-remaining: 0", "x-ratelimit-reset: " + reset}},
      {"GitHub GraphQL",
       K::BatchLookup,
       FakeFault::RateLimit,
       {"-H", "Authorization: Bearer gh-secret", "-d",
        R"({"query":"query { repository(owner: \"acme\", name: \"widgets\") { id } }"})",
        "https://api.github.com/graphql"},
       200,
       "\"type\":\"RATE_LIMITED\"",
       {"x-ratelimit-remaining: 0"}},
      {"GitHub secondary",
       K::FindChangeRequests,
       FakeFault::TooManyRequests,
       {"-H", "Authorization: Bearer gh-secret", "https://api.github.com/repos/acme/widgets/pulls"},
       429,
       "secondary rate limit",
       {"Retry-After: 30"}},
      {"GitLab",
       K::FindChangeRequests,
       FakeFault::RateLimit,
       {"-H", "PRIVATE-TOKEN: gl-secret",
        "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests"},
       429,
       "Retry later",
       {"Retry-After: 30", "RateLimit-Remaining: 0", "RateLimit-Reset: " + reset}},
  };
  for (const Case& c : cases) {
    // The fault is tied to a kind and not to a host, and two cases share FindChangeRequests. Each
    // one is used up by the request that follows, before the next case sets its own.
    forge_->inject_fault(c.kind, 1, c.fault);
    auto r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.name << r.body;
    for (const std::string& header : c.headers) {
      EXPECT_NE(r.headers.find(header + "\r\n"), std::string::npos) << c.name << r.headers;
    }
    // The next request of the kind is answered.
    EXPECT_EQ(curl(c.args).body.find(c.body_part), std::string::npos) << c.name;
  }
}

TEST_F(FakeForgeTest, AHostOutsideTheCertificateIsNotTrusted) {
  auto r = curl({"https://untrusted.example.test/"});
  // Certificate verification fails during the TLS handshake, before curl sends any HTTP request,
  // so the forge has nothing to record.
  EXPECT_EQ(r.exit_code, 60) << r.headers;  // peer certificate cannot be authenticated
  EXPECT_TRUE(forge_->requests().empty());
}

// Needs no fixture, since the kind is worked out from a request that was never sent.
TEST(FakeRequestKindTest, TellsTheSameAskOnEveryForge) {
  using K = FakeRequestKind;
  struct Case {
    std::string method;
    std::string path;
    K kind;
  };
  // The same ask appears under several paths: with and without GitHub's /api/v3 prefix, by
  // repository id as the Link headers name it, and in GitLab's form. Updates are PATCH on GitHub
  // and PUT on GitLab, so the method counts as much as the path.
  const std::vector<Case> cases = {
      {"POST", "/repos/acme/widgets/pulls", K::CreateChangeRequest},
      {"POST", "/api/v3/repos/acme/widgets/pulls", K::CreateChangeRequest},
      {"GET", "/repos/acme/widgets/pulls", K::FindChangeRequests},
      {"GET", "/repositories/7/pulls", K::FindChangeRequests},
      {"GET", "/repos/acme/widgets/pulls/3", K::GetChangeRequest},
      {"PATCH", "/repos/acme/widgets/pulls/3", K::UpdateChangeRequest},
      // Undocumented methods ask for nothing: GitHub answers them "Not Found".
      {"POST", "/repos/acme/widgets/pulls/3", K::Other},
      {"POST", "/repos/acme/widgets/issues/comments/9", K::Other},
      {"POST", "/repos/acme/widgets/issues/3/comments", K::PostComment},
      {"PATCH", "/repos/acme/widgets/issues/comments/9", K::UpdateComment},
      {"GET", "/repos/acme/widgets/issues/3/comments", K::ListComments},
      {"GET", "/repositories/7/issues/3/comments", K::ListComments},
      {"GET", "/api/v4/projects/group%2Fapp/merge_requests/2/notes", K::ListComments},
      {"GET", "/repos/acme/widgets/issues/comments/9", K::GetComment},
      {"GET", "/api/v4/projects/group%2Fapp/merge_requests/2/notes/5", K::GetComment},
      {"POST", "/graphql", K::BatchLookup},
      {"POST", "/api/graphql", K::BatchLookup},
      {"POST", "/api/v4/projects/group%2Fapp/merge_requests", K::CreateChangeRequest},
      {"GET", "/api/v4/projects/group%2Fapp/merge_requests", K::FindChangeRequests},
      {"GET", "/api/v4/projects/group%2Fapp/merge_requests/2", K::GetChangeRequest},
      {"PUT", "/api/v4/projects/group%2Fapp/merge_requests/2", K::UpdateChangeRequest},
      {"POST", "/api/v4/projects/group%2Fapp/merge_requests/2/notes", K::PostComment},
      {"PUT", "/api/v4/projects/group%2Fapp/merge_requests/2/notes/5", K::UpdateComment},
      {"DELETE", "/repos/acme/widgets/pulls/3", K::Other},
  };
  for (const Case& c : cases) {
    RecordedRequest r;
    r.method = c.method;
    r.path = c.path;
    EXPECT_EQ(fake_request_kind(r), c.kind) << c.method << " " << c.path;
  }
}

TEST_F(FakeForgeTest, ABadGatewayHitsOnlyTheNthRequestOfItsKindAndChangesNothing) {
  // The 2 counts requests of this kind from here on, so the creation for `b` is the one that
  // fails.
  forge_->inject_fault(FakeRequestKind::CreateChangeRequest, 2, FakeFault::BadGateway);
  std::vector<int> statuses;
  for (const char* head : {"a", "b", "c"}) {
    // A read between the creations does not count towards the fault.
    curl({"-H", "Authorization: Bearer gh-secret",
          "https://api.github.com/repos/acme/widgets/pulls"});
    auto r = curl({"-H", "Authorization: Bearer gh-secret", "-d",
                   std::string(R"({"title":"t","base":"main","head":")") + head + "\"}",
                   "https://api.github.com/repos/acme/widgets/pulls"});
    statuses.push_back(r.status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{201, 502, 201}));
  // The failed creation stored nothing and used up no number: `a` is 1 and `c` is 2.
  EXPECT_EQ(forge_->pull_request_count("github.com", "acme/widgets"), 2u);
  EXPECT_EQ(forge_->pull_request("github.com", "acme/widgets", 2).head_ref, "c");
  // A request answered with a fault is still recorded, so all three creations count, as do the
  // three reads between them.
  EXPECT_EQ(forge_->request_count(FakeRequestKind::CreateChangeRequest), 3u);
  EXPECT_EQ(forge_->request_count(FakeRequestKind::FindChangeRequests), 3u);
}

TEST_F(FakeForgeTest, ADroppedConnectionComesAfterTheForgeDidTheWork) {
  forge_->add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "f"});
  std::vector<std::string> order;
  // The action and the fault below are both set for the first PostComment, so one request sets off
  // both. The action notes how many notes exist when it runs; a 1 means the forge had stored the
  // note by then.
  forge_->on_request(FakeRequestKind::PostComment, 1, [&] {
    order.push_back("action, notes: " +
                    std::to_string(forge_->notes("gitlab.com", "group/app").size()));
  });
  forge_->inject_fault(FakeRequestKind::PostComment, 1, FakeFault::DropConnection);
  auto r = curl({"-H", "PRIVATE-TOKEN: gl-secret", "-H", "Content-Type: application/json", "-d",
                 R"({"body":"hello"})",
                 "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1/notes"});
  // curl's exit code 18 is a partial transfer: the response began but ended short of its announced
  // length.
  EXPECT_EQ(r.exit_code, 18) << r.headers;  // transfer closed with bytes remaining
  EXPECT_EQ(order, std::vector<std::string>{"action, notes: 1"});
  // The note exists although the client saw a failure. A client that simply repeated the request
  // would post it twice, so it has to look first.
  ASSERT_EQ(forge_->notes("gitlab.com", "group/app").size(), 1u);

  // Both the fault and the action were used up by the first request, so this one gets its 201 and
  // `order` does not grow.
  auto again = curl({"-H", "PRIVATE-TOKEN: gl-secret", "-H", "Content-Type: application/json",
                     "-d", R"({"body":"again"})",
                     "https://gitlab.com/api/v4/projects/group%2Fapp/merge_requests/1/notes"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(order.size(), 1u);
}

TEST_F(FakeForgeTest, BranchesComeFromTheBareRemoteAtEachRequest) {
  GitRepoFixture remote;
  remote.linear_history(1);
  // From here the heads of the bare repository replace the list given in SetUp.
  forge_->use_branches_of("github.com", "acme/widgets", remote.git_dir());
  const auto create = [&](const std::string& head, const std::string& base) {
    return curl({"-H", "Authorization: Bearer gh-secret", "-d",
                 R"({"title":"t","head":")" + head + R"(","base":")" + base + R"("})",
                 "https://api.github.com/repos/acme/widgets/pulls"});
  };
  // "a" is in the list given to add_github_repo but not in the remote.
  auto before = create("a", "main");
  EXPECT_EQ(before.status, 422) << before.body;
  EXPECT_NE(before.body.find("\"field\":\"head\""), std::string::npos) << before.body;

  // Creates the branch in the remote directly, after the forge was pointed at it. The same
  // creation then succeeds, so the heads must be read for each request and not copied once.
  remote.git({"update-ref", "refs/heads/a", "refs/heads/main"});
  auto after = create("a", "main");
  EXPECT_EQ(after.status, 201) << after.body;
  // The head exists now, so this refusal comes from the base, which is checked against the remote
  // as well.
  EXPECT_EQ(create("a", "gone").status, 422);
}

// A GitLab project given its bare remote refuses a merge request (or a retarget) into a branch
// the remote lacks: upstream has no branch that only the fork has.
TEST_F(FakeForgeTest, GitLabRefusesAMergeRequestIntoABranchTheTargetProjectLacks) {
  GitRepoFixture upstream_remote;
  upstream_remote.linear_history(1);
  const std::uint64_t upstream = forge_->gitlab_project_id("gitlab.com", "group/app");
  forge_->add_gitlab_project("gitlab.com", "alice/app");
  forge_->use_gitlab_branches_of("gitlab.com", "group/app", upstream_remote.git_dir());
  // `path` is the encoded project followed by the rest of the route. The method is given
  // explicitly because curl would turn any request with -d into a POST, and the retarget below
  // needs PUT.
  const auto send = [&](const std::string& method, const std::string& path,
                        const nlohmann::json& body) {
    return curl({"-X", method, "-H", "PRIVATE-TOKEN: gl-secret", "-H",
                 "Content-Type: application/json", "-d", body.dump(),
                 "https://gitlab.com/api/v4/projects/" + path});
  };
  // Sent to the fork with upstream as the target, so it is upstream's remote that must have branch
  // `one`. The fork was given no remote, and what it contains plays no part.
  const nlohmann::json onto_fork_branch = {{"source_branch", "two"},
                                           {"target_branch", "one"},
                                           {"title", "t"},
                                           {"target_project_id", upstream}};
  auto refused = send("POST", "alice%2Fapp/merge_requests", onto_fork_branch);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.body, R"({"message":{"base":["Target branch \"one\" does not exist"]}})");
  EXPECT_EQ(forge_->merge_request_count("gitlab.com", "group/app"), 0u);

  nlohmann::json onto_main = onto_fork_branch;
  onto_main["target_branch"] = "main";
  // `two` is in no remote given here and the creation still succeeds: the source branch is not
  // checked, just the target. The refused attempt took no iid, so this is merge request 1.
  ASSERT_EQ(send("POST", "alice%2Fapp/merge_requests", onto_main).status, 201);
  auto retarget = send("PUT", "group%2Fapp/merge_requests/1", {{"target_branch", "one"}});
  EXPECT_EQ(retarget.status, 400) << retarget.body;
  // A refused update must leave the stored target branch as it was.
  EXPECT_EQ(forge_->merge_request("gitlab.com", "group/app", 1).target_branch, "main");

  // A project without its remote checks no branch.
  EXPECT_EQ(send("POST", "alice%2Fapp/merge_requests",
                 {{"source_branch", "two"}, {"target_branch", "one"}, {"title", "t"}})
                .status,
            201);
}

}  // namespace
}  // namespace qv::testing
