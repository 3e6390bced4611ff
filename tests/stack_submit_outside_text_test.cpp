// The stack commands with outside text that must not act: a token that would break the header line
// it goes into, a commit description that would drive the terminal when its title is asked about,
// and a bookmark name that would drive it on every line that names the bookmark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/fake_forge.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"

namespace qv::testing {
namespace {

const std::vector<std::string> kSubmit = {"stack", "submit", "--auto-track-bookmarks",
                                          "--auto-accept", "--no-draft"};

class StackSubmitOutsideTextTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

// A token holding a line break (a file of several lines read into the variable) would add a
// header of its own to every request, or end the request's head early. It is refused before any
// request or push, the message naming the variable and never showing the token.
TEST_F(StackSubmitOutsideTextTest, ATokenWithALineBreakIsRefusedBeforeAnythingIsSent) {
  struct Case {
    ForgeKind kind;
    const char* variable;
    const char* forge;
  };
  for (const Case& c : {Case{ForgeKind::GitHub, "GH_TOKEN", "GitHub"},
                        Case{ForgeKind::GitHubEnterprise, "GH_ENTERPRISE_TOKEN", "GitHub"},
                        Case{ForgeKind::GitLab, "GITLAB_TOKEN", "GitLab"}}) {
    SCOPED_TRACE(c.variable);
    FakeForge forge;
    SubmitHarness h(forge, c.kind, QV_VANTO_BINARY);
    const ProgramRun r =
        h.run(kSubmit, std::nullopt, {{c.variable, "top-secret\r\nX-Injected: yes\r\n\r\nbody"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("error: failed to create ") + c.forge +
                         " forge for remote `origin`: the token from " + c.variable +
                         " holds a line break; a token is one line of printable characters\n");
    EXPECT_EQ(r.out.find("top-secret"), std::string::npos);
    EXPECT_TRUE(forge.requests().empty());
    EXPECT_EQ(h.remote_branches().size(), 1u);  // main alone
  }
}

// The title question quotes the commit's first line; its control characters are shown, not
// obeyed, on the terminal, while the change request gets the title as the commit has it.
TEST_F(StackSubmitOutsideTextTest, TheTitleQuestionShowsTheCommitsTitleEscaped) {
  const std::string title =
      "evil \x1b]0;OWNED\x07\x1b[31mRED\xc2\x9b"
      "2J";
  const std::string shown = "evil \xe2\x90\x9b]0;OWNED\\u{7}\xe2\x90\x9b[31mRED\\u{9b}2J";
  // Without a terminal the default is taken and echoed; with QV_INTERACTIVE=1 it is asked.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "default taken");
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    {
      RepoTransaction tx = start_repo_transaction(h.workspace().repo().load());
      EditableRepo& repo = tx.repo();
      const CommitId s3 = h.workspace().stack().s3;
      CommitBuilder builder =
          repo.start_new_commit({s3}, commit_merged_tree(repo.store()->read_commit(s3)));
      builder.set_description(title + "\n\nbody\n");
      repo.put_local_bookmark(RefName("stack-4"), RefTarget::normal(builder.write().id));
      commit_transaction(std::move(tx), "an evil commit");
    }
    const ProgramRun r = asked ? h.run(kSubmit, "\n\n\n\n") : h.run(kSubmit);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string question = "Title [" + shown + "]: ";
    EXPECT_NE(r.err.find(asked ? question : question + shown + "\n"), std::string::npos) << r.err;
    for (const std::string_view control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ(r.err.find(control), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(control), std::string::npos) << r.out;
    }
    const auto by_branch = h.change_requests_by_branch();
    ASSERT_TRUE(by_branch.contains("stack-4"));
    EXPECT_EQ(
        forge.pull_request("github.com", SubmitHarness::kProject, by_branch.at("stack-4").front())
            .title,
        title);
  }
}

// Git takes a bookmark name holding a C1 control (in UTF-8): CSI to a terminal that obeys 8-bit
// controls. Every line of the stack commands that names the bookmark shows the control as text,
// while the forge gets the branch name as it is.
TEST_F(StackSubmitOutsideTextTest, ABookmarkNameIsShownEscapedOnEveryLine) {
  const std::string name =
      "evil\xc2\x9b"
      "31m";
  const std::string shown = "evil\\u{9b}31m";
  for (const ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    SCOPED_TRACE(kind == ForgeKind::GitLab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    TestWorkspace& repo = h.workspace().repo();
    const CommitId top =
        repo.write_commit({h.workspace().stack().s3}, {{"four", "4\n"}}, "stack four\n").id;
    repo.record_operation("an evil bookmark", [&](View& view) { set_bookmark(view, name, top); });
    h.workspace().init_working_copy();
    struct Step {
      std::vector<std::string> args;
      // Lines the command writes, each naming the bookmark.
      std::vector<std::string> lines;
    };
    const std::vector<Step> steps = {
        {kSubmit,
         {"Pushed " + shown + " to origin\n", "Creating change request for: " + shown + "\n"}},
        {kSubmit, {shown + ": already tracked, skipping\n"}},
        {{"stack", "untrack", name}, {"Untracked: " + shown + "\n"}},
        {{"stack", "untrack", name}, {"Warning: " + shown + ": not tracked, skipping\n"}},
        {{"stack", "sync"}, {shown + ": tracked\n"}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.args.size() > 2 ? step.args[1] + " " + step.args[2] : step.args[1]);
      const ProgramRun r = h.run(step.args);
      ASSERT_EQ(r.status, 0) << r.err;
      for (const std::string& line : step.lines) {
        EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
      }
      EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
    }
    EXPECT_EQ(h.change_requests_by_branch().at(name).size(), 1u);
    EXPECT_TRUE(h.remote_branches().contains(name));
  }
}

}  // namespace
}  // namespace qv::testing
