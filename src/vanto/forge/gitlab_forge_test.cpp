// The GitLab client against the fake GitLab over real TLS.
#include "vanto/forge/gitlab_forge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/forge_fixture.h"
#include "vanto/forge/forge_client_test_util.h"

namespace vanto {
namespace {

using qv::testing::FakeMergeRequest;
using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

// The fixture registers this token with the fake host and exports it through GITLAB_TOKEN, so a
// request is accepted only if the client sends it on unchanged. The transport tests also search
// error texts for it, so it has to stay a string that no URL or message contains by chance.
constexpr const char* kToken = "glpat-secret";
// The slash of `group/app` is written `%2F`, which makes the whole project path one URL segment.
// The client puts this same form into its error texts and contexts, so expected messages are built
// from it rather than spelled out again.
const std::string kBase = "https://gitlab.com/api/v4/projects/group%2Fapp";

// Starts each test with a client for `group/app` that has already learnt the project's numeric id,
// and with an empty request log. Tests that count requests depend on both: a client built inside a
// test has learnt nothing yet and may send an extra project lookup first.
class GitLabForgeTest : public qv::testing::ForgeTest {
 protected:
  // The base set-up may skip the test, and then nothing of the forge is touched. The environment
  // variable has to be set before the client is built, because `gitlab_forge_new` reads the token
  // from it and throws when there is none.
  void SetUp() override {
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    forge().set_token("gitlab.com", kToken);
    project_id_ = forge().add_gitlab_project("gitlab.com", "group/app");
    // The blank in front and the newline behind are deliberate: the token must come out trimmed,
    // as the header checks against the bare `kToken` show.
    env().set("GITLAB_TOKEN", std::string(" ") + kToken + "\n");
    client_ = gitlab_forge_new("gitlab.com", "group", "app");
    // Every merge request GitLab answers names its project by id, which a client asks for once
    // (GET projects/group%2Fapp): asked here, as the search for a branch of the project itself
    // does first, so that each test sees the requests of what it does.
    client_->find_change_requests_for_branch("-", "group/app");
    forge().clear_requests();
  }

  // The id the fake forge gave `group/app`. It differs from any id a canned answer could
  // hard-code, so tests that write JSON by hand insert it where the merge request has to belong to
  // this project.
  std::uint64_t project_id_ = 0;
  std::unique_ptr<GitLabForge> client_;
};

// Covers what needs no request: where the token comes from, and how a project path and a resource
// are joined into an API address.
TEST_F(GitLabForgeTest, TokenAndUrls) {
  {
    // The changes made through this guard end with the block. The check right after the block
    // relies on that, since it expects the fixture's token to be back.
    qv::testing::ScopedEnv scoped;
    // Blank values count as no token, and blank includes Unicode white space: the em space is
    // three bytes of UTF-8, none of which is an ASCII blank.
    for (const char* blank : {"", " \t\n", "\xe2\x80\x83"}) {  // the last is an em space
      scoped.set("GITLAB_TOKEN", blank);
      EXPECT_EQ(resolve_gitlab_token(), std::nullopt);
    }
    // A lone 0xff byte is not valid UTF-8. Such a value is treated like a missing token and gives
    // no separate error.
    scoped.set("GITLAB_TOKEN", "\xff");
    EXPECT_EQ(resolve_gitlab_token(), std::nullopt);
    scoped.unset("GITLAB_TOKEN");
    // With the variable gone, building the client is what fails, before there is any request to
    // send.
    try {
      gitlab_forge_new("gitlab.com", "a", "b");
      FAIL() << "expected an error";
    } catch (const GitLabForgeError& e) {
      EXPECT_EQ(e.kind(), GitLabForgeError::Kind::MissingToken);
      EXPECT_STREQ(e.what(), "no GitLab token found (set the GITLAB_TOKEN env var)");
    }
  }
  EXPECT_EQ(resolve_gitlab_token(), kToken);
  EXPECT_EQ(client_->project_slug(), "group/app");
  EXPECT_EQ(client_->api_url(""), kBase);
  // A resource is appended after one slash, while an empty resource adds no slash at all, as the
  // check above shows. Nested groups are encoded as well: `group/sub/app` becomes
  // `group%2Fsub%2Fapp`, still a single segment.
  EXPECT_EQ(GitLabForge("h", "t", "group/sub/app").api_url("merge_requests/5"),
            "https://h/api/v4/projects/group%2Fsub%2Fapp/merge_requests/5");
  EXPECT_EQ(GitLabForge("h", "t", "app").api_url(""), "https://h/api/v4/projects/app");
  // Nothing in a name reaches the query or another segment.
  EXPECT_EQ(GitLabForge("h", "t", "a?x=1#/..").api_url(""),
            "https://h/api/v4/projects/a%3Fx%3D1%23%2F..");
}

// The body is compared as text, not as parsed JSON, so the order of the fields and the absence of
// unset ones are part of what is checked: with no description given, the key is left out rather
// than sent as null or empty.
TEST_F(GitLabForgeTest, CreateSendsTheDocumentedRequest) {
  struct Case {
    NewChangeRequest request;
    std::string body;
    ChangeRequestState state;
    std::optional<std::string> description;
  };
  // A draft is requested through the title alone, by putting `Draft: ` in front. The prefix is
  // added even when the title already has one, so the title `Draft: y` with the draft flag goes
  // out as `Draft: Draft: y`.
  const std::vector<Case> cases = {
      {{.source_branch = "feature/x",
        .target_branch = "main",
        .title = "Add x",
        // The project itself, named in other case: no lookup, the project's own route.
        .head_repo = "Group/App"},
       R"({"source_branch":"feature/x","target_branch":"main","title":"Add x"})",
       ChangeRequestState::Open,
       std::nullopt},
      {{.source_branch = "f2",
        .target_branch = "main",
        .title = "Draft: y",
        .body = "why",
        .draft = true},
       R"({"source_branch":"f2","target_branch":"main","title":"Draft: Draft: y","description":"why"})",
       ChangeRequestState::Draft,
       "why"},
  };
  // Both cases create in the same project of the same fake forge, which numbers its merge requests
  // from 1. The first is therefore `!1` and the second `!2`; a case added in the middle shifts the
  // numbers behind it.
  std::uint64_t iid = 1;
  for (const Case& c : cases) {
    forge().clear_requests();
    auto mr = client_->create_change_request(c.request);
    // Exactly one request is expected, so creating from the project's own branch costs no project
    // lookup, neither before nor after the post.
    auto req = only_request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.host, "gitlab.com");
    EXPECT_EQ(req.target, "/api/v4/projects/group%2Fapp/merge_requests");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("PRIVATE-TOKEN"), kToken);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // The token travels in `PRIVATE-TOKEN` alone and is not repeated as a bearer token.
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
    EXPECT_EQ(mr->id(), "!" + std::to_string(iid));
    EXPECT_EQ(mr->state(), c.state);
    EXPECT_EQ(mr->body(), c.description);
    EXPECT_EQ(mr->qualified_ref(), "gitlab.com:group/app!" + std::to_string(iid));
    EXPECT_EQ(mr->url(), "https://gitlab.com/group/app/-/merge_requests/" + std::to_string(iid));
    ++iid;
  }
  // GitLab refuses a second open merge request for the same branches.
  try {
    // `!1` from the first case is still open, so sending the same branches again conflicts. The
    // status, the address and the raw body of the answer all have to survive into the error text.
    client_->create_change_request(cases[0].request);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.kind(), GitLabForgeError::Kind::ApiStatus);
    EXPECT_EQ(e.status(), 409);
    EXPECT_STREQ(e.what(), ("GitLab API 409 on " + kBase +
                            "/merge_requests: {\"message\":[\"Another open merge request already "
                            "exists for this source branch: !1\"]}")
                               .c_str());
  }
}

