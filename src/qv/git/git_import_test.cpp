// Import of the backing repository's references into the view: changes made by git itself
// (`git update-ref`, `git tag`, `git commit-tree`) and refs written by a fetch from a bare remote,
// with the view checked against `git for-each-ref`.
#include "qv/git/git_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/core/log.h"
#include "qv/git/git_error.h"
#include "qv/git/git_export.h"
#include "qv/git/git_fetch.h"
#include "qv/git/git_test_util.h"
#include "qv/op/view.h"
#include "qv/repo/transaction.h"
#include "qv/revset/pattern_argument.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace git_import_test {

using testing::build_sample_stack;
using testing::error_text;
using testing::GitRepoFixture;
using testing::run_git;
using testing::SampleStack;
using testing::QuietSink;
using testing::TestWorkspace;
using testing::trim_newline;

// The decoded value is dereferenced unchecked, so `hex` must be a complete commit id as git prints
// it; a shortened one does not belong here.
CommitId id_of(const std::string& hex) { return CommitId(*full_hex_decode(hex)); }

// The trailing newline is cut off so that a printed id can go straight into the next command or
// into a comparison.
std::string git(const TestWorkspace& ws, std::vector<std::string> args, std::string_view input = {}) {
  return trim_newline(testing::workspace_git(ws, std::move(args), input));
}

// "<ref> <commit>" of the refs under `prefix` as git peels them.
std::map<std::string, std::string> git_commits(const TestWorkspace& ws, const std::string& prefix) {
  std::map<std::string, std::string> refs;
  // Each line has three fields, and the third is filled only for an annotated tag, where it is the
  // id of the object the tag points at. A branch or light tag gives "refs/heads/lone <id> " with
  // nothing after the second space.
  const std::string out =
      git(ws, {"for-each-ref", "--format=%(refname) %(objectname) %(*objectname)", prefix});
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // The last newline was trimmed by `git`, so the final line ends at the end of the text. Empty
    // output never enters the loop and gives an empty map.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    const std::string peeled = line.substr(second + 1);
    // An annotated tag is recorded by the commit it names and not by its own id, which is what the
    // view is expected to hold. A tag of a tree still yields the tree's id here, so callers that
    // compare with the view must remove it.
    refs.emplace(line.substr(0, first), peeled.empty() ? line.substr(first + 1, second - first - 1)
                                                       : peeled);
    start = end + 1;
  }
  return refs;
}

// Each change prints as "name@remote old->new " with ids cut to seven digits and a space after
// each entry, the last included. A side with no single id prints "-", so a newly created ref reads
// "lone@git -->1234567 " and a deleted one "lone@git 1234567->- ". The order of the changes is
// kept, so comparing the text checks the sorting too.
std::string changes_text(const RemoteRefChanges& changes) {
  std::string text;
  for (const auto& [symbol, change] : changes) {
    const CommitId* old_id = ref_target_single_id(change.first.target);
    const CommitId* new_id = ref_target_single_id(change.second);
    text += fmt::format("{}@{} {}->{} ", symbol.name.as_str(), symbol.remote.as_str(),
                        old_id ? old_id->hex().substr(0, 7) : "-",
                        new_id ? new_id->hex().substr(0, 7) : "-");
  }
  return text;
}

// Holds one Git-backed workspace with a sample stack of commits. Tests change the backing
// repository with plain git commands, call `import_all`, and then look at the returned stats and
// at `repo`.
class GitImportTest : public ::testing::Test {
 protected:
  // `s` is built from `ws`, which works because `ws` is declared first and so constructed first;
  // keep the two in that order.
  GitImportTest() : s(build_sample_stack(ws)) {}

  // A commit made by git on top of `parent`, with the parent's tree.
  std::string git_commit(const CommitId& parent, const std::string& message) {
    const std::string tree = git(ws, {"rev-parse", parent.hex() + "^{tree}"});
    // `commit-tree` writes the commit object but moves no ref, so the view cannot learn of the
    // commit until a test points a ref at it. Commits on the same parent share a tree, and it is
    // the message that tells them apart.
    return git(ws, {"commit-tree", tree, "-p", parent.hex(), "-m", message});
  }

  // Runs one whole import in its own transaction on a freshly loaded repo and leaves the committed
  // result in `repo`. `edit` runs before the import and in the same transaction, so its changes
  // play the part of local edits that the import has to merge with Git's.
  GitImportStats import_all(const std::function<void(EditableRepo&)>& edit = {}) {
    RepoTransaction tx = start_repo_transaction(ws.load());
    if (edit) edit(tx.repo());
    GitImportStats stats = import_colocated_git_refs(tx.repo(), options);
    tx.repo().rebase_descendants_of_rewrites();
    repo = commit_transaction(std::move(tx), "import");
    return stats;
  }

  TestWorkspace ws;
  SampleStack s;
  // Read at the time of each import, so a test must fill it in before the call it is meant to
  // affect.
  GitImportOptions options;
  // Unset until the first commit through `import_all` or a test's own transaction, and replaced by
  // each later one. A view that must outlive the next import has to be copied out first.
  ReadonlyRepoPtr repo;
};

