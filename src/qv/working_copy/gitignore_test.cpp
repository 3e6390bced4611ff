// The ignore-file chain: how links are made and skipped, what each query answers, its errors, and
// the decisions a directory walk takes with it compared with `git check-ignore` on the same tree.
#include "qv/working_copy/gitignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "qv/core/process.h"
#include "support/temp_dir.h"

namespace qv {
namespace gitignore_test {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

GitIgnoreChainPtr chain_of(const GitIgnoreChainPtr& base, std::string_view prefix,
                           std::string_view text) {
  return chain_ignore_patterns(base, prefix, "/ws/" + std::string(prefix) + ".gitignore", text);
}

// A chain of ignore files given as (directory prefix, text), outermost first.
GitIgnoreChainPtr chain_of(const std::vector<std::pair<std::string, std::string>>& files) {
  GitIgnoreChainPtr chain = GitIgnoreChain::empty();
  for (const auto& [prefix, text] : files) chain = chain_of(chain, prefix, text);
  return chain;
}

// Each chain is asked only about paths inside the directory of its innermost file, as the walk
// asks it.
TEST(GitIgnoreTest, Answers) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, bool>> queries;
  } cases[] = {
      {{}, {{"a", false}, {"a/", false}, {".gitignore", false}}},
      // A directory pattern covers what lies below the directory.
      {{{"", "build/\n"}}, {{"build/out.o", true}, {"build/", true}, {"build", false}}},
      // The innermost file with an opinion decides.
      {{{"", "*.log\n"}, {"src/", "!keep.log\n"}},
       {{"src/keep.log", false}, {"src/other.log", true}}},
      // Anchored to the ignore file's directory, or at any depth below it.
      {{{"src/", "/gen\n"}}, {{"src/gen", true}, {"src/sub/gen", false}}},
      {{{"src/", "gen\n"}}, {{"src/gen", true}, {"src/sub/gen", true}}},
      {{{"docs/", "tmp/\n"}}, {{"docs/tmp/", true}, {"docs/tmp", false}}},
      {{{"", "Target\n"}}, {{"target", false}, {"Target", true}}},
      // The last matching line of a file decides.
      {{{"", "*.o\n!keep.o\n"}}, {{"keep.o", false}, {"a.o", true}}},
      {{{"", "!keep.o\n*.o\n"}}, {{"keep.o", true}}},
      // Comments, blank lines, CRLF endings, a last line without newline, escaped trailing space.
      {{{"", "# c\n\n  \nx\r\ny  \r\nz\\ \nlast"}},
       {{"x", true}, {"y", true}, {"z ", true}, {"z", false}, {"last", true}, {"# c", false}}},
      // Escaped "#" and "!", literal braces and commas.
      {{{"", "\\#h\n\\!b\n{a,b}\nc,d\n"}},
       {{"#h", true}, {"!b", true}, {"{a,b}", true}, {"a", false}, {"c,d", true}}},
      // "*" and "?" stay within one component; "**" crosses them.
      {{{"", "a?c\nx/*.c\n**/cache\nlogs/**\np/**/z\n"}},
       {{"abc", true},
        {"a/c", false},
        {"x/y.c", true},
        {"x/y/z.c", false},
        {"cache/", true},
        {"q/r/cache/", true},
        {"logs/a", true},
        {"logs/", false},
        {"p/z", true},
        {"p/q/r/z", true}}},
      // Classes: negation, ranges, named sets, "]" first or escaped; a class never matches "/".
      {{{"", "[abc].t\n[!x]y\n[[:digit:]]n\n[]]q\n[\\]]r\nu[/]v\nw[!a]w\n"}},
       {{"a.t", true},
        {"d.t", false},
        {"zy", true},
        {"xy", false},
        {"5n", true},
        {"xn", false},
        {"]q", true},
        {"]r", true},
        {"u/v", false},
        {"w/w", false},
        {"wbw", true}}},
      // An unclosed "[" is a literal.
      {{{"", "a[b\n"}}, {{"a[b", true}, {"ab", false}}},
  };
  for (const auto& c : cases) {
    const GitIgnoreChainPtr chain = chain_of(c.files);
    for (const auto& [path, ignored] : c.queries) {
      EXPECT_EQ(chain->matches(path), ignored)
          << path << " with " << (c.files.empty() ? "" : c.files.back().second);
    }
  }
}