// For a fork the post goes to the fork's route while `target_project_id` names this project. The
// answer is then checked to be a merge request of this project, and the record kept from it must
// be enough to read it back through this project's route.
TEST_F(GitLabForgeTest, CreateFromAForkPostsThroughTheForkNamingThisProject) {
  const std::uint64_t fork = forge().add_gitlab_project("gitlab.com", "alice/sub/app");
  struct Case {
    NewChangeRequest request;
    std::string body;
  };
  // The id goes into the body as a bare JSON number, which is why the expected text is put
  // together without quotes around it.
  const std::string target = std::to_string(project_id_);
  const std::vector<Case> cases = {
      {{.source_branch = "x",
        .target_branch = "main",
        .title = "Add x",
        .head_repo = "alice/sub/app"},
       R"({"source_branch":"x","target_branch":"main","title":"Add x","target_project_id":)" +
           target + "}"},
      {{.source_branch = "y",
        .target_branch = "x",
        .title = "Add y",
        .body = "why",
        .head_repo = "alice/sub/app",
        .draft = true},
       R"({"source_branch":"y","target_branch":"x","title":"Draft: Add y","description":"why",)"
       R"("target_project_id":)" +
           target + "}"},
  };
  // An index is used because the passes differ: the first costs one request more than the second,
  // and the index also gives the expected number of the merge request.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.body);
    forge().clear_requests();
    auto mr = client_->create_change_request(c.request);
    // The fork's id, which the answer must name as the source, is asked for by the first
    // creation only (this project's is known).
    const auto requests = forge().requests();
    // In the first pass the post comes first and the lookup of the fork's id second, so the lookup
    // serves to check the answer and not to build the request. In the second pass the id is
    // remembered and the post is alone.
    ASSERT_EQ(requests.size(), i == 0 ? 2u : 1u);
    if (i == 0) {
      EXPECT_EQ(requests.back().method, "GET");
      EXPECT_EQ(requests.back().target, "/api/v4/projects/alice%2Fsub%2Fapp");
    }
    const RecordedRequest& post = requests.front();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/api/v4/projects/alice%2Fsub%2Fapp/merge_requests");
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(post.header("PRIVATE-TOKEN"), kToken);
    EXPECT_EQ(post.header("Content-Type"), "application/json");

    // The merge request is this project's, from the fork's branch, and the record is what a
    // later look-up here answers.
    const std::uint64_t iid = i + 1;
    const auto stored = forge().merge_request("gitlab.com", "group/app", iid);
    EXPECT_EQ(stored.source_project_id, fork);
    EXPECT_EQ(stored.source_branch, c.request.source_branch);
    EXPECT_EQ(stored.target_branch, c.request.target_branch);
    const ForgeMeta record = mr->to_forge_meta();
    // The record combines the global `id` with the per-project `iid`, and keeps the fork's id as
    // the source project. Comparing the whole structure also shows that no comment id is set on a
    // new merge request.
    EXPECT_EQ(record, ForgeMeta(GitLabMeta{.id = stored.id,
                                           .iid = iid,
                                           .source_branch = std::string(c.request.source_branch),
                                           .target_branch = std::string(c.request.target_branch),
                                           .source_project_id = fork}));
    // Reading by the record must give back an equal record, otherwise a stored record would change
    // merely by being refreshed.
    EXPECT_EQ(client_->get_change_request(record)->to_forge_meta(), record);
    EXPECT_EQ(mr->qualified_ref(), "gitlab.com:group/app!" + std::to_string(iid));
    EXPECT_EQ(mr->url(), "https://gitlab.com/group/app/-/merge_requests/" + std::to_string(iid));
  }
  // Although the post went through the fork, the merge request is filed under the target project
  // and the fork itself has none.
  EXPECT_EQ(forge().merge_request_count("gitlab.com", "alice/sub/app"), 0u);
  // Only `!1` starts from the branch `x`. `!2` has `x` as its target branch, so this also shows
  // that the search matches the source side.
  const auto found = client_->find_change_requests_for_branch("x", "alice/sub/app");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front()->id(), "!1");

  // Turns a call into the text of its error, so that one comparison covers both the throwing and
  // the wording. If nothing is thrown, the text `no error` fails the comparison.
  const auto failure = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const ForgeError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const NewChangeRequest from_fork = {
      .source_branch = "z", .target_branch = "main", .title = "t", .head_repo = "alice/sub/app"};
  // A fork the host does not know answers the post itself.
  forge().clear_requests();
  EXPECT_EQ(failure([&] {
              client_->create_change_request({.source_branch = "z",
                                              .target_branch = "main",
                                              .title = "t",
                                              .head_repo = "mallory/app"});
            }),
            "GitLab API 404 on https://gitlab.com/api/v4/projects/mallory%2Fapp/merge_requests: "
            "{\"message\":\"404 Project Not Found\"}");
  // This project's id is known and the fork is not looked up in advance, so the refused post is
  // the only request.
  EXPECT_EQ(forge().requests().size(), 1u);
  // Without this project's id nothing is posted.
  GitLabForge gone("gitlab.com", kToken, "group/gone");
  forge().clear_requests();
  EXPECT_EQ(failure([&] { gone.create_change_request(from_fork); }),
            "GitLab project group/gone not found on gitlab.com");
  EXPECT_EQ(forge().request_count(qv::testing::FakeRequestKind::CreateChangeRequest), 0u);
  // A merge request the host opened in another project is not taken for this project's.
  std::string web_url = "https://gitlab.com/alice/sub/app/-/merge_requests/1";
  // Only the post gets the canned answer; returning nothing leaves other requests to the fake
  // forge. The answer names the fork as both source and target, which is what makes it a merge
  // request of another project. `web_url` is captured by reference, so assigning to it later
  // changes the next answer.
  forge().set_interceptor([&](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (request.method != "POST") return std::nullopt;
    const std::string id = std::to_string(fork);
    return FakeResponse{
        201, R"({"id":5000,"iid":1,"title":"t","state":"opened","source_branch":"z",)"
             R"("target_branch":"main","source_project_id":)" +
                 id + R"(,"target_project_id":)" + id + R"(,"web_url":")" + web_url + R"("})"};
  });
  EXPECT_EQ(failure([&] { client_->create_change_request(from_fork); }),
            "GitLab opened the merge request https://gitlab.com/alice/sub/app/-/merge_requests/1 "
            "outside group/app");
  // Its address is the forge's text, shown escaped.
  web_url = "https://gitlab.com/x\\u001b]0;owned\\u0007";
  EXPECT_EQ(failure([&] { client_->create_change_request(from_fork); }),
            "GitLab opened the merge request https://gitlab.com/x\\u{1b}]0;owned\\u{7} outside "
            "group/app");
}

