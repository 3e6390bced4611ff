// The GitHub client against the fake GitHub over real TLS: exact requests, answers, errors.
#include "vanto/forge/github_forge.h"

#include <gtest/gtest.h>

#include <future>

#include "support/forge_fixture.h"
#include "vanto/forge/forge_client_test_util.h"

namespace vanto {
namespace {

using qv::testing::FakePullRequest;
using qv::testing::RecordedRequest;

// Runs GitHubForge against a fake GitHub and compares the recorded requests, the returned pull
// requests and comment ids, and the full text of the errors. The fixture registers the
// repositories; a test then adds pull requests to the fake, calls the client and reads back what
// was sent. Where a test calls more than once, it clears the recorded requests in between, so that
// each check sees those of one call. An interceptor takes the place of the fake's own answer,
// except where it returns nullopt, which lets the fake answer as usual.
constexpr const char* kGitHubToken = "ghp_public_secret";
// Differs from the public token, so that the Authorization header shows which of the two a client
// picked.
constexpr const char* kEnterpriseToken = "ghe_enterprise_secret";

// Adds two repositories of the same name under different owners to the base fixture: acme/widgets
// is the one the client works on, alice/widgets serves as a fork that a pull request can come
// from.
class GitHubForgeTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    // A skip inside the base SetUp leaves only that function, so this one has to return by itself
    // before it touches the fake.
    if (IsSkipped()) return;
    forge().set_token("github.com", kGitHubToken);
    forge().add_github_repo("github.com", "acme/widgets", {"main", "feature-x", "other"});
    forge().add_github_repo("github.com", "alice/widgets", {"feature-x"});
  }

  // The variable has to be set before github_forge_new() runs, because the token is looked up
  // there; a later change would not reach this client.
  std::unique_ptr<GitHubForge> public_forge() {
    env().set("GH_TOKEN", kGitHubToken);
    return std::make_unique<GitHubForge>(github_forge_new("github.com", std::nullopt), "acme",
                                         "widgets", "github.com",
                                         std::string(kGitHubPublicGraphQlUrl));
  }
};

// Joins an error and its causes into one string, outermost first, so that a test can compare the
// whole chain at once.
std::string chain(const std::exception& e) { return qv::format_error_chain(e, " | "); }

