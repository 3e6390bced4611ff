// Pushing bookmarks to a bare remote made by git, checked with `git ls-remote` on the remote and
// `git for-each-ref` on the backing repository, and the view's record of what was pushed.
#include "qv/git/git_push.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qv/git/git_error.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "qv/git/git_test_util.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace git_push_test {

using testing::build_sample_stack;
using testing::error_text;
using testing::GitRepoFixture;
using testing::run_git;
using testing::SampleStack;
using testing::QuietSink;
using testing::TestWorkspace;

std::string git(const TestWorkspace& ws, std::vector<std::string> args) {
  return testing::workspace_git(ws, std::move(args));
}

// "<ref> <id>" lines of the remote's branches as `git ls-remote` lists them.
std::map<std::string, std::string> ls_remote(const GitRepoFixture& remote) {
  std::map<std::string, std::string> refs;
  // Asks the bare repository by its path, so the result shows the remote itself and not the
  // workspace's tracking refs.
  const std::string out = run_git(remote.dir(), {"ls-remote", "--heads", remote.git_dir().string()});
  std::size_t start = 0;
  while (start < out.size()) {
    // Relies on git ending each line with a newline: start moves just past it and reaches
    // out.size() after the last line.
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    // git prints the id, a tab and then the ref; the map is keyed by the ref.
    refs.emplace(line.substr(tab + 1), line.substr(0, tab));
    start = end + 1;
  }
  return refs;
}

// Keeps the order of each list, so one string comparison checks both which refs are reported and
// how they are sorted. Reasons for refusals are left out, but the message of an export failure is
// included.
std::string stats_text(const GitPushStats& stats) {
  std::string text;
  for (const auto& name : stats.pushed) text += fmt::format("pushed {}\n", name.as_str());
  for (const auto& [name, reason] : stats.rejected) {
    text += fmt::format("rejected {}\n", name.as_str());
  }
  for (const auto& [name, reason] : stats.remote_rejected) {
    text += fmt::format("remote-rejected {}\n", name.as_str());
  }
  for (const auto& [symbol, failure] : stats.unexported_bookmarks) {
    text += fmt::format("unexported {}@{}: {}\n", symbol.name.as_str(), symbol.remote.as_str(),
                        failure.message());
  }
  return text;
}

RemoteRefSymbol origin(std::string_view name) {
  return RemoteRefSymbol{RefName(name), RemoteName("origin")};
}

// Gives each test a new workspace with a sample stack of commits and a bare remote registered as
// origin. Tests drive it through push() and then compare three places: the remote's branches, the
// backing repository's tracking refs, and the view of the committed repo.
class GitPushTest : public ::testing::Test {
 protected:
  GitPushTest() : s(build_sample_stack(ws)) {
    git(ws, {"remote", "add", "origin", remote.git_dir().string()});
  }

  // Classifies every named bookmark against its remote bookmark on origin, pushes the updates and
  // commits the transaction.
  GitPushStats push(const std::vector<std::string>& bookmarks,
                    const std::function<void(EditableRepo&)>& edit = {}) {
    // Loads the repository anew for each push, so a second push starts from what the first one
    // committed.
    RepoTransaction tx = start_repo_transaction(ws.load());
    // Must run before the loop, because the edited local bookmarks are what gets classified.
    if (edit) edit(tx.repo());
    BookmarkPushTargets targets;
    for (const std::string& name : bookmarks) {
      const BookmarkPushPlan plan = classify_bookmark_push_update(
          tx.repo().local_bookmark_target(RefName(name)), tx.repo().remote_bookmark(origin(name)));
      // A plan of another kind fails the test without ending it, and that bookmark is then left
      // out of the push.
      EXPECT_EQ(plan.kind, BookmarkPushPlan::Kind::Update) << name;
      if (plan.update) targets.bookmark_updates.emplace_back(RefNameBuf(name), *plan.update);
    }
    QuietSink sink;
    GitPushStats stats = push_bookmarks_to_remote(tx.repo(), GitProcessOptions{"git", {}},
                                                  RemoteName("origin"), targets, sink);
    // Checks made through repo read the state after the commit, not the open transaction.
    repo = commit_transaction(std::move(tx), "push");
    return stats;
  }

  // Reads the ref from the backing repository with git, independently of the view. With --verify
  // -q, a missing ref makes rev-parse fail quietly, so the unchecked runner is used and the
  // failure becomes an empty result.
  std::optional<std::string> tracking_ref(const std::string& name) {
    auto out = testing::run_git_unchecked(
        ws.root(), {"--git-dir", ws.git_dir().string(), "rev-parse", "--verify", "-q",
                    "refs/remotes/origin/" + name});
    if (!out.success()) return std::nullopt;
    return testing::trim_newline(out.stdout_data);
  }

  // Members are initialised in declaration order, and s is built from ws, so ws must stay above
  // it.
  TestWorkspace ws;
  GitRepoFixture remote;
  SampleStack s;
  ReadonlyRepoPtr repo;
};