// Reads one merge request for each state the forge can report, and checks which state and which
// record the client makes of it.
TEST_F(GitLabForgeTest, StatesAndProjectsOfMergeRequests) {
  struct Case {
    FakeMergeRequest mr;
    ChangeRequestState state;
  };
  const std::uint64_t fork = 77;
  // The draft flag counts only while a merge request is open: `a` is a draft, but `d`, closed with
  // the flag set, is just closed. `locked` counts as closed, and a state the client does not know,
  // here `reopening`, as open.
  const std::vector<Case> cases = {
      {{.title = "a", .source_branch = "a", .state = "opened", .draft = true},
       ChangeRequestState::Draft},
      {{.title = "b", .source_branch = "b", .state = "opened"}, ChangeRequestState::Open},
      {{.title = "c", .source_branch = "c", .state = "locked"}, ChangeRequestState::Closed},
      {{.title = "d", .source_branch = "d", .state = "closed", .draft = true},
       ChangeRequestState::Closed},
      {{.title = "e", .source_branch = "e", .state = "merged"}, ChangeRequestState::Merged},
      {{.title = "f", .source_branch = "f", .state = "reopening"}, ChangeRequestState::Open},
      {{.title = "g", .source_branch = "g", .source_project_id = fork}, ChangeRequestState::Open},
      // A deleted fork's merge request has "source_project_id": null, and is read all the same.
      {{.title = "h",
        .source_branch = "h",
        .state = "closed",
        .source_project_id = fork,
        .source_project_deleted = true},
       ChangeRequestState::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mr.title);
    const auto iid = forge().add_merge_request("gitlab.com", "group/app", c.mr);
    const auto stored = forge().merge_request("gitlab.com", "group/app", iid);
    // The record holds nothing but the `iid`, which is all a read needs. The other fields of the
    // record compared below come from the answer.
    auto mr = client_->get_change_request(GitLabMeta{.iid = iid});
    EXPECT_EQ(mr->state(), c.state);
    EXPECT_EQ(mr->body(), std::nullopt);  // "description": null
    EXPECT_EQ(mr->to_forge_meta(),
              ForgeMeta(GitLabMeta{.id = stored.id,
                                   .iid = iid,
                                   .source_branch = c.mr.source_branch,
                                   .target_branch = "main",
                                   .source_project_id = c.mr.source_project_deleted
                                                            ? std::nullopt
                                                            : c.mr.source_project_id}));
  }
  // The eight cases were added in order to one project, so the last one read is number 8. The last
  // request being that read also shows that no project lookup follows it.
  EXPECT_EQ(forge().requests().back().target, "/api/v4/projects/group%2Fapp/merge_requests/8");
}

// Each canned answer either decodes or fails with a text that names the field and the merge
// request asked for. The list fixes which fields may be absent, which may be null, and which must
// be there with the right type.
TEST_F(GitLabForgeTest, DecodingFailuresNameTheirContext) {
  // The closing brace is left off on purpose, so that a case can append a further field before
  // closing the object.
  const std::string base_mr =
      R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"u","source_branch":"s",)"
      R"("target_branch":"m","source_project_id":1,"target_project_id":1)";
  struct Case {
    std::string body;
    std::string expected;  // empty: decodes
    ChangeRequestState state = ChangeRequestState::Open;
    // The context of the error: the decoding's, or the request's for a merge request that decodes
    // but is not one into this project.
    std::string context = "deserialize MR !7";
  };
  // Absent and null are different things here. `draft` may be absent but not null;
  // `source_project_id` may be null but not absent. `target_project_id` may be null as far as
  // decoding goes, and is then refused by the check of the answer, which is why that case alone
  // carries the request as its context.
  const std::vector<Case> cases = {
      {base_mr + "}", "", ChangeRequestState::Open},  // draft missing: not a draft
      {R"({"id":1,"iid":7,"title":"t","state":"opened","source_branch":"s","target_branch":"m",)"
       R"("source_project_id":1,"target_project_id":1})",
       "GitLab API error (deserialize MR !7): missing field `web_url`"},
      {base_mr + R"(,"draft":null})",
       "GitLab API error (deserialize MR !7): invalid type for field `draft`: expected a boolean, "
       "found null"},
      {base_mr + R"(,"description":5})",
       "GitLab API error (deserialize MR !7): invalid type for field `description`: expected a "
       "string, found integer `5`"},
      // GitLab documents "source_project_id" as nullable: a deleted fork's merge request.
      {R"({"id":1,"iid":7,"title":"t","state":"merged","web_url":"u","source_branch":"s",)"
       R"("target_branch":"m","source_project_id":null,"target_project_id":1})",
       "", ChangeRequestState::Merged},
      {R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"u","source_branch":"s",)"
       R"("target_branch":"m","target_project_id":1})",
       "GitLab API error (deserialize MR !7): missing field `source_project_id`"},
      {R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"u","source_branch":"s",)"
       R"("target_branch":"m","source_project_id":-1,"target_project_id":1})",
       "GitLab API error (deserialize MR !7): invalid type for field `source_project_id`: expected "
       "an unsigned 64-bit integer, found integer `-1`"},
      // A merge request into no project reads, and is no merge request of this one.
      {R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"u","source_branch":"s",)"
       R"("target_branch":"m","source_project_id":1,"target_project_id":null})",
       "GitLab API error (GET " + kBase +
           "/merge_requests/7): the forge answered with another change request: "
           "gitlab.com:group/app!7, of no project",
       ChangeRequestState::Open, "GET " + kBase + "/merge_requests/7"},
      {R"([)",
       "GitLab API error (deserialize MR !7): [json.exception.parse_error.101] parse error "
       "at line 1, column 2: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The merge request is this project's (its id is 1 in the bodies above).
    std::string answer = c.body;
    // The cases write 1 for this project, and the real id is put in its place. For
    // `"target_project_id":1}` the key text ends in the digit, so one character at `at +
    // key.size() - 1` is replaced and the brace stays.
    for (const std::string key : {"\"source_project_id\":1", "\"target_project_id\":1"}) {
      for (auto at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
        // The character behind the match tells a whole `1` from the first digit of a longer number
        // such as 12, which is left as it is. At the end of the text a brace is assumed, so that
        // nothing past the end is read.
        const char after = at + key.size() < answer.size() ? answer[at + key.size()] : '}';
        if (after != ',' && after != '}') {
          at += key.size();
          continue;
        }
        answer.replace(at + key.size() - 1, 1, std::to_string(project_id_));
        // Moving past the match keeps the loop finite: if the real id is itself 1, or begins with
        // 1, the replaced text would match again at the same place.
        at += key.size();
      }
    }
    forge().set_interceptor([&answer](const RecordedRequest&) {
      return FakeResponse{200, answer};
    });
    try {
      auto mr = client_->get_change_request(GitLabMeta{.iid = 7});
      // Reaching this line means the answer decoded, so a case that expected an error fails here,
      // and no separate flag for a missing exception is needed.
      EXPECT_EQ(c.expected, "");
      EXPECT_EQ(mr->state(), c.state);
    } catch (const GitLabForgeError& e) {
      EXPECT_EQ(e.kind(), GitLabForgeError::Kind::Api);
      EXPECT_EQ(e.context(), c.context);
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

// Each operation has two contexts, one for a request that fails and one for an answer that cannot
// be decoded. The same calls are run twice to get both, which keeps the pairs together in one
// table.
TEST_F(GitLabForgeTest, EveryOperationNamesItsRequestAndDecodeContexts) {
  const GitLabMeta meta{.iid = 3};
  struct Case {
    std::function<void()> call;
    std::string request_context;
    std::string decode_context;
  };
  const std::vector<Case> cases = {
      {[&] {
         client_->create_change_request(
             {.source_branch = "s", .target_branch = "main", .title = "t"});
       },
       "POST " + kBase + "/merge_requests", "deserialize create MR response"},
      {[&] { client_->get_change_request(meta); }, "GET " + kBase + "/merge_requests/3",
       "deserialize MR !3"},
      {[&] { client_->find_change_requests("s", std::nullopt, std::nullopt); },
       "GET " + kBase + "/merge_requests (find MRs)", "deserialize find MRs response"},
      {[&] { client_->update_change_request(meta, "t", std::nullopt); },
       "PUT " + kBase + "/merge_requests/3 (update MR)", "deserialize update MR !3"},
      {[&] { client_->update_base(meta, "dev"); },
       "PUT " + kBase + "/merge_requests/3 (update base)", "deserialize update_base MR !3"},
      {[&] { client_->close_change_request(meta); },
       "PUT " + kBase + "/merge_requests/3 (close MR)", "deserialize close MR !3"},
  };
  // Returns the context of the error instead of throwing it on. Both kinds of failure must be of
  // the kind `Api`; an error with a status would have no such context to compare.
  auto context_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const GitLabForgeError& e) {
      EXPECT_EQ(e.kind(), GitLabForgeError::Kind::Api);
      return e.context();
    }
    return std::string("no error");
  };
  // An answer that is JSON but no merge request (nor a list of them).
  forge().set_interceptor([](const RecordedRequest&) { return FakeResponse{200, "7"}; });
  for (const Case& c : cases) EXPECT_EQ(context_of(c.call), c.decode_context);
  // The order matters: decode failures need a forge that answers, request failures need one that
  // does not. Once it is stopped, the same calls fail before there is anything to decode.
  stop_forge();
  for (const Case& c : cases) EXPECT_EQ(context_of(c.call), c.request_context);
}