// Each case sets its own variables and gh script, then checks two things: the token with the
// source it names, and whether and how gh was called.
TEST_F(GitHubForgeTest, TokenComesOnlyFromTheSourcesOfItsHost) {
  struct Case {
    const char* name;
    std::string host;
    std::vector<std::pair<const char*, const char*>> vars;
    const char* gh_script;
    std::optional<ForgeToken> expected;
    const char* expected_gh_args;  // nullptr: gh must not run
  };
  // The fourth argument is the host, as in `auth token --hostname github.com`. The public answer
  // has a space on both sides and a newline, the Enterprise one a newline, so the expected tokens
  // match only if gh's output is trimmed. Each call appends its arguments to the log.
  const std::string gh_echo_host =
      "echo \"$@\" >> \"$GH_LOG\"; case \"$4\" in github.com) echo ' public-from-gh ';; "
      "*) printf 'enterprise-from-gh\\n';; esac";
  // A token from gh names the whole command, host included, as its source, while one from a
  // variable names just the variable.
  const ForgeToken public_gh{"public-from-gh", "`gh auth token --hostname github.com`"};
  const std::vector<Case> cases = {
      {"GH_TOKEN first",
       "github.com",
       {{"GH_TOKEN", "t1"}, {"GITHUB_TOKEN", "t2"}},
       "exit 1",
       ForgeToken{"t1", "GH_TOKEN"},
       nullptr},
      {"empty GH_TOKEN is unset",
       "github.com",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", "t2"}},
       "echo x >> \"$GH_LOG\"",
       ForgeToken{"t2", "GITHUB_TOKEN"},
       nullptr},
      {"a value is trimmed, a blank one is unset",
       "github.com",
       {{"GH_TOKEN", " \t\n"}, {"GITHUB_TOKEN", " t2\n"}},
       "exit 1",
       ForgeToken{"t2", "GITHUB_TOKEN"},
       nullptr},
      {"both empty: gh",
       "github.com",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", ""}},
       gh_echo_host.c_str(),
       public_gh,
       "auth token --hostname github.com\n"},
      {"invalid UTF-8 is skipped",
       "github.com",
       {{"GH_TOKEN", "\xff"}, {"GITHUB_TOKEN", "t2"}},
       "exit 1",
       ForgeToken{"t2", "GITHUB_TOKEN"},
       nullptr},
      {"gh trimmed",
       "github.com",
       {},
       gh_echo_host.c_str(),
       public_gh,
       "auth token --hostname github.com\n"},
      {"gh fails",
       "github.com",
       {},
       "echo \"$@\" >> \"$GH_LOG\"; echo tok; exit 1",
       std::nullopt,
       "auth token --hostname github.com\n"},
      {"public token never serves Enterprise",
       "github.example.test",
       {{"GH_TOKEN", "public"}, {"GITHUB_TOKEN", "public"}},
       gh_echo_host.c_str(),
       ForgeToken{"enterprise-from-gh", "`gh auth token --hostname github.example.test`"},
       "auth token --hostname github.example.test\n"},
      {"GH_ENTERPRISE_TOKEN",
       "github.example.test",
       {{"GH_ENTERPRISE_TOKEN", "e1"}, {"GITHUB_ENTERPRISE_TOKEN", "e2"}},
       "exit 1",
       ForgeToken{"e1", "GH_ENTERPRISE_TOKEN"},
       nullptr},
      {"empty GH_ENTERPRISE_TOKEN is unset",
       "github.example.test",
       {{"GH_ENTERPRISE_TOKEN", ""}, {"GITHUB_ENTERPRISE_TOKEN", "e2"}},
       "exit 1",
       ForgeToken{"e2", "GITHUB_ENTERPRISE_TOKEN"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round: a case such as "gh trimmed" sets no variable and expects gh to be
    // asked, which would fail if the variables of the case before it were still set.
    qv::testing::ScopedEnv scoped;
    for (const auto& [name, value] : c.vars) scoped.set(name, value);
    // The scripts append to the log, so a line left by an earlier case would spoil both the
    // comparison and the check that there is no log.
    std::filesystem::remove(gh_log());
    set_gh_script(c.gh_script);
    EXPECT_EQ(resolve_github_token(c.host), c.expected);
    if (c.expected_gh_args) {
      EXPECT_EQ(qv::testing::read_file(gh_log()), c.expected_gh_args);
    } else {
      EXPECT_FALSE(std::filesystem::exists(gh_log()));
    }
  }
}

TEST_F(GitHubForgeTest, NoTokenAnywhere) {
  // No gh at all on the search path.
  qv::testing::ScopedEnv scoped;
  // Replaces the search path as a whole, so that a gh installed on the machine running the test
  // cannot supply a token.
  scoped.set("PATH", (temp().path() / "empty").string());
  try {
    // The missing token is reported while the REST client is being made, before a GitHubForge
    // exists or a request could be sent.
    github_forge_new("github.com", std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    EXPECT_EQ(e.kind(), GitHubForgeError::Kind::MissingToken);
    EXPECT_STREQ(e.what(), "no GitHub token found (checked GH_TOKEN, GITHUB_TOKEN, gh auth token)");
  }
  try {
    github_forge_new("github.example.test", "https://github.example.test/api/v3");
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    // For an Enterprise host the message names the host, that host's own variables and the full gh
    // command; the public message names no host.
    EXPECT_STREQ(e.what(),
                 "no GitHub token found for github.example.test (checked GH_ENTERPRISE_TOKEN, "
                 "GITHUB_ENTERPRISE_TOKEN, gh auth token --hostname github.example.test)");
  }
}

// Creates two pull requests one after the other with the same client and checks the request,
// headers included, and the pull request built from the answer.
TEST_F(GitHubForgeTest, CreateSendsExactlyTheDocumentedRequest) {
  struct Case {
    NewChangeRequest request;
    std::string body;
    ChangeRequestState state;
    // Where the request names no head_repo, the head is in the client's own repository: the second
    // case sends "acme:feature-x" and expects "acme/widgets".
    std::string source_repo;
    std::optional<std::string> description;
  };
  // Both cases use the branch feature-x, but the heads differ by owner ("alice:feature-x" and
  // "acme:feature-x"), so the second does not count as a duplicate of the first. The head takes
  // only the owner from "alice/widgets". Without a description the body key is left out rather
  // than sent as null.
  const std::vector<Case> cases = {
      {{.source_branch = "feature-x",
        .target_branch = "main",
        .title = "Add \"x\"",
        .head_repo = "alice/widgets"},
       R"({"title":"Add \"x\"","head":"alice:feature-x","base":"main","draft":false})",
       ChangeRequestState::Open,
       "alice/widgets",
       std::nullopt},
      {{.source_branch = "feature-x",
        .target_branch = "main",
        .title = "T",
        .body = "Body\n",
        .draft = true},
       R"({"title":"T","head":"acme:feature-x","base":"main","body":"Body\n","draft":true})",
       ChangeRequestState::Draft,
       "acme/widgets",
       "Body\n"},
  };
  auto client = public_forge();
  // The fake starts with no pull requests and numbers them upwards, so the cases get 1 and 2.
  std::uint64_t expected_number = 1;
  for (const Case& c : cases) {
    forge().clear_requests();
    auto pr = client->create_change_request(c.request);
    RecordedRequest req = only_request();
    EXPECT_EQ(req.host, "api.github.com");
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/repos/acme/widgets/pulls");
    // Compared as text, so the order of the keys counts too: title, head, base, body if there is
    // one, draft.
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kGitHubToken);
    EXPECT_EQ(req.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(req.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "qv-vanto/0.3.0");

    const std::string n = std::to_string(expected_number);
    EXPECT_EQ(pr->id(), n);
    EXPECT_EQ(pr->state(), c.state);
    EXPECT_EQ(pr->url(), "https://github.com/acme/widgets/pull/" + n);
    EXPECT_EQ(pr->qualified_ref(), "github.com:acme/widgets#" + n);
    EXPECT_EQ(pr->body(), c.description);
    // Compares the record as a whole. The fields not named here, such as comment_id, keep their
    // defaults, since a new pull request has no stack comment yet.
    EXPECT_EQ(pr->to_forge_meta(), ForgeMeta(GitHubMeta{.number = expected_number,
                                                        .source_branch = "feature-x",
                                                        .target_branch = "main",
                                                        .source_repo = c.source_repo,
                                                        .target_repo = "acme/widgets"}));
    ++expected_number;
  }
}

// Goes through three kinds of failure with one client: a refusal that GitHub explains, an error
// page that is not JSON, and a success whose body cannot be read as a pull request.
TEST_F(GitHubForgeTest, ErrorResponsesKeepGitHubsExplanation) {
  auto client = public_forge();
  // This pull request already has the head acme:feature-x, which makes the fake refuse the
  // creation below with a validation error.
  forge().add_pull_request("github.com", "acme/widgets", {.title = "old", .head_ref = "feature-x"});
  const NewChangeRequest request{
      .source_branch = "feature-x", .target_branch = "main", .title = "t"};
  try {
    client->create_change_request(request);
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    EXPECT_EQ(e.kind(), GitHubForgeError::Kind::Api);
    // The chain has three links: the forge error, which puts its prefix before the REST error's
    // message "GitHub"; the REST error itself; and GitHub's explanation with the documentation URL
    // and each entry of its error list.
    EXPECT_EQ(chain(e),
              "GitHub API error: GitHub | GitHub | Validation Failed\nDocumentation URL: "
              "https://docs.github.com/rest/pulls/pulls#create-a-pull-request\nErrors:\n- "
              "{\"code\":\"custom\",\"message\":\"A pull request already exists for "
              "acme:feature-x.\",\"resource\":\"PullRequest\"}");
  }

  // A proxy's HTML error page has no GitHub explanation.
  forge().set_interceptor([](const RecordedRequest&) {
    return qv::testing::FakeResponse{502, "<html>bad gateway</html>", "text/html"};
  });
  try {
    client->get_change_request(GitHubMeta{.number = 1});
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    // With no explanation to quote, the last link is the status line, and the HTML text stays out
    // of the message.
    EXPECT_EQ(chain(e), "GitHub API error: GitHub | GitHub | HTTP 502 Bad Gateway");
  }

  // Successes that are not pull requests.
  const std::string branches = R"("head":{"ref":"a"},"base":{"ref":"main"})";
  // Both answers are valid JSON sent with status 200, so it is the reading of the fields that
  // fails. The first has no base; the second has a boolean where a time or null belongs.
  const std::vector<std::pair<std::string, std::string>> undecodable = {
      {R"({"number":1,"head":{"ref":"a"}})", "missing field `base`"},
      // Not a time of merging: neither merged nor a state to guess.
      {R"({"number":1,)" + branches + R"(,"state":"open","merged_at":false})",
       "invalid type for field `merged_at`: expected a string, found boolean `false`"},
  };
  for (const auto& [answer, reason] : undecodable) {
    SCOPED_TRACE(answer);
    forge().set_interceptor([&answer](const RecordedRequest&) {
      return qv::testing::FakeResponse{200, answer};
    });
    try {
      client->get_change_request(GitHubMeta{.number = 1});
      // Records the failure and goes on with the next answer, whereas FAIL() would leave the test
      // and skip the remaining ones.
      ADD_FAILURE() << "expected an error";
    } catch (const GitHubForgeError& e) {
      // The URL appears twice because the forge error repeats the REST error's message in its own
      // and also keeps that error as its cause. The field at fault comes last.
      EXPECT_EQ(chain(e),
                "GitHub API error: failed to decode the response of GET "
                "https://api.github.com/repos/acme/widgets/pulls/1 | failed to decode the "
                "response of GET https://api.github.com/repos/acme/widgets/pulls/1 | " +
                    reason);
    }
  }
}

TEST_F(GitHubForgeTest, StatesAndNullFieldsOfPullRequests) {
  struct Case {
    FakePullRequest pr;
    ChangeRequestState state;
  };
  // The state comes from several fields, and their order matters: merged wins over closed, and
  // closed wins over draft. A closed draft is therefore Closed, and a merged pull request, which
  // GitHub also reports as closed, is Merged. A deleted fork does not change the state.
  const std::vector<Case> cases = {
      {{.title = "open", .head_ref = "a"}, ChangeRequestState::Open},
      {{.title = "draft", .head_ref = "b", .draft = true}, ChangeRequestState::Draft},
      {{.title = "closed draft", .head_ref = "c", .state = "closed", .draft = true},
       ChangeRequestState::Closed},
      {{.title = "merged", .head_ref = "d", .state = "closed", .merged = true},
       ChangeRequestState::Merged},
      {{.title = "fork gone",
        .head_ref = "e",
        .head_repo = "bob/widgets",
        .head_repo_deleted = true},
       ChangeRequestState::Open},
  };
  auto client = public_forge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pr.title);
    const auto number = forge().add_pull_request("github.com", "acme/widgets", c.pr);
    auto pr = client->get_change_request(GitHubMeta{.number = number});
    EXPECT_EQ(pr->state(), c.state);
    EXPECT_EQ(pr->title(), c.pr.title);
    EXPECT_EQ(pr->body(), std::nullopt);  // "body": null
    const GitHubMeta meta = std::get<GitHubMeta>(pr->to_forge_meta());
    // When the head repository is gone, the record holds an empty name, which is what
    // source_deleted() tests for.
    EXPECT_EQ(meta.source_repo, c.pr.head_repo_deleted ? "" : "acme/widgets");
    EXPECT_EQ(meta.target_repo, "acme/widgets");
    // The answer to a plain read fills neither the GraphQL id nor the comment id.
    EXPECT_EQ(meta.graphql_id, "");
    EXPECT_EQ(meta.comment_id, std::nullopt);
  }
  // The five cases got the numbers 1 to 5 in turn, so the last read has to ask for 5.
  EXPECT_EQ(forge().requests().back().target, "/repos/acme/widgets/pulls/5");
}

