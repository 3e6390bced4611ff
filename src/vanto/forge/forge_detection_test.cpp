/*
 * Runs forge detection against a real, temporary Git repository and compares the clients, unknown
 * remotes, skipped remotes and errors that come back. Remotes are added with the git command, so
 * URL parsing and Git's rewrite rules are exercised along with the choice of forge. Tokens come
 * from environment variables and a scripted `gh`, and they must be in place before detection,
 * which resolves them while it creates clients. Where a test goes on to send a request, a fake
 * forge from the fixture answers it and records what it received.
 */
#include "vanto/forge/forge_detection.h"

#include <gtest/gtest.h>

#include "support/forge_fixture.h"
#include "support/scoped_env.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"

namespace vanto {
namespace {

using qv::testing::run_ok;

// Gives every test an empty repository in `repo_` and a token for each kind of forge. Tests add
// remotes first and then call `detect`, which reads the repository afresh on each call.
class ForgeDetectionTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // rest would run on a fixture that was not set up.
    if (IsSkipped()) return;
    repo_ = temp().path() / "repo";
    std::filesystem::create_directories(repo_);
    run_ok(repo_, {"git", "init", "-q"});
    // The three values differ so that a test can tell which variable a client took its token from.
    // Without them, creating a client throws and detection as a whole fails.
    env().set("GH_TOKEN", "gh-tok");
    env().set("GH_ENTERPRISE_TOKEN", "ghe-tok");
    env().set("GITLAB_TOKEN", "gl-tok");
  }

  void git(std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    run_ok(repo_, args);
  }
  void remote(const std::string& name, const std::string& url) {
    git({"remote", "add", name, url});
  }

  // `configured` maps a host to its type text and stands in for vanto.forges.<host>.type. With the
  // default empty map only github.com and gitlab.com are recognised. The lambda holds its own copy
  // of the map.
  DetectedForges detect(std::map<std::string, std::string> configured = {}) {
    return detect_forges_in_git_repo(
        repo_, [configured](std::string_view host) -> std::optional<std::string> {
          // The match is exact and case-sensitive, so a host is found only if detection passes it
          // in the same spelling as the key.
          auto it = configured.find(std::string(host));
          if (it == configured.end()) return std::nullopt;
          return it->second;
        });
  }

  std::filesystem::path repo_;
};

// "GitHub owner/repo @host graphql" or "GitLab owner/repo @host" for each client.
std::map<std::string, std::string> describe(const DetectedForges& d) {
  std::map<std::string, std::string> out;
  // A client of neither class gets no entry, so it shows up in a comparison as a missing name.
  for (const auto& [name, client] : d.forges) {
    if (auto* gh = dynamic_cast<const GitHubForge*>(client.get())) {
      out[name] = "GitHub " + gh->project_slug() + " @" + gh->host() + " " + gh->graphql_url();
    } else if (auto* gl = dynamic_cast<const GitLabForge*>(client.get())) {
      out[name] = "GitLab " + gl->project_slug() + " @" + gl->host();
    }
  }
  return out;
}