TEST_F(GitImportTest, BranchesAndTagsMadeByGitEnterTheView) {
  const std::string lone = git_commit(s.trunk, "made by git");
  git(ws, {"update-ref", "refs/heads/lone", lone});
  git(ws, {"update-ref", "refs/heads/feature/x", s.s1.hex()});
  // An annotated tag has an object of its own, so the ref's id differs from s2's; the view must
  // hold the commit behind it. The identity is passed with `-c` because writing a tag object needs
  // a tagger.
  git(ws, {"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-a", "-m", "v1", "v1",
           s.s2.hex()});
  git(ws, {"tag", "light", s.s3.hex()});
  // A tag of a tree names no commit. It is expected neither in the view nor among the failed
  // names.
  git(ws, {"tag", "tree-tag", git(ws, {"rev-parse", s.s1.hex() + "^{tree}"})});
  git(ws, {"update-ref", "refs/remotes/git/reserved", s.s1.hex()});
  git(ws, {"update-ref", "refs/remotes/origin/main", s.trunk.hex()});
  // The remote's HEAD is left out silently: it appears neither in the changes nor in
  // `failed_ref_names`, unlike the reserved name above.
  git(ws, {"update-ref", "refs/remotes/origin/HEAD", s.trunk.hex()});
  // This remote has no refs at all, so the only way it can get a remote view is from Git's
  // configuration.
  git(ws, {"remote", "add", "upstream", "https://example.com/x.git"});

  GitImportStats stats = import_all();
  EXPECT_EQ(stats.failed_ref_names, std::vector<std::string>{"refs/remotes/git/reserved"});
  // The order is by name first and remote second: feature/x, lone, main. Ordering by full ref name
  // would not show this, as local and remote-tracking branches have different prefixes.
  EXPECT_EQ(changes_text(stats.changed_remote_bookmarks),
            fmt::format("feature/x@git -->{} lone@git -->{} main@origin -->{} ",
                        s.s1.hex().substr(0, 7), lone.substr(0, 7), s.trunk.hex().substr(0, 7)));
  const View view = repo->view();
  // Every branch and tag of Git that names a commit is recorded as git shows it.
  std::map<std::string, std::string> expected = git_commits(ws, "refs/heads/");
  expected.merge(git_commits(ws, "refs/tags/"));
  // Only origin/main is listed and not all of refs/remotes/, because the reserved ref and
  // origin/HEAD exist in Git but must not be recorded.
  expected.merge(git_commits(ws, "refs/remotes/origin/main"));
  expected.erase("refs/tags/tree-tag");
  std::map<std::string, std::string> recorded;
  for (const auto& [name, target] : view.git_refs) {
    // The pointer is dereferenced without a check: a ref read from Git has one position, so a
    // recorded Git ref is expected to hold exactly one id.
    recorded.emplace(name.str(), ref_target_single_id(target)->hex());
  }
  EXPECT_EQ(recorded, expected);
  // Branches of the backing repository are tracked: local bookmarks follow them; a new remote
  // bookmark of a real remote is not.
  EXPECT_EQ(view_local_bookmark(view, RefName("lone")), RefTarget::normal(id_of(lone)));
  EXPECT_EQ(view_local_bookmark(view, RefName("feature/x")), RefTarget::normal(s.s1));
  EXPECT_EQ(view_remote_bookmark(view, {RefName("main"), RemoteName("origin")}),
            (RemoteRef{RefTarget::normal(s.trunk), RemoteRefState::New}));
  EXPECT_EQ(view_local_tag(view, RefName("v1")), RefTarget::normal(s.s2));
  EXPECT_EQ(view_local_tag(view, RefName("light")), RefTarget::normal(s.s3));
  EXPECT_TRUE(view_local_tag(view, RefName("tree-tag")).is_absent());
  EXPECT_TRUE(view.head_ids.contains(id_of(lone)));
  EXPECT_TRUE(view.remote_views.find(std::string_view("upstream")) != view.remote_views.end());

  // Nothing changed in Git: nothing to do.
  stats = import_all();
  // The view now equals Git, so a second import must find no difference in either list and leave
  // an equal view behind.
  EXPECT_EQ(changes_text(stats.changed_remote_bookmarks) + changes_text(stats.changed_remote_tags),
            "");
  EXPECT_EQ(repo->view(), view);
}

TEST_F(GitImportTest, DeletedBranchTakesItsBookmarkAndUnreachableCommits) {
  const std::string lone = git_commit(s.trunk, "lone");
  // Both commits sit on trunk and each is held by one branch only. After both branches are
  // deleted, the tag is the only difference between them.
  const std::string kept = git_commit(s.trunk, "kept by a tag");
  git(ws, {"update-ref", "refs/heads/lone", lone});
  git(ws, {"update-ref", "refs/heads/kept", kept});
  import_all();
  git(ws, {"update-ref", "-d", "refs/heads/lone"});
  git(ws, {"update-ref", "-d", "refs/heads/kept"});
  GitImportStats stats = import_all([&](EditableRepo& r) {
    // The tag is set before the import runs, so `kept` is still referenced when the import looks
    // for commits that lost their last ref.
    r.put_local_tag(RefName("keep"), RefTarget::normal(id_of(kept)));
  });
  // Both deletions are reported as changes, but only `lone` is abandoned: losing a branch does not
  // abandon a commit that something else still holds.
  EXPECT_EQ(changes_text(stats.changed_remote_bookmarks),
            fmt::format("kept@git {}->- lone@git {}->- ", kept.substr(0, 7), lone.substr(0, 7)));
  EXPECT_EQ(stats.abandoned_commits, std::vector<CommitId>{id_of(lone)});
  const View view = repo->view();
  EXPECT_TRUE(view_local_bookmark(view, RefName("lone")).is_absent());
  // The record of the Git ref has to go along with the bookmark, or the next import would see the
  // same deletion again.
  EXPECT_TRUE(view_git_ref(view, GitRefName("refs/heads/lone")).is_absent());
  EXPECT_FALSE(view.head_ids.contains(id_of(lone)));
  EXPECT_TRUE(view.head_ids.contains(id_of(kept)));
}

