// Git reference names of bookmarks and tags, remote names, fetch refspecs and the ref edits of a
// remote rename or removal (checked against refs that git itself wrote).
#include "qv/git/git_ref_name.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/core/hex_util.h"
#include "qv/git/git_error.h"
#include "qv/git/git_tree_entry_mode.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using qv::testing::run_ok;

// Flattens a parse result into one string, so the tables below can state kind, name and remote in
// a single column. An empty name stays visible: it prints as "bookmark @origin", which differs
// from "none".
std::string show(const std::optional<std::pair<GitRefKind, RemoteRefSymbol>>& parsed) {
  if (!parsed) return "none";
  return fmt::format("{} {}@{}", parsed->first == GitRefKind::Tag ? "tag" : "bookmark",
                     parsed->second.name.as_str(), parsed->second.remote.as_str());
}

// HEAD is refused only when it is the whole name, so "HEAD/x" and "HEADS" still parse as
// bookmarks. The remote ends at the first slash after "refs/remotes/", which leaves "feature/x"
// intact as a name. A remote followed by a slash and nothing else parses to an empty bookmark
// name, although to_git_ref_name gives nothing for an empty name.
TEST(GitRefNameTest, ParsesGitRefNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refs/heads/main", "bookmark main@git"},
      {"refs/heads/feature/x", "bookmark feature/x@git"},
      {"refs/heads/HEAD", "none"},
      {"refs/heads/HEAD/x", "bookmark HEAD/x@git"},
      {"refs/remotes/origin/main", "bookmark main@origin"},
      {"refs/remotes/origin/feature/x", "bookmark feature/x@origin"},
      {"refs/remotes/origin/HEAD", "none"},
      {"refs/remotes/origin/HEADS", "bookmark HEADS@origin"},
      {"refs/remotes/git/main", "none"},
      {"refs/remotes/origin", "none"},
      {"refs/remotes/", "none"},
      {"refs/remotes/origin/", "bookmark @origin"},
      {"refs/tags/release", "tag release@git"},
      {"refs/tags/a/b", "tag a/b@git"},
      {"refs/qv/remote-tags/origin/v1", "none"},
      {"refs/qv/root", "none"},
      {"HEAD", "none"},
      {"refs/heads", "none"},
      {"refs/notes/commits", "none"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(show(parse_git_ref_name(name)), expected) << name;
}

TEST(GitRefNameTest, GitNamesOfSymbols) {
  // Owns its strings because the symbols built in the loop are made from them and must not outlive
  // them.
  struct Case {
    GitRefKind kind;
    std::string name;
    std::string remote;
    std::optional<std::string> git_name;
  };
  const std::vector<Case> cases = {
      {GitRefKind::Bookmark, "main", "git", "refs/heads/main"},
      {GitRefKind::Bookmark, "a/b", "up", "refs/remotes/up/a/b"},
      {GitRefKind::Bookmark, "HEAD", "git", std::nullopt},
      {GitRefKind::Bookmark, "HEAD", "origin", std::nullopt},
      {GitRefKind::Bookmark, "", "origin", std::nullopt},
      {GitRefKind::Bookmark, "main", "", std::nullopt},
      {GitRefKind::Tag, "release", "git", "refs/tags/release"},
      {GitRefKind::Tag, "release", "origin", std::nullopt},
      {GitRefKind::Tag, "", "git", std::nullopt},
  };
  for (const Case& c : cases) {
    const RemoteRefSymbol symbol{RefName(c.name), RemoteName(c.remote)};
    auto git_name = to_git_ref_name(c.kind, symbol);
    // Turned into an optional string so that a missing name and a wrong name both fail the same
    // comparison against the table.
    EXPECT_EQ(git_name ? std::optional(git_name->str()) : std::nullopt, c.git_name)
        << c.name << "@" << c.remote;
    if (git_name) {
      // Every Git name maps back to the same symbol.
      EXPECT_EQ(parse_git_ref_name(git_name->str()), std::pair(c.kind, symbol));
    }
  }
}

// Bytes inside a name, and the rules about dots, slashes, "@{" and ".lock", judged by
// `git check-ref-format`.
TEST(GitRefNameTest, ValidNamesAreWhatGitTakes) {
  // No expected result is written next to these names, because git supplies it below. Many entries
  // are near misses of one rule, such as "a..b" beside "a.b", or "x.lock" beside "x.loc", so a
  // check that is too strict shows up as well as one that is too lax.
  std::vector<std::string> names = {
      "refs/heads/main",
      "refs/heads",
      "refs",
      "refs/heads/",
      "/refs/heads/a",
      "refs//heads/a",
      "refs/heads/a//b",
      "refs/heads/a.",
      "refs/heads/a/.",
      "refs/heads/.a",
      "refs/heads/a/.b",
      "refs/heads/a..b",
      "refs/heads/a.b",
      "refs/heads/a/..",
      "refs/heads/@",
      "@",
      "refs/heads/a@{b",
      "refs/heads/a@b{",
      "refs/heads/a{@}",
      "refs/heads/x.lock",
      "refs/heads/x.lock/y",
      "refs/heads/x.loc",
      "refs/heads/.lock",
      "refs/heads/lock",
      "refs/heads/a*",
      "refs/heads/-",
      "refs/heads//-",
      "refs/remotes/o/a/-x",
      "refs/tags/v1.0",
      "refs/heads/caf\xc3\xa9",
      "refs/heads/\xff\xfe",
  };
  // Every printable ASCII character, and the edges of the ranges around it.
  std::vector<int> bytes = {0x01, 0x09, 0x0a, 0x1f, 0x20, 0x7f, 0x80, 0xc3, 0xff};
  // Adds 0x21 to 0x7e, which is 94 bytes. With the 9 edge bytes and the 31 names above, 134 names
  // are tried.
  for (int byte = 0x21; byte < 0x7f; ++byte) bytes.push_back(byte);
  for (const int byte : bytes) {
    // The byte stands between two letters, so the rules for the start and end of a component stay
    // out of play: "." gives the valid "a.b" and "/" gives the valid "a/b".
    names.push_back("refs/heads/a" + std::string(1, static_cast<char>(byte)) + "b");
  }
  // One shell runs git on every name (NUL-separated: a line feed is one of the bytes tried).
  std::string input;
  // The NUL follows the last name too. The shell's read fails when input ends before its
  // delimiter, so without it the loop would stop before judging that name.
  for (const std::string& name : names) input += name + '\0';
  testing::TempDir dir;
  // The -r option keeps the backslash in the name that contains one; otherwise the shell would
  // drop it and git would judge a different name. Each verdict is a digit and a line feed.
  const std::string verdicts = run_ok(dir.path(),
                                      {"bash", "-c",
                                       "while IFS= read -r -d '' name; do git check-ref-format "
                                       "\"$name\" && echo 1 || echo 0; done"},
                                      input);
  // Two bytes for each name, 268 in all. This must hold before the loop, which finds the verdict
  // of name i at offset 2 * i and would otherwise read the wrong verdict or run past the end.
  ASSERT_EQ(verdicts.size(), 2 * names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(is_valid_git_ref_name(names[i]), verdicts[2 * i] == '1') << debug_text(names[i]);
  }
  // No argument can carry a NUL byte; git reads one as the end of the name.
  EXPECT_FALSE(is_valid_git_ref_name(std::string("refs/heads/a\0b", 14)));
}

TEST(GitRefNameTest, StoredRefsMustParse) {
  EXPECT_EQ(show(parse_stored_git_ref("refs/remotes/o/m")), "bookmark m@o");
  // The reserved "git" remote never parses as a bookmark, which makes it a name that a stored ref
  // cannot have. The death test runs the call in a child process and matches the text against its
  // error output.
  EXPECT_DEATH(parse_stored_git_ref("refs/remotes/git/main"), "stored git ref should be parsable");
}

TEST(GitRefNameTest, RemoteTagNames) {
  // The expected pairs hold the tag first and then the remote, the reverse of their order in the
  // reference name.
  const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::string>>>>
      cases = {
          {"refs/qv/remote-tags/origin/v1", std::pair("v1", "origin")},
          {"refs/qv/remote-tags/origin/a/b", std::pair("a/b", "origin")},
          {"refs/qv/remote-tags/origin", std::nullopt},
          {"refs/qv/remote-tags/git/v1", std::nullopt},
          {"refs/tags/v1", std::nullopt},
      };
  for (const auto& [name, expected] : cases) {
    auto parsed = parse_remote_tag_ref_name(name);
    std::optional<std::pair<std::string, std::string>> got;
    // Copies the viewed name and remote into strings, the type the table holds.
    if (parsed)
      got = std::pair(std::string(parsed->name.as_str()), std::string(parsed->remote.as_str()));
    EXPECT_EQ(got, expected) << name;
  }
}

TEST(GitRefNameTest, RemoteNames) {
  // "gitx" and "Git" pass because the reserved name is matched whole and with its case.
  for (std::string_view ok : {"origin", "", "my remote", "gitx", "Git"}) {
    EXPECT_NO_THROW(validate_remote_name(RemoteName(ok))) << ok;
  }
  // Caught by hand because the rejection's kind is checked too; the ADD_FAILURE line is reached
  // only when nothing is thrown.
  try {
    validate_remote_name(RemoteName("git"));
    ADD_FAILURE() << "git accepted";
  } catch (const RemoteNameRejection& e) {
    EXPECT_EQ(e.kind(), RemoteNameRejection::Kind::ReservedForLocalGitRepo);
  }
  try {
    validate_remote_name(RemoteName("up/stream"));
    ADD_FAILURE() << "slash accepted";
  } catch (const RemoteNameRejection& e) {
    EXPECT_EQ(e.message(), "Git remotes with slashes are incompatible with qv: up/stream");
  }
}

TEST(GitRefNameTest, RefspecForms) {
  const RemoteName origin("origin");
  RefSpec bookmark = bookmark_fetch_refspec(origin, "main");
  EXPECT_EQ(bookmark.source, "refs/heads/main");
  EXPECT_EQ(bookmark.destination, "refs/remotes/origin/main");
  EXPECT_EQ(bookmark.to_git_format(), "+refs/heads/main:refs/remotes/origin/main");
  EXPECT_EQ(bookmark.display_text(), "+refs/heads/main:refs/remotes/origin/main");
  EXPECT_EQ(tag_fetch_refspec(origin, "v*").to_git_format(),
            "+refs/tags/v*:refs/qv/remote-tags/origin/v*");
  EXPECT_EQ(excluded_bookmark_refspec("wip/*").to_git_format(), "^refs/heads/wip/*");
  EXPECT_EQ(excluded_tag_refspec("tmp").to_git_format(), "^refs/tags/tmp");

  // The destination comes first in this initializer and the source second, as the output shows.
  // The two texts differ for a refspec that is not forced: display_text has the "+" that
  // to_git_format leaves out.
  RefSpec plain{"refs/heads/b", "0123", false};
  EXPECT_EQ(plain.to_git_format(), "0123:refs/heads/b");
  EXPECT_EQ(plain.display_text(), "+0123:refs/heads/b");
  RefSpec deletion = RefSpec::deletion("refs/heads/gone");
  EXPECT_EQ(deletion.refspec_text(), ":refs/heads/gone");
  EXPECT_EQ(deletion.to_git_format(), ":refs/heads/gone");
  EXPECT_EQ(deletion.display_text(), ":refs/heads/gone");

  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  // The expected commit is given in upper case and the lease prints it in lower case, since the id
  // is kept as bytes and written out again.
  RefToPush leased{RefSpec::forced_update(hex, "refs/heads/a"),
                   CommitId(*full_hex_decode("FEDCBA9876543210FEDCBA9876543210FEDCBA98"))};
  EXPECT_EQ(leased.to_git_lease(), "refs/heads/a:fedcba9876543210fedcba9876543210fedcba98");
  EXPECT_EQ(leased.refspec.refspec_text(), hex + ":refs/heads/a");
  // Without an expected commit nothing follows the colon, which git's --force-with-lease reads as
  // "the reference must not exist yet".
  EXPECT_EQ((RefToPush{RefSpec::deletion("refs/heads/b"), std::nullopt}).to_git_lease(),
            "refs/heads/b:");
}

TEST(GitRefNameTest, TreeEntryModes) {
  const CommitId commit(std::vector<std::uint8_t>(20, 1));
  // The ids are arbitrary. Between the two File cases only the second field changes, and it alone
  // moves the mode from 0100644 to 0100755.
  EXPECT_EQ(git_tree_entry_mode(TreeValue::File{FileId({1}), false, CopyId()}), 0100644u);
  EXPECT_EQ(git_tree_entry_mode(TreeValue::File{FileId({1}), true, CopyId()}), 0100755u);
  EXPECT_EQ(git_tree_entry_mode(TreeValue::Symlink{SymlinkId({1})}), 0120000u);
  EXPECT_EQ(git_tree_entry_mode(TreeValue::Tree{TreeId({1})}), 040000u);
  EXPECT_EQ(git_tree_entry_mode(TreeValue::GitSubmodule{commit}), 0160000u);
}

struct RepoFree {
  void operator()(git_repository* repo) const { git_repository_free(repo); }
};

// Renaming and removing a remote: every ref under refs/remotes/<remote>/ (symbolic ones too), in
// the order the repository lists them, and nothing of other remotes sharing a name prefix.
TEST(GitRefNameTest, RemoteRefEditsFromARealRepository) {
  qv::testing::TempDir dir;
  const auto git_dir = dir / "repo.git";
  run_ok(dir.path(), {"git", "init", "-q", "--bare", git_dir.string()});
  const std::string commit =
      run_ok(dir.path(),
             {"git", "--git-dir", git_dir.string(), "-c", "user.name=a", "-c", "user.email=a@b",
              "commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "-m", "x"});
  // Cuts off the line feed that git prints after the 40 hex digits.
  const std::string oid = commit.substr(0, 40);
  for (std::string ref : {"refs/remotes/origin/main", "refs/remotes/origin/a/b",
                          "refs/remotes/origin2/main", "refs/heads/main"}) {
    run_ok(dir.path(), {"git", "--git-dir", git_dir.string(), "update-ref", ref, oid});
  }
  run_ok(dir.path(), {"git", "--git-dir", git_dir.string(), "symbolic-ref",
                      "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});

  git_libgit2_init();
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open_bare(&raw, git_dir.c_str()), 0);
  // Declared after the temporary directory, so the handle is released before the directory is
  // destroyed.
  std::unique_ptr<git_repository, RepoFree> repo(raw);
  GitObjectIdBytes bytes{};
  auto decoded = *full_hex_decode(oid);
  std::copy(decoded.begin(), decoded.end(), bytes.begin());

  auto removal = remote_ref_edits(repo.get(), RemoteName("origin"), std::nullopt);
  std::vector<std::string> names;
  for (const GitRefEdit& edit : removal) {
    names.push_back(edit.name);
    EXPECT_FALSE(edit.new_target);
    ASSERT_TRUE(edit.expected);
    if (edit.name == "refs/remotes/origin/HEAD") {
      EXPECT_EQ(*edit.expected, GitRefTarget(std::string("refs/remotes/origin/main")));
    } else {
      EXPECT_EQ(*edit.expected, GitRefTarget(bytes));
    }
  }
  // Sorted because the listing order belongs to the repository; upper case sorts first, which puts
  // HEAD ahead of "a/b".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"refs/remotes/origin/HEAD", "refs/remotes/origin/a/b",
                                             "refs/remotes/origin/main"}));

  // The removal edits above were only computed, not applied, so this call reads the same
  // references.
  auto rename = remote_ref_edits(repo.get(), RemoteName("origin"), RemoteName("up"));
  ASSERT_EQ(rename.size(), 2 * removal.size());
  for (std::size_t i = 0; i < removal.size(); ++i) {
    const GitRefEdit& create = rename[2 * i];
    // Edits come in pairs: reference i has its creation at 2 * i and its deletion at 2 * i + 1.
    // The three references give six edits, and each deletion equals the one from the plain
    // removal.
    EXPECT_EQ(rename[2 * i + 1], removal[i]);
    // 20 is the length of "refs/remotes/origin/", so "refs/remotes/origin/a/b" becomes
    // "refs/remotes/up/a/b".
    EXPECT_EQ(create.name, "refs/remotes/up/" + removal[i].name.substr(20));
    EXPECT_FALSE(create.expected);
    // The value is carried over unchanged even for the symbolic HEAD, whose copy under "up" still
    // points to "refs/remotes/origin/main". Retargeting it is done by remote_ref_moves in
    // git_remote.cpp, not by this function.
    EXPECT_EQ(create.new_target, removal[i].expected);
  }
}

TEST(GitRefNameTest, RenamedRefNamesMustBeValid) {
  EXPECT_EQ(renamed_remote_ref_name("refs/remotes/old/a/b", RemoteName("old"), RemoteName("new")),
            "refs/remotes/new/a/b");
  // "x..y" gets past validate_remote_name, which refuses only "git" and slashes, but the ".."
  // makes "refs/remotes/x..y/a" an invalid reference name.
  EXPECT_DEATH(renamed_remote_ref_name("refs/remotes/old/a", RemoteName("old"), RemoteName("x..y")),
               "new ref name to be valid");
}

}  // namespace
}  // namespace qv
