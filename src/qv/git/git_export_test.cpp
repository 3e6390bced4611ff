// Export of the view's bookmarks and tags to the backing Git repository, checked with git itself
// (`git for-each-ref`, `git reflog`, `git symbolic-ref`), including refs that git changed behind
// the view's back.
#include "qv/git/git_export.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qv/git/git_import.h"
#include "qv/git/git_test_util.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::error_text;
using testing::run_git;
using testing::run_git_unchecked;
using testing::SampleStack;
using testing::TestWorkspace;
using testing::trim_newline;

std::string git(const TestWorkspace& ws, std::vector<std::string> args) {
  return testing::workspace_git(ws, std::move(args));
}

// "<ref> <object id>" of every ref under `prefix`, from git for-each-ref.
std::map<std::string, std::string> git_refs(const TestWorkspace& ws, const std::string& prefix) {
  std::map<std::string, std::string> refs;
  std::string out = git(ws, {"for-each-ref", "--format=%(refname) %(objectname)", prefix});
  std::size_t start = 0;
  // Relies on git ending each line with a newline: after the last line `start` equals the size and
  // the loop stops.
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    // An object id has no spaces, so the last space is the separator.
    const std::size_t space = line.rfind(' ');
    refs.emplace(line.substr(0, space), line.substr(space + 1));
    start = end + 1;
  }
  return refs;
}

// Writes one line per failure in list order, so comparing the text checks the sorting as well as
// the reasons. An empty text means that nothing failed.
std::string failures_text(const RefExportFailures& failures) {
  std::string text;
  for (const auto& [symbol, failure] : failures) {
    text += fmt::format("{}@{}: {}\n", symbol.name.as_str(), symbol.remote.as_str(),
                        failure.message());
  }
  return text;
}

RemoteRefSymbol git_symbol(std::string_view name) {
  return RemoteRefSymbol{RefName(name), RemoteName("git")};
}

// Each test gets a fresh workspace whose sample stack brings five local bookmarks: main, side and
// stack-1 to stack-3. Nothing is exported until a test calls export_and_commit, and most tests
// call it once first to give the view a record to compare with.
class GitExportTest : public ::testing::Test {
 protected:
  GitExportTest() : s(build_sample_stack(ws)) {
    // Makes Git keep a reflog for every ref, whatever the kind of repository; the tests that read
    // reflog messages depend on it.
    git(ws, {"config", "core.logAllRefUpdates", "always"});
  }

  // Exports in a transaction, commits it, and returns the stats.
  GitExportStats export_and_commit(const std::function<void(EditableRepo&)>& edit = {}) {
    // Loads the repository anew, so a second call starts from the records the first one committed.
    RepoTransaction tx = start_repo_transaction(ws.load());
    if (edit) edit(tx.repo());
    // The export runs inside the transaction, after the edit, so the edit and the records of what
    // was exported are committed together.
    GitExportStats stats = export_view_refs_to_git(tx.repo());
    repo = commit_transaction(std::move(tx), "export");
    return stats;
  }

  // Declared before `s`, because members are initialised in this order and the stack is built in
  // the workspace.
  TestWorkspace ws;
  SampleStack s;
  // The repository as of the last export_and_commit, which is what sets it; a test has to export
  // before reading records from it.
  ReadonlyRepoPtr repo;
};