TEST_F(GitImportTest, BookmarkMovedOnBothSidesBecomesConflicted) {
  git(ws, {"update-ref", "refs/heads/topic", s.s1.hex()});
  // The first import records s1 as the common starting point. The later merge needs it to see that
  // both sides have moved.
  import_all();
  git(ws, {"update-ref", "refs/heads/topic", s.s3.hex()});
  import_all([&](EditableRepo& r) {
    r.put_local_bookmark(RefName("topic"), RefTarget::normal(s.side));
  });
  const RefTarget& topic = view_local_bookmark(repo->view(), RefName("topic"));
  ASSERT_TRUE(topic.has_conflict());
  // Three terms are two new positions and the old one between them: local moved s1 to side, Git
  // moved s1 to s3, and neither move contains the other.
  EXPECT_EQ(topic.as_merge().terms().size(), 3u);
  // Only the local bookmark is conflicted. The remote one records what Git says and moves to s3
  // plainly.
  EXPECT_EQ(view_remote_bookmark(repo->view(), {RefName("topic"), RemoteName("git")}).target,
            RefTarget::normal(s.s3));
}

// A branch that Git moves away from a commit, back to it and away again: each time the commit is
// abandoned and its descendant rebased onto the same parent, which the second time gives the
// commit the first rebase made. That commit is taken up again.
TEST_F(GitImportTest, BranchMovedAwayTwiceRebasesTheDescendantOntoTheSameCommit) {
  const StoreCommit c0 = ws.write_commit({s.trunk}, {{"c0", "0"}}, "c0");
  const StoreCommit c1 = ws.write_commit({c0.id}, {{"c1", "1"}}, "c1");
  ws.record_operation("c0 and c1");
  // `x` is a sibling of c0 on trunk, so moving the branch there leaves c0 without a ref, while c1
  // still has c0 as its parent.
  const std::string x = git_commit(s.trunk, "x");
  auto move = [&](const std::string& branch, const std::string& to) {
    git(ws, {"update-ref", "refs/heads/" + branch, to});
    return import_all();
  };
  move("a", c0.id.hex());
  // c0 alone is abandoned. Its child c1 is not listed, because it is rebased onto trunk and not
  // dropped.
  EXPECT_EQ(move("a", x).abandoned_commits, std::vector<CommitId>{c0.id});
  // Finds the rewritten c1 by its predecessors, since its id is not known beforehand. If there is
  // none, the failure is recorded and c1's own id is returned, as the lambda must return
  // something.
  auto rebased_c1 = [&]() -> CommitId {
    const std::set<CommitId>& heads = repo->view().head_ids;
    for (const CommitId& id : heads) {
      if (repo->store()->read_commit(id).data->predecessors == std::vector<CommitId>{c1.id}) {
        return id;
      }
    }
    ADD_FAILURE() << "no rebased c1 among the heads";
    return c1.id;
  };
  const CommitId first = rebased_c1();
  move("a", c0.id.hex());
  // c1 was replaced by its rebased form, so a branch is needed to bring the original back into the
  // view.
  move("b", c1.id.hex());
  {
    // The bookmark b must go without c1 going too. It is deleted in the view and the deletion is
    // exported, so Git and the view's record agree and the next import sees no change of b.
    // Deleting the branch with git would make the import treat c1 as having lost its last ref.
    RepoTransaction tx = start_repo_transaction(ws.load());
    tx.repo().put_local_bookmark(RefName("b"), RefTarget::absent());
    export_view_refs_to_git(tx.repo());
    repo = commit_transaction(std::move(tx), "delete b");
  }
  // Guards the setup: c1 must still be a head here, or the second move would have no descendant to
  // rebase.
  EXPECT_TRUE(repo->view().head_ids.contains(c1.id));
  EXPECT_EQ(move("a", x).abandoned_commits, std::vector<CommitId>{c0.id});
  // An equal id means that the second rebase wrote the same content as the first. The commit was
  // already in the store and had been hidden in between, so it must become visible again.
  EXPECT_EQ(rebased_c1(), first);
  EXPECT_FALSE(repo->view().head_ids.contains(c1.id));
  EXPECT_EQ(repo->store()->read_commit(first).data->parents, std::vector<CommitId>{s.trunk});
}

