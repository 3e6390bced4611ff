// The backing repository of a store, the commit a reference names (checked against
// `git rev-parse <ref>^{commit}`), and reference transactions that refuse to overwrite a reference
// someone else changed.
#include "qv/git/git_backing_repo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/core/shell_word.h"
#include "qv/git/git_error.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::error_text;
using testing::GitRepoFixture;
using testing::TestWorkspace;
using testing::trim_newline;

// The decoded value is dereferenced unchecked, so the argument has to be valid hex of full length.
CommitId id_of(const std::string& hex) { return CommitId(*full_hex_decode(hex)); }

// A failing `git rev-parse` is an answer here, not a test error: for a tag on a tree it exits
// non-zero, and the empty result can be compared directly with an empty one from
// resolve_git_ref_to_commit.
std::optional<std::string> rev_parse_commit(const GitRepoFixture& git, const std::string& ref) {
  ProcessOutput out = git.git_unchecked({"rev-parse", "--verify", "-q", ref + "^{commit}"});
  if (!out.success()) return std::nullopt;
  return trim_newline(out.stdout_data);
}

// `main` is at c2; `old`, `link` and the tags `packed`, `loose` and `tag-of-tag` all lead to c1;
// `tree-tag` and `annotated-tree` lead to a tree and so to no commit. Everything is packed except
// `loose` and `link`, which are written after the packing.
class ResolveRefTest : public ::testing::Test {
 protected:
  ResolveRefTest() {
    c1 = git.commit_file("one");
    c2 = git.commit_file("two", {c1});
    git.git({"update-ref", "refs/heads/main", c2});
    git.git({"update-ref", "refs/heads/old", c1});
    // Both tags are annotated, so a tag object stands between the reference and c1. The `-c`
    // settings give git a tagger without relying on the machine's own configuration.
    for (const auto& [tag, target] :
         std::vector<std::pair<std::string, std::string>>{{"packed", c1}, {"loose", c1}}) {
      git.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-a", "-m", tag, tag,
               target});
    }
    // The same tree is tagged twice, once directly and once through a tag object, so that both
    // ways of not reaching a commit are covered.
    const std::string tree = trim_newline(git.git({"rev-parse", c1 + "^{tree}"}));
    git.git({"tag", "tree-tag", tree});
    git.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-a", "-m", "t",
             "annotated-tree", tree});
    // Tags the tag object of `packed`, so two tag objects have to be followed to reach c1.
    git.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-a", "-m", "t",
             "tag-of-tag", "packed"});
    git.git({"pack-refs", "--all"});
    // Loose again, holding the same tag object.
    const std::string loose = trim_newline(git.git({"rev-parse", "refs/tags/loose"}));
    // Deleting the reference drops its packed entry together with the peeled id; the file written
    // next holds just the id of the tag object. This has to follow `pack-refs`, which would pack
    // it again.
    git.git({"update-ref", "-d", "refs/tags/loose"});
    git.git({"update-ref", "refs/tags/loose", loose});
    git.git({"symbolic-ref", "refs/heads/link", "refs/heads/old"});
    // Opened once all references above are in place. A test that adds more with the `git` program
    // calls reload_refs before listing them.
    repo = GitRepo::open(git.git_dir());
  }

  GitRepoFixture git;
  std::string c1, c2;
  std::unique_ptr<GitRepo> repo;
};