TEST_F(GitHubForgeTest, QualifiedRefWithoutTargetRepository) {
  GitHubPullRequest pr(GitHubMeta{.number = 42}, "github.com", "t", "u", std::nullopt,
                       ChangeRequestState::Open);
  // With a target repository this would read "github.com:owner/name#42". Without one, the number
  // follows the host directly and a question mark shows that the repository is unknown.
  EXPECT_EQ(pr.qualified_ref(), "github.com:42?");
  EXPECT_EQ(pr.id(), "42");
}

// Needs no fake server, so it does without the fixture.
TEST(GitHubForgeErrorTest, DebugFormsNameVariants) {
  const auto rest = std::make_exception_ptr(GitHubRestError("GitHub", qv::Error("Not Found")));
  // The debug form shows the REST error's own message and leaves out its cause, "Not Found".
  EXPECT_EQ(GitHubForgeError::api(rest).debug_string(), "Api(Error(\"GitHub\"))");
  EXPECT_EQ(GitHubForgeError::wrong_forge().debug_string(), "WrongForge");
  EXPECT_EQ(GitHubForgeError::missing_token("github.com").debug_string(), "MissingToken");
}

TEST_F(GitHubForgeTest, RecordsOfOtherForgesAreRefusedWithoutARequest) {
  auto client = public_forge();
  // A default ForgeMeta holds no GitHub record either, so it has to be refused in the same way as
  // a GitLab one.
  for (const ForgeMeta& meta : {ForgeMeta(GitLabMeta{.iid = 1}), ForgeMeta()}) {
    vanto::testing::expect_record_calls_refused(*client, meta,
                                                "expected GitHub metadata, got a different forge");
  }
  // The kind of record is checked before anything is sent, so a number from another forge never
  // reaches GitHub.
  EXPECT_TRUE(forge().requests().empty());
}