TEST_F(ForgeDetectionTest, RemotesByHostAndConfiguration) {
  // A repository without remotes gives empty results, not an error.
  EXPECT_TRUE(detect().forges.empty());
  EXPECT_TRUE(detect().remotes.empty());

  remote("origin", "git@github.com:acme/widgets.git");
  remote("https", "https://github.com/acme/widgets");
  // No type is configured for this host, so the remote is expected among the unknown ones. The SSH
  // port and the ".git" suffix are dropped: host "code.example.test", repository "tool".
  remote("upstream", "ssh://git@code.example.test:2222/team/tool.git");
  remote("lab", "https://gitlab.com/group/app.git");
  remote("nested", "https://gitlab.com/group/sub/app.git");
  // The configured key is all lower case, so this remote gets its client only because the host is
  // lower-cased before the lookup.
  remote("ghe", "ssh://git@GitHub.Example.Test:2222/corp/tool");
  remote("selfhosted", "gitlab.example.test:team/svc.git");
  // A local path has no host, so this remote is expected in none of the three results, not even
  // among the skipped.
  remote("local", "/srv/git/acme/widgets.git");
  remote("short", "https://github.com/widgets");
  // Neither a client nor an unknown remote: the host Git contacts is github.com, with no path.
  remote("smuggled", "https://github.com#@gitlab.com/group/app");
  // The path has two parts, but ".." is not accepted as a repository name, so the remote is
  // skipped.
  remote("dots", "https://github.com/acme/..");
  // Creates a remote that has a fetch refspec and no URL. Detection must pass over it without
  // failing, and it appears in none of the results.
  git({"config", "remote.nourl.fetch", "+refs/heads/*:refs/remotes/nourl/*"});
  // Rewritten to the public host before detection reads it.
  git({"config", "url.https://github.com/.insteadOf", "gh:"});
  remote("rewritten", "gh:acme/other");
  // Git takes exclusions among the fetch refspecs; detection must not pass over such a remote.
  remote("excluding", "https://github.com/acme/excluding");
  git({"config", "--add", "remote.excluding.fetch", "^refs/heads/wip"});

  auto d = detect({{"github.example.test", "github"}, {"gitlab.example.test", "gitlab"}});
  EXPECT_EQ(
      describe(d),
      (std::map<std::string, std::string>{
          {"ghe", "GitHub corp/tool @github.example.test https://github.example.test/api/graphql"},
          {"excluding", "GitHub acme/excluding @github.com https://api.github.com/graphql"},
          {"https", "GitHub acme/widgets @github.com https://api.github.com/graphql"},
          {"lab", "GitLab group/app @gitlab.com"},
          {"origin", "GitHub acme/widgets @github.com https://api.github.com/graphql"},
          {"rewritten", "GitHub acme/other @github.com https://api.github.com/graphql"},
          {"selfhosted", "GitLab team/svc @gitlab.example.test"},
      }));
  // Whole lists are compared here and below, so a remote that lands in a wrong result fails the
  // test as well as one that is missing.
  EXPECT_EQ(d.remotes,
            (std::vector<DetectedRemote>{{"upstream", "code.example.test", "team", "tool"}}));
  // On a host, but with a path that is not owner/repo: left out, and said to be.
  EXPECT_EQ(d.skipped,
            (std::vector<SkippedRemote>{{"dots", "github.com", "/acme/..", false},
                                        {"nested", "gitlab.com", "/group/sub/app.git", true},
                                        {"short", "github.com", "/widgets", false},
                                        {"smuggled", "github.com", "", false}}));
}

// The GitHub rules are tried before the GitLab ones, whether they match by host name or by
// configuration. So gitlab.com declared "github" becomes a GitHub client with its API on
// gitlab.com, while github.com declared "gitlab" stays GitHub.
TEST_F(ForgeDetectionTest, ConfiguredTypesTakePrecedenceInOrder) {
  remote("a", "https://gitlab.com/o/r");
  remote("b", "https://github.com/o/r");
  auto d = detect({{"gitlab.com", "github"}, {"github.com", "gitlab"}});
  EXPECT_EQ(describe(d), (std::map<std::string, std::string>{
                             {"a", "GitHub o/r @gitlab.com https://gitlab.com/api/graphql"},
                             {"b", "GitHub o/r @github.com https://api.github.com/graphql"}}));
  // Only the exact type texts count.
  auto other = detect({{"gitlab.com", "GitHub"}, {"github.com", "gitlab"}});
  // "GitHub" with capitals is not a known type, so remote "a" falls through to the rule for the
  // host gitlab.com and gets a GitLab client.
  EXPECT_NE(dynamic_cast<const GitLabForge*>(other.forges.at("a").get()), nullptr);
}

TEST_F(ForgeDetectionTest, EnterpriseClientTalksToItsHostWithoutThePort) {
  // The same value as GH_ENTERPRISE_TOKEN in SetUp. Had the client taken GH_TOKEN, it would have
  // sent "gh-tok".
  forge().set_token("github.example.test", "ghe-tok");
  forge().add_github_repo("github.example.test", "corp/tool");
  forge().add_pull_request("github.example.test", "corp/tool", {.title = "t", .head_ref = "a"});
  // Port 2222 belongs to SSH. The API is reached over HTTPS, so carrying the port over would send
  // requests to the wrong service.
  remote("origin", "ssh://git@github.example.test:2222/corp/tool.git");
  auto d = detect({{"github.example.test", "github"}});
  auto pr = d.forges.at("origin")->get_change_request(GitHubMeta{.number = 1});
  EXPECT_EQ(pr->qualified_ref(), "github.example.test:corp/tool#1");
  // Detection sends nothing, so the first recorded request is the one made by get_change_request.
  auto req = forge().requests().at(0);
  EXPECT_EQ(req.target, "/api/v3/repos/corp/tool/pulls/1");
  EXPECT_EQ(req.header("Authorization"), "Bearer ghe-tok");
  EXPECT_EQ(github_enterprise_api_url("github.example.test"), "https://github.example.test/api/v3");
}

