// `stack log` through the real program: several stacks above the trunk (a fork off the middle of a
// stack, a side branch, a stack whose bottom lags behind the trunk), change requests on the fake
// GitHub and GitLab in every state, untracked bookmarks, and the drawing in both fidelities.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/forge_fixture.h"
#include "support/repo_fixture.h"
#include "support/stack_workspace.h"
#include "support/submit_harness.h"
#include "vanto/forge/change_request_store.h"

namespace stack_log_test {

using qv::CommitId;
using qv::testing::FakeMergeRequest;
using qv::testing::FakePullRequest;
using qv::testing::ProgramRun;
using vanto::GitHubMeta;
using vanto::GitLabMeta;

constexpr std::string_view kRepo = "owner/repo";

// Above the sample stack (main - stack-1 - stack-2 - stack-3 - @, main - side):
//   feature-x on a child of stack-1 (a fork off the middle of the stack);
//   lagging on a commit above an unbookmarked commit on main (a stack bottom not on the trunk);
//   mr-only tracked on the GitLab remote "gl".
class StackLogTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    forge().set_token("github.com", "gh-token");
    forge().set_token("gitlab.com", "gl-token");
    forge().add_github_repo("github.com", kRepo, {"main", "stack-1", "stack-2", "stack-3"});
    forge().add_gitlab_project("gitlab.com", "group/project");
    ws_.add_remote("gl", "https://gitlab.com/group/project.git");

    const qv::testing::SampleStack& s = ws_.stack();
    qv::testing::TestWorkspace& repo = ws_.repo();
    const CommitId fork = repo.write_commit({s.s1}, {{"x", "x\n"}}, "feature x\n").id;
    const CommitId between = repo.write_commit({s.trunk}, {{"b", "b\n"}}, "between\n").id;
    const CommitId lagging = repo.write_commit({between}, {{"l", "l\n"}}, "lagging\n").id;
    const CommitId mr_only = repo.write_commit({s.side}, {{"m", "m\n"}}, "mr only\n").id;
    repo.record_operation("more stacks", [&](qv::View& view) {
      qv::testing::set_bookmark(view, "feature-x", fork);
      qv::testing::set_bookmark(view, "lagging", lagging);
      qv::testing::set_bookmark(view, "mr-only", mr_only);
      qv::testing::set_remote_bookmark(view, "gl", "mr-only", mr_only);
      view.wc_commit_ids.insert_or_assign(qv::WorkspaceNameBuf("default"), s.s2);
    });
  }

  std::uint64_t add_pr(std::string branch, std::string title, std::string state = "open",
                       bool merged = false, bool draft = false) {
    FakePullRequest fake;
    fake.title = std::move(title);
    fake.head_ref = std::move(branch);
    fake.state = std::move(state);
    fake.merged = merged;
    fake.draft = draft;
    return forge().add_pull_request("github.com", kRepo, fake);
  }

  GitHubMeta pr(std::uint64_t number, std::string branch) {
    return GitHubMeta{.number = number,
                      .source_branch = std::move(branch),
                      .target_branch = "main",
                      .source_repo = std::string(kRepo),
                      .target_repo = std::string(kRepo)};
  }

  void track_all() {
    const std::uint64_t one = add_pr("stack-1", "First step");
    const std::uint64_t two = add_pr("stack-2", "Second step", "closed", true);
    const std::uint64_t three = add_pr("stack-3", "Third step", "open", false, true);
    const std::uint64_t fork = add_pr("feature-x", "Closed fork", "closed");
    FakeMergeRequest mr;
    mr.title = "Merge me";
    mr.source_branch = "mr-only";
    const std::uint64_t iid = forge().add_merge_request("gitlab.com", "group/project", mr);
    const FakeMergeRequest stored = forge().merge_request("gitlab.com", "group/project", iid);
    vanto::save_change_requests(
        vanto::ensure_store_dir(ws_.repo().repo_path()),
        {{"stack-1", pr(one, "stack-1")},
         {"stack-2", pr(two, "stack-2")},
         {"stack-3", pr(three, "stack-3")},
         {"feature-x", pr(fork, "feature-x")},
         {"mr-only", GitLabMeta{.id = stored.id, .iid = iid, .source_branch = "mr-only",
                                .target_branch = "main"}},
         {"lagging", GitLabMeta{.id = 1234, .iid = 5, .source_branch = "lagging",
                                .target_branch = "main"}},
         {"not-in-graph", pr(77, "not-in-graph")}});
  }

  ProgramRun log(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"stack", "log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.run(args, {{"GH_TOKEN", "gh-token"}, {"GITLAB_TOKEN", "gl-token"}});
  }

  qv::testing::StackWorkspace ws_{QV_VANTO_BINARY};
};