// Many branches under their own names and under three remotes' (one of which, "origin-2", comes
// before "origin/" in Git's name order), and tags, changed by git over several rounds: created,
// moved, deleted, a whole remote's branches at once. After every import the view's Git refs are
// what `git for-each-ref` lists, and the changes are exactly those between the two listings, in
// the order of their symbols (name, then remote).
TEST_F(GitImportTest, ChangesOfManyRefsAcrossRemotesFollowGitInSymbolOrder) {
  const std::vector<std::string> commits = {
      s.trunk.hex(), s.s1.hex(), s.s2.hex(), s.s3.hex(), s.side.hex(), git_commit(s.trunk, "lone")};
  const std::vector<std::string> prefixes = {"refs/heads/", "refs/remotes/origin/",
                                             "refs/remotes/origin-2/", "refs/remotes/up/",
                                             "refs/tags/"};
  // The seed is fixed and the generator's sequence is defined by the standard, so each run makes
  // the same edits and a failing round can be repeated.
  std::mt19937 rng(3);
  // full ref name -> commit, as git shows it after each round
  auto listing = [&] {
    std::map<std::string, std::string> refs;
    for (const char* prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
      // The three prefixes do not overlap, so `merge` finds no duplicate keys and leaves nothing
      // behind.
      refs.merge(git_commits(ws, prefix));
    }
    return refs;
  };
  // Gives (kind, (name, remote)). The inner pair compares by name and then by remote, which is the
  // symbol order the test expects. The parts are copied into strings because `parsed` ends with
  // the call.
  auto symbol_of = [](const std::string& full) {
    const auto parsed = parse_git_ref_name(full);
    return std::pair(parsed->first, std::pair(std::string(parsed->second.name.as_str()),
                                              std::string(parsed->second.remote.as_str())));
  };
  std::map<std::string, std::string> before = listing();
  // Brings the view level with `before`, so that the first round's changes are only those of its
  // own edits.
  import_all();
  for (int round = 0; round < 4; ++round) {
    std::string edits;
    for (int i = 0; i < 60; ++i) {
      // Names mix '/' and '-' to exercise sorting around both characters. No ref is called plain
      // "n", which Git could not store beside "n/3". With 25 numbers, later rounds often hit refs
      // that already exist.
      const std::string name = (i % 7 == 0 ? "n/" : "n-") + std::to_string(rng() % 25);
      const std::string full = prefixes[rng() % prefixes.size()] + name;
      // About one edit in four is a deletion, sometimes of a ref that does not exist; that shows
      // in neither listing and so is no expected change.
      if (rng() % 4 == 0) {
        edits += "delete " + full + "\n";
      } else {
        edits += "update " + full + " " + commits[rng() % commits.size()] + "\n";
      }
    }
    // Round 2 takes every branch of "up" away.
    if (round == 2) {
      // These lines come after the random ones, so they win for refs that existed before the
      // round. A branch of "up" first created in this same round is not in `before` and can
      // remain.
      for (const auto& [full, commit] : before) {
        if (full.starts_with("refs/remotes/up/")) edits += "delete " + full + "\n";
      }
    }
    // One transaction names each ref once.
    std::map<std::string, std::string> last;
    std::istringstream lines(edits);
    for (std::string line; std::getline(lines, line);) {
      // The key is the second word of the line. In "update refs/heads/n-3 <id>" the spaces are at
      // 6 and 21, so 14 characters are taken from position 7. A "delete" line has no second space;
      // the length is then huge and `substr` stops at the end of the line. A later edit of the
      // same ref replaces the earlier one.
      last[line.substr(line.find(' ') + 1,
                       line.find(' ', line.find(' ') + 1) - line.find(' ') - 1)] = line;
    }
    edits.clear();
    for (const auto& [full, line] : last) edits += line + "\n";
    // All edits go through a single command on standard input, so they take effect together and
    // the import sees only the end state of the round.
    git(ws, {"update-ref", "--stdin"}, edits);

    const std::map<std::string, std::string> after = listing();
    // Index 0 collects bookmarks and index 1 tags, matching the two lists in the stats. Being
    // keyed by symbol, the maps give "origin" before "origin-2", although Git lists
    // refs/remotes/origin-2/ first because '-' sorts before '/'.
    std::map<std::pair<std::string, std::string>, std::string> expected[2];
    auto change = [&](const std::string& full, const std::string& from, const std::string& to) {
      const auto [kind, symbol] = symbol_of(full);
      expected[kind == GitRefKind::Tag ? 1 : 0][symbol] =
          fmt::format("{}@{} {}->{} ", symbol.first, symbol.second,
                      from.empty() ? "-" : from.substr(0, 7), to.empty() ? "-" : to.substr(0, 7));
    };
    for (const auto& [full, commit] : after) {
      auto old = before.find(full);
      // Covers created and moved refs. A ref updated to the commit it already named is no change
      // and must not be reported.
      if (old == before.end() || old->second != commit) {
        change(full, old == before.end() ? "" : old->second, commit);
      }
    }
    // Deleted refs appear only in the old listing, so they need a pass of their own.
    for (const auto& [full, commit] : before) {
      if (!after.contains(full)) change(full, commit, "");
    }
    const GitImportStats stats = import_all();
    for (int kind = 0; kind < 2; ++kind) {
      std::string text;
      for (const auto& [symbol, line] : expected[kind]) text += line;
      EXPECT_EQ(
          changes_text(kind == 0 ? stats.changed_remote_bookmarks : stats.changed_remote_tags),
          text)
          << "round " << round << " kind " << kind;
    }
    std::map<std::string, std::string> recorded;
    for (const auto& [name, target] : repo->view().git_refs) {
      recorded.emplace(name.str(), ref_target_single_id(target)->hex());
    }
    EXPECT_EQ(recorded, after) << "round " << round;
    before = after;
  }
}

TEST_F(GitImportTest, AutoTrackPatternDecidesNewRemoteBookmarks) {
  git(ws, {"update-ref", "refs/remotes/origin/main", s.trunk.hex()});
  git(ws, {"update-ref", "refs/remotes/origin/other", s.s1.hex()});
  // The pattern applies to new bookmarks of origin only. With `auto_local_bookmark` off, it is the
  // only thing that can make origin/main tracked.
  options.remote_auto_track_bookmarks.emplace(RemoteNameBuf("origin"),
                                              StringPatternMatcher::exact("main"));
  import_all();
  const View view = repo->view();
  EXPECT_EQ(view_remote_bookmark(view, {RefName("main"), RemoteName("origin")}).state,
            RemoteRefState::Tracked);
  EXPECT_EQ(view_local_bookmark(view, RefName("main")), RefTarget::normal(s.trunk));
  EXPECT_EQ(view_remote_bookmark(view, {RefName("other"), RemoteName("origin")}).state,
            RemoteRefState::New);
}