TEST_F(GitPushTest, CreatesMovesAndDeletesRemoteBookmarks) {
  // The remote starts out empty, so these are three creations, each leased on the ref being
  // absent.
  GitPushStats stats = push({"main", "stack-1", "stack-2"});
  EXPECT_EQ(stats_text(stats),
            "pushed refs/heads/main\npushed refs/heads/stack-1\npushed refs/heads/stack-2\n");
  EXPECT_EQ(ls_remote(remote), (std::map<std::string, std::string>{
                                   {"refs/heads/main", s.trunk.hex()},
                                   {"refs/heads/stack-1", s.s1.hex()},
                                   {"refs/heads/stack-2", s.s2.hex()},
                               }));
  // An accepted push leaves its mark in several places: the ref in the backing repository, the
  // remote bookmark in the view, and the view's copy of the Git ref.
  EXPECT_EQ(tracking_ref("stack-1"), s.s1.hex());
  const View view = repo->view();
  EXPECT_EQ(view_remote_bookmark(view, origin("stack-1")),
            (RemoteRef{RefTarget::normal(s.s1), RemoteRefState::Tracked}));
  EXPECT_EQ(view_git_ref(view, GitRefName("refs/remotes/origin/stack-2")),
            RefTarget::normal(s.s2));

  // The next push leases on what the first one recorded.
  stats = push({"stack-1", "stack-2"}, [&](EditableRepo& r) {
    // The updates become {s1, s3} for stack-1 and {s2, nothing} for stack-2, with the old commits
    // taken from the remote bookmarks recorded by the first push.
    r.put_local_bookmark(RefName("stack-1"), RefTarget::normal(s.s3));
    r.put_local_bookmark(RefName("stack-2"), RefTarget::absent());
  });
  EXPECT_EQ(stats_text(stats), "pushed refs/heads/stack-1\npushed refs/heads/stack-2\n");
  // main wasn't part of the second push, so it keeps its commit while stack-2 is gone.
  EXPECT_EQ(ls_remote(remote), (std::map<std::string, std::string>{
                                   {"refs/heads/main", s.trunk.hex()},
                                   {"refs/heads/stack-1", s.s3.hex()},
                               }));
  EXPECT_EQ(tracking_ref("stack-1"), s.s3.hex());
  EXPECT_EQ(tracking_ref("stack-2"), std::nullopt);
  // A deletion has to clear the remote bookmark and the Git ref in the view as well as the ref in
  // the repository.
  EXPECT_TRUE(view_remote_bookmark(repo->view(), origin("stack-2")).target.is_absent());
  EXPECT_TRUE(view_git_ref(repo->view(), GitRefName("refs/remotes/origin/stack-2")).is_absent());
}

TEST_F(GitPushTest, LeaseRefusesARemoteThatMovedAndTheRestIsRecorded) {
  push({"stack-1", "stack-2"});
  // Someone else moves stack-1 on the remote.
  run_git(remote.dir(), {"--git-dir", remote.git_dir().string(), "update-ref",
                         "refs/heads/stack-1", s.s2.hex()});
  // The lease on stack-1 expects s1 but the remote now has s2, so this ref is refused. The two new
  // bookmarks are leased as absent and still go through, as one refusal doesn't hold back the
  // others.
  GitPushStats stats = push({"stack-1", "a", "B"}, [&](EditableRepo& r) {
    r.put_local_bookmark(RefName("stack-1"), RefTarget::normal(s.s3));
    r.put_local_bookmark(RefName("a"), RefTarget::normal(s.side));
    r.put_local_bookmark(RefName("B"), RefTarget::normal(s.side));
  });
  // Byte order: "B" before "a".
  EXPECT_EQ(stats_text(stats),
            "pushed refs/heads/B\npushed refs/heads/a\nrejected refs/heads/stack-1\n");
  // The remote keeps the commit it was moved to, and the view keeps s1: a refused push must not
  // change the expected location.
  EXPECT_EQ(ls_remote(remote).at("refs/heads/stack-1"), s.s2.hex());
  EXPECT_EQ(view_remote_bookmark(repo->view(), origin("stack-1")),
            (RemoteRef{RefTarget::normal(s.s1), RemoteRefState::Tracked}));
  EXPECT_EQ(view_remote_bookmark(repo->view(), origin("a")),
            (RemoteRef{RefTarget::normal(s.side), RemoteRefState::Tracked}));
}

// Separates acceptance by the remote from recording in the backing repository: both refs are
// pushed, but the tracking ref of just one can be written.
TEST_F(GitPushTest, AcceptedRefWhoseTrackingRefCannotBeWrittenIsReported) {
  // A ref below the tracking ref's name keeps it from being created.
  git(ws, {"update-ref", "refs/remotes/origin/stack-1/below", s.trunk.hex()});
  GitPushStats stats = push({"stack-1", "stack-2"});
  // stack-1 is listed twice on purpose, as pushed because the remote did change, and as unexported
  // because its tracking ref did not.
  EXPECT_EQ(stats_text(stats),
            "pushed refs/heads/stack-1\npushed refs/heads/stack-2\n"
            "unexported stack-1@origin: Failed to set\n");
  EXPECT_EQ(ls_remote(remote).at("refs/heads/stack-1"), s.s1.hex());
  // The next push still leases on the old (absent) location.
  EXPECT_TRUE(view_remote_bookmark(repo->view(), origin("stack-1")).target.is_absent());
  // The failure is matched by name, so stack-2 is recorded as usual.
  EXPECT_EQ(view_remote_bookmark(repo->view(), origin("stack-2")).target, RefTarget::normal(s.s2));
}