std::string pill(const std::string& state) { return "\xEE\x82\xB6 " + state + " \xEE\x82\xB4"; }

const std::string kGitHub = "github.com:owner/repo#";
const std::string kPulls = " (https://github.com/owner/repo/pull/";

TEST_F(StackLogTest, SeveralStacksWithEveryStateAndOneBatchPerForge) {
  track_all();
  ProgramRun r = log();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "○ feature-x " + pill("Closed") + " " + kGitHub + "4" + kPulls + "4)\n"
            "│ Closed fork\n"
            "│ ○ lagging " + pill("?") + " #!5 (needs rebase)\n"
            "│ │\n"
            "│ │ ○ mr-only " + pill("Open") +
                " gitlab.com:group/project!1 (https://gitlab.com/group/project/-/merge_requests/1)\n"
            "│ │ │ Merge me\n"
            "│ │ ○ side (no change request)\n"
            "│ ├─╯\n"
            "│ │ ○ stack-3 " + pill("Draft") + " " + kGitHub + "3" + kPulls + "3)\n"
            "│ │ │ Third step\n"
            "│ │ @ stack-2 " + pill("Merged") + " " + kGitHub + "2" + kPulls + "2)\n"
            "├─┼─╯ Second step\n"
            "○ │ stack-1 " + pill("Open") + " " + kGitHub + "1" + kPulls + "1)\n"
            "├─╯ First step\n"
            "◆ main\n");

  // The four pull requests of the graph in one GraphQL request (the record outside the graph is
  // not asked for), the merge request by the GitLab client, which then asks for its project's id
  // (the answer names the project by it); "lagging" has no forge to ask.
  const auto requests = forge().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].host, "api.github.com");
  EXPECT_EQ(requests[0].path, "/graphql");
  const std::string query = requests[0].json()["query"].get<std::string>();
  for (const char* alias : {"pr0:", "pr1:", "pr2:", "pr3:"}) {
    EXPECT_NE(query.find(alias), std::string::npos) << alias << query;
  }
  EXPECT_EQ(query.find("pr4:"), std::string::npos) << query;
  EXPECT_EQ(requests[1].host, "gitlab.com");
  EXPECT_EQ(requests[2].host, "gitlab.com");
  EXPECT_EQ(requests[2].path, "/api/v4/projects/group%2Fproject");
}

TEST_F(StackLogTest, TheGraphHasTheShapeGitSeesInTheBookmarks) {
  // Each bookmark as a branch of the store's Git repository; git's history simplified to the
  // branches gives every branch its nearest branches below.
  const auto names_of = [&] {
    std::map<std::string, std::set<std::string>> names;
    const qv::View& view = ws_.repo().repo()->view();
    for (const auto& [name, target] : view.local_bookmarks) {
      const CommitId* id = qv::ref_target_single_id(target);
      qv::testing::run_ok(ws_.git_dir(), {"git", "--git-dir", ws_.git_dir().string(),
                                          "update-ref", "refs/heads/" + std::string(name.as_str()),
                                          id->hex()});
      names[id->hex()].insert(std::string(name.as_str()));
    }
    return names;
  }();
  const std::string simplified = qv::testing::run_ok(
      ws_.git_dir(), {"git", "--git-dir", ws_.git_dir().string(), "log", "--branches",
                      "--simplify-by-decoration", "--decorate-refs=refs/heads/", "--parents",
                      "--format=%H %P"});
  std::set<std::pair<std::string, std::string>> edges;
  std::istringstream lines(simplified);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream ids(line);
    std::string child, parent;
    ids >> child;
    while (ids >> parent) {
      for (const std::string& c : names_of.at(child)) {
        for (const std::string& p : names_of.at(parent)) edges.emplace(c, p);
      }
    }
  }
  // The parents drawn above, towards main at the bottom.
  EXPECT_EQ(edges, (std::set<std::pair<std::string, std::string>>{{"feature-x", "stack-1"},
                                                                  {"lagging", "main"},
                                                                  {"mr-only", "side"},
                                                                  {"side", "main"},
                                                                  {"stack-1", "main"},
                                                                  {"stack-2", "stack-1"},
                                                                  {"stack-3", "stack-2"}}));
}