// At 100 per page, 250 matching pull requests make three pages (100, 100 and 50). The one from the
// branch "other" must not be among them, as it has a different head.
TEST_F(GitHubForgeTest, FindBuildsItsQueryAndReadsEveryPage) {
  auto client = public_forge();
  for (int i = 0; i < 250; ++i) {
    forge().add_pull_request("github.com", "acme/widgets",
                             {.title = std::to_string(i), .head_ref = "feature-x"});
  }
  forge().add_pull_request("github.com", "acme/widgets", {.title = "other", .head_ref = "other"});

  auto all = client->find_change_requests_for_branch("feature-x", std::nullopt);
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all.front()->id(), "250");  // GitHub's order: newest first
  EXPECT_EQ(all.back()->id(), "1");
  // The next pages are at the repository's id, which is asked for once: never taken from what a
  // page lists.
  auto requests = forge().requests();
  // Three pages and one question about the repository. Page 2 is the first one addressed by id,
  // and the question follows it; page 3 is then checked against the answer already learnt and
  // causes no second question.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target,
            "/repos/acme/widgets/pulls?state=all&head=acme%3Afeature-x&per_page=100");
  EXPECT_EQ(requests[1].target,
            "/repositories/1001/pulls?state=all&head=acme%3Afeature-x&per_page=100&page=2");
  EXPECT_EQ(requests[2].target, "/repos/acme/widgets");
  EXPECT_EQ(requests[3].target,
            "/repositories/1001/pulls?state=all&head=acme%3Afeature-x&per_page=100&page=3");
  // The token has to go along to the addresses by id as well, not just to those by name.
  for (const auto& r : requests)
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kGitHubToken);

  struct QueryCase {
    std::optional<std::string_view> source, target, head_repo;
    std::string query;
  };
  // The head filter needs both an owner and a branch. In the second case the slash becomes %2F and
  // the space a plus sign, and only the owner of "alice/widgets" is used; in the third there is no
  // branch, so the head repository adds nothing to the query.
  const std::vector<QueryCase> queries = {
      {std::nullopt, std::nullopt, std::nullopt, "state=all&per_page=100"},
      {"feature/x y", "main", "alice/widgets",
       "state=all&head=alice%3Afeature%2Fx+y&base=main&per_page=100"},
      {std::nullopt, "main", "alice", "state=all&base=main&per_page=100"},
  };
  for (const auto& q : queries) {
    forge().clear_requests();
    client->find_change_requests(q.source, q.target, q.head_repo);
    // Looks at the first request only, because the query without filters lists all 251 pull
    // requests and so goes on to further pages.
    EXPECT_EQ(forge().requests().front().query, q.query);
  }
}