TEST(GitIgnoreTest, FilesWithoutPatternsArePassedThrough) {
  const GitIgnoreChainPtr root = chain_of(GitIgnoreChain::empty(), "", "*.log\n");
  // Only comments and blank lines: a link of its own that defers to the one above, and that
  // drops out as soon as a deeper file is chained onto it.
  const GitIgnoreChainPtr empty = chain_of(root, "a/", "# nothing\n\n");
  EXPECT_NE(empty, root);
  EXPECT_TRUE(empty->matches("a/x.log"));
  const GitIgnoreChainPtr deeper = chain_of(empty, "a/b/", "!keep.log\n");
  EXPECT_FALSE(deeper->matches("a/b/keep.log"));
  EXPECT_TRUE(deeper->matches("a/b/x.log"));
}

TEST(GitIgnoreTest, ChainingAFile) {
  TempDir dir;
  const GitIgnoreChainPtr base = chain_of(GitIgnoreChain::empty(), "", "*.o\n");
  // Nothing there, a directory in its place, a dangling link, a FIFO: the very same link.
  fs::create_directories(dir / "isdir/.gitignore");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"absent", "isdir/.gitignore", "dangling", "fifo"}) {
    EXPECT_EQ(chain_ignore_file(base, "", dir / name), base) << name;
  }
  // A link to a file is followed. Comment lines are never decoded; the line count includes them.
  write_file(dir / "real", "a\n#\xff comment\nb");
  fs::create_symlink(dir / "real", dir / "link");
  const GitIgnoreChainPtr linked = chain_ignore_file(base, "", dir / "link");
  EXPECT_TRUE(linked->matches("a"));
  EXPECT_TRUE(linked->matches("b"));
  EXPECT_TRUE(linked->matches("x.o"));
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const GitIgnoreError& e) {
    return e.debug_string() + " / " + e.what();
  }
  return "no error";
}

TEST(GitIgnoreTest, Errors) {
  const GitIgnoreChainPtr base = GitIgnoreChain::empty();
  EXPECT_EQ(
      error_of([&] { chain_ignore_patterns(base, "", "/w/.gitignore", "#\xff\nok\nb\xffx\n"); }),
      "InvalidUtf8 { path: \"/w/.gitignore\", line_num_for_display: 3, line: \"b\xef\xbf\xbdx\", "
      "source: BadPathEncoding(Utf8Error { valid_up_to: 1, error_len: Some(1) }) } / "
      "Invalid UTF-8 for ignore pattern in /w/.gitignore on line #3: b\xef\xbf\xbdx");
  // A line the pattern builder refuses; the lines after it are not looked at.
  EXPECT_EQ(error_of([&] { chain_ignore_patterns(base, "", "/w/.gitignore", "ok\nbad\\\n\xff"); }),
            "Underlying { path: \"/w/.gitignore\", source: GlobError { glob: \"bad\\\\\", reason: "
            "\"dangling '\\\\'\" } } / Failed to parse ignore patterns from file /w/.gitignore");
  EXPECT_EQ(error_of([&] { chain_ignore_patterns(base, "", "/w/.gitignore", "[z-a]"); }),
            "Underlying { path: \"/w/.gitignore\", source: GlobError { glob: \"[z-a]\", reason: "
            "\"invalid range; 'z' > 'a'\" } } / Failed to parse ignore patterns from file "
            "/w/.gitignore");
  // A regular file whose reading fails.
  const std::string read_error = error_of([&] { chain_ignore_file(base, "", "/proc/self/mem"); });
  EXPECT_TRUE(read_error.starts_with("ReadFile { path: \"/proc/self/mem\", source: Os { code: 5"))
      << read_error;
  EXPECT_TRUE(read_error.ends_with(" / Failed to read ignore patterns from file /proc/self/mem"))
      << read_error;
}