TEST_F(StackLogTest, ColourAndClassicForms) {
  track_all();
  // Colour: the reference is a hyperlink closed by ESC \, the caps close the pill.
  const std::string colour = log({"--color=always"}).out;
  EXPECT_NE(colour.find("\x1b]8;;https://github.com/owner/repo/pull/1\x1b\\"), std::string::npos)
      << colour;
  EXPECT_NE(colour.find("github.com:owner/repo#1\x1b[24m\x1b[39m\x1b]8;;\x1b\\"),
            std::string::npos)
      << colour;
  EXPECT_NE(colour.find("\x1b[38;2;35;134;54m\x1b[49m\xEE\x82\xB6"), std::string::npos) << colour;

  // Classic: bracketed states and plain links, also in colour.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--config", "vanto.output=classic"},
        std::vector<std::string>{"--config", "vanto.output=Classic", "--color=always"}}) {
    const std::string classic = log(extra).out;
    EXPECT_EQ(classic.find("\x1b]8;"), std::string::npos) << classic;
    EXPECT_EQ(classic.find("\xEE\x82\xB6"), std::string::npos) << classic;
  }
  const std::string plain = log({"--config", "vanto.output=classic"}).out;
  EXPECT_NE(plain.find("│ │ @ stack-2 [Merged] " + kGitHub + "2" + kPulls + "2)\n"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("│ ○ lagging [?] #!5 (needs rebase)\n"), std::string::npos) << plain;
}