// Covers a first export, where no ref has a record and each one is created. The same map of
// expected refs is held against Git and against the view's record, so a ref written but not
// recorded, or the reverse, fails the test.
TEST_F(GitExportTest, WritesBookmarksAndTagsAndRecordsThem) {
  GitExportStats stats = export_and_commit([&](EditableRepo& r) {
    r.put_local_tag(RefName("v1"), RefTarget::normal(s.s1));
    r.put_remote_bookmark(RemoteRefSymbol{RefName("main"), RemoteName("origin")},
                          RemoteRef{RefTarget::normal(s.trunk), RemoteRefState::Tracked});
    // Must not turn up anywhere in Git: the expected map below has no entry for "rt".
    r.put_remote_tag(RemoteRefSymbol{RefName("rt"), RemoteName("origin")},
                     RemoteRef{RefTarget::normal(s.s2), RemoteRefState::Tracked});
  });
  EXPECT_EQ(failures_text(stats.failed_bookmarks), "");
  EXPECT_EQ(failures_text(stats.failed_tags), "");
  const std::map<std::string, std::string> expected = {
      {"refs/heads/main", s.trunk.hex()},          {"refs/heads/side", s.side.hex()},
      {"refs/heads/stack-1", s.s1.hex()},          {"refs/heads/stack-2", s.s2.hex()},
      {"refs/heads/stack-3", s.s3.hex()},          {"refs/remotes/origin/main", s.trunk.hex()},
      {"refs/tags/v1", s.s1.hex()},
  };
  std::map<std::string, std::string> in_git = git_refs(ws, "refs/heads/");
  // The three prefixes do not overlap, so merging loses no entry.
  in_git.merge(git_refs(ws, "refs/remotes/"));
  in_git.merge(git_refs(ws, "refs/tags/"));
  EXPECT_EQ(in_git, expected);
  // Remote tags are never written.
  EXPECT_EQ(git_refs(ws, "refs/qv/remote-tags/").size(), 0u);

  // The view records exactly what Git now shows.
  const View view = repo->view();
  std::map<std::string, std::string> recorded;
  for (const auto& [name, target] : view.git_refs) {
    // The dereference relies on each recorded target being a single commit, which holds because
    // export_refs_to_git records normal targets.
    recorded.emplace(name.str(), ref_target_single_id(target)->hex());
  }
  EXPECT_EQ(recorded, expected);
  // The second record, under the remote "git", must follow each local bookmark and be tracked.
  for (const auto& [name, target] : view.local_bookmarks) {
    EXPECT_EQ(view_remote_bookmark(view, git_symbol(name.as_str())),
              (RemoteRef{target, RemoteRefState::Tracked}))
        << name.str();
  }
  EXPECT_EQ(view_remote_tag(view, git_symbol("v1")),
            (RemoteRef{RefTarget::normal(s.s1), RemoteRefState::Tracked}));

  // The whole reflog is compared, not just its newest line, so this also shows that the branch was
  // written exactly once.
  EXPECT_EQ(trim_newline(git(ws, {"reflog", "show", "--format=%gs", "refs/heads/stack-1"})),
            "export from qv");

  // A second export has nothing to do.
  stats = export_and_commit();
  // The recorded and wanted targets are now equal, so diff_table yields no changes and the five
  // branches stay as they are.
  EXPECT_EQ(failures_text(stats.failed_bookmarks), "");
  EXPECT_EQ(git_refs(ws, "refs/heads/").size(), 5u);
}

TEST_F(GitExportTest, MovesAndDeletesWhatTheViewChanged) {
  // Gives each branch a record, so that the next export sees a move and a deletion instead of new
  // refs.
  export_and_commit();
  export_and_commit([&](EditableRepo& r) {
    // Goes from s1 to s3: an update guarded by s1, the commit recorded by the first export.
    r.put_local_bookmark(RefName("stack-1"), RefTarget::normal(s.s3));
    r.put_local_bookmark(RefName("side"), RefTarget::absent());
  });
  const std::map<std::string, std::string> heads = git_refs(ws, "refs/heads/");
  EXPECT_EQ(heads.at("refs/heads/stack-1"), s.s3.hex());
  EXPECT_FALSE(heads.contains("refs/heads/side"));
  // Recording an absent target removes the entry, so the deleted branch is gone from the view's
  // Git refs and not kept as an empty one.
  EXPECT_TRUE(repo->view().git_refs.find(std::string_view("refs/heads/side")) ==
              repo->view().git_refs.end());
  EXPECT_TRUE(view_remote_bookmark(repo->view(), git_symbol("side")).target.is_absent());
}