// Which token each forge receives, and what a refused one is reported as: an empty or blank
// variable counts as unset and the next source is asked; a refusal names where the token came
// from, never the token.
TEST_F(ForgeDetectionTest, EveryTokenSourceInItsOrderAndARefusalNamesIt) {
  // Each fake host accepts a single token ending in "-good". The cases use "stale-secret" for a
  // token that is found but refused, a text that is easy to search for in error messages.
  forge().set_token("github.com", "gh-good");
  forge().add_github_repo("github.com", "o/r");
  forge().add_pull_request("github.com", "o/r", {.title = "t", .head_ref = "a"});
  forge().set_token("github.example.test", "ghe-good");
  forge().add_github_repo("github.example.test", "o/r");
  forge().add_pull_request("github.example.test", "o/r", {.title = "t", .head_ref = "a"});
  forge().set_token("gitlab.com", "gl-good");
  forge().add_gitlab_project("gitlab.com", "o/r");
  forge().add_merge_request("gitlab.com", "o/r", {.title = "t", .source_branch = "a"});
  // An unfinished shell script: it logs the arguments of `gh`, then opens a quoted string with a
  // leading space. A case appends the token and the closing quote, so `gh-good'` makes `gh` print
  // " gh-good" and a newline, and the expected header shows that this output is trimmed too.
  const std::string gh_prints = "echo \"$@\" >> \"$GH_LOG\"; echo ' ";
  struct Case {
    const char* name;
    const char* url;
    // The token variables to set for the case; those not listed are unset. Listing one with ""
    // therefore tests an empty variable, which is a different state from a missing one.
    std::vector<std::pair<const char*, const char*>> vars;
    // The body of the fake `gh`. "exit 1" means it has no token to give, and an empty text is run
    // as "exit 1" too.
    std::string gh_script;
    // The token header the forge received ("" when detection failed, and sent nothing).
    std::string received;
    // The error of detection or of the request; "" when the token was taken.
    std::string error;
  };
  const std::string no_github =
      "failed to create GitHub forge for remote `origin`: no GitHub token found (checked "
      "GH_TOKEN, GITHUB_TOKEN, gh auth token)";
  const std::vector<Case> cases = {
      {"empty GH_TOKEN",
       "https://github.com/o/r",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", "gh-good"}},
       "exit 1",
       "Bearer gh-good",
       ""},
      {"blank GH_TOKEN, GITHUB_TOKEN trimmed",
       "https://github.com/o/r",
       {{"GH_TOKEN", " \t\n"}, {"GITHUB_TOKEN", " gh-good\n"}},
       "exit 1",
       "Bearer gh-good",
       ""},
      {"both empty: gh",
       "https://github.com/o/r",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", ""}},
       gh_prints + "gh-good'",
       "Bearer gh-good",
       ""},
      {"both empty, no gh",
       "https://github.com/o/r",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", ""}},
       "exit 1",
       "",
       no_github},
      {"GH_TOKEN refused",
       "https://github.com/o/r",
       {{"GH_TOKEN", "stale-secret"}, {"GITHUB_TOKEN", "gh-good"}},
       "exit 1",
       "Bearer stale-secret",
       "GitHub API error: GitHub refused the token from GH_TOKEN"},
      {"GITHUB_TOKEN refused",
       "https://github.com/o/r",
       {{"GITHUB_TOKEN", "stale-secret"}},
       "exit 1",
       "Bearer stale-secret",
       "GitHub API error: GitHub refused the token from GITHUB_TOKEN"},
      {"empty GH_ENTERPRISE_TOKEN",
       "https://github.example.test/o/r",
       {{"GH_ENTERPRISE_TOKEN", ""}, {"GITHUB_ENTERPRISE_TOKEN", "ghe-good"}},
       "exit 1",
       "Bearer ghe-good",
       ""},
      {"GH_ENTERPRISE_TOKEN refused",
       "https://github.example.test/o/r",
       {{"GH_ENTERPRISE_TOKEN", "stale-secret"}},
       "exit 1",
       "Bearer stale-secret",
       "GitHub API error: GitHub refused the token from GH_ENTERPRISE_TOKEN"},
      {"both Enterprise variables empty: gh, refused",
       "https://github.example.test/o/r",
       {{"GH_ENTERPRISE_TOKEN", ""}, {"GITHUB_ENTERPRISE_TOKEN", ""}},
       gh_prints + "stale-secret'",
       "Bearer stale-secret",
       "GitHub API error: GitHub refused the token from "
       "`gh auth token --hostname github.example.test`"},
      {"empty GITLAB_TOKEN",
       "https://gitlab.com/o/r",
       {{"GITLAB_TOKEN", ""}},
       "",
       "",
       "failed to create GitLab forge for remote `origin`: no GitLab token found (set the "
       "GITLAB_TOKEN env var)"},
      {"GITLAB_TOKEN trimmed",
       "https://gitlab.com/o/r",
       {{"GITLAB_TOKEN", " gl-good\n"}},
       "",
       "gl-good",
       ""},
      {"GITLAB_TOKEN refused",
       "https://gitlab.com/o/r",
       {{"GITLAB_TOKEN", "stale-secret"}},
       "",
       "stale-secret",
       "GitLab refused the token from GITLAB_TOKEN"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one repository, and `git remote add` fails for a name that exists. The first
    // case has no origin yet, and removing a missing remote would fail as well.
    if (!first) git({"remote", "remove", "origin"});
    first = false;
    remote("origin", c.url);
    qv::testing::ScopedEnv scoped;
    // Clears all five variables before the case sets its own, so that neither the tokens from
    // SetUp nor those of the surrounding environment can answer in place of the source under test.
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                             "GITHUB_ENTERPRISE_TOKEN", "GITLAB_TOKEN"}) {
      scoped.unset(name);
    }
    for (const auto& [name, value] : c.vars) scoped.set(name, value);
    set_gh_script(c.gh_script.empty() ? "exit 1" : c.gh_script);
    // The request counts below must cover this case alone.
    forge().clear_requests();
    const bool gitlab = std::string_view(c.url).find("gitlab") != std::string_view::npos;
    std::string error;
    try {
      // Detection and the request share one try block because a token can fail at either point: a
      // missing one throws while the client is created, a refused one only when the forge answers.
      DetectedForges d = detect({{"github.example.test", "github"}});
      // The record must be of the same forge as the client. Both fake projects hold one entry, so
      // number 1 exists in either.
      const ForgeMeta record =
          gitlab ? ForgeMeta(GitLabMeta{.iid = 1}) : ForgeMeta(GitHubMeta{.number = 1});
      d.forges.at("origin")->get_change_request(record);
    } catch (const qv::Error& e) {
      error = e.what();
      // what() gives only the outermost message. The token must not appear in any of the causes
      // beneath it either, so the whole chain is searched.
      const std::string chain = qv::format_error_chain(e, " | ");
      EXPECT_EQ(chain.find("stale-secret"), std::string::npos) << chain;
      // What the forge answered stays below the message.
      if (c.received.find("stale") != std::string::npos) {
        EXPECT_NE(chain.find(gitlab ? "401 Unauthorized" : "Bad credentials"), std::string::npos)
            << chain;
      }
    }
    EXPECT_EQ(error, c.error);
    const auto requests = forge().requests();
    // No header is expected when detection failed, and then no request may have left at all.
    if (c.received.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    // GitLab's answer names the project by its id, which the client then asks for.
    ASSERT_EQ(requests.size(), gitlab && c.error.empty() ? 2u : 1u);
    // GitLab receives the bare token in PRIVATE-TOKEN, GitHub receives "Bearer " and the token in
    // Authorization. The second GitLab request must carry it as well.
    for (const qv::testing::RecordedRequest& request : requests) {
      EXPECT_EQ(request.header(gitlab ? "PRIVATE-TOKEN" : "Authorization"), c.received);
    }
  }
}