// A status error carries the address that actually answered, the body as received, and no cause,
// since the answer itself is the whole reason.
TEST_F(GitLabForgeTest, ErrorStatusesKeepUrlAndBody) {
  try {
    client_->get_change_request(GitLabMeta{.iid = 99});
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.kind(), GitLabForgeError::Kind::ApiStatus);
    EXPECT_STREQ(e.what(), ("GitLab API 404 on " + kBase +
                            "/merge_requests/99: {\"message\":\"404 Not found\"}")
                               .c_str());
    EXPECT_EQ(e.cause(), nullptr);
  }
  // The final URL after a redirect within the host, query included.
  forge().set_interceptor([](const RecordedRequest& r) -> std::optional<FakeResponse> {
    if (r.path.ends_with("/merge_requests")) {
      return FakeResponse{301, "", "text/plain", {{"Location", "/api/v4/projects/9/moved?x=1"}}};
    }
    return FakeResponse{503, "down for maintenance", "text/plain"};
  });
  try {
    client_->find_change_requests(std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_STREQ(
        e.what(),
        "GitLab API 503 on https://gitlab.com/api/v4/projects/9/moved?x=1: down for maintenance");
  }
  // The merge request's 404 (the project read already, which makes it an answer), the redirect
  // and where it led.
  auto requests = forge().requests();
  ASSERT_EQ(requests.size(), 3u);
  // The redirect stays on the host, so the token goes along with the second request.
  EXPECT_EQ(requests[2].header("PRIVATE-TOKEN"), kToken);
}

// Covers how filters become query parameters, what the client itself drops from the answer, and
// how it moves on to further pages.
TEST_F(GitLabForgeTest, FindAsksOnceWithItsFilters) {
  // Three merge requests that differ in source project and target branch. The forge lists the
  // newest first, so the expected titles run in reverse order of creation. The `fork` one shares
  // its branches with `mine` and differs only in the project it comes from.
  forge().add_merge_request("gitlab.com", "group/app",
                            {.title = "mine", .source_branch = "feature/x"});
  forge().add_merge_request(
      "gitlab.com", "group/app",
      {.title = "fork", .source_branch = "feature/x", .source_project_id = 5});
  forge().add_merge_request("gitlab.com", "group/app",
                            {.title = "other", .source_branch = "y", .target_branch = "dev"});
  struct Case {
    std::optional<std::string_view> source, target;
    std::string query;
    std::vector<std::string> titles;
  };
  // Without a source branch nothing is dropped and the fork's merge request is in the list. With
  // `feature/x` the query still cannot tell the two apart, so the client filters the answer by
  // source project and `mine` is left. The slash in the branch name goes out as `%2F`.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "state=all&per_page=100", {"other", "fork", "mine"}},
      {std::nullopt, "dev", "state=all&per_page=100&target_branch=dev", {"other"}},
      // A search by branch keeps the project's own merge requests.
      {"feature/x",
       "main",
       "state=all&per_page=100&source_branch=feature%2Fx&target_branch=main",
       {"mine"}},
  };
  for (const Case& c : cases) {
    forge().clear_requests();
    auto found = client_->find_change_requests(c.source, c.target, std::nullopt);
    std::vector<std::string> titles;
    for (const auto& mr : found) titles.push_back(mr->title());
    EXPECT_EQ(titles, c.titles);
    auto req = only_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/api/v4/projects/group%2Fapp/merge_requests");
    EXPECT_EQ(req.query, c.query);
  }
  // Without a branch there is no head to compare: a head project is neither asked for nor used.
  forge().clear_requests();
  // Two of the three target `main`: `mine` and `fork`. The head project named here does not exist,
  // and still no lookup for it is sent.
  EXPECT_EQ(client_->find_change_requests(std::nullopt, "main", "unknown/repo").size(), 2u);
  EXPECT_EQ(only_request().query, "state=all&per_page=100&target_branch=main");

  // Every page is read, through the Link header's next page.
  for (int i = 0; i < 120; ++i) {
    forge().add_merge_request("gitlab.com", "group/app", {.title = "m", .source_branch = "z"});
  }
  forge().clear_requests();
  EXPECT_EQ(client_->find_change_requests("z", std::nullopt, std::nullopt).size(), 120u);
  ASSERT_EQ(forge().requests().size(), 2u);
  // The second address has the numeric project id where the first has the encoded path. It is the
  // forge's own link, followed as given and not rebuilt by the client.
  EXPECT_EQ(forge().requests()[1].target,
            "/api/v4/projects/" + std::to_string(project_id_) +
                "/merge_requests?state=all&per_page=100&source_branch=z&page=2");

  // One bad element fails the whole list.
  forge().set_interceptor([](const RecordedRequest&) {
    return FakeResponse{200, R"([{"id":1}])"};
  });
  try {
    client_->find_change_requests(std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_STREQ(e.what(), "GitLab API error (deserialize find MRs response): missing field `iid`");
  }
}