// Each row: what Git does to a branch after the first export, and what the view does to its
// bookmark; the outcome of the second export.
TEST_F(GitExportTest, RefsChangedInGitAreNotOverwritten) {
  // All sample branches are recorded here, so the Git commands below change them behind the view's
  // back. The names new-a, new-b, on-root and HEAD have no record.
  export_and_commit();
  const std::string trunk = s.trunk.hex(), s1 = s.s1.hex(), s2 = s.s2.hex(), s3 = s.s3.hex();
  struct Case {
    std::string bookmark;
    std::vector<std::string> git_args;  // run before the export; empty: Git unchanged
    std::optional<CommitId> view_target;
    std::string failure;                // "" when exported
    // The object id the branch must have afterwards, or nothing if it must not exist. For an
    // exported row the view's record must show the same.
    std::optional<std::string> git_after;
  };
  // For stack-1 the record is s1, Git has s2 and the view wants s3: the write expecting s1 is
  // refused, and s2 is neither the wanted nor the recorded commit, so it fails. For stack-2 the
  // write expecting s2 is refused too, but Git already has the wanted s3, so it counts as
  // exported. The rows new-a and new-b differ in the same way without a record.
  const std::vector<Case> cases = {
      // Moved in both to different commits.
      {"stack-1", {"update-ref", "refs/heads/stack-1", s2}, s.s3, "Failed to set", s2},
      // Moved in both to the same commit: nothing left to do.
      {"stack-2", {"update-ref", "refs/heads/stack-2", s3}, s.s3, "", s3},
      // Deleted in the view, moved in Git.
      {"stack-3", {"update-ref", "refs/heads/stack-3", s1}, std::nullopt,
       "Deleted ref had been modified in Git", s1},
      // Deleted in both.
      {"side", {"update-ref", "-d", "refs/heads/side"}, std::nullopt, "", std::nullopt},
      // Moved in the view, deleted in Git.
      {"main", {"update-ref", "-d", "refs/heads/main"}, s.s1,
       "Modified ref had been deleted in Git", std::nullopt},
      // New in the view, created in Git elsewhere / at the same commit.
      {"new-a", {"update-ref", "refs/heads/new-a", trunk}, s.s1,
       "Added ref had been added with a different target in Git", trunk},
      {"new-b", {"update-ref", "refs/heads/new-b", s1}, s.s1, "", s1},
      // The root commit and a name Git cannot have.
      {"on-root", {}, ws.store()->root_commit_id(), "Ref cannot point to the root commit in Git",
       std::nullopt},
      {"HEAD", {}, s.s1, "Name is not allowed in Git", std::nullopt},
  };
  // Runs between the two exports; Git has to change after the record was made and before it is
  // compared.
  for (const Case& c : cases) {
    if (!c.git_args.empty()) git(ws, c.git_args);
  }
  GitExportStats stats = export_and_commit([&](EditableRepo& r) {
    for (const Case& c : cases) {
      // Every row is edited in one transaction, so the test also shows that a failed ref does not
      // stop the others.
      r.put_local_bookmark(RefName(c.bookmark),
                           c.view_target ? RefTarget::normal(*c.view_target) : RefTarget::absent());
    }
  });
  std::map<std::string, std::string> failed;
  for (const auto& [symbol, failure] : stats.failed_bookmarks) {
    EXPECT_EQ(symbol.remote.as_str(), "git");
    failed.emplace(symbol.name.str(), failure.message());
  }
  const std::map<std::string, std::string> heads = git_refs(ws, "refs/heads/");
  const View view = repo->view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bookmark);
    EXPECT_EQ(failed.contains(c.bookmark) ? failed.at(c.bookmark) : "", c.failure);
    const std::string ref = "refs/heads/" + c.bookmark;
    EXPECT_EQ(heads.contains(ref) ? std::optional(heads.at(ref)) : std::nullopt, c.git_after);
    auto recorded = view.git_refs.find(std::string_view(ref));
    const RemoteRef& git_record = view_remote_bookmark(view, git_symbol(c.bookmark));
    if (c.failure.empty()) {
      // Recorded as exported.
      EXPECT_EQ(recorded == view.git_refs.end() ? std::nullopt
                                                : std::optional(ref_target_single_id(recorded->second)->hex()),
                c.git_after);
      EXPECT_EQ(git_record.target, view_local_bookmark(view, RefName(c.bookmark)));
    } else {
      // The old record stays, so the next export tries again from the same value.
      EXPECT_NE(git_record.target, view_local_bookmark(view, RefName(c.bookmark)));
    }
  }
}