// A hint may save work but must not change the answer, so each reference is resolved with no hint,
// with a wrong one and, where a commit exists, with the right one.
TEST_F(ResolveRefTest, AgreesWithGitWithAndWithoutHints) {
  const std::vector<std::string> names = {
      "refs/heads/main",    "refs/heads/old",           "refs/tags/packed",     "refs/tags/loose",
      "refs/tags/tree-tag", "refs/tags/annotated-tree", "refs/tags/tag-of-tag", "refs/heads/link",
  };
  // Twenty bytes, the length of a SHA-1 id, that match none of the references, so this hint has to
  // be ignored.
  const CommitId unrelated(std::vector<std::uint8_t>(20, 0x11));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::optional<GitRefInfo> ref = repo->find_ref(name);
    ASSERT_TRUE(ref);
    const std::optional<std::string> expected = rev_parse_commit(git, name);
    auto hex = [](const std::optional<CommitId>& id) {
      return id ? std::optional(id->hex()) : std::nullopt;
    };
    EXPECT_EQ(hex(resolve_git_ref_to_commit(*repo, *ref, nullptr)), expected);
    EXPECT_EQ(hex(resolve_git_ref_to_commit(*repo, *ref, &unrelated)), expected);
    if (expected) {
      const CommitId hint = id_of(*expected);
      EXPECT_EQ(hex(resolve_git_ref_to_commit(*repo, *ref, &hint)), expected);
    }
  }
  // The packed annotated tag carries its peeled id; the loose one does not.
  EXPECT_EQ(repo->find_ref("refs/tags/packed")->peeled, id_of(c1));
  EXPECT_FALSE(repo->find_ref("refs/tags/loose")->peeled);
}

TEST_F(ResolveRefTest, HintAnswersWithoutReadingObjects) {
  // References to objects the repository does not have: only the hint can name a commit.
  const std::string missing(40, 'e');
  const CommitId hint = id_of(missing);
  GitRefInfo direct{"refs/heads/gone", hint, "", std::nullopt};
  // The reference's own target differs from the hint, so the match can come only from the peeled
  // id.
  GitRefInfo peeled{"refs/tags/gone", id_of(std::string(40, 'd')), "", hint};
  EXPECT_EQ(resolve_git_ref_to_commit(*repo, direct, &hint), hint);
  EXPECT_EQ(resolve_git_ref_to_commit(*repo, peeled, &hint), hint);
  // Without a hint the missing object has to be looked up, and its absence gives an empty result,
  // not an exception.
  EXPECT_EQ(resolve_git_ref_to_commit(*repo, direct, nullptr), std::nullopt);
  EXPECT_EQ(resolve_git_ref_to_commit(*repo, peeled, nullptr), std::nullopt);
}

// `]`, `{` and `}` can be special in glob patterns. Each prefix must find just the name that
// spells them out, and `refs/remotes/ab/x` is there to be wrongly matched if `]` were dropped.
TEST_F(ResolveRefTest, ListsByPrefixTakenLiterally) {
  git.git({"update-ref", "refs/remotes/a]b/x", c1});
  git.git({"update-ref", "refs/remotes/ab/x", c1});
  git.git({"update-ref", "refs/remotes/a{b}/x", c1});
  repo->reload_refs();
  auto names = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const GitRefInfo& ref : repo->list_refs(prefix)) out.push_back(ref.name);
    return out;
  };
  EXPECT_EQ(names("refs/remotes/a]b/"), std::vector<std::string>{"refs/remotes/a]b/x"});
  EXPECT_EQ(names("refs/remotes/a{b}/"), std::vector<std::string>{"refs/remotes/a{b}/x"});
  EXPECT_EQ(names("refs/tags/"), git.refs("refs/tags/"));
}