TEST_F(GitImportTest, RefsThatNameNoCommit) {
  git(ws, {"tag", "was-commit", s.s1.hex()});
  // The tag has to be recorded as a commit first, so that the next import has something to take
  // away.
  import_all();
  EXPECT_EQ(view_local_tag(repo->view(), RefName("was-commit")), RefTarget::normal(s.s1));
  // The tag now names a tree: imported as deleted.
  git(ws, {"tag", "-f", "was-commit", git(ws, {"rev-parse", s.s1.hex() + "^{tree}"})});
  GitImportStats stats = import_all();
  EXPECT_EQ(changes_text(stats.changed_remote_tags),
            fmt::format("was-commit@git {}->- ", s.s1.hex().substr(0, 7)));
  EXPECT_TRUE(view_local_tag(repo->view(), RefName("was-commit")).is_absent());

  // A branch whose history Git lacks a commit of names the ref in the failure.
  const std::string tree = git(ws, {"rev-parse", s.s1.hex() + "^{tree}"});
  // Writes a commit that Git can read but whose parent, forty 7s, does not exist. `--literally`
  // makes git store the text without checking it.
  const std::string broken = git(
      ws, {"hash-object", "-t", "commit", "-w", "--literally", "--stdin"},
      fmt::format("tree {}\nparent {}\nauthor A <a@example.com> 1 +0000\n"
                  "committer A <a@example.com> 1 +0000\n\nbroken\n",
                  tree, std::string(40, '7')));
  git(ws, {"update-ref", "refs/remotes/origin/broken", broken});
  // The import is expected to throw, so this uses a transaction directly and drops it uncommitted
  // instead of going through `import_all`.
  RepoTransaction tx = start_repo_transaction(ws.load());
  // Only the start of the message is compared; what follows is not part of this check.
  EXPECT_EQ(error_text([&] { import_colocated_git_refs(tx.repo(), options); })
                .substr(0, std::string_view("Ancestor of Git ref broken@origin is missing").size()),
            "Ancestor of Git ref broken@origin is missing");
}

// A loose ref whose file git cannot read (git for-each-ref: "ignoring broken ref") says nothing of
// where the branch or tag went: it is a failed name with a warning, and the view keeps what it
// recorded, neither the bookmark nor its commits go, nor does an older packed entry of the same
// name take its place. Once mended, the ref imports again.
TEST_F(GitImportTest, BrokenRefsAreFailedNamesAndKeepTheirBookmarks) {
  const std::string lone = git_commit(s.trunk, "lone");
  const std::string older = git_commit(s.trunk, "older");
  // Packing first and updating afterwards gives this branch two values: `older` in the packed file
  // and `lone` in its own file, which takes precedence. Once that file is broken, falling back to
  // the packed entry would move the bookmark backwards.
  git(ws, {"update-ref", "refs/heads/packed", older});
  git(ws, {"pack-refs", "--all"});
  git(ws, {"update-ref", "refs/heads/packed", lone});
  // Created after the packing, so this branch and the tag exist only as files of their own and
  // have no older entry at all.
  git(ws, {"update-ref", "refs/heads/loose", lone});
  git(ws, {"tag", "t", lone});
  import_all();
  const View before = repo->view();
  for (const char* name : {"refs/heads/packed", "refs/heads/loose", "refs/tags/t"}) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before git or the import reads it.
    std::ofstream(ws.git_dir() / name, std::ios::trunc) << "garbage\n";
  }
  // First confirms that git itself calls these refs broken, so the test does not rest on an
  // assumption about the file format. The warnings are on standard error.
  const std::string warnings =
      testing::run_git_unchecked(ws.root(), {"--git-dir", ws.git_dir().string(), "for-each-ref"})
          .stderr_data;
  // In byte order, as `failed_ref_names` is sorted; the warnings are later expected in this order
  // too.
  const std::vector<std::string> broken = {"refs/heads/loose", "refs/heads/packed", "refs/tags/t"};
  for (const std::string& name : broken) {
    EXPECT_NE(warnings.find("ignoring broken ref " + name), std::string::npos) << warnings;
  }

  auto capture = std::make_shared<LogCapture>();
  GitImportStats stats;
  {
    // The capture covers just this import, so warnings from other steps cannot mix in.
    ScopedLogSink scoped(capture);
    stats = import_all();
  }
  EXPECT_EQ(stats.failed_ref_names, broken);
  EXPECT_EQ(changes_text(stats.changed_remote_bookmarks) + changes_text(stats.changed_remote_tags),
            "");
  EXPECT_TRUE(stats.abandoned_commits.empty());
  EXPECT_EQ(repo->view(), before);
  std::vector<std::string> warned;
  for (const LogRecord& record : capture->events("qv_lib::git")) {
    if (record.level == LogLevel::Warn && record.message == "ignoring broken ref") {
      warned.push_back(*record.field("git_ref"));
    }
  }
  EXPECT_EQ(warned, broken);

  // git will not write over a broken ref: it is mended by hand.
  std::ofstream(ws.git_dir() / "refs/heads/loose", std::ios::trunc) << s.s1.hex() << "\n";
  stats = import_all();
  // The two refs that are still broken are reported again on each import; a failure is not
  // remembered as dealt with.
  EXPECT_EQ(stats.failed_ref_names, (std::vector<std::string>{"refs/heads/packed", "refs/tags/t"}));
  EXPECT_EQ(view_local_bookmark(repo->view(), RefName("loose")), RefTarget::normal(s.s1));
  // Still `lone`, not the packed `older`, even after a second import with the file broken.
  EXPECT_EQ(view_local_bookmark(repo->view(), RefName("packed")), RefTarget::normal(id_of(lone)));
}