// The 150 pull requests take two pages, and the second fails. The caller has to get the error, not
// the 100 already read.
TEST_F(GitHubForgeTest, AFailedPageFailsTheWholeListing) {
  auto client = public_forge();
  for (int i = 0; i < 150; ++i) {
    forge().add_pull_request("github.com", "acme/widgets", {.title = "t", .head_ref = "feature-x"});
  }
  forge().set_interceptor([](const RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
    // The first query holds "per_page=100", which does not contain "page=2", so page 1 gets the
    // fake's normal answer.
    if (r.query.find("page=2") == std::string::npos) return std::nullopt;
    return qv::testing::FakeResponse{500, R"({"message":"Server Error"})"};
  });
  try {
    client->find_change_requests(std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    EXPECT_EQ(chain(e), "GitHub API error: GitHub | GitHub | Server Error");
  }
  // One request for each page: the failed page is not asked for again.
  EXPECT_EQ(forge().requests().size(), 2u);
}

// A list whose pages go round, or never end, is an error: not a command that runs forever nor a
// list silently cut short.
TEST_F(GitHubForgeTest, ListingsThatNeverEndAreErrors) {
  auto client = public_forge();
  struct Case {
    const char* name;
    // The next-page link of the answer to a request for `page` (1 without a page parameter).
    std::function<std::string(std::size_t page)> next;
    std::string failure;
    // How many list requests may be sent before the client gives up.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      // Page 1 names page 2, which names page 1 again.
      {"round in a circle",
       [](std::size_t page) {
         // The link on page 2 is the address of the first request. The circle is noticed from the
         // link itself, so two requests are sent and not a third.
         return "https://api.github.com/repos/acme/widgets/pulls?" +
                std::string(page == 2 ? "state=all&per_page=100" : "state=all&per_page=100&page=2");
       },
       "GitHub API error: the next-page link leads back to a page already read: "
       "https://api.github.com/repos/acme/widgets/pulls | the next-page link leads back to a page "
       "already read: https://api.github.com/repos/acme/widgets/pulls",
       2},
      {"endless",
       [](std::size_t page) {
         // Every link is new here, so the check for repeated pages never applies and only the
         // limit on the number of pages ends the reading.
         return "https://api.github.com/repositories/1001/pulls?state=all&per_page=100&page=" +
                std::to_string(page + 1);
       },
       "GitHub API error: the list at https://api.github.com/repos/acme/widgets/pulls has more "
       "than 100 pages; stopped reading it | the list at "
       "https://api.github.com/repos/acme/widgets/pulls has more than 100 pages; stopped reading "
       "it",
       kMaxListPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    // Pages at the repository's id are checked against what the fake answers about the
    // repository (acme/widgets is 1001), which is asked for once.
    forge().set_interceptor(
        [&c](const RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
          // Only list requests get the made-up pages. The question about the repository goes
          // through to the fake, whose id 1001 has to match the one in the links.
          if (qv::testing::fake_request_kind(r) != qv::testing::FakeRequestKind::FindChangeRequests)
            return std::nullopt;
          // The ampersand keeps "per_page=" from matching. For "state=all&per_page=100&page=7" the
          // number begins six characters after the match and gives 7; without the parameter it is
          // page 1.
          const auto at = r.query.rfind("&page=");
          const std::size_t page = at == std::string::npos ? 1 : std::stoul(r.query.substr(at + 6));
          return qv::testing::FakeResponse{
              200, "[]", "application/json", {{"Link", "<" + c.next(page) + ">; rel=\"next\""}}};
        });
    try {
      client->find_change_requests(std::nullopt, std::nullopt, std::nullopt);
      ADD_FAILURE() << "expected an error";
    } catch (const GitHubForgeError& e) {
      EXPECT_EQ(chain(e), c.failure);
    }
    // Counts list requests alone, since the endless case also asks once about the repository.
    EXPECT_EQ(forge().request_count(qv::testing::FakeRequestKind::FindChangeRequests), c.requests);
  }
}

TEST_F(GitHubForgeTest, UpdatesSendOnlyWhatChanges) {
  auto client = public_forge();
  const auto number = forge().add_pull_request(
      "github.com", "acme/widgets", {.title = "old", .body = "old body", .head_ref = "feature-x"});
  // The number is enough to address a pull request; the branches and repositories of a record are
  // not needed for these calls.
  const GitHubMeta meta{.number = number};
  struct Case {
    // Kept as a function so that the request is sent inside the loop, after the recorded ones are
    // cleared, and not while the table is being built.
    std::function<std::unique_ptr<ChangeRequest>()> call;
    std::string body;
    std::string title;
    std::optional<std::string> description;
    ChangeRequestState state;
    std::string target_branch;
  };
  // The cases build on one another, as they change the same pull request: the title set by the
  // second still shows in the third and fourth, and the base "other" set by the third is still
  // there when the fourth closes it. Reordering them changes the expected values.
  const std::vector<Case> cases = {
      // The number is a path parameter: the body holds only what changes.
      {[&] { return client->update_change_request(meta, std::nullopt, std::nullopt); }, "{}", "old",
       "old body", ChangeRequestState::Open, "main"},
      {[&] { return client->update_change_request(meta, "new", "new body"); },
       R"({"title":"new","body":"new body"})", "new", "new body", ChangeRequestState::Open, "main"},
      {[&] { return client->update_base(meta, "other"); }, R"({"base":"other"})", "new", "new body",
       ChangeRequestState::Open, "other"},
      {[&] { return client->close_change_request(meta); }, R"({"state":"closed"})", "new",
       "new body", ChangeRequestState::Closed, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    forge().clear_requests();
    auto pr = c.call();
    RecordedRequest req = only_request();
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.target, "/repos/acme/widgets/pulls/1");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(pr->title(), c.title);
    EXPECT_EQ(pr->body(), c.description);
    EXPECT_EQ(pr->state(), c.state);
    EXPECT_EQ(std::get<GitHubMeta>(pr->to_forge_meta()).target_branch, c.target_branch);
  }
}

// Whether the record has a comment_id decides the call: without one a comment is posted under the
// pull request's number, with one that comment is edited through an address holding only its own
// id.
TEST_F(GitHubForgeTest, UpsertCommentCreatesOnceThenEdits) {
  auto client = public_forge();
  const auto number = forge().add_pull_request("github.com", "acme/widgets",
                                               {.title = "t", .head_ref = "feature-x"});
  GitHubMeta meta{.number = number};

  const std::uint64_t id = client->upsert_comment(meta, "first <b>");
  auto created = only_request();
  EXPECT_EQ(created.method, "POST");
  EXPECT_EQ(created.target, "/repos/acme/widgets/issues/1/comments");
  EXPECT_EQ(created.body, R"({"body":"first <b>"})");
  auto comments = forge().issue_comments("github.com", "acme/widgets");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].id, id);

  forge().clear_requests();
  // upsert_comment() takes the record as const and only returns the id, so the caller has to store
  // it. Without this line the next call would post a second comment.
  meta.comment_id = id;
  EXPECT_EQ(client->upsert_comment(meta, "second"), id);
  // GitHub documents GET, PATCH and DELETE for a comment: an edit is a PATCH.
  auto edited = only_request();
  EXPECT_EQ(edited.method, "PATCH");
  EXPECT_EQ(edited.target, "/repos/acme/widgets/issues/comments/" + std::to_string(id));
  EXPECT_EQ(edited.body, R"({"body":"second"})");
  comments = forge().issue_comments("github.com", "acme/widgets");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body, "second");

  // A comment deleted on GitHub, as its read-back confirms: a plain message whose cause is what
  // GitHub answered, and no new comment.
  forge().clear_requests();
  // An id the fake never gave out stands for a deleted comment.
  meta.comment_id = 999999;
  try {
    client->upsert_comment(meta, "third");
    FAIL() << "expected an error";
  } catch (const ForgeError& e) {
    // GitHubForgeError derives from ForgeError and would be caught here too, so the exact type is
    // compared.
    EXPECT_EQ(typeid(e), typeid(ForgeError));
    EXPECT_STREQ(e.what(), "GitHub");
    EXPECT_TRUE(e.is_not_found());
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_TRUE(std::string_view(e.cause()->what()).starts_with("Not Found\nDocumentation URL: "))
        << e.cause()->what();
  }
  std::vector<std::string> asked;
  for (const RecordedRequest& r : forge().requests()) asked.push_back(r.method + " " + r.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"PATCH /repos/acme/widgets/issues/comments/999999",
                                             "GET /repos/acme/widgets/issues/comments/999999"}));
  // Still the one comment from before: a missing comment is reported and not replaced by a new
  // one.
  EXPECT_EQ(forge().issue_comments("github.com", "acme/widgets").size(), 1u);
}