// ---- the walk's decisions compared with git's ----

struct Tree {
  // Files to create (with their content), ".gitignore" files included.
  std::map<std::string, std::string> files;
  // Paths whose answer the rules above give differently from git on purpose.
  std::set<std::string> differs;
};

// Every entry a walk visits, with its decision: a walk lists each directory it enters, chains that
// directory's ".gitignore" and enters each subdirectory that is not ignored.
void walk(const fs::path& root, const std::string& prefix, const GitIgnoreChainPtr& parent,
          std::map<std::string, bool>& decisions) {
  const GitIgnoreChainPtr chain = chain_ignore_file(parent, prefix, root / (prefix + ".gitignore"));
  std::vector<fs::directory_entry> entries(fs::directory_iterator(root / prefix), {});
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name == ".git") continue;
    const std::string path = prefix + name;
    const bool is_dir = entry.is_directory();
    const bool ignored = chain->matches(is_dir ? path + "/" : path);
    decisions[path] = ignored;
    if (is_dir && !ignored) walk(root, path + "/", chain, decisions);
  }
}

// git's answers for `paths`, each true when a pattern other than a re-inclusion matches.
std::map<std::string, bool> git_answers(const fs::path& root, const TempDir& home,
                                        const std::vector<std::string>& paths) {
  ProcessSpec spec;
  spec.argv = {"git", "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"};
  spec.cwd = root;
  spec.env["HOME"] = home.path().string();
  spec.env["XDG_CONFIG_HOME"] = home.path().string();
  spec.env["GIT_CONFIG_NOSYSTEM"] = "1";
  std::string input;
  for (const std::string& p : paths) input += p + '\0';
  const ProcessOutput out = run_process(spec, input);
  EXPECT_TRUE(out.exit_code == 0 || out.exit_code == 1) << out.stderr_data;
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t nul; (nul = out.stdout_data.find('\0', start)) != std::string::npos;
       start = nul + 1) {
    fields.push_back(out.stdout_data.substr(start, nul - start));
  }
  std::map<std::string, bool> answers;
  for (std::size_t k = 0; k + 3 < fields.size(); k += 4) {
    const std::string& pattern = fields[k + 2];
    answers[fields[k + 3]] = !pattern.empty() && pattern[0] != '!';
  }
  return answers;
}