// Names git refuses are reported and left out of Git and of the view's record, so git lists its
// refs without warnings and the next import keeps those bookmarks; among them names the library
// would write under another bookmark's name ("a//-x" as "a/-x").
TEST_F(GitExportTest, NamesGitRefusesAreNotWritten) {
  // The flag says whether git accepts the name. The refused ones cover a control character, "..",
  // a ".lock" ending, a space, a wildcard and misplaced slashes; "a//-x" is paired with the valid
  // "a/-x", whose branch it could otherwise be written to.
  const std::vector<std::pair<std::string, bool>> bookmarks = {
      {"del\x7f", false}, {"a..b", false},  {"x.lock", false},     {"sp ace", false},
      {"q?", false},      {"a//-x", false}, {"/-", false},         {"trail/", false},
      {"a/-x", true},     {"-", true},      {"caf\xc3\xa9", true},
  };
  GitExportStats stats = export_and_commit([&](EditableRepo& r) {
    for (const auto& [name, valid] : bookmarks) {
      r.put_local_bookmark(RefName(name), RefTarget::normal(s.s1));
    }
    // Takes the same name check through the tag export.
    r.put_local_tag(RefName("t:1"), RefTarget::normal(s.s2));
  });
  std::string expected_failures;
  std::map<std::string, std::string> expected_heads = {{"refs/heads/main", s.trunk.hex()},
                                                       {"refs/heads/side", s.side.hex()},
                                                       {"refs/heads/stack-1", s.s1.hex()},
                                                       {"refs/heads/stack-2", s.s2.hex()},
                                                       {"refs/heads/stack-3", s.s3.hex()}};
  // The failures come back sorted by symbol, so the expected lines are built in name order too.
  std::vector<std::pair<std::string, bool>> sorted = bookmarks;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [name, valid] : sorted) {
    if (valid) {
      expected_heads.emplace("refs/heads/" + name, s.s1.hex());
    } else {
      expected_failures += name + "@git: Failed to set\n";
    }
  }
  EXPECT_EQ(failures_text(stats.failed_bookmarks), expected_failures);
  EXPECT_EQ(failures_text(stats.failed_tags), "t:1@git: Failed to set\n");
  // Run without the checking helper to get at the error output, where git would print a warning
  // about a badly named ref.
  const ProcessOutput listing = run_git_unchecked(
      ws.root(), {"--git-dir", ws.git_dir().string(), "for-each-ref", "--format=%(refname)"});
  EXPECT_TRUE(listing.success());
  EXPECT_EQ(listing.stderr_data, "");
  EXPECT_EQ(git_refs(ws, "refs/heads/"), expected_heads);
  EXPECT_EQ(git_refs(ws, "refs/tags/").size(), 0u);
  std::map<std::string, std::string> recorded;
  for (const auto& [name, target] : repo->view().git_refs) {
    recorded.emplace(name.str(), ref_target_single_id(target)->hex());
  }
  // Compares all recorded refs, so it also shows that neither the refused bookmarks nor the tag
  // "t:1" left a record.
  EXPECT_EQ(recorded, expected_heads);

  RepoTransaction tx = start_repo_transaction(ws.load());
  // A refused name has no record, so its missing branch must not look like one deleted in Git. If
  // it had been recorded, the import could take it for a deletion and drop the bookmark.
  import_colocated_git_refs(tx.repo(), GitImportOptions{});
  for (const auto& [name, valid] : bookmarks) {
    EXPECT_EQ(view_local_bookmark(tx.repo().peek_view(), RefName(name)), RefTarget::normal(s.s1))
        << name;
  }
}

// A name the view recorded before such names were refused: deleting its bookmark clears the
// record and leaves alone the branch the library finds under the normalised name.
TEST_F(GitExportTest, DeletingARecordedNameLeavesTheBranchOfItsNormalForm) {
  export_and_commit(
      [&](EditableRepo& r) { r.put_local_bookmark(RefName("a/-x"), RefTarget::normal(s.s1)); });
  ASSERT_EQ(git_refs(ws, "refs/heads/a/").at("refs/heads/a/-x"), s.s1.hex());
  GitExportStats stats = export_and_commit([&](EditableRepo& r) {
    // Plants a record that has no bookmark behind it, which the export sees as a ref to delete. It
    // holds s1, the same commit as "a/-x", so comparing commits would not spare that branch; the
    // exact name check in find_exact_ref has to.
    r.put_git_ref(GitRefName("refs/heads/a//-x"), RefTarget::normal(s.s1));
  });
  EXPECT_EQ(failures_text(stats.failed_bookmarks), "");
  EXPECT_EQ(git_refs(ws, "refs/heads/a/").at("refs/heads/a/-x"), s.s1.hex());
  // The odd name's record is cleared although nothing was deleted in Git, so later exports do not
  // try again.
  EXPECT_TRUE(view_git_ref(repo->view(), GitRefName("refs/heads/a//-x")).is_absent());
  EXPECT_EQ(view_git_ref(repo->view(), GitRefName("refs/heads/a/-x")), RefTarget::normal(s.s1));
}