// Merge requests from forks come first when they are newer: the project's own one is on a later
// page, which the search must reach.
TEST_F(GitLabForgeTest, ABranchSearchReadsPastAPageOfForksMergeRequests) {
  const std::uint64_t fork = forge().add_gitlab_project("gitlab.com", "someone/app");
  forge().add_merge_request("gitlab.com", "group/app", {.title = "mine", .source_branch = "x"});
  // One hundred newer merge requests from the fork fill the first page exactly, which pushes
  // `mine` to the second. Filtering only the first page would give an empty result that looks like
  // a valid answer.
  for (int i = 0; i < 100; ++i) {
    forge().add_merge_request("gitlab.com", "group/app",
                              {.title = "fork", .source_branch = "x", .source_project_id = fork});
  }
  std::vector<std::string> titles;
  for (const auto& mr : client_->find_change_requests_for_branch("x", std::nullopt)) {
    titles.push_back(mr->title());
  }
  EXPECT_EQ(titles, std::vector<std::string>{"mine"});
  EXPECT_EQ(forge().requests().size(), 2u);

  // Without a Link header, X-Next-Page names the next page.
  forge().clear_requests();
  // The first page names page 2 and the second sends the header empty, which ends the list. The
  // client has to add `&page=2` to its own address and keep the filters, because the header gives
  // a number and no link.
  forge().set_interceptor([](const RecordedRequest& r) -> std::optional<FakeResponse> {
    if (r.query.ends_with("&page=2"))
      return FakeResponse{200, "[]", "application/json", {{"X-Next-Page", ""}}};
    return FakeResponse{200, "[]", "application/json", {{"X-Next-Page", "2"}}};
  });
  EXPECT_TRUE(client_->find_change_requests("x", std::nullopt, std::nullopt).empty());
  std::vector<std::string> targets;
  for (const auto& r : forge().requests()) targets.push_back(r.target);
  EXPECT_EQ(
      targets,
      (std::vector<std::string>{
          "/api/v4/projects/group%2Fapp/merge_requests?state=all&per_page=100&source_branch=x",
          "/api/v4/projects/group%2Fapp/merge_requests?state=all&per_page=100&source_branch=x"
          "&page=2"}));
}