TEST_F(ResolveRefTest, TransactionsRefuseReferencesThatChanged) {
  const GitReflogIdentity who{"Test User", "test@example.com"};
  // In the edits built here, no expected value means the reference must not exist, and no target
  // means it is to be deleted.
  auto edit = [&](std::string name, std::optional<GitRefTarget> expected,
                  std::optional<GitRefTarget> target) {
    return GitRefEdit{std::move(name), std::move(expected), std::move(target)};
  };
  // Expected to be absent, but exists.
  EXPECT_NE(error_text([&] {
              commit_ref_edits(
                  *repo, {edit("refs/heads/main", std::nullopt, git_ref_target_of(id_of(c1)))},
                  kExportReflogMessage, who);
            }).find("reference 'refs/heads/main' holds " + c2),
            std::string::npos);
  // Several edits fail together: the first one would apply, the second one does not.
  EXPECT_NE(error_text([&] {
              // `old` is at c1 while the edit expects c2, so this edit is the one that fails.
              commit_ref_edits(*repo,
                               {edit("refs/heads/new", std::nullopt, git_ref_target_of(id_of(c1))),
                                edit("refs/heads/old", git_ref_target_of(id_of(c2)), std::nullopt)},
                               kExportReflogMessage, who);
            }),
            "no error");
  // `new` must not have appeared and `old` must still be there, which shows that no edit was
  // written before all were checked.
  EXPECT_EQ(git.refs("refs/heads/"),
            (std::vector<std::string>{"refs/heads/link", "refs/heads/main", "refs/heads/old"}));
  // Matching expectations apply: a move, a deletion of a packed ref, a symbolic target.
  commit_ref_edits(
      *repo,
      {edit("refs/heads/main", git_ref_target_of(id_of(c2)), git_ref_target_of(id_of(c1))),
       edit("refs/heads/old", git_ref_target_of(id_of(c1)), std::nullopt),
       edit("refs/heads/link", GitRefTarget(std::string("refs/heads/old")),
            GitRefTarget(std::string("refs/heads/main")))},
      kExportReflogMessage, who);
  EXPECT_EQ(trim_newline(git.git({"rev-parse", "refs/heads/main"})), c1);
  EXPECT_EQ(trim_newline(git.git({"symbolic-ref", "refs/heads/link"})), "refs/heads/main");
  // The fixture had packed `old`, so it would still be listed if the deletion left its packed
  // entry behind.
  EXPECT_EQ(git.refs("refs/heads/"),
            (std::vector<std::string>{"refs/heads/link", "refs/heads/main"}));
  git.expect_fsck_strict();
}

// A reference's lock file in the way (left by a Git process that was stopped, or held by one at
// work) is Git's to keep: the edit fails naming the file and what to do, changes nothing, and
// succeeds once the file is gone. HEAD's lock lives beside HEAD, a branch's beside the branch.
TEST_F(ResolveRefTest, LockFileInTheWayIsReportedWithItsPath) {
  const GitReflogIdentity who{"Test User", "test@example.com"};
  // HEAD goes first, so the check in the second round that `main` is not yet at c1 also shows that
  // editing HEAD did not move `main`.
  for (const std::string name : {"HEAD", "refs/heads/main"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path lock = git.git_dir() / (name + ".lock");
    // An empty file is enough, as the lock works by existing and not by what it holds.
    testing::write_file(lock, "");
    // `main` exists at c2 although no expected value is given, and the edit must still apply once
    // the lock is gone; the last field, set only in this test, keeps the empty expectation from
    // failing it.
    const std::vector<GitRefEdit> edits = {
        GitRefEdit{name, std::nullopt, git_ref_target_of(id_of(c1)), true}};
    EXPECT_EQ(error_text([&] { commit_ref_edits(*repo, edits, kExportReflogMessage, who); }),
              "Cannot lock reference " + name + ": the lock file " + lock.string() +
                  " exists. Another Git process may be updating the reference, or be stopped (as "
                  "Ctrl-Z stops it) while it does; if none is running, one that was killed left "
                  "the file behind: remove it to continue (`rm -- " +
                  shell_word(lock.string()) + "`)");
    EXPECT_NE(rev_parse_commit(git, name), c1);
    // Does what the message tells the user to do; the same edits must then succeed through the
    // same handle.
    std::filesystem::remove(lock);
    commit_ref_edits(*repo, edits, kExportReflogMessage, who);
    EXPECT_EQ(rev_parse_commit(git, name), c1);
  }
  git.expect_fsck_strict();
}

TEST(GitRepoOfStoreTest, OnlyTheGitBackendHasOne) {
  TestWorkspace ws;
  std::unique_ptr<GitRepo> repo = git_repo_of_store(*ws.store());
  // Both paths are made canonical because one directory can be spelled in several ways, for
  // example through a symbolic link.
  EXPECT_EQ(std::filesystem::canonical(repo->git_dir()), std::filesystem::canonical(ws.git_dir()));
  TestWorkspace simple(TestWorkspace::BackendKind::Simple);
  EXPECT_EQ(error_text([&] { git_repo_of_store(*simple.store()); }),
            "The repo is not backed by a Git repo");
}

}  // namespace
}  // namespace qv
