// The Git configuration text editor, read back by `git config --file ... --list` (the reading of
// a program nobody here wrote), edits compared byte for byte, and the lock file git itself honours.
#include "qv/git/git_config_file.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/git_repo_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::run_git_unchecked;
using testing::TempDir;

// Binary mode keeps the bytes as given, which the cases with carriage returns rely on. An existing
// file is replaced, and the stream is closed on return, so a process started afterwards sees the
// whole text.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Reads up to the default-constructed end iterator. A file that cannot be opened gives an empty
// string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What git reads from `text`: "key\nvalue" items (key alone for a key without '='), or nothing
// when git refuses the file.
std::optional<std::vector<std::string>> git_list(std::string_view text) {
  TempDir dir;
  write_text(dir.path() / "config", text);
  ProcessOutput out =
      run_git_unchecked(dir.path(), {"config", "--file", "config", "--list", "-z"});
  // A refusal is nullopt, while a valid file without entries gives an empty list. Comparisons
  // against the other readers depend on that difference.
  if (!out.success()) return std::nullopt;
  std::vector<std::string> items;
  std::size_t start = 0;
  // With -z an item ends in NUL and a line feed separates key from value, so a value may itself
  // hold line feeds. For "a.b\nc\0a.d\0" the first NUL is at 5, the next item starts at 6, and the
  // second NUL at 9 moves `start` to 10, the size, which ends the loop.
  while (start < out.stdout_data.size()) {
    const std::size_t end = out.stdout_data.find('\0', start);
    items.push_back(out.stdout_data.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::string lower(std::string text) {
  // The cast matters for bytes above 0x7F: passing a negative char to tolower is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The same items as the Git library reads them, or nothing when it refuses the file.
std::optional<std::vector<std::string>> library_list(std::string_view text) {
  TempDir dir;
  write_text(dir.path() / "config", text);
  // The library counts its initialisations, so this call is balanced by the shutdown below on
  // every return path.
  git_libgit2_init();
  git_config* config = nullptr;
  std::optional<std::vector<std::string>> items;
  if (git_config_open_ondisk(&config, (dir.path() / "config").c_str()) == 0) {
    git_config_iterator* iter = nullptr;
    if (git_config_iterator_new(&iter, config) == 0) {
      // Set before the first entry is read, so that a file without entries yields an empty list.
      // `items` stays nullopt when opening or creating the iterator fails.
      items.emplace();
      git_config_entry* entry = nullptr;
      while (git_config_next(&entry, iter) == 0) {
        // A null value marks a key written without '='. The entry belongs to the iterator and is
        // valid until the next step, so its strings are copied here.
        items->push_back(entry->value ? std::string(entry->name) + "\n" + entry->value
                                      : std::string(entry->name));
      }
      git_config_iterator_free(iter);
    }
    // Freed after the iterator, which walks this configuration.
    git_config_free(config);
  }
  git_libgit2_shutdown();
  return items;
}

// The same items from our parse.
std::optional<std::vector<std::string>> our_list(std::string text) {
  GitConfigText config;
  try {
    config = GitConfigText::parse(std::move(text));
  } catch (const GitConfigParseError&) {
    // Just the parse error counts as a refusal; another exception type still fails the test.
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const GitConfigSection& section : config.sections()) {
    // Git lists section and key names in lower case but keeps the subsection's case. The parsed
    // name is already lower-case, the key is as written: [Remote "Origin"] with URL becomes
    // "remote.Origin.url".
    std::string prefix = section.name;
    if (section.subsection) prefix += "." + *section.subsection;
    // Entries before any header sit in a section with an empty name and must come out as "key",
    // not ".key".
    if (!prefix.empty()) prefix += ".";
    for (const GitConfigEntry& entry : section.entries) {
      std::string item = prefix + lower(entry.key);
      // "flag" gives "a.flag", while "empty =" gives "a.empty\n": an absent value and an empty one
      // stay distinct.
      if (entry.value) item += "\n" + *entry.value;
      items.push_back(std::move(item));
    }
  }
  return items;
}

TEST(GitConfigTextTest, ReadsWhatGitReads) {
  // No expected results are written down, since the installed git supplies them. A new case
  // therefore needs just its text, whether git accepts it or not.
  const std::vector<std::string> cases = {
      "",
      "\n\n# only a comment\n",
      "[core]\n\tbare = true\n\trepositoryformatversion = 0\n",
      "[Remote \"Origin\"]\n\tURL = https://example.com/a.git\n\tfetch = +refs/heads/*:refs/remotes/Origin/*\n",
      "[remote \"we\\\"ird\\\\name\"]\nurl = x\n",
      "[branch.Main]\n\tremote = origin\n",
      "[section.sub.deeper]\nkey = v\n",
      "[a]\n  key   =   spaced value   \n",
      "[a]\nkey = \"  quoted  \" tail ; comment\nother = x # comment\n",
      "[a]\nkey = one\\\n two\nesc = tab\\there\\nnew\\\\back\\\"q\\b\n",
      "[a]\nflag\nempty =\nflag2\t\n",
      "[a] key = on the header line\n\tnext = 2\n",
      "[a] # comment on the header\n; another\n\tkey = 1\n",
      "\xEF\xBB\xBF[bom]\nkey = 1\n",
      "[crlf]\r\n\tkey = value\r\n\tcont = a\\\r\n b\r\n",
      "[a]\nkey = no newline at end",
      "[a]\nkey = \"#not a comment;\" ; real comment\n",
      "[a]\n\tkey = x\n[a]\n\tkey = y\n",
      "key = before any section\n[a]\nkey = 1\n",
      // Refused by git and by us.
      "[a]\nkey = \"unterminated\n",
      "[a]\nkey = bad \\q escape\n",
      "[remote \"x\"\nurl = y\n",
      "[]\nkey = 1\n",
      "[a]\n1key = v\n",
      "[a]\nkey value\n",
      "[a \"line\nbreak\"]\n",
      "[a]\nkey = x\n@\n",
      // Vertical tabs and form feeds are value bytes to git; a carriage return is a space.
      "[a]\nkey = \vx\fy\v\nff = \f\n",
      "[a]\nkey = cr\rx\n",
      "\v[a]\nkey = 1\n",
      // A value continued into the end of the file.
      "[alias]\n\tst = status \\\n",
      "[alias]\n\tst = status \\",
  };
  for (const std::string& text : cases) {
    // Two refusals compare equal, and a refusal never equals a list, so this checks acceptance as
    // well as content.
    EXPECT_EQ(our_list(text), git_list(text)) << text;
  }
}

TEST(GitConfigTextTest, ParseErrorNamesLineAndFile) {
  try {
    GitConfigText::parse("[a]\nkey = 1\n[b\n", "/repo/config");
    FAIL();
  } catch (const GitConfigParseError& e) {
    EXPECT_EQ(std::string(e.what()), "bad config line 3 in file /repo/config");
  }
}

// Sections are addressed by position below: 0 is core, 1 remote, 2 branch, 3 user. The text has
// comments around and inside sections, an entry on a header line and no final line feed, and the
// edits below have to cope with these.
constexpr std::string_view kSample =
    "# top comment\n"
    "[core]\n"
    "\tbare = true ; keep me\n"
    "[remote \"origin\"]\n"
    "\turl = https://example.com/o.git\n"
    "\t# about fetching\n"
    "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
    "\n"
    "# before branch\n"
    "[branch \"main\"] remote = origin\n"
    "\tmerge = refs/heads/main\n"
    "[user]\n"
    "\tname = Somebody";

TEST(GitConfigTextTest, EditsKeepEverythingElseByteForByte) {
  struct Case {
    std::string name;
    std::function<void(GitConfigText&)> edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"remove a section, its comments stay",
       [](GitConfigText& c) { c.remove_section(1); },
       "# top comment\n[core]\n\tbare = true ; keep me\n\t# about fetching\n\n# before branch\n"
       "[branch \"main\"] remote = origin\n\tmerge = refs/heads/main\n[user]\n\tname = Somebody"},
      {"remove a section with an entry on its header line",
       [](GitConfigText& c) { c.remove_section(2); },
       "# top comment\n[core]\n\tbare = true ; keep me\n[remote \"origin\"]\n"
       "\turl = https://example.com/o.git\n\t# about fetching\n"
       "\tfetch = +refs/heads/*:refs/remotes/origin/*\n\n# before branch\n[user]\n\tname = Somebody"},
      {"rename a section and set a value",
       [](GitConfigText& c) {
         // The quote is escaped both in the header and in the value, but does not force quotes
         // around the value. The next edit still says section 1, because indexes refer to the
         // parsed text.
         c.rename_section(1, "remote", "up\"stream");
         c.set_entry_value(1, 1, "+refs/heads/*:refs/remotes/up\"stream/*");
       },
       "# top comment\n[core]\n\tbare = true ; keep me\n[remote \"up\\\"stream\"]\n"
       "\turl = https://example.com/o.git\n\t# about fetching\n"
       "\tfetch = +refs/heads/*:refs/remotes/up\\\"stream/*\n\n# before branch\n"
       "[branch \"main\"] remote = origin\n\tmerge = refs/heads/main\n[user]\n\tname = Somebody"},
      {"set and remove entries on and off the header line",
       [](GitConfigText& c) {
         // This entry shares the line of its header, so replacing the value must leave the header
         // and its spacing alone.
         c.set_entry_value(2, 0, "upstream");
         c.remove_entry(2, 1);
         // The entry's range runs to the end of its line, so "; keep me" goes with it.
         c.remove_entry(0, 0);
       },
       "# top comment\n[core]\n[remote \"origin\"]\n\turl = https://example.com/o.git\n"
       "\t# about fetching\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n\n# before branch\n"
       "[branch \"main\"] remote = upstream\n[user]\n\tname = Somebody"},
      {"add entries and sections at an unterminated end",
       [](GitConfigText& c) {
         // The last line has no line feed, so one has to be written before this entry, or it would
         // run on from "Somebody".
         c.add_entry(3, "email", "a@b");
         // The outer blanks and the '#' require quotes; bare, the value would be read back as
         // "spaced".
         c.add_entry(3, "signingkey", " spaced # value ");
         // Lands directly after the fetch line, ahead of the blank line and the comment, although
         // it is requested after the edits at the end of the file.
         c.add_entry(1, "tagOpt", "--no-tags");
         // Shares its position with the two entries added to user; call order puts it behind them.
         c.append_section("remote", "new", {{"url", "/x"}});
       },
       "# top comment\n[core]\n\tbare = true ; keep me\n[remote \"origin\"]\n"
       "\turl = https://example.com/o.git\n\t# about fetching\n"
       "\tfetch = +refs/heads/*:refs/remotes/origin/*\n\ttagOpt = --no-tags\n\n# before branch\n"
       "[branch \"main\"] remote = origin\n\tmerge = refs/heads/main\n[user]\n\tname = Somebody\n"
       "\temail = a@b\n\tsigningkey = \" spaced # value \"\n[remote \"new\"]\n\turl = /x\n"},
  };
  for (const Case& c : cases) {
    // Edits accumulate in the object, so a case starts from a fresh parse.
    GitConfigText config = GitConfigText::parse(std::string(kSample));
    c.edit(config);
    EXPECT_EQ(config.render(), c.expected) << c.name;
    // Guards against an expected text that matches byte for byte but is not a valid configuration.
    EXPECT_TRUE(git_list(config.render())) << c.name;
  }
  GitConfigText untouched = GitConfigText::parse(std::string(kSample));
  EXPECT_FALSE(untouched.changed());
  EXPECT_EQ(untouched.render(), kSample);
}

// Git, the Git library and our parser all read back what was written.
TEST(GitConfigTextTest, WrittenValuesReadBackExactly) {
  // clang-format off
  const std::vector<std::string> values = {
      "plain", " leading", "trailing ", "has # hash", "semi;colon", "quote \" inside",
      "back\\slash",  "new\nline", "tab\there", "", "ssh://h/p?a=1&b=2",
      "cr\rx", "\r", "end\r", "\vvertical\v", "\fform feed\f", "mixed \t\r\v\f end",
  };
  // clang-format on
  for (const std::string& value : values) {
    GitConfigText config = GitConfigText::parse("[a]\n\tkey = old\n");
    config.set_entry_value(0, 0, value);
    // The value is written through both paths, replacing an old one and adding a new line, since
    // either could escape it differently.
    config.add_entry(0, "added", value);
    const std::string text = config.render();
    // For the empty value this expects "a.key\n", so writing a bare key instead would be noticed.
    const std::vector<std::string> expected{"a.key\n" + value, "a.added\n" + value};
    EXPECT_EQ(git_list(text), expected) << text;
    EXPECT_EQ(library_list(text), expected) << text;
    EXPECT_EQ(our_list(text), expected) << text;
  }
}

// Git takes a backslash at the end of the last line as continuing the value into the end of the
// file; what is appended must not become part of that value.
TEST(GitConfigTextTest, AppendedLinesNeverContinueAValue) {
  // The backslash is followed by a line feed, by nothing, or by a carriage return and line feed.
  // The second needs a line feed as well as the empty line that ends the value.
  const std::vector<std::string> endings = {"\\\n", "\\", "\\\r\n"};
  for (const std::string& ending : endings) {
    const std::string text = "[alias]\n\tst = status " + ending;
    const std::optional<std::vector<std::string>> before = git_list(text);
    // Confirms first that git accepts such an ending and keeps the trailing blank. If it did not,
    // the checks below would prove nothing.
    ASSERT_EQ(before, (std::vector<std::string>{"alias.st\nstatus "})) << text;

    GitConfigText config = GitConfigText::parse(text);
    // Without an empty line in between, this line would be read as more of st's value.
    config.add_entry(0, "co", "checkout");
    config.append_section("remote", "up", {{"url", "https://example.com/up.git"}});
    const std::vector<std::string> expected{"alias.st\nstatus ", "alias.co\ncheckout",
                                            "remote.up.url\nhttps://example.com/up.git"};
    EXPECT_EQ(git_list(config.render()), expected) << config.render();
    EXPECT_EQ(our_list(config.render()), expected) << config.render();
  }
}

class GitConfigLockTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the path is ready when the file is written.
  GitConfigLockTest() { write_text(config, "[core]\n\tbare = true\n"); }

  // Declared first because the two paths are built from it.
  TempDir dir;
  std::filesystem::path config = dir.path() / "config";
  std::filesystem::path lock = dir.path() / "config.lock";
};

TEST_F(GitConfigLockTest, CommitReplacesTheFileThroughRename) {
  ::chmod(config.c_str(), 0640);
  struct stat before {};
  // Taken after the chmod, so that inode and mode describe the file the commit replaces.
  ASSERT_EQ(::stat(config.c_str(), &before), 0);
  GitConfigLock held = GitConfigLock::acquire(config);
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(held.read(), "[core]\n\tbare = true\n");
  // commit() can be called on an rvalue only, which makes it visible that `held` is spent
  // afterwards.
  std::move(held).commit("[core]\n\tbare = false\n");
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(read_text(config), "[core]\n\tbare = false\n");
  struct stat after {};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  // A new file took the old one's place: the old one was never truncated.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The mask drops the file type bits and keeps the permissions, which a newly created lock file
  // would not have by itself.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(GitConfigLockTest, HeldLockKeepsGitOutAndAStaleOneKeepsUsOut) {
  {
    // The inner block ends the lock's life without a commit, so its destructor has to delete the
    // lock file.
    GitConfigLock held = GitConfigLock::acquire(config);
    ProcessOutput out = run_git_unchecked(dir.path(), {"config", "--file", "config", "a.b", "c"});
    EXPECT_FALSE(out.success());
    // Checks the reason too, because git could fail for something unrelated to the lock.
    EXPECT_NE(out.stderr_data.find("lock"), std::string::npos) << out.stderr_data;
    // Released without a commit: nothing changes.
  }
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(read_text(config), "[core]\n\tbare = true\n");

  write_text(lock, "left behind");
  try {
    GitConfigLock::acquire(config);
    FAIL();
  } catch (const PathError& e) {
    // The error names the lock file, which is what a user has to look at, not the configuration
    // file.
    EXPECT_EQ(e.path(), lock);
  }
  // A refused acquire must neither truncate nor delete a lock that belongs to someone else.
  EXPECT_EQ(read_text(lock), "left behind");
  EXPECT_EQ(read_text(config), "[core]\n\tbare = true\n");
}

TEST_F(GitConfigLockTest, MissingFileReadsEmptyAndIsCreated) {
  std::filesystem::remove(config);
  GitConfigLock held = GitConfigLock::acquire(config);
  // A missing file is not an error here, so a first configuration can be created through the same
  // steps as an edit.
  EXPECT_EQ(held.read(), "");
  std::move(held).commit("[a]\n\tb = c\n");
  EXPECT_EQ(read_text(config), "[a]\n\tb = c\n");
}

}  // namespace
}  // namespace qv