// A list whose pages never end, or go round, is an error, not a command that runs forever nor a
// list cut short; a next page on another host is not asked for with the token.
TEST_F(GitLabForgeTest, PagesAreBoundedAndStayOnTheHost) {
  // The page a request asks for: 1 without a page parameter.
  const auto page_of = [](const RecordedRequest& r) -> std::size_t {
    const auto at = r.query.rfind("&page=");
    return at == std::string::npos ? 1 : std::stoul(r.query.substr(at + 6));
  };
  // `next` gives the name and value of the header that an answer for the given page carries, so
  // one loop can play every kind of list. `requests` is how many requests the client may send
  // before it gives up.
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>(std::size_t page)> next;
    std::string failure;
    std::size_t requests;
  };
  const std::string context = "GitLab API error (GET " + kBase + "/merge_requests (find MRs)): ";
  // The endless list names a new page each time, so only the page limit stops it. In the circle
  // the first address has no page parameter, so page 1 is asked for once by number; its answer
  // names page 1 again and the search stops after two requests. The link to another host is
  // refused before a second request is sent.
  const std::vector<Case> cases = {
      {"endless",
       [](std::size_t page) {
         return std::pair{"X-Next-Page", std::to_string(page + 1)};
       },
       context + "the list at " + kBase +
           "/merge_requests has more than 100 pages; stopped reading it",
       kMaxListPages},
      {"round in a circle",
       [](std::size_t) {
         return std::pair{"X-Next-Page", "1"};
       },
       context + "the next-page link leads back to a page already read: " + kBase +
           "/merge_requests",
       2},
      {"to another host",
       [](std::size_t) {
         return std::pair{"Link",
                          "<https://gitlab.example.test/api/v4/projects/1/merge_requests?page=2>; "
                          "rel=\"next\""};
       },
       context + "refusing to send the GitLab token to "
                 "https://gitlab.example.test/api/v4/projects/1/merge_requests",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    forge().set_interceptor([&](const RecordedRequest& r) -> std::optional<FakeResponse> {
      auto [name, value] = c.next(page_of(r));
      return FakeResponse{200, "[]", "application/json", {{name, value}}};
    });
    try {
      client_->find_change_requests(std::nullopt, std::nullopt, std::nullopt);
      ADD_FAILURE() << "expected an error";
    } catch (const GitLabForgeError& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
    EXPECT_EQ(forge().requests().size(), c.requests);
  }
}

// The branch name alone does not identify a merge request, as several forks may use the same one.
// The search compares source project ids, which it gets by looking up the head project's path and
// then remembers.
TEST_F(GitLabForgeTest, ABranchSearchKeepsOnlyMergeRequestsFromTheHeadProject) {
  const std::uint64_t alice = forge().add_gitlab_project("gitlab.com", "alice/sub/app");
  const std::uint64_t bob = forge().add_gitlab_project("gitlab.com", "bob/app");
  forge().add_merge_request("gitlab.com", "group/app", {.title = "mine", .source_branch = "x"});
  forge().add_merge_request("gitlab.com", "group/app",
                            {.title = "alice", .source_branch = "x", .source_project_id = alice});
  forge().add_merge_request("gitlab.com", "group/app",
                            {.title = "bob", .source_branch = "x", .source_project_id = bob});
  forge().add_merge_request("gitlab.com", "group/app",
                            {.title = "alice y", .source_branch = "y", .source_project_id = alice});
  // A merge request whose source project was deleted comes from no project: never ours.
  for (const std::uint64_t gone : {project_id_, alice}) {
    forge().add_merge_request("gitlab.com", "group/app",
                              {.title = "gone",
                               .source_branch = "x",
                               .source_project_id = gone,
                               .source_project_deleted = true});
  }
  struct Case {
    std::optional<std::string_view> head;
    std::vector<std::string> titles;
    // The project asked for, encoded as one segment; empty when none is.
    std::string lookup;
  };
  // The cases share one client and so run in an order that matters: what an earlier case has
  // learnt about a project is not asked for in a later one.
  const std::vector<Case> cases = {
      {std::nullopt, {"mine"}, ""},
      {"alice/sub/app", {"alice"}, "/api/v4/projects/alice%2Fsub%2Fapp"},
      {"bob/app", {"bob"}, "/api/v4/projects/bob%2Fapp"},
      // The project's own id is known from its listing in the first case.
      {"group/app", {"mine"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head.value_or("(none)")));
    forge().clear_requests();
    std::vector<std::string> titles;
    for (const auto& mr : client_->find_change_requests_for_branch("x", c.head)) {
      titles.push_back(mr->title());
    }
    EXPECT_EQ(titles, c.titles);
    const auto requests = forge().requests();
    // When a lookup is needed it goes first and the list second, which is why the checks below
    // look at the front and the back of the log.
    ASSERT_EQ(requests.size(), c.lookup.empty() ? 1u : 2u);
    if (!c.lookup.empty()) {
      EXPECT_EQ(requests.front().method, "GET");
      EXPECT_EQ(requests.front().target, c.lookup);
      EXPECT_EQ(requests.front().header("PRIVATE-TOKEN"), kToken);
    }
    EXPECT_EQ(requests.back().target,
              "/api/v4/projects/group%2Fapp/merge_requests?state=all&per_page=100&source_branch=x");
  }

  // A known project is not asked for again, by path or by its answer of 404; a head project the
  // host does not know has no merge requests, and the list is not asked for.
  forge().clear_requests();
  // The id of `alice/sub/app` was learnt in the second case above, so the search sends no lookup
  // and finds `alice y`, the one merge request from that project on the branch `y`.
  EXPECT_EQ(client_->find_change_requests_for_branch("y", "alice/sub/app").size(), 1u);
  EXPECT_EQ(forge().request_count(qv::testing::FakeRequestKind::Other), 0u);
  for (int i = 0; i < 2; ++i) {
    forge().clear_requests();
    EXPECT_TRUE(client_->find_change_requests_for_branch("x", "mallory/app").empty());
    // The first pass asks for the project and gets 404; the second answers from memory and sends
    // nothing. In neither is the list read, as no merge request could match.
    EXPECT_EQ(forge().requests().size(), i == 0 ? 1u : 0u);
  }

  // Any other failure of the lookup is the search's failure, and is not remembered.
  forge().set_interceptor([](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (request.path != "/api/v4/projects/bob%2Fother") return std::nullopt;
    return FakeResponse{503, "down for maintenance", "text/plain"};
  });
  // A fresh client, used for all three attempts below. Because it is the same object, a remembered
  // failure would show: the second pass would send nothing, and the attempt after the new answer
  // would repeat the old 503.
  auto other = std::make_unique<GitLabForge>("gitlab.com", kToken, "group/app");
  for (int i = 0; i < 2; ++i) {
    try {
      other->find_change_requests_for_branch("x", "bob/other");
      FAIL() << "expected an error";
    } catch (const GitLabForgeError& e) {
      EXPECT_STREQ(e.what(),
                   "GitLab API 503 on https://gitlab.com/api/v4/projects/bob%2Fother: down for "
                   "maintenance");
    }
  }
  // The same client now gets a different answer to the same lookup. That the error changes to a
  // decode error shows the project was asked for again, and that an answer without an id is not
  // taken for a project.
  forge().set_interceptor([](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (request.path != "/api/v4/projects/bob%2Fother") return std::nullopt;
    return FakeResponse{200, R"({"name":"other"})"};
  });
  try {
    other->find_change_requests_for_branch("x", "bob/other");
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_STREQ(e.what(), "GitLab API error (deserialize project response): missing field `id`");
  }
}

// An answer for a merge request that came from another project of the host (a redirect) is not
// that merge request, whatever it holds: a contradiction of the record, which the batch answers
// for that record alone. The project's own id, and another path GitLab gives that id (the
// project moved), are the project's.
TEST_F(GitLabForgeTest, AMergeRequestAnsweredFromAnotherProjectContradictsItsRecord) {
  // Both projects get a merge request with number 1 and source branch `x`. The fields of the
  // record therefore cannot tell them apart, and only the project the answer came from shows which
  // one was read.
  const std::uint64_t other = forge().add_gitlab_project("gitlab.com", "group/other");
  forge().add_merge_request("gitlab.com", "group/other", {.title = "theirs", .source_branch = "x"});
  forge().add_merge_request("gitlab.com", "group/app", {.title = "mine", .source_branch = "x"});
  forge().add_gitlab_project("gitlab.com", "group/moved");
  struct Case {
    const char* name;
    std::string location;
    // What the project at the location answers for its id, when it is asked.
    std::optional<std::uint64_t> id_there;
    bool ours;
  };
  // The first two locations lead to the other project, by id and by path. The third names this
  // project by id, which needs no further question. The fourth is an unknown path, and its lookup
  // answers with this project's id, which proves that it is the same project under another name.
  const std::vector<Case> cases = {
      {"another project's id", fmt::format("/api/v4/projects/{}/merge_requests/1", other),
       std::nullopt, false},
      {"another project's path", "/api/v4/projects/group%2Fother/merge_requests/1", std::nullopt,
       false},
      {"the project's id", fmt::format("/api/v4/projects/{}/merge_requests/1", project_id_),
       std::nullopt, true},
      {"the project's new path", "/api/v4/projects/group%2Fmoved/merge_requests/1", project_id_,
       true},
  };
  const GitLabMeta record{.iid = 1, .source_branch = "x"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A client of its own: what it learnt of project ids stays with it.
    const auto client = gitlab_forge_new("gitlab.com", "group", "app");
    // Three paths are answered here and the rest is left to the fake forge, among them the reads
    // by numeric id. `group/moved` has an id of its own in the forge, so its lookup must be
    // overridden for it to pass as this project.
    forge().set_interceptor([&](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if (r.path == "/api/v4/projects/group%2Fapp/merge_requests/1") {
        return FakeResponse{301, "", "text/plain", {{"Location", c.location}}};
      }
      if (r.path == "/api/v4/projects/group%2Fmoved" && c.id_there) {
        // The doubled braces are how the format string writes single ones: with an id of 12 the
        // text is `{"id":12}`.
        return FakeResponse{200, fmt::format(R"({{"id":{}}})", *c.id_there)};
      }
      if (r.path == "/api/v4/projects/group%2Fmoved/merge_requests/1") {
        return FakeResponse{
            200,
            fmt::format(R"({{"id":5,"iid":1,"title":"mine","state":"opened",)"
                        R"("source_branch":"x","target_branch":"main","source_project_id":{0},)"
                        R"("target_project_id":{0},"web_url":"https://gitlab.com/m"}})",
                        project_id_)};
      }
      return std::nullopt;
    });
    if (c.ours) {
      EXPECT_EQ(client->get_change_request(record)->title(), "mine");
      continue;
    }
    try {
      client->get_change_request(record);
      ADD_FAILURE() << "expected an error";
    } catch (const GitLabForgeError& e) {
      EXPECT_TRUE(e.is_contradiction());
      EXPECT_EQ(e.message(), "GitLab API error (GET " + kBase +
                                 "/merge_requests/1): the answer is not merge request !1 of "
                                 "group/app: it came from https://gitlab.com" +
                                 c.location);
    }
    // The single read throws the contradiction, while the batch puts it into the slot of its
    // record and returns normally. The interceptor is still in place, so both see the same
    // redirect.
    const ForgeMeta meta = record;
    const ForgeMeta* metas[] = {&meta};
    const std::vector<ChangeRequestResult> results = client->get_change_requests(metas);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(!results[0].ok() && results[0].error().is_contradiction());
  }
}

// The cases are steps on one merge request and depend on their order: the title set by the first
// is what the later ones read back, and the state stays a draft until the last one closes it.
TEST_F(GitLabForgeTest, UpdatesSendOnlyWhatChanges) {
  const auto iid = forge().add_merge_request(
      "gitlab.com", "group/app", {.title = "old", .description = "d", .source_branch = "s"});
  const GitLabMeta meta{.iid = iid};
  struct Case {
    std::function<std::unique_ptr<ChangeRequest>()> call;
    std::string body;
    std::string title;
    ChangeRequestState state;
  };
  // The forge derives the draft state from the title, so setting `Draft: new` is enough to make it
  // one. Each body has only the field being changed, so an update cannot overwrite a title or
  // description edited elsewhere.
  const std::vector<Case> cases = {
      {[&] { return client_->update_change_request(meta, "Draft: new", std::nullopt); },
       R"({"title":"Draft: new"})", "Draft: new", ChangeRequestState::Draft},
      {[&] { return client_->update_change_request(meta, std::nullopt, "body"); },
       R"({"description":"body"})", "Draft: new", ChangeRequestState::Draft},
      {[&] { return client_->update_base(meta, "dev"); }, R"({"target_branch":"dev"})",
       "Draft: new", ChangeRequestState::Draft},
      {[&] { return client_->close_change_request(meta); }, R"({"state_event":"close"})",
       "Draft: new", ChangeRequestState::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    forge().clear_requests();
    auto mr = c.call();
    auto req = only_request();
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, "/api/v4/projects/group%2Fapp/merge_requests/1");
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(mr->title(), c.title);
    EXPECT_EQ(mr->state(), c.state);
  }
  const auto stored = forge().merge_request("gitlab.com", "group/app", iid);
  EXPECT_EQ(stored.description, "body");
  EXPECT_EQ(stored.target_branch, "dev");

  // Neither title nor body: an empty object, which GitLab itself refuses.
  forge().clear_requests();
  // The client does not refuse an update without content itself; it sends the empty object and
  // passes on the 400.
  try {
    client_->update_change_request(meta, std::nullopt, std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.url(), kBase + "/merge_requests/1");
  }
  EXPECT_EQ(only_request().body, "{}");
}

// Follows one comment through creation, editing and disappearance. The record's comment id decides
// the route: without one a note is posted, with one that note is replaced.
TEST_F(GitLabForgeTest, UpsertCommentSendsTheTextAsJson) {
  const auto iid =
      forge().add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "s"});
  GitLabMeta meta{.iid = iid};
  // The ampersand, the quotes, the line break and the non-ASCII circle would each be altered by
  // form or URL encoding done wrongly, so the text must arrive exactly as given.
  const std::string text = "stack & <b>\"x\"</b>\n○  a #1";
  const std::uint64_t id = client_->upsert_comment(meta, text);
  auto created = only_request();
  EXPECT_EQ(created.method, "POST");
  EXPECT_EQ(created.target, "/api/v4/projects/group%2Fapp/merge_requests/1/notes");
  EXPECT_EQ(created.header("Content-Type"), "application/json");
  EXPECT_EQ(created.json(), nlohmann::json({{"body", text}}));
  auto notes = forge().notes("gitlab.com", "group/app");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, id);
  EXPECT_EQ(notes[0].body, text);

  // A comment on a tall stack is longer than any URL the server takes.
  std::string tall;
  // Each line is 44 to 46 bytes, so 400 of them make about 18 KB. The text therefore has to go in
  // the body of the request and not in its address.
  for (int i = 0; i < 400; ++i)
    tall += "- ○ a change request with a long title #" + std::to_string(i) + "\n";
  forge().clear_requests();
  meta.comment_id = id;
  // Editing returns the id it was given, and the stored note is changed in place, so the stack's
  // comment keeps its position and address.
  EXPECT_EQ(client_->upsert_comment(meta, tall), id);
  auto edited = only_request();
  EXPECT_EQ(edited.method, "PUT");
  EXPECT_EQ(edited.target,
            "/api/v4/projects/group%2Fapp/merge_requests/1/notes/" + std::to_string(id));
  EXPECT_EQ(edited.json(), nlohmann::json({{"body", tall}}));
  EXPECT_EQ(forge().notes("gitlab.com", "group/app")[0].body, tall);

  // A note that reads back as gone: "not found", in the form of every other failed request.
  forge().clear_requests();
  meta.comment_id = 424242;
  try {
    client_->upsert_comment(meta, "third");
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.message(), "GitLab API 404 on " + kBase +
                               "/merge_requests/1/notes/424242: {\"message\":\"404 Not found\"}");
  }
  std::vector<std::string> asked;
  for (const RecordedRequest& r : forge().requests()) asked.push_back(r.method + " " + r.target);
  // When the edit gets 404 the client reads the note itself before it reports it as gone. The
  // order of the two requests is part of the check.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "PUT /api/v4/projects/group%2Fapp/merge_requests/1/notes/424242",
                       "GET /api/v4/projects/group%2Fapp/merge_requests/1/notes/424242"}));
  // No new note is posted in place of the missing one; that decision is left to the caller, who
  // learns of it through `is_not_found`.
  EXPECT_EQ(forge().notes("gitlab.com", "group/app").size(), 1u);

  // A successful edit returns the stored id whatever the body says.
  forge().set_interceptor([](const RecordedRequest&) { return FakeResponse{200, "not json"}; });
  // The interceptor answers 200 with text that is not JSON. An edit needs nothing from the answer,
  // so this must not turn a successful edit into an error; creating a note is different, because
  // its id comes from the answer.
  meta.comment_id = 5;
  EXPECT_EQ(client_->upsert_comment(meta, "x"), 5u);
}