TEST_F(GitImportTest, GitHeadAndBackendChecks) {
  // `--no-deref` writes the id into HEAD itself. Without it, git would move the branch that HEAD
  // names.
  git(ws, {"update-ref", "--no-deref", "HEAD", s.s2.hex()});
  RepoTransaction tx = start_repo_transaction(ws.load());
  import_git_head(tx.repo());
  EXPECT_EQ(tx.repo().current_git_head(), RefTarget::normal(s.s2));

  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  RepoTransaction simple_tx = start_repo_transaction(simple.load());
  EXPECT_EQ(error_text([&] { import_colocated_git_refs(simple_tx.repo(), {}); }),
            "The repo is not backed by a Git repo");
  EXPECT_EQ(error_text([&] { import_git_head(simple_tx.repo()); }),
            "The repo is not backed by a Git repo");
}

// ---- fetch, then import of what was fetched ----

class GitFetchTest : public GitImportTest {
 protected:
  GitFetchTest() {
    // The remote's URL is a local directory, so fetches run real git without a network.
    git(ws, {"remote", "add", "origin", remote.git_dir().string()});
    c1 = remote.commit_file("one");
    remote.git({"update-ref", "refs/heads/trunk", c1});
  }

  // The tag expression defaults to "~*", which matches nothing, so a fetch asks for tags only when
  // a test says so.
  ExpandedFetchRefSpecs specs(const std::string& bookmarks, const std::string& tags = "~*") {
    ParseWarnings warnings;
    return fetch_refspecs_for_remote(
        RemoteName("origin"), GitFetchRefExpression{parse_string_pattern_text(warnings, bookmarks),
                                                    parse_string_pattern_text(warnings, tags)});
  }

  // Fetches `bookmarks` from origin, imports what was fetched, commits.
  GitImportStats fetch_and_import(const std::string& bookmarks) {
    RepoTransaction tx = start_repo_transaction(ws.load());
    // The fetcher is tied to this transaction's repo and given the import options now. That is why
    // `import_refs` takes nothing else, and why it must run before `tx` is moved into the commit.
    GitFetcher fetcher = new_git_fetcher(tx.repo(), GitProcessOptions{"git", {}}, options);
    QuietSink sink;
    fetcher.fetch(RemoteName("origin"), specs(bookmarks), sink, std::nullopt, std::nullopt);
    GitImportStats stats = import_refs(fetcher);
    // A successful import empties the record of what was fetched, so a later import cannot apply
    // the same fetch twice.
    EXPECT_TRUE(fetcher.fetched().empty());
    tx.repo().rebase_descendants_of_rewrites();
    repo = commit_transaction(std::move(tx), "fetch");
    return stats;
  }

  GitRepoFixture remote;
  std::string c1;
};

TEST_F(GitFetchTest, TrackedTrunkFollowsTheFetchedOne) {
  options.remote_auto_track_bookmarks.emplace(RemoteNameBuf("origin"),
                                              StringPatternMatcher::exact("trunk"));
  fetch_and_import("trunk");
  EXPECT_EQ(view_local_bookmark(repo->view(), RefName("trunk")), RefTarget::normal(id_of(c1)));

  const std::string c2 = remote.commit_file("two", {c1});
  remote.git({"update-ref", "refs/heads/trunk", c2});
  // The remote also gains a branch that the fetch does not ask for; it must not appear among the
  // changes.
  remote.git({"update-ref", "refs/heads/unasked", c2});
  GitImportStats stats = fetch_and_import("trunk");
  EXPECT_EQ(changes_text(stats.changed_remote_bookmarks),
            fmt::format("trunk@origin {}->{} ", c1.substr(0, 7), c2.substr(0, 7)));
  const View view = repo->view();
  EXPECT_EQ(view_local_bookmark(view, RefName("trunk")), RefTarget::normal(id_of(c2)));
  EXPECT_EQ(view_remote_bookmark(view, {RefName("trunk"), RemoteName("origin")}),
            (RemoteRef{RefTarget::normal(id_of(c2)), RemoteRefState::Tracked}));
  // The old trunk stays: it is an ancestor of the new one.
  EXPECT_TRUE(stats.abandoned_commits.empty());

  // A twin repository fetching with plain git and the same refspec ends with the same refs.
  GitRepoFixture twin;
  twin.git({"remote", "add", "origin", remote.git_dir().string()});
  // The refspec is spelled out because the default one would also bring in "unasked".
  twin.git({"fetch", "origin", "+refs/heads/trunk:refs/remotes/origin/trunk"});
  std::map<std::string, std::string> twin_refs;
  for (const std::string& ref : twin.refs("refs/remotes/")) twin_refs.emplace(ref, twin.rev_parse(ref));
  EXPECT_EQ(git_commits(ws, "refs/remotes/"), twin_refs);
  // Local branches are left alone by a fetch's import.
  EXPECT_TRUE(view_git_ref(view, GitRefName("refs/heads/trunk")).is_absent());
}