TEST_F(GitPushTest, RemoteNamesAndBackendsThatCannotBePushedTo) {
  // The first two names are stopped by validate_remote_name. The empty name has no slash and isn't
  // reserved, so it passes that check and, like "nowhere", fails in git_remote_exists.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git", "Git remote named 'git' is reserved for local Git repository"},
      {"up/stream", "Git remotes with slashes are incompatible with qv: up/stream"},
      {"", "No git remote named '\"\"'"},
      {"nowhere", "No git remote named 'nowhere'"},
  };
  // One transaction serves all the cases, since a push that throws records nothing in it.
  RepoTransaction tx = start_repo_transaction(ws.load());
  BookmarkPushTargets targets;
  targets.bookmark_updates.emplace_back(RefNameBuf("main"), BookmarkPushUpdate{std::nullopt, s.trunk});
  for (const auto& [remote_name, message] : cases) {
    QuietSink sink;
    EXPECT_EQ(error_text([&] {
                push_bookmarks_to_remote(tx.repo(), GitProcessOptions{"git", {}},
                                         RemoteName(remote_name), targets, sink);
              }),
              message)
        << remote_name;
  }
  // No case got as far as changing the remote.
  EXPECT_TRUE(ls_remote(remote).empty());

  // "origin" passes the name check, so what fails here is the test of the backend type, which
  // comes before the remote is looked up.
  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  RepoTransaction simple_tx = start_repo_transaction(simple.load());
  QuietSink sink;
  EXPECT_EQ(error_text([&] {
              push_bookmarks_to_remote(simple_tx.repo(), GitProcessOptions{"git", {}},
                                       RemoteName("origin"), targets, sink);
            }),
            "The repo is not backed by a Git repo");
}

// Runs the classification on targets made by hand; it reads nothing but its two arguments, so no
// repository is needed.
TEST(BookmarkPushPlanTest, Classification) {
  using Kind = BookmarkPushPlan::Kind;
  const CommitId a(std::vector<std::uint8_t>(20, 0xaa));
  const CommitId b(std::vector<std::uint8_t>(20, 0xbb));
  const RefTarget none = RefTarget::absent();
  const RefTarget at_a = RefTarget::normal(a);
  const RefTarget at_b = RefTarget::normal(b);
  // Three terms make the target conflicted, whereas a normal target has one.
  const RefTarget conflict = RefTarget::from_merge(
      RefTarget::Merge::from_terms({std::optional(a), std::optional(b), std::optional(a)}));
  const auto tracked = [](RefTarget t) { return RemoteRef{std::move(t), RemoteRefState::Tracked}; };
  const auto untracked = [](RefTarget t) { return RemoteRef{std::move(t), RemoteRefState::New}; };
  struct Case {
    std::string what;
    RefTarget local;
    RemoteRef remote;
    BookmarkPushPlan plan;
  };
  // Several rows fix the order of the checks. Equal conflicted targets match, although each has a
  // conflict; two different conflicts are reported as local; and an absent local target matches an
  // untracked remote at a, because untracked counts as absent.
  const std::vector<Case> cases = {
      {"equal", at_a, tracked(at_a), {Kind::AlreadyMatches, std::nullopt}},
      {"both absent", none, tracked(none), {Kind::AlreadyMatches, std::nullopt}},
      {"absent, remote untracked", none, untracked(at_a), {Kind::AlreadyMatches, std::nullopt}},
      {"remote untracked", at_a, untracked(at_b), {Kind::RemoteUntracked, std::nullopt}},
      {"both conflicted", conflict, tracked(conflict), {Kind::AlreadyMatches, std::nullopt}},
      {"local conflicted", conflict, tracked(at_a), {Kind::LocalConflicted, std::nullopt}},
      {"local and remote conflicted", conflict,
       tracked(RefTarget::from_merge(RefTarget::Merge::from_terms(
           {std::optional(b), std::optional(a), std::optional(b)}))),
       {Kind::LocalConflicted, std::nullopt}},
      {"remote conflicted", at_a, tracked(conflict), {Kind::RemoteConflicted, std::nullopt}},
      {"move", at_b, tracked(at_a), {Kind::Update, BookmarkPushUpdate{a, b}}},
      {"create", at_a, tracked(none), {Kind::Update, BookmarkPushUpdate{std::nullopt, a}}},
      {"delete", none, tracked(at_a), {Kind::Update, BookmarkPushUpdate{a, std::nullopt}}},
  };
  for (const Case& c : cases) {
    // Compares the kind and the update together, and names the row if it fails.
    EXPECT_EQ(classify_bookmark_push_update(c.local, c.remote), c.plan) << c.what;
  }
}

}  // namespace git_push_test
}  // namespace qv