TEST_F(StackLogTest, WhatCannotBeHadIsLeftOutOfTheDrawing) {
  track_all();
  // Without tokens no forge client can be made: every tracked bookmark shows its record's id. The
  // bottom of this graph does not stand on the trunk commit.
  ProgramRun no_forge = ws_.run({"stack", "log", "-r", "stack-2::"});
  EXPECT_EQ(no_forge.status, 0) << no_forge.err;
  EXPECT_EQ(no_forge.out,
            "○ stack-3 " + pill("?") + " #3\n"
            "│\n"
            "@ stack-2 " + pill("?") + " #2 (needs rebase)\n"
            "│\n"
            "◆ main\n");
  EXPECT_EQ(forge().requests().size(), 0u);
  // Why no state is shown is said, under the drawing.
  EXPECT_TRUE(no_forge.err.starts_with(
      "Warning: Could not detect the forges; no change request's state is shown\n"
      "  caused by: failed to create "))
      << no_forge.err;

  // An unreadable store draws as if nothing were tracked. "@" lies just below stack-3.
  qv::testing::write_file(ws_.store_file(), "\xff");
  EXPECT_EQ(log({"-r", "stack-3"}).out,
            "◉ stack-3 (no change request) (needs rebase)\n│\n◆ main\n");

  // A revision set that does not parse ends the command.
  ProgramRun bad = log({"-r", "stack-3 &"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("error: ")) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// A forge whose answers fail still gives the drawing, with "?" for its bookmarks, and a warning
// per forge naming them, with what failed.
TEST_F(StackLogTest, AFailedLookUpIsSaidOncePerForgeUnderTheDrawing) {
  track_all();
  forge().set_interceptor(
      [](const qv::testing::RecordedRequest& request) -> std::optional<qv::testing::FakeResponse> {
        if (request.host == "gitlab.com") {
          return qv::testing::FakeResponse{401, R"({"message":"401 Unauthorized"})"};
        }
        return qv::testing::FakeResponse{500, R"({"message":"Server Error"})"};
      });
  ProgramRun r = log({"-r", "stack-1:: | mr-only"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("○ stack-3 " + pill("?") + " #3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("○ mr-only " + pill("?") + " #!1 "), std::string::npos) << r.out;
  EXPECT_EQ(qv::testing::count_of(r.err, "Warning: Could not look up"), 2u) << r.err;
  const std::size_t github = r.err.find(" on github.com/owner/repo\n  caused by: ");
  ASSERT_NE(github, std::string::npos) << r.err;
  const std::string_view heading = "Warning: Could not look up the change requests of ";
  const std::size_t line = r.err.rfind(heading, github);
  ASSERT_NE(line, std::string::npos) << r.err;
  const std::size_t first = line + heading.size();
  std::set<std::string> named;
  std::istringstream names(r.err.substr(first, github - first));
  for (std::string name; std::getline(names >> std::ws, name, ',');) named.insert(name);
  EXPECT_EQ(named, (std::set<std::string>{"feature-x", "stack-1", "stack-2", "stack-3"})) << r.err;
  EXPECT_NE(r.err.find("Warning: Could not look up the change request of mr-only on "
                       "gitlab.com/group/project\n  caused by: "),
            std::string::npos)
      << r.err;
}

TEST_F(StackLogTest, ForgeTextCannotDriveTheTerminal) {
  const std::uint64_t hostile = add_pr("stack-1", "title\x1b]0;owned\x07 \x1b[2J");
  vanto::save_change_requests(vanto::ensure_store_dir(ws_.repo().repo_path()),
                              {{"stack-1", pr(hostile, "stack-1")}});
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--color=always"}}) {
    const std::string out = log(extra).out;
    EXPECT_NE(out.find("\xE2\x90\x9B]0;owned"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b]0;"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << out;
  }
}

TEST_F(StackLogTest, TrunkAloneAndTheFirstBookmarkAtTheTrunk) {
  qv::testing::StackWorkspace bare(QV_VANTO_BINARY);
  bare.repo().record_operation("only trunk bookmarks", [&](qv::View& view) {
    for (const char* name : {"stack-1", "stack-2", "stack-3", "side"}) {
      qv::testing::set_bookmark(view, name, std::nullopt);
    }
    qv::testing::set_bookmark(view, "develop", bare.stack().trunk);
  });
  // trunk() names main: that is the trunk's bookmark, whatever sorts first.
  ProgramRun r = bare.run({"stack", "log"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "◆ main\n");
  // A trunk() that names no bookmark (and no remote's default branch): the first by name.
  r = bare.run(
      {"stack", "log", "--config", "revset-aliases.'trunk()'='" + bare.stack().trunk.hex() + "'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "◆ develop\n");
}

// In a fork workflow without the upstream remote, the record of upstream's pull request #1 is
// looked up through the fork's client, which answers with the fork's own #1: not the record's.
TEST_F(StackLogTest, ARecordShowsOnlyItsOwnChangeRequest) {
  forge().add_github_repo("github.com", "me/repo", {"main", "stack-1"});
  FakePullRequest fork_pr;
  fork_pr.title = "the fork's";
  fork_pr.head_ref = "stack-1";
  fork_pr.state = "closed";
  ASSERT_EQ(forge().add_pull_request("github.com", "me/repo", fork_pr), 1u);
  qv::testing::StackWorkspace fork(QV_VANTO_BINARY, "https://github.com/me/repo.git");
  fork.repo().record_operation("tracked on the fork", [&](qv::View& view) {
    qv::testing::set_remote_bookmark(view, "origin", "stack-1", fork.stack().s1);
  });
  vanto::save_change_requests(vanto::ensure_store_dir(fork.repo().repo_path()),
                              {{"stack-1", pr(1, "stack-1")}});
  ProgramRun r = fork.run({"stack", "log", "-r", "stack-1"}, {{"GH_TOKEN", "gh-token"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "○ stack-1 " + pill("?") + " #1\n│\n◆ main\n");
  EXPECT_EQ(r.err,
            "Warning: Could not look up the change request of stack-1 on github.com/me/repo\n"
            "  caused by: the forge answered with another change request: github.com:me/repo#1\n");
  EXPECT_EQ(forge().requests().size(), 1u);
}

}  // namespace stack_log_test