TEST_F(GitFetchTest, FetchedTagsBecomeTrackedRemoteTags) {
  remote.git({"tag", "v1", c1});
  remote.git({"tag", "other", c1});
  // Only a fetch writes remote tags; one recorded for the remote "git" is not a remote tag.
  git(ws, {"update-ref", "refs/qv/remote-tags/git/v1", s.s1.hex()});
  RepoTransaction tx = start_repo_transaction(ws.load());
  GitFetcher fetcher = new_git_fetcher(tx.repo(), GitProcessOptions{"git", {}}, options);
  QuietSink sink;
  // "~*" asks for no branches, so the tag pattern alone decides what is fetched: v1 matches "v*"
  // and "other" does not.
  fetcher.fetch(RemoteName("origin"), specs("~*", "v*"), sink, std::nullopt,
                GitFetchTagsOverride::NoTags);
  EXPECT_EQ(git_commits(ws, "refs/qv/remote-tags/origin/"),
            (std::map<std::string, std::string>{{"refs/qv/remote-tags/origin/v1", c1}}));
  GitImportStats stats = import_refs(fetcher);
  EXPECT_EQ(changes_text(stats.changed_remote_tags), fmt::format("v1@origin -->{} ", c1.substr(0, 7)));
  // The tag is tracked although no option asks for it, and a local tag follows. The view is read
  // from the open transaction, as nothing is committed here.
  EXPECT_EQ(view_remote_tag(tx.repo().peek_view(), {RefName("v1"), RemoteName("origin")}),
            (RemoteRef{RefTarget::normal(id_of(c1)), RemoteRefState::Tracked}));
  EXPECT_EQ(view_local_tag(tx.repo().peek_view(), RefName("v1")), RefTarget::normal(id_of(c1)));
  EXPECT_TRUE(view_local_tag(tx.repo().peek_view(), RefName("other")).is_absent());
}

TEST_F(GitFetchTest, RefsTheRemoteLacksAreDroppedAndTheirTrackingBranchesPruned) {
  remote.git({"update-ref", "refs/heads/c", c1});
  remote.git({"update-ref", "-d", "refs/heads/trunk"});
  // A leftover tracking branch for something the remote does not have. Asking for it must remove
  // this ref as well as drop it from the fetch.
  git(ws, {"update-ref", "refs/remotes/origin/a", s.s1.hex()});
  auto capture = std::make_shared<LogCapture>();
  ScopedLogSink scoped(capture);
  // The remote has only c left, so the fetch has to shed a and then b before it can succeed.
  fetch_and_import("a | b | c");
  // One retry per missing ref, in the order git named them.
  std::vector<std::string> missing;
  for (const LogRecord& record : capture->events("qv_lib::git")) {
    if (record.message == "failed to fetch ref") missing.push_back(*record.field("failing_refspec"));
  }
  EXPECT_EQ(missing, (std::vector<std::string>{"refs/heads/a", "refs/heads/b"}));
  std::map<std::string, std::string> tracking = git_commits(ws, "refs/remotes/origin/");
  EXPECT_EQ(tracking, (std::map<std::string, std::string>{{"refs/remotes/origin/c", c1}}));
  EXPECT_EQ(view_remote_bookmark(repo->view(), {RefName("c"), RemoteName("origin")}),
            (RemoteRef{RefTarget::normal(id_of(c1)), RemoteRefState::New}));
}