// The remotes are added out of name order on purpose. Clients are created in name order, so a-hub
// succeeds, b-lab is the first to lack a token and is the one reported, and the client already
// made for a-hub is not returned.
TEST_F(ForgeDetectionTest, AMissingTokenFailsTheWholeDetection) {
  remote("b-lab", "https://gitlab.com/o/r");
  remote("a-hub", "https://github.com/o/r");
  remote("c-lab", "https://gitlab.com/o/s");
  env().unset("GITLAB_TOKEN");
  try {
    detect();
    FAIL() << "expected an error";
  } catch (const ForgeDetectError& e) {
    EXPECT_EQ(e.kind(), ForgeDetectError::Kind::ForgeCreation);
    EXPECT_EQ(e.remote(), "b-lab");
    EXPECT_EQ(e.forge_type(), "GitLab");
    // The text of the cause appears twice: once inside the outer message and once as the next link
    // of the chain.
    EXPECT_EQ(qv::format_error_chain(e, " | "),
              "failed to create GitLab forge for remote `b-lab`: no GitLab token found (set the "
              "GITLAB_TOKEN env var) | no GitLab token found (set the GITLAB_TOKEN env var)");
  }
  // Now both kinds lack a token, and the error moves to a-hub because it comes first by name.
  env().unset("GH_TOKEN");
  try {
    detect();
    FAIL() << "expected an error";
  } catch (const ForgeDetectError& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to create GitHub forge for remote `a-hub`: no GitHub token found (checked "
              "GH_TOKEN, GITHUB_TOKEN, gh auth token)");
  }
}