// A failed note request reads like every other failed request: its request or decode context, or
// its status, URL and what GitLab said.
TEST_F(GitLabForgeTest, NoteFailuresNameTheirRequest) {
  forge().add_merge_request("gitlab.com", "group/app", {.title = "t", .source_branch = "s"});
  const std::string notes = kBase + "/merge_requests/1/notes";
  // `comment_id` picks the route, creating when empty and editing when set. `chain` is the error
  // with its causes joined by a bar; a decode error already quotes its cause, which is why the
  // same text appears twice in those cases.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> comment_id;
    FakeResponse answer;
    std::string chain;
  };
  // The redirect to another host is reported, not followed, and its query is cut off, so `token=x`
  // does not reach the message. An empty body is replaced by the standard phrase of the status.
  // Control characters from the forge are shown escaped.
  const std::vector<Case> cases = {
      {"created note without id",
       std::nullopt,
       {201, R"({"body":"x"})"},
       "GitLab API error (deserialize create note on MR !1): missing field `id` | missing field "
       "`id`"},
      {"created note not JSON",
       std::nullopt,
       {201, "nope"},
       "GitLab API error (deserialize create note on MR !1): [json.exception.parse_error.101] "
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last "
       "read: 'no' | [json.exception.parse_error.101] parse error at line 1, column 2: syntax "
       "error while parsing value - invalid literal; last read: 'no'"},
      {"a redirect not followed",
       std::nullopt,
       {302, "", "text/plain", {{"Location", "https://elsewhere.example/notes?token=x"}}},
       "GitLab API 302 on " + notes + ": redirected to https://elsewhere.example/notes"},
      {"an empty error",
       5,
       {500, "", "text/plain"},
       "GitLab API 500 on " + notes + "/5: Internal Server Error"},
      {"a body that would drive the terminal",
       std::nullopt,
       {403, "\x1b]0;owned\x07\x1b[2J", "text/plain"},
       "GitLab API 403 on " + notes + ": \\u{1b}]0;owned\\u{7}\\u{1b}[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().set_interceptor([&c](const RecordedRequest&) { return c.answer; });
    try {
      client_->upsert_comment(GitLabMeta{.iid = 1, .comment_id = c.comment_id}, "text");
      ADD_FAILURE() << "expected an error";
    } catch (const GitLabForgeError& e) {
      EXPECT_EQ(qv::format_error_chain(e, " | "), c.chain);
      EXPECT_FALSE(e.is_not_found());
    }
  }
}