TEST_F(GitExportTest, ConflictedBookmarkLeavesItsBranchAlone) {
  export_and_commit();
  export_and_commit([&](EditableRepo& r) {
    // A target with three terms has no single commit that a branch could point at.
    r.put_local_bookmark(RefName("stack-1"),
                         RefTarget::from_merge(RefTarget::Merge::from_terms(
                             {std::optional(s.s2), std::optional(s.s1), std::optional(s.s3)})));
  });
  EXPECT_EQ(git_refs(ws, "refs/heads/").at("refs/heads/stack-1"), s.s1.hex());
  // The record has to stay at s1 with the branch; if it took the conflicted target, it would no
  // longer describe what Git holds.
  EXPECT_EQ(view_remote_bookmark(repo->view(), git_symbol("stack-1")).target,
            RefTarget::normal(s.s1));
}

TEST_F(GitExportTest, AnnotatedTagPeelingToTheRecordedCommitIsReplaced) {
  // Writes both tags as plain refs to s1, which is also what the view records for them.
  export_and_commit([&](EditableRepo& r) {
    r.put_local_tag(RefName("v1"), RefTarget::normal(s.s1));
    r.put_local_tag(RefName("v2"), RefTarget::normal(s.s1));
  });
  // Git makes both annotated tags of the same commit; v2 is then packed with its peeled id.
  for (std::string tag : {"v1", "v2"}) {
    // Replaces each ref with a tag object that still peels to s1. The ids no longer match the
    // record but the commits do, which is the case under test.
    git(ws, {"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-f", "-a", "-m", tag,
             tag, s.s1.hex()});
  }
  git(ws, {"pack-refs", "--all"});
  // v1 loose again, holding the same tag object.
  const std::string v1 = trim_newline(git(ws, {"rev-parse", "refs/tags/v1"}));
  // Deleting the ref and writing it again stores v1 as a loose ref while v2 stays packed, so both
  // ways of finding the peeled commit are covered.
  git(ws, {"update-ref", "-d", "refs/tags/v1"});
  git(ws, {"update-ref", "refs/tags/v1", v1});
  // The write expecting s1 is refused because the ref holds a tag object. That object peels to s1,
  // so a second write expecting the object itself replaces it.
  GitExportStats stats = export_and_commit([&](EditableRepo& r) {
    r.put_local_tag(RefName("v1"), RefTarget::normal(s.s2));
    r.put_local_tag(RefName("v2"), RefTarget::normal(s.s3));
  });
  EXPECT_EQ(failures_text(stats.failed_tags), "");
  // rev-parse does not peel, so getting the commit id shows that the ref now points straight at
  // the commit and the tag object is out of the way.
  EXPECT_EQ(trim_newline(git(ws, {"rev-parse", "refs/tags/v1"})), s.s2.hex());
  EXPECT_EQ(trim_newline(git(ws, {"rev-parse", "refs/tags/v2"})), s.s3.hex());
}

TEST_F(GitExportTest, HeadStaysAtItsCommitWhenItsBranchMoves) {
  export_and_commit();
  // HEAD now follows stack-1, which is at s1, so moving that branch would change what HEAD shows.
  git(ws, {"symbolic-ref", "HEAD", "refs/heads/stack-1"});
  export_and_commit(
      [&](EditableRepo& r) { r.put_local_bookmark(RefName("stack-1"), RefTarget::normal(s.s2)); });
  // Detached at the commit it showed, while the branch moved.
  EXPECT_FALSE(run_git_unchecked(ws.root(), {"--git-dir", ws.git_dir().string(), "symbolic-ref",
                                             "-q", "HEAD"})
                   .success());
  // HEAD keeps s1 while the branch goes on to s2; had the branch been written first, s1 could not
  // have been read from HEAD any more.
  EXPECT_EQ(trim_newline(git(ws, {"rev-parse", "HEAD"})), s.s1.hex());
  EXPECT_EQ(trim_newline(git(ws, {"rev-parse", "refs/heads/stack-1"})), s.s2.hex());
  // Looks at the newest entry alone, since HEAD may have older ones from setting up the workspace.
  EXPECT_EQ(trim_newline(git(ws, {"reflog", "show", "--format=%gs", "-n1", "HEAD"})),
            "export from qv");

  // HEAD on an unborn branch that the export creates is pointed at the placeholder instead.
  git(ws, {"symbolic-ref", "HEAD", "refs/heads/fresh"});
  // HEAD resolves to nothing before this export, so there is no commit to detach it at. Left
  // alone, it would suddenly show s3 once the branch exists.
  export_and_commit(
      [&](EditableRepo& r) { r.put_local_bookmark(RefName("fresh"), RefTarget::normal(s.s3)); });
  EXPECT_EQ(trim_newline(git(ws, {"symbolic-ref", "HEAD"})), "refs/qv/root");
  EXPECT_EQ(trim_newline(git(ws, {"rev-parse", "refs/heads/fresh"})), s.s3.hex());
}