// A redirect that would turn the edit into a GET would read back the old comment and pass for a
// successful edit.
TEST_F(GitHubForgeTest, AnEditAnsweredWithARedirectFails) {
  auto client = public_forge();
  const auto number = forge().add_pull_request("github.com", "acme/widgets",
                                               {.title = "t", .head_ref = "feature-x"});
  GitHubMeta meta{.number = number};
  // Posted before any interceptor is set, so that the fake holds a real comment with the old text.
  meta.comment_id = client->upsert_comment(meta, "first");
  const std::string comment_path =
      "/repos/acme/widgets/issues/comments/" + std::to_string(*meta.comment_id);
  for (const int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    forge().clear_requests();
    forge().set_interceptor(
        [&](const RecordedRequest& r) -> std::optional<qv::testing::FakeResponse> {
          // Only the PATCH is redirected. If the client followed it with a GET, the fake would
          // answer with the old comment, and the call would look like a success.
          if (r.method != "PATCH") return std::nullopt;
          return qv::testing::FakeResponse{
              status, "", "text/plain", {{"Location", "https://api.github.com" + comment_path}}};
        });
    try {
      client->upsert_comment(meta, "second");
      ADD_FAILURE() << "expected an error";
    } catch (const ForgeError& e) {
      EXPECT_EQ(typeid(e), typeid(ForgeError));
      // A redirect says nothing about whether the comment still exists, so it must not be taken
      // for a deleted one.
      EXPECT_FALSE(e.is_not_found());
      // Where the redirect leads is what the answer says.
      EXPECT_EQ(qv::format_error_chain(e, " | "), "GitHub | HTTP " + http_status_text(status) +
                                                      ", redirected to https://api.github.com" +
                                                      comment_path);
    }
    // A single request shows that the redirect was not followed and that no read-back was sent.
    EXPECT_EQ(only_request().method, "PATCH");
  }
  EXPECT_EQ(forge().issue_comments("github.com", "acme/widgets").at(0).body, "first");
}