// Tries a GitHub record and an empty one. Both must be refused by looking at the record alone,
// since a number taken from another forge could otherwise address an unrelated merge request here.
TEST_F(GitLabForgeTest, RecordsOfOtherForgesAreRefusedWithoutARequest) {
  for (const ForgeMeta& meta : {ForgeMeta(GitHubMeta{.number = 1}), ForgeMeta()}) {
    vanto::testing::expect_record_calls_refused(*client_, meta,
                                                "expected GitLab metadata, got a different forge");
  }
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(GitLabForgeTest, BatchReadGoesRecordByRecord) {
  // An empty batch returns early and costs no request.
  EXPECT_TRUE(client_->get_change_requests({}).empty());
  EXPECT_TRUE(forge().requests().empty());

  forge().add_merge_request("gitlab.com", "group/app", {.title = "one", .source_branch = "a"});
  forge().add_merge_request("gitlab.com", "group/app", {.title = "two", .source_branch = "b"});
  // `refs` points into this vector, so it must outlive the calls and must not grow after the
  // pointers are taken.
  const std::vector<ForgeMeta> metas = {GitLabMeta{.iid = 1}, GitHubMeta{.number = 1},
                                        GitLabMeta{.iid = 99}, GitLabMeta{.iid = 2}};
  std::vector<const ForgeMeta*> refs;
  for (const auto& m : metas) refs.push_back(&m);
  auto results = client_->get_change_requests(refs);
  // There is one result for each record, in the order given. The GitHub record and the missing
  // merge request fail in their own slots, and the one after them is still read.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].value().title(), "one");
  EXPECT_STREQ(results[1].error().what(), "expected GitLab metadata, got a different forge");
  // Casting to a reference throws if the error is of another type, so the test fails here rather
  // than going on with a wrong one.
  const auto& missing = dynamic_cast<const GitLabForgeError&>(results[2].error());
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(results[3].value().title(), "two");
  EXPECT_TRUE(missing.is_not_found());
  std::vector<std::string> targets;
  for (const auto& r : forge().requests()) targets.push_back(r.target);
  // Only a project that reads makes a merge request's "not found" an answer about it: this one was
  // read already (its id names the project of every merge request), and is not read again.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v4/projects/group%2Fapp/merge_requests/1",
                                               "/api/v4/projects/group%2Fapp/merge_requests/99",
                                               "/api/v4/projects/group%2Fapp/merge_requests/2"}));

  // A failure that is not about one merge request fails the batch at once.
  forge().clear_requests();
  // The first read of the batch gets a bad gateway. Such an answer says nothing about that merge
  // request, so the batch throws, and the single request in the log shows that the remaining
  // records were not tried.
  forge().inject_fault(qv::testing::FakeRequestKind::GetChangeRequest, 1,
                       qv::testing::FakeFault::BadGateway);
  try {
    client_->get_change_requests(refs);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.status(), 502);
  }
  EXPECT_EQ(forge().requests().size(), 1u);
  // Neither is a project this token may not see.
  forge().set_interceptor([](const RecordedRequest&) {
    return FakeResponse{404, R"({"message":"404 Project Not Found"})"};
  });
  EXPECT_THROW(client_->get_change_requests(refs), GitLabForgeError);
}

// Needs neither forge nor client, since the errors are built directly. The debug form names the
// variant and its fields, with quotes inside strings escaped.
TEST(GitLabForgeErrorTest, DebugFormsNameVariantsAndFields) {
  const auto source = std::make_exception_ptr(
      HttpError("error sending request for url (https://h/x)", qv::Error("refused")));
  const std::vector<std::pair<GitLabForgeError, std::string>> cases = {
      {GitLabForgeError::api("GET https://h/x", source),
       R"x(Api { context: "GET https://h/x", source: Error("error sending request for url )x"
       R"x((https://h/x)") })x"},
      {GitLabForgeError::api_status(404, "https://h/x?y=1", "{\"message\":\"404\"}"),
       R"(ApiStatus { status: 404, url: "https://h/x?y=1", message: "{\"message\":\"404\"}" })"},
      {GitLabForgeError::wrong_forge(), "WrongForge"},
      {GitLabForgeError::missing_token(), "MissingToken"},
  };
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug_string(), debug);
  // The source is the cause; the other variants have none.
  EXPECT_EQ(cases[0].first.cause_exception(), source);
  EXPECT_EQ(cases[1].first.cause(), nullptr);
}

// A search answered with more than any real answer holds (here blanks around an empty list,
// which compress to almost nothing on the way) fails with the limit named, instead of being read
// whole into memory.
TEST_F(GitLabForgeTest, AnAnswerPastTheBodyLimitFailsTheSearch) {
  forge().set_interceptor([](const RecordedRequest&) {
    // Blanks before a list are valid JSON, so apart from its size this answer would decode as an
    // empty list. With two characters for the list the body is one byte longer than the limit,
    // which is 32 times 1024 times 1024, or 33554432 bytes.
    return FakeResponse{200, std::string(kMaxResponseBodyBytes - 1, ' ') + "[]"};
  });
  try {
    client_->find_change_requests("x", std::nullopt, std::nullopt);
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.kind(), GitLabForgeError::Kind::Api);
    const std::string url = kBase + "/merge_requests";
    EXPECT_EQ(e.message(), "GitLab API error (GET " + url + " (find MRs)): response body of url (" +
                               url + ") is larger than 33554432 bytes");
  }
}

TEST_F(GitLabForgeTest, TransportErrorsCarryTheirCauses) {
  // The client was built by the fixture while the forge still ran; from here on its requests find
  // nobody answering.
  stop_forge();
  try {
    client_->get_change_request(GitLabMeta{.iid = 1});
    FAIL() << "expected an error";
  } catch (const GitLabForgeError& e) {
    EXPECT_EQ(e.kind(), GitLabForgeError::Kind::Api);
    EXPECT_EQ(e.context(), "GET " + kBase + "/merge_requests/1");
    const std::string text = e.what();
    // Only the start is compared, because the text after `caused by` comes from the network layer
    // and may differ between systems.
    EXPECT_TRUE(text.starts_with("GitLab API error (GET " + kBase +
                                 "/merge_requests/1): error sending request for url (" + kBase +
                                 "/merge_requests/1)\n  caused by: "))
        << text;
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
  try {
    // An error text may end up in a log or on a screen, so neither the token nor the comment that
    // was being sent may appear in it.
    client_->upsert_comment(GitLabMeta{.iid = 1}, "secret comment text");
    FAIL() << "expected an error";
  } catch (const ForgeError& e) {
    // In the form of every other request's failure.
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("GitLab API error (POST " + kBase +
                                 "/merge_requests/1/notes (create note)): error sending request "
                                 "for url (" +
                                 kBase + "/merge_requests/1/notes)\n  caused by: "))
        << text;
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(text.find("secret comment text"), std::string::npos);
  }
}

}  // namespace
}  // namespace vanto
