// Listing references from a Git directory's files, checked against `git for-each-ref` over
// repositories holding loose and packed references, references in both places, symbolic and
// peeled ones; lock files and damaged files.
#include "qv/store/git_ref_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "support/git_repo_fixture.h"

namespace qv {
namespace git_ref_files_test {

namespace fs = std::filesystem;
using testing::GitRepoFixture;
using testing::trim_newline;

// One line per reference: "<name> <id or ->|<symbolic target or ->|<peeled id or ->", or
// "<name> broken".
std::string show(const GitRefInfo& ref) {
  if (ref.broken) return ref.name + " broken";
  return ref.name + " " + (ref.target ? ref.target->hex() : "-") + "|" +
         (ref.symbolic_target.empty() ? "-" : ref.symbolic_target) + "|" +
         (ref.peeled ? ref.peeled->hex() : "-");
}

std::vector<std::string> listed(const GitRepoFixture& git, std::string_view prefix) {
  std::vector<std::string> lines;
  for (const GitRefInfo& ref : list_ref_files(git.git_dir(), prefix)) lines.push_back(show(ref));
  return lines;
}

// What git says of the references under `prefix`, in name order, in the form of `show`: those it
// lists, and those it warns it ignores as broken. The packed file gives the peeled commit of the
// annotated tags packed with it (`<tag>^{}`); the test says which tags those are.
std::vector<std::string> from_git(const GitRepoFixture& git, std::string_view prefix,
                                  const std::vector<std::string>& packed_tags) {
  const ProcessOutput listing =
      git.git_unchecked({"for-each-ref", "--format=%(refname) %(objectname) %(symref)"});
  EXPECT_TRUE(listing.success()) << listing.stderr_data;
  std::istringstream out(listing.stdout_data);
  std::vector<std::string> lines;
  std::istringstream warnings(listing.stderr_data);
  for (std::string line; std::getline(warnings, line);) {
    constexpr std::string_view kBroken = "warning: ignoring broken ref ";
    if (line.starts_with(kBroken) && line.substr(kBroken.size()).starts_with(prefix)) {
      lines.push_back(line.substr(kBroken.size()) + " broken");
    }
  }
  for (std::string line; std::getline(out, line);) {
    std::istringstream fields(line);
    std::string name, id, symref;
    fields >> name >> id >> symref;
    if (!name.starts_with(prefix)) continue;
    const bool packed_tag =
        std::find(packed_tags.begin(), packed_tags.end(), name) != packed_tags.end();
    lines.push_back(name + " " + (symref.empty() ? id : "-") + "|" +
                    (symref.empty() ? "-" : symref) + "|" +
                    (packed_tag ? git.rev_parse(name + "^{}") : "-"));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class RefFilesTest : public ::testing::Test {
 protected:
  RefFilesTest() {
    c1 = git.commit_file("one");
    c2 = git.commit_file("two", {c1});
    const std::vector<std::pair<std::string, std::string>> packed = {
        {"refs/heads/main", c2},          {"refs/heads/a/b", c1},   {"refs/heads/a-b", c2},
        {"refs/heads/a.b", c1},           {"refs/heads/moved", c1}, {"refs/heads/x]1", c2},
        {"refs/remotes/origin/main", c1}, {"refs/tags/light", c1},  {"refs/qv/keep/k", c2}};
    for (const auto& [name, id] : packed) git.git({"update-ref", name, id});
    tag("annotated", c1);
    tag("tag-of-tag", "annotated");
    git.git({"pack-refs", "--all"});
    // Loose only, and loose over a packed entry of the same name.
    git.git({"update-ref", "refs/heads/loose", c1});
    git.git({"update-ref", "refs/heads/a/c", c2});
    git.git({"update-ref", "refs/heads/moved", c2});
    tag("loose-annotated", c2);
    git.git({"symbolic-ref", "refs/heads/link", "refs/heads/main"});
  }

  void tag(const std::string& name, const std::string& target) {
    git.git({"-c", "user.name=T", "-c", "user.email=t@example.com", "tag", "-a", "-m", name, name,
             target});
  }

  const std::vector<std::string> packed_tags = {"refs/tags/annotated", "refs/tags/tag-of-tag"};
  GitRepoFixture git;
  std::string c1;
  std::string c2;
};

TEST_F(RefFilesTest, ListsWhatGitListsForEachPrefix) {
  for (const std::string_view prefix :
       {"", "refs/", "refs/heads/", "refs/heads/a", "refs/heads/a/", "refs/heads/x]", "refs/tags/",
        "refs/remotes/", "refs/remotes/origin/main", "refs/qv/keep/", "refs/nothing/", "ref"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(listed(git, prefix), from_git(git, prefix, packed_tags));
  }
  // The fixture has what it is meant to have: a packed peeled tag, a loose entry shadowing a packed
  // one, a symbolic reference.
  const std::vector<std::string> heads = listed(git, "refs/heads/");
  EXPECT_NE(std::find(heads.begin(), heads.end(), "refs/heads/moved " + c2 + "|-|-"), heads.end());
  EXPECT_NE(std::find(heads.begin(), heads.end(), "refs/heads/link -|refs/heads/main|-"),
            heads.end());
  const std::vector<std::string> tags = listed(git, "refs/tags/annotated");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_TRUE(tags[0].ends_with("|" + c1)) << tags[0];
}

TEST_F(RefFilesTest, PrefixNeverLeavesTheRefsDirectory) {
  write_text(git.git_dir() / "refs" / "escape", c1 + "\n");
  for (const std::string_view prefix : {"refs/heads/../", "refs/heads/../../", "../", "/"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(listed(git, prefix), std::vector<std::string>());
  }
}

// A loose file that holds no reference is broken, as git calls it, and hides a packed entry of
// its name as git's does; a lock file and a "ref:" naming nothing are no reference at all.
TEST_F(RefFilesTest, LocksAndFilesThatAreNoReference) {
  const fs::path heads = git.git_dir() / "refs" / "heads";
  write_text(heads / "locked.lock", c1 + "\n");
  write_text(heads / "main.lock", c1 + "\n");
  write_text(heads / "garbage", "not a reference\n");
  write_text(heads / "short", c1.substr(0, 39) + "\n");
  write_text(heads / "trailing", c1 + "x\n");
  write_text(heads / "empty", "");
  write_text(heads / "a-b", "damaged over a packed entry\n");
  write_text(heads / "empty-symref", "ref:   \n");
  write_text(heads / "spaced", c2 + " \t\n");
  write_text(heads / "no-newline", c1);
  write_text(heads / "symref-spaces", "ref:\trefs/heads/main \n");
  const std::vector<std::string> expected = {"refs/heads/a-b broken",
                                             "refs/heads/a.b " + c1 + "|-|-",
                                             "refs/heads/a/b " + c1 + "|-|-",
                                             "refs/heads/a/c " + c2 + "|-|-",
                                             "refs/heads/empty broken",
                                             "refs/heads/garbage broken",
                                             "refs/heads/link -|refs/heads/main|-",
                                             "refs/heads/loose " + c1 + "|-|-",
                                             "refs/heads/main " + c2 + "|-|-",
                                             "refs/heads/moved " + c2 + "|-|-",
                                             "refs/heads/no-newline " + c1 + "|-|-",
                                             "refs/heads/short broken",
                                             "refs/heads/spaced " + c2 + "|-|-",
                                             "refs/heads/symref-spaces -|refs/heads/main|-",
                                             "refs/heads/trailing broken",
                                             "refs/heads/x]1 " + c2 + "|-|-"};
  EXPECT_EQ(listed(git, "refs/heads/"), expected);
  EXPECT_EQ(listed(git, "refs/heads/"), from_git(git, "refs/heads/", packed_tags));
}

TEST_F(RefFilesTest, LinksAreReadAsTheirFilesAndLinkedDirectoriesNotEntered) {
  const fs::path heads = git.git_dir() / "refs" / "heads";
  write_text(git.dir() / "outside", c2 + "\n");
  fs::create_symlink(git.dir() / "outside", heads / "linked-file");
  fs::create_symlink("..", heads / "loop");
  fs::create_symlink(git.dir(), heads / "linked-dir");
  fs::create_symlink(git.dir() / "missing", heads / "dangling");
  const std::vector<std::string> listed_heads = listed(git, "refs/heads/");
  EXPECT_NE(
      std::find(listed_heads.begin(), listed_heads.end(), "refs/heads/linked-file " + c2 + "|-|-"),
      listed_heads.end());
  for (const std::string& line : listed_heads) {
    EXPECT_FALSE(line.starts_with("refs/heads/loop") || line.starts_with("refs/heads/linked-dir") ||
                 line.starts_with("refs/heads/dangling"))
        << line;
  }
}

TEST(RefFilesDamageTest, DamagedPackedFileIsAnError) {
  const std::string id(40, 'a');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"peel line first", "# pack-refs with: peeled\n^" + id + "\n"},
      {"short id", id.substr(1) + " refs/heads/x\n"},
      {"no name", id + " \n"},
      {"no separator", id + "refs/heads/x\n"},
      {"two peel lines", id + " refs/heads/x\n^" + id + "\n^" + id + "\n"},
      {"short peel", id + " refs/heads/x\n^" + id.substr(2) + "\n"},
      {"not hex", std::string(40, 'g') + " refs/heads/x\n"},
      {"blank line", id + " refs/heads/x\n\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    GitRepoFixture git;
    write_text(git.git_dir() / "packed-refs", text);
    try {
      list_ref_files(git.git_dir(), "refs/heads/");
      ADD_FAILURE() << "no error";
    } catch (const GitLibraryError& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with("corrupted packed references file"))
          << e.what();
    }
  }
}

TEST(RefFilesDamageTest, PackedFileWithoutHeaderOrFinalNewlineIsRead) {
  GitRepoFixture git;
  const std::string c1 = git.commit_file("one");
  write_text(git.git_dir() / "packed-refs",
             c1 + " refs/heads/b\r\n" + c1 + " refs/tags/t\n^" + c1 + "\n" + c1 + " refs/heads/a");
  std::vector<std::string> lines;
  for (const GitRefInfo& ref : list_ref_files(git.git_dir(), "refs/")) lines.push_back(show(ref));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"refs/heads/a " + c1 + "|-|-", "refs/heads/b " + c1 + "|-|-",
                                      "refs/tags/t " + c1 + "|-|" + c1}));
}

// A repository lists its references from the files, and so does a linked worktree for the
// namespaces it shares with it (the library, which knows which references are the worktree's
// own, passes over broken ones). Both list the shared references alike.
TEST(RefFilesRepoTest, RepositoryAndLinkedWorktreeListAlike) {
  GitRepoFixture git(GitRepoFixture::Kind::WithWorkTree);
  const std::string c1 = git.commit_file("one");
  git.git({"update-ref", "refs/heads/main", c1});
  git.git({"update-ref", "refs/heads/packed", c1});
  git.git({"pack-refs", "--all"});
  git.git({"update-ref", "refs/heads/loose", c1});
  write_text(git.git_dir() / "refs" / "heads" / "broken", "garbage\n");
  const fs::path linked = git.dir() / "linked";
  git.git({"worktree", "add", "-q", "--detach", linked.string(), c1});
  const std::string linked_git_dir =
      trim_newline(testing::run_git(linked, {"rev-parse", "--absolute-git-dir"}));
  ASSERT_NE(fs::path(linked_git_dir), git.git_dir());
  auto names = [](const GitRepo& repo) {
    std::vector<std::string> lines;
    for (const GitRefInfo& ref : repo.list_refs("refs/heads/")) lines.push_back(show(ref));
    return lines;
  };
  const std::vector<std::string> expected = {
      "refs/heads/broken broken", "refs/heads/loose " + c1 + "|-|-",
      "refs/heads/main " + c1 + "|-|-", "refs/heads/packed " + c1 + "|-|-"};
  EXPECT_EQ(names(*GitRepo::open(git.git_dir())), expected);
  EXPECT_EQ(names(*GitRepo::open(linked_git_dir)), expected);
}

}  // namespace git_ref_files_test
}  // namespace qv
