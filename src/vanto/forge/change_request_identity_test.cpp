// Which change request is ours to write to. A change request is the one meant only when its base
// repository (target project) is the client's, its head repository (source project) is the
// recorded one, or for a new one the one the bookmark is pushed to, its source branch is the
// bookmark's, and on GitLab its global id is the recorded one. Each part differs alone here, or is
// answered as null, through each way a client learns of a change request: an item of the
// project's own search listing, the answer about a recorded number, the batch look-up (GitHub's
// GraphQL query), and the answer to the creation of one. What the clients make of it is compared
// with what a forge that tells the truth would have them do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_forge.h"
#include "vanto/forge/clean.h"
#include "vanto/forge/github_forge.h"
#include "vanto/forge/gitlab_forge.h"
#include "vanto/forge/http_client.h"

namespace vanto {
namespace {

using qv::testing::FakeForge;
using qv::testing::FakeMergeRequest;
using qv::testing::FakePullRequest;
using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

constexpr const char* kToken = "identity-token";
constexpr const char* kOwn = "acme/widgets";
constexpr const char* kOther = "acme/other";
constexpr const char* kFork = "alice/widgets";
constexpr const char* kBranch = "stack-1";

enum class Search { Adopted, PassedOver, Contradicted };

struct Case {
  const char* name;
  bool gitlab;
  // The recorded change request comes from the fork (and the search names it as the head).
  bool from_fork = false;
  // What the forge answers differently about the change request: the ids of this project, the
  // other one and the fork are given (GitLab).
  std::function<void(FakePullRequest&)> github;
  std::function<void(FakeMergeRequest&, std::uint64_t own, std::uint64_t other, std::uint64_t fork)>
      gitlab_change;
  Search search;
  // The record's look-up, by its number and in the batch: matches, or is contradicted with a
  // message that holds `says` (the search's too, when it is contradicted).
  bool record_matches;
  std::string says;
};

struct Outcome {
  Search search = Search::Adopted;
  std::string search_error;
  std::string get_error;    // empty: the record matched
  std::string batch_error;  // empty: the record matched
  // The creation of the bookmark's change request (from the fork when the record is), answered
  // with the change request as the forge shows it.
  std::string create_error;  // empty: taken for the one made
  std::size_t own_lookups = 0;
};

bool mentions(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string contradiction_text(const std::exception_ptr& error) {
  if (!error) return "";
  const std::string text = qv::format_error_chain(*qv::exception_in(error), " | ");
  return is_contradiction(error) ? text : "not a contradiction: " + text;
}

// Runs the three ways against a client of acme/widgets; the fake is served for this case alone.
Outcome run_case(const Case& c) {
  FakeForge forge;
  const std::string host = c.gitlab ? "gitlab.com" : "github.com";
  forge.set_token(host, kToken);
  std::unique_ptr<ForgeClient> client;
  ForgeMeta record;
  std::string own_path;
  // The change request as the forge shows it, and the header that reads it.
  std::string shown_url;
  std::pair<std::string, std::string> auth;
  if (c.gitlab) {
    const std::uint64_t own = forge.add_gitlab_project(host, kOwn);
    const std::uint64_t other = forge.add_gitlab_project(host, kOther);
    const std::uint64_t fork = forge.add_gitlab_project(host, kFork);
    FakeMergeRequest mr{.title = "t", .source_branch = kBranch};
    if (c.from_fork) mr.source_project_id = fork;
    const std::uint64_t iid = forge.add_merge_request(host, kOwn, mr);
    record = GitLabMeta{.id = forge.merge_request(host, kOwn, iid).id,
                        .iid = iid,
                        .source_branch = kBranch,
                        .target_branch = "main",
                        .source_project_id = mr.source_project_id};
    if (c.gitlab_change) {
      forge.edit_merge_request(host, kOwn, iid,
                               [&](FakeMergeRequest& m) { c.gitlab_change(m, own, other, fork); });
    }
    client = std::make_unique<GitLabForge>(host, kToken, kOwn);
    own_path = "/api/v4/projects/acme%2Fwidgets";
    shown_url = fmt::format("https://{}{}/merge_requests/{}", host, own_path, iid);
    auth = {"PRIVATE-TOKEN", kToken};
  } else {
    forge.add_github_repo(host, kOwn, {"main", kBranch});
    forge.add_github_repo(host, kOther, {"main", kBranch});
    forge.add_github_repo(host, kFork, {kBranch});
    FakePullRequest pr{.title = "t", .head_ref = kBranch};
    if (c.from_fork) pr.head_repo = kFork;
    const std::uint64_t number = forge.add_pull_request(host, kOwn, pr);
    record = GitHubMeta{.number = number,
                        .source_branch = kBranch,
                        .target_branch = "main",
                        .source_repo = c.from_fork ? kFork : kOwn,
                        .target_repo = kOwn};
    if (c.github) forge.edit_pull_request(host, kOwn, number, c.github);
    client = std::make_unique<GitHubForge>(
        std::make_shared<const GitHubRestClient>(std::string(kGitHubPublicApiBase), kToken,
                                                 "GH_TOKEN"),
        "acme", "widgets", host, std::string(kGitHubPublicGraphQlUrl));
    own_path = "/repos/acme/widgets";
    shown_url = fmt::format("{}{}/pulls/{}", kGitHubPublicApiBase, own_path, number);
    auth = {"Authorization", fmt::format("Bearer {}", kToken)};
  }
  const std::string shown = HttpClient().send({"GET", shown_url, {auth}}).body;

  Outcome out;
  try {
    const ChangeRequestList found = client->find_change_requests_for_branch(
        kBranch, c.from_fork ? std::optional<std::string_view>(kFork) : std::nullopt);
    out.search = found.empty() ? Search::PassedOver : Search::Adopted;
  } catch (const ForgeError&) {
    out.search = Search::Contradicted;
    out.search_error = contradiction_text(std::current_exception());
  }
  try {
    verify_record(*client, record);
  } catch (const ForgeError&) {
    out.get_error = contradiction_text(std::current_exception());
  }
  const ForgeMeta* records[] = {&record};
  out.batch_error =
      contradiction_text(lookup_error(record, look_up_change_requests(*client, records)[0]));
  forge.set_interceptor([&](const RecordedRequest& request) -> std::optional<FakeResponse> {
    if (request.method != "POST") return std::nullopt;
    return FakeResponse{201, shown};
  });
  try {
    client->create_change_request(
        {.source_branch = kBranch,
         .target_branch = "main",
         .title = "t",
         .head_repo = c.from_fork ? std::optional<std::string_view>(kFork) : std::nullopt});
  } catch (const ForgeError&) {
    out.create_error = contradiction_text(std::current_exception());
  }
  for (const RecordedRequest& request : forge.requests()) {
    if (request.method == "GET" && request.target == own_path) ++out.own_lookups;
  }
  return out;
}

// A member of a GitLab answer set to `value`.
std::function<void(FakeMergeRequest&, std::uint64_t, std::uint64_t, std::uint64_t)> shows(
    std::string member, nlohmann::ordered_json value) {
  return [member, value](FakeMergeRequest& mr, std::uint64_t, std::uint64_t, std::uint64_t) {
    mr.shown[member] = value;
  };
}

class ChangeRequestIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

TEST_F(ChangeRequestIdentityTest, EachPartOfTheIdentityDifferingAloneOnBothForges) {
  const auto with = [](std::function<void(FakePullRequest&)> edit) { return edit; };
  const std::vector<Case> cases = {
      {"GitHub: nothing differs", false, false, nullptr, nullptr, Search::Adopted, true, ""},
      {"GitHub: the base is another repository", false, false,
       with([](FakePullRequest& pr) { pr.shown_base_repo = kOther; }), nullptr,
       Search::Contradicted, false, ": github.com:acme/other#1"},
      {"GitHub: no base repository", false, false,
       with([](FakePullRequest& pr) { pr.shown_base_repo = ""; }), nullptr, Search::Contradicted,
       false, ": github.com:1?, in no repository"},
      {"GitHub: the head is a stranger's fork", false, false,
       with([](FakePullRequest& pr) { pr.shown_head_repo = "evil/widgets"; }), nullptr,
       Search::Contradicted, false, "github.com:acme/widgets#1, from evil/widgets"},
      // The repository itself cannot have gone while the pull request is in it.
      {"GitHub: no head repository, recorded from this one", false, false,
       with([](FakePullRequest& pr) { pr.shown_head_repo = ""; }), nullptr, Search::PassedOver,
       false, ", from a deleted repository, not acme/widgets"},
      {"GitHub: a deleted fork, recorded from it", false, true,
       with([](FakePullRequest& pr) { pr.head_repo_deleted = true; }), nullptr, Search::PassedOver,
       true, ""},
      {"GitHub: another source branch", false, false,
       with([](FakePullRequest& pr) { pr.shown_head_ref = "other"; }), nullptr,
       Search::Contradicted, false, "github.com:acme/widgets#1, from branch other"},
      {"GitHub: no source branch", false, false,
       with([](FakePullRequest& pr) { pr.shown_head_ref = ""; }), nullptr, Search::Contradicted,
       false, "github.com:acme/widgets#1, from no branch"},
      {"GitHub: a fork's, nothing differs", false, true, nullptr, nullptr, Search::Adopted, true,
       ""},
      {"GitHub: a fork's, from this repository", false, true,
       with([](FakePullRequest& pr) { pr.shown_head_repo = kOwn; }), nullptr, Search::Contradicted,
       false, ", from acme/widgets"},

      {"GitLab: nothing differs", true, false, nullptr, nullptr, Search::Adopted, true, ""},
      {"GitLab: the target is another project", true, false, nullptr,
       [](FakeMergeRequest& mr, std::uint64_t, std::uint64_t other, std::uint64_t) {
         mr.shown["project_id"] = other;
         mr.shown["target_project_id"] = other;
       },
       Search::Contradicted, false, "gitlab.com:acme/widgets!1, of project {other}, not {own}"},
      {"GitLab: no target project", true, false, nullptr, shows("target_project_id", nullptr),
       Search::Contradicted, false, "gitlab.com:acme/widgets!1, of no project"},
      {"GitLab: held by another project", true, false, nullptr,
       [](FakeMergeRequest& mr, std::uint64_t, std::uint64_t other, std::uint64_t) {
         mr.shown["project_id"] = other;
       },
       Search::Contradicted, false, "gitlab.com:acme/widgets!1, of project {other}, not {own}"},
      // Every project's merge requests into this one are listed: a stranger's is passed over.
      {"GitLab: the source is a stranger's fork", true, false, nullptr,
       shows("source_project_id", 4242), Search::PassedOver, false,
       "gitlab.com:acme/widgets!1, from project 4242, not this project"},
      {"GitLab: no source project, recorded from this one", true, false, nullptr,
       shows("source_project_id", nullptr), Search::PassedOver, false,
       "gitlab.com:acme/widgets!1, from a deleted project, not this project"},
      {"GitLab: a deleted fork, recorded from it", true, true, nullptr,
       [](FakeMergeRequest& mr, std::uint64_t, std::uint64_t, std::uint64_t) {
         mr.source_project_deleted = true;
       },
       Search::PassedOver, true, ""},
      {"GitLab: another source branch", true, false, nullptr, shows("source_branch", "other"),
       Search::Contradicted, false, "gitlab.com:acme/widgets!1, from branch other"},
      {"GitLab: no source branch", true, false, nullptr, shows("source_branch", nullptr),
       Search::Contradicted, false, "gitlab.com:acme/widgets!1, from no branch"},
      // A new one has no id to compare: only the record's tells a merge request made anew.
      {"GitLab: another global id", true, false, nullptr, shows("id", 999999), Search::Adopted,
       false, "gitlab.com:acme/widgets!1, with id 999999, not {id}"},
      {"GitLab: no global id", true, false, nullptr, shows("id", nullptr), Search::Contradicted,
       false, "gitlab.com:acme/widgets!1, with no id"},
      {"GitLab: a fork's, nothing differs", true, true, nullptr, nullptr, Search::Adopted, true,
       ""},
      {"GitLab: a fork's, from this project", true, true, nullptr,
       [](FakeMergeRequest& mr, std::uint64_t own, std::uint64_t, std::uint64_t) {
         mr.shown["source_project_id"] = own;
       },
       Search::PassedOver, false, ", from this project, not project {fork}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run_case(c);
    // The ids the fake gives, in the order the projects were added: 1001, 1002, 1003, and the
    // merge request's 1004.
    const std::string says =
        fmt::format(fmt::runtime(c.says), fmt::arg("own", 1001), fmt::arg("other", 1002),
                    fmt::arg("fork", 1003), fmt::arg("id", 1004));
    EXPECT_EQ(out.search, c.search) << out.search_error;
    if (c.search == Search::Contradicted) {
      EXPECT_NE(out.search_error.find("the forge answered the search for the "), std::string::npos)
          << out.search_error;
      EXPECT_NE(out.search_error.find(says.substr(0, says.find(", not "))), std::string::npos)
          << out.search_error;
    }
    for (const std::string& error : {out.get_error, out.batch_error}) {
      if (c.record_matches) {
        EXPECT_EQ(error, "");
        continue;
      }
      EXPECT_NE(error.find("the forge answered with another change request"), std::string::npos)
          << error;
      EXPECT_NE(error.find(says), std::string::npos) << error;
      EXPECT_EQ(error.find("not a contradiction"), std::string::npos) << error;
    }
    // A change request made anew is the bookmark's exactly when a search would adopt it: one with
    // another global id included, since a new one has no recorded id to compare.
    if (c.search == Search::Adopted) {
      EXPECT_EQ(out.create_error, "");
    } else {
      EXPECT_FALSE(out.create_error.starts_with("not a contradiction")) << out.create_error;
      EXPECT_TRUE(mentions(out.create_error, "the forge answered the creation of the ") ||
                  mentions(out.create_error, "GitLab opened the merge request "))
          << out.create_error;
    }
    // What the project is now is asked at most once, and on GitHub only when an answer names the
    // repository otherwise than the remote does; a GitLab merge request names it by its id.
    const bool github_renamed =
        std::string_view(c.name) == "GitHub: the base is another repository";
    EXPECT_EQ(out.own_lookups, c.gitlab || github_renamed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vanto