TEST(GitIgnoreTest, WalkDecisionsAgreeWithGit) {
  const Tree trees[] = {
      {{{".gitignore", "*.log\nbuild/\n!important.log\n/root_only\nnested/file\n"},
        {"a.log", ""},
        {"important.log", ""},
        {"build/out.o", ""},
        {"src/build/x", ""},
        {"src/root_only", ""},
        {"root_only", ""},
        {"nested/file", ""},
        {"src/nested/file", ""},
        {"doc/a.log", ""}},
       {}},
      // Re-including below an ignored directory: git never looks inside, and neither does the walk.
      {{{".gitignore", "build/\n!build/keep\n*.log\n"},
        {"build/keep", ""},
        {"src/.gitignore", "!keep.log\n/gen\nobj\n"},
        {"src/keep.log", ""},
        {"src/other.log", ""},
        {"keep.log", ""},
        {"src/gen", ""},
        {"src/sub/gen", ""},
        {"src/obj", ""},
        {"src/sub/obj", ""}},
       {}},
      {{{"docs/.gitignore", "tmp/\n"}, {"docs/tmp", ""}, {"docs/sub/tmp/x", ""}}, {}},
      {{{".gitignore", "**/cache\nlogs/**\na/**/z\n**/deep/*.txt\nx/*.c\n"},
        {"cache/x", ""},
        {"q/r/cache/x", ""},
        {"logs/a", ""},
        {"logs/b/c", ""},
        {"a/z", ""},
        {"a/b/c/z", ""},
        {"p/deep/q.txt", ""},
        {"deep/r.txt", ""},
        {"x/y.c", ""},
        {"x/y/z.c", ""}},
       {}},
      {{{".gitignore",
         "[abc].t\n[!x]y\n[a-c]z\n[[:digit:]]n\n[]]q\n[\\]]r\n[[:upper:][:digit:]]u\n"},
        {"a.t", ""},
        {"d.t", ""},
        {"zy", ""},
        {"xy", ""},
        {"bz", ""},
        {"dz", ""},
        {"5n", ""},
        {"xn", ""},
        {"]q", ""},
        {"]r", ""},
        {"Bu", ""},
        {"7u", ""},
        {"bu", ""}},
       {}},
      {{{".gitignore", "\\#hash\n\\!bang\nsp\\ \n*.tmp  \n{a,b}.c\na,b\nTarget\n\xc3\xa9*\n"},
        {"#hash", ""},
        {"!bang", ""},
        {"sp ", ""},
        {"sp", ""},
        {"x.tmp", ""},
        {"{a,b}.c", ""},
        {"a.c", ""},
        {"a,b", ""},
        {"target", ""},
        {"\xc3\xa9t\xc3\xa9", ""},
        {"et", ""}},
       {}},
      {{{".gitignore", "# comment\r\ncrlf\r\n\r\nlast"},
        {"crlf", ""},
        {"last", ""},
        {"# comment", ""}},
       {}},
      // Many kinds of lines in one file (plain names and paths, "*" with plain text, prefixes,
      // "**" at either end): whichever kind the last matching line is, it decides.
      {{{".gitignore",
         "*.o\n!keep.o\n/build/out1/obj1.o\ngenerated.h\n*.tar.gz\n*~\ntmp_*\n!tmp_keep\n"
         "dir1/\n**/logs\n**/deep/*.txt\na/**/z\nsub/name\n!sub/*.o\n*.x\\*\n"
         "node_modules/\ncache*/\n!generated.h\nsrc/generated.h\n"},
        {"a.o", ""},
        {"keep.o", ""},
        {"build/out1/obj1.o", ""},
        {"build/out1/obj2.c", ""},
        {"generated.h", ""},
        {"src/generated.h", ""},
        {"x.tar.gz", ""},
        {"y.gz", ""},
        {"z~", ""},
        {"tmp_1", ""},
        {"tmp_keep", ""},
        {"dir1/f", ""},
        {"f/dir1", ""},
        {"logs/x", ""},
        {"q/logs/y", ""},
        {"deep/r.txt", ""},
        {"p/deep/s.txt", ""},
        {"a/z", ""},
        {"a/b/z", ""},
        {"sub/name", ""},
        {"sub/x.o", ""},
        {"other/sub/x.o", ""},
        {"q.x*", ""},
        {"q.xy", ""},
        {"node_modules/m", ""},
        {"cache1/c", ""},
        {"cachefile", ""}},
       {}},
      // Where the rules differ from git on purpose: an unclosed "[" is a literal (git's pattern
      // matches nothing), and trailing tabs are trimmed like spaces (git keeps them).
      {{{".gitignore", "a[b\ntab\t\n"}, {"a[b", ""}, {"tab", ""}}, {"a[b", "tab"}},
  };
  for (const Tree& tree : trees) {
    TempDir dir;
    TempDir home;
    testing::run_ok(dir.path(), {"git", "init", "-q", "."});
    for (const auto& [path, content] : tree.files) write_file(dir / path, content);
    std::map<std::string, bool> ours;
    walk(dir.path(), "", GitIgnoreChain::empty(), ours);
    std::vector<std::string> paths;
    for (const auto& [path, ignored] : ours) paths.push_back(path);
    const std::map<std::string, bool> git = git_answers(dir.path(), home, paths);
    for (const auto& [path, ignored] : ours) {
      ASSERT_TRUE(git.contains(path)) << path;
      if (tree.differs.contains(path)) {
        EXPECT_NE(ignored, git.at(path)) << path << " with " << tree.files.begin()->second;
      } else {
        EXPECT_EQ(ignored, git.at(path)) << path << " with " << tree.files.begin()->second;
      }
    }
  }
}

}  // namespace gitignore_test
}  // namespace qv