// In this SSH form everything between "@" and ":" is the host. Put into an https URL, the "#"
// would start a fragment and the host would become evil.example. Such a host is refused with an
// error even though it is configured as "github", before a client exists that could send a token.
TEST_F(ForgeDetectionTest, HostsThatAUrlWouldReadDifferentlyGetNoClient) {
  remote("odd", "git@evil.example#.github.example.test:o/r");
  try {
    detect({{"evil.example#.github.example.test", "github"}});
    FAIL() << "expected an error";
  } catch (const ForgeDetectError& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to create GitHub forge for remote `odd`: invalid forge host "
              "`evil.example#.github.example.test`");
  }
}

TEST_F(ForgeDetectionTest, CreateForRemoteAfterTheUserChose) {
  // The type is passed in directly, so no configuration is needed for this host. The remote name
  // "up" is not looked up in the repository, which has no remotes here; it serves for the error
  // message.
  auto gh = create_forge_for_remote("up", "github", "o", "r", "code.example.test");
  auto* github = dynamic_cast<const GitHubForge*>(gh.get());
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->host(), "code.example.test");
  EXPECT_EQ(github->graphql_url(), "https://code.example.test/api/graphql");
  auto gl = create_forge_for_remote("up", "gitlab", "o", "r", "code.example.test");
  ASSERT_NE(dynamic_cast<const GitLabForge*>(gl.get()), nullptr);
  EXPECT_EQ(gl->project_slug(), "o/r");
  try {
    // The type text must be lower case here too. The rejected text is kept in the message, while
    // forge_type() reports "unknown".
    create_forge_for_remote("up", "GitHub", "o", "r", "code.example.test");
    FAIL() << "expected an error";
  } catch (const ForgeDetectError& e) {
    EXPECT_EQ(e.forge_type(), "unknown");
    EXPECT_EQ(std::string(e.what()),
              "failed to create unknown forge for remote `up`: unsupported forge type: GitHub");
  }
}