TEST(GitExportNoGitTest, NativeBackendIsRefused) {
  // This backend has no Git repository, so the export must stop at its first step and turn the
  // backend error into a GitExportFailure with this message.
  TestWorkspace ws(TestWorkspace::BackendKind::Simple);
  RepoTransaction tx = start_repo_transaction(ws.load());
  EXPECT_EQ(error_text([&] { export_view_refs_to_git(tx.repo()); }),
            "The repo is not backed by a Git repo");
}

TEST(ExportedRefUpdatesTest, PicksRefsWhoseGitRecordMustChange) {
  // Twenty equal bytes give an id whose hex form starts with "aa", or "bb" for the next one; the
  // expected texts use those two digits.
  const CommitId a(std::vector<std::uint8_t>(20, 0xaa));
  const CommitId b(std::vector<std::uint8_t>(20, 0xbb));
  const RefTarget conflict = RefTarget::from_merge(RefTarget::Merge::from_terms(
      {std::optional(a), std::optional(b), std::optional(a)}));
  RefTargetMap local;
  local.emplace(RefNameBuf("new"), RefTarget::normal(a));
  local.emplace(RefNameBuf("same"), RefTarget::normal(a));
  local.emplace(RefNameBuf("moved"), RefTarget::normal(b));
  local.emplace(RefNameBuf("conflicted"), conflict);
  local.emplace(RefNameBuf("failed"), RefTarget::normal(b));
  local.emplace(RefNameBuf("failed-elsewhere"), RefTarget::normal(b));
  RemoteRefMap recorded;
  recorded.emplace(RefNameBuf("same"), RemoteRef{RefTarget::normal(a), RemoteRefState::Tracked});
  recorded.emplace(RefNameBuf("moved"), RemoteRef{RefTarget::normal(a), RemoteRefState::Tracked});
  recorded.emplace(RefNameBuf("gone"), RemoteRef{RefTarget::normal(a), RemoteRefState::Tracked});
  recorded.emplace(RefNameBuf("conflicted"),
                   RemoteRef{RefTarget::normal(a), RemoteRefState::Tracked});
  RefExportFailures failed;
  // Listed under "git", the remote of the key that is searched for, so this bookmark is left out
  // of the updates.
  failed.emplace_back(RemoteRefSymbolBuf{RefNameBuf("failed"), RemoteNameBuf("git")},
                      RefExportFailureKind(RefExportFailureKind::Kind::OnRootCommit));
  // The same kind of failure under another remote must not count: it concerns the remote's
  // bookmark, not the local one of that name.
  failed.emplace_back(RemoteRefSymbolBuf{RefNameBuf("failed-elsewhere"), RemoteNameBuf("origin")},
                      RefExportFailureKind(RefExportFailureKind::Kind::OnRootCommit));
  // exported_ref_updates searches this list by halving, so a hand-made list has to be sorted
  // first.
  std::sort(failed.begin(), failed.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });

  auto show = [](const std::vector<std::pair<RefNameBuf, RefTarget>>& updates) {
    std::string text;
    for (const auto& [name, target] : updates) {
      const CommitId* id = ref_target_single_id(target);
      // An absent target prints as "-", which is how a deletion appears in the expected text.
      text += fmt::format("{}={} ", name.as_str(), id ? id->hex().substr(0, 2) : "-");
    }
    return text;
  };
  // In name order: "conflicted" is skipped as unresolved, "failed" as listed and "same" as equal.
  // The rest remain, with "gone" becoming absent because it has a record but no local ref. With no
  // record at all, "same" counts as new and "gone" is not seen.
  EXPECT_EQ(show(exported_ref_updates(local, &recorded, failed)),
            "failed-elsewhere=bb gone=- moved=bb new=aa ");
  // Without a remote "git" every resolved local ref is picked, failures still skipped.
  EXPECT_EQ(show(exported_ref_updates(local, nullptr, failed)),
            "failed-elsewhere=bb moved=bb new=aa same=aa ");
}

}  // namespace
}  // namespace qv