TEST_F(GitFetchTest, MissingRefThatNoRefspecAskedForEndsTheFetch) {
  // A git that always answers that the remote lacks a ref nobody asked for.
  const std::filesystem::path fake = ws.root() / "fake-git";
  {
    // The inner block closes the file before it is run; a system may refuse to execute a file
    // still open for writing.
    std::ofstream out(fake);
    out << "#!/bin/sh\necho \"fatal: couldn't find remote ref refs/heads/elsewhere\" >&2\nexit "
           "128\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  RepoTransaction tx = start_repo_transaction(ws.load());
  GitFetcher fetcher = new_git_fetcher(tx.repo(), GitProcessOptions{fake, {}}, options);
  QuietSink sink;
  // Dropping the missing ref and trying again works only if a refspec asked for it. Here none did,
  // and the script gives the same answer every time, so the fetch has to stop with an error.
  EXPECT_EQ(error_text([&] {
              fetcher.fetch(RemoteName("origin"), specs("trunk"), sink, std::nullopt, std::nullopt);
            }),
            "Git process failed: the remote has no ref refs/heads/elsewhere, which no refspec "
            "asks for");
  EXPECT_TRUE(fetcher.fetched().empty());
}

TEST_F(GitFetchTest, RemotesThatCannotBeFetchedFrom) {
  RepoTransaction tx = start_repo_transaction(ws.load());
  GitFetcher fetcher = new_git_fetcher(tx.repo(), GitProcessOptions{"git", {}}, options);
  QuietSink sink;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git", "Git remote named 'git' is reserved for local Git repository"},
      {"a/b", "Git remotes with slashes are incompatible with qv: a/b"},
      {"nowhere", "No git remote named 'nowhere'"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(error_text([&] {
                fetcher.fetch(RemoteName(name), specs("main"), sink, std::nullopt, std::nullopt);
              }),
              message);
  }
  // Nothing to fetch: nothing run, nothing recorded.
  fetcher.fetch(RemoteName("origin"), specs("~*"), sink, std::nullopt, std::nullopt);
  EXPECT_TRUE(fetcher.fetched().empty());
  remote.git({"symbolic-ref", "HEAD", "refs/heads/trunk"});
  // The remote's HEAD names refs/heads/trunk, and the branch name comes back without that prefix.
  EXPECT_EQ(fetcher.get_default_branch(RemoteName("origin")), "trunk");
  EXPECT_EQ(error_text([&] { fetcher.get_default_branch(RemoteName("nowhere")); }),
            "No git remote named 'nowhere'");

  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  RepoTransaction simple_tx = start_repo_transaction(simple.load());
  EXPECT_EQ(error_text([&] { new_git_fetcher(simple_tx.repo(), GitProcessOptions{"git", {}}, options); }),
            "The repo is not backed by a Git repo");
}

TEST(FetchRefspecsTest, ExpressionsBecomeRefspecs) {
  // `expected` is either the refspecs joined by spaces or the start of the error message.
  struct Case {
    std::string bookmarks;
    std::string tags;
    std::string expected;
  };
  // A negative alone, as in "~main", becomes all branches plus an exclusion. Expressions that can
  // match nothing give no refspec at all, not a wildcard with an exclusion. The error cases cover
  // nested operators and patterns that Git's refspecs cannot express.
  const std::vector<Case> cases = {
      {"~main", "~*", "+refs/heads/*:refs/remotes/R/* ^refs/heads/main"},
      {"~*", "~*", ""},
      {"glob:* & ~glob:*", "~*", ""},
      {"a | b", "~*", "+refs/heads/a:refs/remotes/R/a +refs/heads/b:refs/remotes/R/b"},
      {"main", "v*", "+refs/heads/main:refs/remotes/R/main +refs/tags/v*:refs/qv/remote-tags/R/v*"},
      {"glob:x* & ~x1", "~*", "+refs/heads/x*:refs/remotes/R/x* ^refs/heads/x1"},
      {"a & b", "~*", "Cannot use `&` for positive expressions"},
      {"~(a & b)", "~*", "Cannot use `&` in sub expression"},
      {"a | ~b", "~*", "Cannot use `~` in sub expression"},
      {"regex:x", "~*",
       "Invalid branch pattern provided. When fetching, branch names and globs may not contain "
       "the characters `:`, `^`, `?`, `[`, `]`"},
      {"glob:\"fix?\"", "~*", "Invalid branch pattern provided."},
      {"exact-i:main", "~*", "Invalid branch pattern provided."},
      {"exact:\"a[b\"", "~*", "Invalid branch pattern provided."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bookmarks);
    std::string got;
    try {
      ParseWarnings warnings;
      ExpandedFetchRefSpecs specs = fetch_refspecs_for_remote(
          RemoteName("R"), GitFetchRefExpression{parse_string_pattern_text(warnings, c.bookmarks),
                                                 parse_string_pattern_text(warnings, c.tags)});
      std::vector<std::string> texts;
      for (const RefSpec& r : specs.refspecs) texts.push_back(r.to_git_format());
      for (const NegativeRefSpec& r : specs.negative_refspecs) texts.push_back(negative_refspec_text(r));
      got = fmt::format("{}", fmt::join(texts, " "));
    } catch (const FetchRefPatternError& e) {
      // Errors land in the same string as results, so one comparison serves both kinds of case.
      got = e.message();
    }
    EXPECT_EQ(got.substr(0, std::min(got.size(), c.expected.size())), c.expected);
    // The comparison above checks only as many characters as `expected` has, so an empty
    // `expected` would match anything. This line makes sure that nothing was really produced.
    EXPECT_EQ(got.empty(), c.expected.empty());
  }
}

TEST(DefaultFetchRefspecsTest, ConfiguredRefspecsReadBack) {
  TestWorkspace ws;
  // The last refspec of "upstream" is the only usable one there; each of the others breaks a
  // different rule and must be set aside with its reason.
  const std::vector<std::pair<std::string, std::vector<std::string>>> remotes = {
      {"origin", {"+refs/heads/*:refs/remotes/origin/*", "^refs/heads/wip"}},
      {"upstream", {"+refs/heads/*:refs/remotes/origin/*", "+refs/heads/main:refs/remotes/upstream/other",
                    "refs/tags/*:refs/tags/*", "+refs/tags/*:refs/remotes/upstream/t/*",
                    "+refs/heads/x:refs/tags/x", "+refs/heads/main:refs/remotes/upstream/main"}},
  };
  for (const auto& [name, refspecs] : remotes) {
    git(ws, {"config", "remote." + name + ".url", "https://example.com/" + name});
    for (const std::string& refspec : refspecs) {
      // `--add` keeps the earlier values; a plain set would not build up the list.
      git(ws, {"config", "--add", "remote." + name + ".fetch", refspec});
    }
  }
  std::unique_ptr<GitRepo> repo = GitRepo::open(ws.git_dir());
  auto [ignored, expression] = expand_default_fetch_refspecs(*repo, RemoteName("origin"));
  EXPECT_TRUE(ignored.empty());
  // The configured pair reads back as everything except wip. Expressions are compared through
  // their debug text.
  EXPECT_EQ(expression.debug_string(),
            string_expression_intersection(string_expression_pattern(string_pattern_glob("*")),
                                           string_expression_not(string_expression_pattern(
                                               StringPattern::exact("wip"))))
                .debug_string());

  std::tie(ignored, expression) = expand_default_fetch_refspecs(*repo, RemoteName("upstream"));
  // The ignored refspecs keep the order of the configuration, and each carries the first reason
  // that rules it out.
  EXPECT_EQ(ignored,
            (std::vector<IgnoredRefspec>{
                {"+refs/heads/*:refs/remotes/origin/*", "remote renaming not supported"},
                {"+refs/heads/main:refs/remotes/upstream/other", "renaming is not supported"},
                {"refs/tags/*:refs/tags/*", "non-forced refspecs are not supported"},
                {"+refs/tags/*:refs/remotes/upstream/t/*",
                 "only refs/heads/ is supported for refspec sources"},
                {"+refs/heads/x:refs/tags/x", "only refs/remotes/ is supported for fetch destinations"},
            }));
  // With five of the six set aside, only the exact branch main is left, not a wildcard.
  EXPECT_EQ(expression.debug_string(),
            string_expression_pattern(StringPattern::exact("main")).debug_string());
  EXPECT_EQ(error_text([&] { expand_default_fetch_refspecs(*repo, RemoteName("nowhere")); }),
            "No git remote named 'nowhere'");
}

}  // namespace git_import_test
}  // namespace qv