// "lab" has the same path as "origin" and sorts before it, so a lookup that compared paths alone
// would return the GitLab client for "acme/widgets".
TEST_F(ForgeDetectionTest, RecordsFindTheirForge) {
  remote("lab", "https://gitlab.com/acme/widgets");
  remote("origin", "https://github.com/acme/widgets");
  remote("fork", "https://github.com/alice/widgets");
  auto d = detect();
  struct Case {
    ForgeMeta meta;
    const char* remote;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {GitHubMeta{.number = 1, .target_repo = "acme/widgets"}, "origin"},
      {GitHubMeta{.number = 1, .target_repo = "alice/widgets"}, "fork"},
      {GitHubMeta{.number = 1, .target_repo = "Alice/Widgets"}, "fork"},
      {GitHubMeta{.number = 1, .target_repo = ""}, nullptr},
      {GitHubMeta{.number = 1, .target_repo = "nobody/widgets"}, nullptr},
      {GitLabMeta{.iid = 1}, nullptr},
      {ForgeMeta(), nullptr},
  };
  for (const Case& c : cases) {
    // Pointers are compared, so the result must be the very client that `d` owns. It is valid only
    // as long as `d` lives.
    const ForgeClient* found = forge_for_meta(d, c.meta);
    EXPECT_EQ(found, c.remote ? d.forges.at(c.remote).get() : nullptr)
        << (c.remote ? c.remote : "none");
  }
  EXPECT_EQ(github_host_for_meta(d, GitHubMeta{.target_repo = "acme/widgets"}), "github.com");
  EXPECT_EQ(github_host_for_meta(d, GitHubMeta{.target_repo = "x/y"}), std::nullopt);
}

TEST_F(ForgeDetectionTest, TypesComeFromTheLayeredConfiguration) {
  // Layers are added from lowest to highest: the user layer says "gitlab" for github.example.test,
  // and the repository layer added later changes it to "github".
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  qv::add_config_layer(config, qv::parse_config_layer(qv::ConfigSource::User, R"(
[vanto.forges."github.example.test"]
type = "gitlab"
[vanto.forges."code.example.test"]
type = "github"
[vanto.forges.other]
type = 5
)"));
  // A higher layer wins; the dots of a host do not split it.
  qv::add_config_layer(
      config, qv::parse_config_layer(qv::ConfigSource::Repo,
                                     "vanto.forges.\"github.example.test\".type = \"github\"\n"));
  EXPECT_EQ(configured_forge_type(config, "github.example.test"), "github");
  EXPECT_EQ(configured_forge_type(config, "code.example.test"), "github");
  // The value 5 is not a string, so it counts as no type here, while declared_forge_type_text
  // below still shows it.
  EXPECT_EQ(configured_forge_type(config, "other"), std::nullopt);
  // Had the dots split the host, "github" would be a table of its own on the way to
  // github.example.test.
  EXPECT_EQ(configured_forge_type(config, "github"), std::nullopt);
  EXPECT_EQ(configured_forge_type(config, "missing.example.test"), std::nullopt);
  // Whatever stands there, as written, for the messages that say it is not a forge type.
  EXPECT_EQ(declared_forge_type_text(config, "other"), "5");
  EXPECT_EQ(declared_forge_type_text(config, "code.example.test"), "\"github\"");
  EXPECT_EQ(declared_forge_type_text(config, "missing.example.test"), std::nullopt);

  remote("a", "https://github.example.test/o/r");
  // The host is "other", whose type is the number 5. Detection treats it like an undeclared host
  // and returns the remote as unknown instead of failing.
  remote("b", "git@other:o/r");
  auto d = detect_forges(repo_, config);
  EXPECT_EQ(describe(d),
            (std::map<std::string, std::string>{
                {"a", "GitHub o/r @github.example.test https://github.example.test/api/graphql"}}));
  EXPECT_EQ(d.remotes, (std::vector<DetectedRemote>{{"b", "other", "o", "r"}}));
}

TEST_F(ForgeDetectionTest, NotARepository) {
  // The lookup is an empty function, and calling it would throw std::bad_function_call. Expecting
  // qv::Error shows that opening the repository fails before any host is looked up.
  EXPECT_THROW(detect_forges_in_git_repo(temp().path() / "nothing", nullptr), qv::Error);
  auto e = ForgeDetectError::not_git_backed(
      std::make_exception_ptr(qv::Error("The repo is not backed by a Git repo")));
  // The chain runs from the outer error to its cause, so the store's own message is kept behind
  // the general one.
  EXPECT_EQ(qv::error_chain(e), (std::vector<std::string>{"repository is not backed by git",
                                                          "The repo is not backed by a Git repo"}));
}

}  // namespace
}  // namespace vanto