TEST_F(GitHubForgeTest, UndecodableCommentAnswersArePlainMessages) {
  auto client = public_forge();
  struct Case {
    // Selects the call, and with it the wording: "created comment" when absent, "updated comment"
    // when set.
    std::optional<std::uint64_t> comment_id;
    std::string answer;
    std::string message;
    // The chain under the message, " | " between causes; empty: none.
    std::string causes;
  };
  // The first three answers are valid JSON of the wrong shape, and the message gives the whole
  // reason without a cause. The last is not JSON at all, so the message names the request and the
  // parser's error becomes the cause.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"body":"x"})", "failed to decode the created comment: missing field `id`",
       ""},
      {std::nullopt, R"({"id":-1})",
       "failed to decode the created comment: invalid type for field `id`: expected an unsigned "
       "64-bit integer, found integer `-1`",
       ""},
      {7, "[]",
       "failed to decode the updated comment: invalid type: expected a comment object, found a "
       "sequence",
       ""},
      {7, "nope",
       "failed to decode the response of PATCH "
       "https://api.github.com/repos/acme/widgets/issues/comments/7",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal; last read: 'no'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    forge().set_interceptor([&c](const RecordedRequest&) {
      return qv::testing::FakeResponse{200, c.answer};
    });
    try {
      client->upsert_comment(GitHubMeta{.number = 1, .comment_id = c.comment_id}, "text");
      ADD_FAILURE() << "expected an error";
    } catch (const ForgeError& e) {
      EXPECT_EQ(typeid(e), typeid(ForgeError));
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.cause() ? qv::format_error_chain(*e.cause(), " | ") : "", c.causes);
    }
  }
}

// Eight threads share one client and each posts to its own pull request. The text names the
// number, so a comment that landed on the wrong one is noticed.
TEST_F(GitHubForgeTest, CommentsMayBePostedConcurrently) {
  auto client = public_forge();
  std::vector<std::uint64_t> numbers;
  for (int i = 0; i < 8; ++i) {
    numbers.push_back(forge().add_pull_request(
        "github.com", "acme/widgets", {.title = "t", .head_ref = "b" + std::to_string(i)}));
  }
  std::vector<std::future<std::uint64_t>> posts;
  for (std::uint64_t n : numbers) {
    // The number is captured by value because the loop variable changes while the threads run; the
    // client is shared by reference and outlives them.
    posts.push_back(std::async(std::launch::async, [&client, n] {
      return client->upsert_comment(GitHubMeta{.number = n}, "stack of " + std::to_string(n));
    }));
  }
  std::map<std::uint64_t, std::uint64_t> issue_of_comment;
  std::vector<std::uint64_t> ids;
  // Waits in list order, whatever order the posts finish in, so ids[i] belongs to numbers[i].
  // get() also rethrows an error from its thread.
  for (auto& p : posts) ids.push_back(p.get());
  for (const auto& c : forge().issue_comments("github.com", "acme/widgets")) {
    issue_of_comment[c.id] = c.issue_number;
    EXPECT_EQ(c.body, "stack of " + std::to_string(c.issue_number));
  }
  // Results come back in list order: the i-th id is the comment on the i-th pull request.
  ASSERT_EQ(issue_of_comment.size(), numbers.size());
  // An id the fake does not know would look up as 0, which is no pull request's number, so it
  // fails the comparison.
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(issue_of_comment[ids[i]], numbers[i]);
}

TEST_F(GitHubForgeTest, EnterpriseHostGetsItsOwnTokenAndPaths) {
  forge().set_token("github.example.test", kEnterpriseToken);
  forge().add_github_repo("github.example.test", "corp/tool", {"main", "f"});
  forge().add_pull_request("github.example.test", "corp/tool", {.title = "t", .head_ref = "f"});
  // Both tokens are present, so the check of the header below proves that the public one is passed
  // over for this host.
  env().set("GH_TOKEN", kGitHubToken);
  env().set("GH_ENTERPRISE_TOKEN", kEnterpriseToken);
  // The API base has a path of its own, which has to stay in front of the repository's path:
  // "/api/v3" and "/repos/corp/tool/pulls/1". The host is given separately and appears in the
  // qualified reference.
  GitHubForge client(github_forge_new("github.example.test", "https://github.example.test/api/v3"),
                     "corp", "tool", "github.example.test",
                     "https://github.example.test/api/graphql");
  auto pr = client.get_change_request(GitHubMeta{.number = 1});
  EXPECT_EQ(pr->url(), "https://github.example.test/corp/tool/pull/1");
  EXPECT_EQ(pr->qualified_ref(), "github.example.test:corp/tool#1");
  auto req = only_request();
  EXPECT_EQ(req.host, "github.example.test");
  EXPECT_EQ(req.target, "/api/v3/repos/corp/tool/pulls/1");
  EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kEnterpriseToken);
}

TEST_F(GitHubForgeTest, NamesFromRemoteUrlsCannotChangeThePath) {
  env().set("GH_TOKEN", kGitHubToken);
  // The space in the owner becomes %20, and the two dots of the name become %2E%2E, so that they
  // stay one segment and do not step up a level in the path.
  GitHubForge client(github_forge_new("github.com", std::nullopt), "a b", "..", "github.com",
                     std::string(kGitHubPublicGraphQlUrl));
  // The fake has no such repository, so the call fails; what counts is the address that was asked
  // for.
  EXPECT_THROW(client.get_change_request(GitHubMeta{.number = 1}), GitHubForgeError);
  EXPECT_EQ(only_request().target, "/repos/a%20b/%2E%2E/pulls/1");
}

TEST_F(GitHubForgeTest, TransportErrorsNameTheUrlButNeverTheToken) {
  auto client = public_forge();
  // Stopped only after the client is made, so that the failure comes from sending the request and
  // not from setting up.
  stop_forge();
  try {
    client->get_change_request(GitHubMeta{.number = 1});
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    const std::string text = chain(e);
    // Only the beginning is compared, because the last link describes the transport failure in
    // words that are not the client's own.
    EXPECT_TRUE(text.starts_with(
        "GitHub API error: error sending request for url "
        "(https://api.github.com/repos/acme/widgets/pulls/1) | error sending request for url "
        "(https://api.github.com/repos/acme/widgets/pulls/1) | "))
        << text;
    EXPECT_EQ(text.find(kGitHubToken), std::string::npos);
  }
}

TEST_F(GitHubForgeTest, ARedirectToAnotherHostIsNotFollowed) {
  auto client = public_forge();
  forge().set_interceptor([](const RecordedRequest&) {
    // Pretend a proxy that moved the API elsewhere: not followed, the token stays home.
    return qv::testing::FakeResponse{302, "", "text/plain", {{"Location", "https://gitlab.com/x"}}};
  });
  try {
    client->get_change_request(GitHubMeta{.number = 1});
    FAIL() << "expected an error";
  } catch (const GitHubForgeError& e) {
    EXPECT_EQ(chain(e),
              "GitHub API error: GitHub | GitHub | HTTP 302 Found, redirected to "
              "https://gitlab.com/x");
  }
  // Checks each recorded request, so a second one to the new place would be noticed as well.
  for (const auto& r : forge().requests()) EXPECT_EQ(r.host, "api.github.com");
}

}  // namespace
}  // namespace vanto
