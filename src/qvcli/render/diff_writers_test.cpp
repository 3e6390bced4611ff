/*
 * Feeds hand-made entries through the Git, colour-words and statistics functions and compares the
 * text or numbers that come out. Small builders make the sides and paths, EntryStream hands them
 * over one at a time, and TextFormatter gathers what the writers emit, with labels turned into
 * tags. The tables hold a function per case instead of ready entries, because the sides are moved
 * away when a case runs. One test goes further and runs git and patch on the output for sixteen
 * generated file pairs, so it needs both programs installed.
 */
#include "qvcli/render/diff_writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>

#include "support/edited_texts.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

struct Entry {
  DiffEntryPath path;
  std::variant<std::pair<PathContent, PathContent>, BackendError> values;
};

// Meets the stream contract of the writers: an empty optional ends their loop. Entries leave in
// the order they were queued, and each can be read once.
struct EntryStream {
  std::deque<Entry> entries;
  std::optional<Entry> next() {
    if (entries.empty()) return std::nullopt;
    // Moved out first, since pop_front destroys the element.
    Entry e = std::move(entries.front());
    entries.pop_front();
    return e;
  }
};

// Folds the content into 20 bytes: character i goes to slot i % 20, which is multiplied by 31 and
// has the character added, modulo 256. For "a\n" slot 0 is 97 and slot 1 is 10, so the hex starts
// 610a000000. Equal contents get equal ids, which the rename and mode cases need.
FileId file_id_of(std::string_view content) {
  std::vector<uint8_t> bytes(20, 0);
  for (std::size_t i = 0; i < content.size(); ++i) bytes[i % 20] = static_cast<uint8_t>(bytes[i % 20] * 31 + static_cast<uint8_t>(content[i]));
  return FileId(std::move(bytes));
}

PathContent file(std::string content, bool executable = false) {
  FileContent f;
  // The id has to be computed before the content is moved into the reader.
  f.id = file_id_of(content);
  f.executable = executable;
  f.reader = std::make_unique<StringReader>(std::move(content));
  return {std::move(f)};
}
PathContent absent() { return {PathContent::Absent{}}; }
// The id is twenty bytes of 7 whatever the target, which is why the symlink case expects
// 0707070707 in its index line.
PathContent symlink(std::string target) {
  return {PathContent::Symlink{SymlinkId(std::vector<uint8_t>(20, 7)), std::move(target)}};
}
// The error's text matters: the colour-words test expects it after the "Access denied to" label.
PathContent denied() {
  return {PathContent::AccessDenied{std::make_exception_ptr(Error("permission denied"))}};
}

DiffEntryPath at(std::string target) { return {repo_path_from_internal_string(std::move(target)), std::nullopt}; }
// The target goes first in the entry and the source second, the reverse of the parameters.
DiffEntryPath moved(std::string from, std::string to, CopyKind kind = CopyKind::Renamed) {
  return {repo_path_from_internal_string(std::move(to)),
          CopySource{repo_path_from_internal_string(std::move(from)), kind}};
}

// Shows labels inline as <name> and closes each with </>, so a test can see where a label starts
// and ends. The tests read `text`; the buffer given to the base class only satisfies its
// constructor.
class TextFormatter final : public Formatter {
 public:
  TextFormatter() : Formatter(std::make_unique<BufferWriter>()) {}
  std::size_t write(std::string_view bytes) override {
    text += bytes;
    // Reports the whole input as written, so callers see no short write.
    return bytes.size();
  }
  void flush() override {}
  Writer& raw_writer() override { return output(); }
  void push_label(std::string_view label) override { text += "<" + std::string(label) + ">"; }
  void pop_label() override { text += "</>"; }
  bool emits_color() const override { return false; }
  std::string text;
};

// Runs the Git writer with 3 as the context setting and returns its text, with the tags removed
// unless `labels` is set. An exception from the writer passes through, and the text gathered so
// far is lost with the local formatter.
std::string git_format(std::vector<Entry> entries, bool labels = false) {
  EntryStream stream{{std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())}};
  TextFormatter f;
  write_git_diff(f, stream, {3, WhitespaceMode::CompareExact}, {});
  if (labels) return f.text;
  std::string plain;
  bool in_tag = false;
  // Drops everything from a '<' through the next '>', so "<file_header>diff" becomes "diff". Test
  // paths and contents must therefore hold no '<' of their own. A '>' outside a tag is kept.
  for (char c : f.text) {
    if (c == '<' && !in_tag) in_tag = true;
    if (!in_tag) plain += c;
    if (c == '>' && in_tag) in_tag = false;
  }
  return plain;
}

std::vector<Entry> one(DiffEntryPath path, PathContent left, PathContent right) {
  std::vector<Entry> v;
  // Pushed instead of listed in braces, because an initializer list would have to copy the entry.
  v.push_back({std::move(path), std::pair(std::move(left), std::move(right))});
  return v;
}

TEST(GitDiffFormat, Headers) {
  struct Case {
    std::string name;
    std::function<std::vector<Entry>()> entries;
    std::string expected;
  };
  // The index line shows the first ten hex digits of an id, and an absent side shows ten zeros.
  const std::string a = std::string(file_id_of("a\n").hex(), 0, 10);
  const std::string b = std::string(file_id_of("b\n").hex(), 0, 10);
  // Where both sides have the same content, as in the rename, copy and mode cases, there is no
  // index line and no hunk. Binary contents are built with an explicit length, because a plain
  // literal would be cut at its zero byte.
  const std::vector<Case> cases = {
      {"added", [] { return one(at("a.txt"), absent(), file("a\n")); },
       "diff --git a/a.txt b/a.txt\nnew file mode 100644\nindex 0000000000.." + a +
           "\n--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,1 @@\n+a\n"},
      {"deleted executable", [] { return one(at("x.sh"), file("a\n", true), absent()); },
       "diff --git a/x.sh b/x.sh\ndeleted file mode 100755\nindex " + a +
           "..0000000000\n--- a/x.sh\n+++ /dev/null\n@@ -1,1 +0,0 @@\n-a\n"},
      {"pure rename", [] { return one(moved("old.txt", "new.txt"), file("a\n"), file("a\n")); },
       "diff --git a/old.txt b/new.txt\nrename from old.txt\nrename to new.txt\n"},
      {"copy", [] { return one(moved("old.txt", "new.txt", CopyKind::Copied), file("a\n"), file("a\n")); },
       "diff --git a/old.txt b/new.txt\ncopy from old.txt\ncopy to new.txt\n"},
      {"mode only", [] { return one(at("m"), file("a\n"), file("a\n", true)); },
       "diff --git a/m b/m\nold mode 100644\nnew mode 100755\n"},
      {"content", [] { return one(at("c"), file("a\n"), file("b\n")); },
       "diff --git a/c b/c\nindex " + a + ".." + b + " 100644\n--- a/c\n+++ b/c\n@@ -1,1 +1,1 @@\n-a\n+b\n"},
      {"binary", [] { return one(at("x.bin"), file(std::string("a\0", 2)), file(std::string("b\0", 2))); },
       "diff --git a/x.bin b/x.bin\nindex " + std::string(file_id_of(std::string("a\0", 2)).hex(), 0, 10) + ".." +
           std::string(file_id_of(std::string("b\0", 2)).hex(), 0, 10) +
           " 100644\nBinary files a/x.bin and b/x.bin differ\n"},
      {"binary added", [] { return one(at("x.bin"), absent(), file(std::string("\0", 1))); },
       "diff --git a/x.bin b/x.bin\nnew file mode 100644\nindex 0000000000.." +
           std::string(file_id_of(std::string("\0", 1)).hex(), 0, 10) +
           "\nBinary files /dev/null and b/x.bin differ\n"},
      {"file to symlink", [] { return one(at("l"), file("a\n"), symlink("t")); },
       "diff --git a/l b/l\nold mode 100644\nnew mode 120000\nindex " + a +
           "..0707070707\n--- a/l\n+++ b/l\n@@ -1,1 +1,1 @@\n-a\n+t\n\\ No newline at end of file\n"},
      {"empty stream", [] { return std::vector<Entry>(); }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(git_format(c.entries()), c.expected) << c.name;
  // No closing tag comes between the two lines, which shows that one label covers both the diff
  // line and the index line.
  EXPECT_TRUE(git_format(one(at("c"), file("a\n"), file("b\n")), true)
                  .starts_with("<file_header>diff --git a/c b/c\nindex " + a));
}

// A good entry comes before the denied one, so the failure happens in the middle of the stream.
// The message carries the repository path.
TEST(GitDiffFormat, ErrorsEndTheOutput) {
  std::vector<Entry> entries = one(at("ok"), absent(), file("a\n"));
  auto more = one(at("secret"), denied(), file("b\n"));
  entries.push_back(std::move(more[0]));
  try {
    git_format(std::move(entries));
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const DiffOutputError& err) {
    EXPECT_EQ(err.kind(), DiffOutputErrorKind::AccessDenied);
    EXPECT_EQ(err.message(), "Access denied to secret");
  }
  std::vector<Entry> failing;
  // This entry holds an error in place of its sides, so the walk throws before any side reaches
  // the entry writer.
  failing.push_back({at("x"), BackendError::unsupported("object missing")});
  try {
    git_format(std::move(failing));
    FAIL();
  } catch (const DiffOutputError& err) {
    EXPECT_EQ(err.kind(), DiffOutputErrorKind::Backend);
  }
}

// The Git-format output of random edits, renames, additions, removals and mode changes turns the
// left files into the right ones under git apply and GNU patch.
TEST(GitDiffFormat, AppliesWithGitAndPatch) {
  for (const std::string tool : {"git", "patch"}) {
    qv::testing::TempDir dir;
    // The patch lives outside the tree it changes; otherwise the walk below would count it as a
    // result file.
    qv::testing::TempDir patch_dir;
    const fs::path patch_file = patch_dir / "p.diff";
    struct FileState {
      std::string content;
      bool executable;
    };
    // `left` is what gets written to disk, `right` is what the tool must leave there, both keyed
    // by path.
    std::map<std::string, FileState> left;
    std::map<std::string, FileState> right;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 16; ++i) {
      qv::testing::EditedTextOptions options;
      options.lines = 6 + static_cast<int>(i) * 3;
      options.final_newline_right = i % 5 != 1;
      const auto [l, r] = qv::testing::edited_text_pair(100 + i, options);
      const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      const bool lx = i % 4 == 1;
      // The mode flips at i = 2, 8 and 14, each time from plain to executable: once on a rename
      // and twice on a file that stays in place.
      const bool rx = i % 6 == 2 ? !lx : lx;
      switch (i % 5) {
        case 0:  // added
          right[name] = {r, rx};
          entries.push_back({at(name), std::pair(absent(), file(r, rx))});
          break;
        case 1:  // removed
          left[name] = {l, lx};
          entries.push_back({at(name), std::pair(file(l, lx), absent())});
          break;
        // Of i = 2, 7 and 12 only the odd 7 takes the edited text; the other two move with their
        // content unchanged. The old name is missing from `right`, so it has to disappear.
        case 2: {  // renamed, maybe edited
          const std::string to = name + ".moved";
          left[name] = {l, lx};
          right[to] = {i % 2 ? r : l, rx};
          entries.push_back({moved(name, to), std::pair(file(l, lx), file(i % 2 ? r : l, rx))});
          break;
        }
        default:
          left[name] = {l, lx};
          right[name] = {r, rx};
          // An unchanged pair gets no entry but stays in both maps, since the tool must leave that
          // file alone.
          if (l != r || lx != rx) entries.push_back({at(name), std::pair(file(l, lx), file(r, rx))});
      }
    }
    for (const auto& [name, state] : left) {
      qv::testing::write_file(dir / name, state.content);
      fs::permissions(dir / name, state.executable ? fs::perms(0755) : fs::perms(0644));
    }
    const std::string patch = git_format(std::move(entries));
    qv::testing::write_file(patch_file, patch);
    if (tool == "git") {
      qv::testing::run_ok(dir.path(), {"git", "apply", "--unidiff-zero", patch_file.string()});
    } else {
      // -p1 strips the a/ and b/ prefixes from the paths, which git apply does by default.
      qv::testing::run_ok(dir.path(), {"patch", "-s", "-p1", "-i", patch_file.string()});
    }
    std::map<std::string, FileState> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      // Directories are skipped, so one that a tool leaves empty does not count as a difference.
      if (!e.is_regular_file()) continue;
      const auto perms = fs::status(e.path()).permissions();
      found[fs::relative(e.path(), dir.path()).string()] = {
          qv::testing::read_file(e.path()), (perms & fs::perms::owner_exec) != fs::perms::none};
    }
    // An equal count together with a lookup of each expected name proves that the two sets of
    // files match; a leftover old name would raise the count.
    ASSERT_EQ(found.size(), right.size()) << tool << "\n" << patch;
    for (const auto& [name, state] : right) {
      ASSERT_TRUE(found.count(name)) << tool << " " << name;
      EXPECT_EQ(found[name].content, state.content) << tool << " " << name;
      // The executable bit is compared for git only; for patch the names and contents are enough.
      if (tool == "git") {
        EXPECT_EQ(found[name].executable, state.executable) << name;
      }
    }
  }
}

// Keeps the tags. The "ui/" prefix reveals which paths went through the converter.
std::string color_words_format(std::vector<Entry> entries) {
  EntryStream stream{{std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())}};
  TextFormatter f;
  write_color_words_diff(f, stream, [](const RepoPath& p) { return "ui/" + std::string(p.as_internal_string()); },
                         {}, {});
  return f.text;
}

// Only the start of the output is compared, so the expected text may stop after the header. The
// denied case has no header label: its own label closes before the error text. Two submodules with
// different commits read as "became", though both sides have the same type.
TEST(ColorWordsFormat, HeadersOfEveryKind) {
  struct Case {
    std::string name;
    std::function<std::vector<Entry>()> entries;
    std::string first_line;  // labels shown as <label>...</>
  };
  const std::vector<Case> cases = {
      {"added empty", [] { return one(at("a.txt"), absent(), file("")); },
       "<header>Added regular file ui/a.txt:\n</><empty>    (empty)\n</>"},
      {"added binary", [] { return one(at("b"), absent(), file(std::string("\0x", 2), true)); },
       "<header>Added executable file ui/b:\n</><binary>    (binary)\n</>"},
      {"file to symlink", [] { return one(at("l"), file("a"), symlink("a")); },
       "<header>Regular file became symlink at ui/l:\n</>"},
      {"symlink to executable", [] { return one(at("l"), symlink("a"), file("a", true)); },
       "<header>Symlink became executable file at ui/l:\n</>"},
      {"rename", [] { return one(moved("old.txt", "new.txt"), file("a\n"), file("a\n")); },
       "<header>Modified regular file ui/new.txt (ui/old.txt => ui/new.txt):\n</>"},
      {"removed", [] { return one(at("gone"), file("", true), absent()); },
       "<header>Removed executable file ui/gone:\n</><empty>    (empty)\n</>"},
      {"made executable", [] { return one(at("s"), file("a\n"), file("a\n", true)); },
       "<header>Non-executable file became executable at ui/s:\n</>"},
      {"denied", [] { return one(at("s"), file("a\n"), denied()); },
       "<access-denied>Access denied to ui/s:</> permission denied\n"},
      {"submodules",
       [] {
         return one(at("m"), PathContent{PathContent::GitSubmodule{CommitId(std::vector<uint8_t>(20, 1))}},
                    PathContent{PathContent::GitSubmodule{CommitId(std::vector<uint8_t>(20, 2))}});
       },
       "<header>Git submodule became Git submodule at ui/m:\n</>"},
  };
  for (const Case& c : cases) {
    const std::string out = color_words_format(c.entries());
    // substr shortens its length to what is there, so output that is too short fails the
    // comparison instead of throwing.
    EXPECT_EQ(out.substr(0, c.first_line.size()), c.first_line) << c.name << "\n" << out;
  }
  // A denied entry does not end the walk.
  std::vector<Entry> entries = one(at("s"), denied(), file("a\n"));
  entries.push_back(std::move(one(at("t"), absent(), file("b\n"))[0]));
  const std::string out = color_words_format(std::move(entries));
  EXPECT_NE(out.find("Added regular file ui/t:"), std::string::npos) << out;
}

TEST(DiffStatsOfEntries, KindsAndErrors) {
  struct Case {
    std::string name;
    std::function<std::vector<Entry>()> entries;
    PathChangeKind kind;
    std::optional<LineCounts> counts;
    int64_t delta;
  };
  // The counts are lines added, then removed. "a\nb" counts as 2 lines and 3 bytes, the last line
  // needing no newline. A symlink counts as one line of target text. A denied side does not stop
  // the collection: against an empty file it gives one removed line and 0 - 32 = -32 bytes.
  const std::vector<Case> cases = {
      {"added", [] { return one(at("a"), absent(), file("a\nb")); }, PathChangeKind::Added, LineCounts{2, 0}, 3},
      {"removed empty", [] { return one(at("a"), file(""), absent()); }, PathChangeKind::Removed, LineCounts{0, 0}, 0},
      {"renamed", [] { return one(moved("a", "b"), file("x\n"), file("x\n")); }, PathChangeKind::Renamed, LineCounts{0, 0}, 0},
      {"copied", [] { return one(moved("a", "b", CopyKind::Copied), file("x\n"), file("x\n")); }, PathChangeKind::Copied, LineCounts{0, 0}, 0},
      {"symlink", [] { return one(at("l"), symlink("a"), symlink("b")); }, PathChangeKind::Modified, LineCounts{1, 1}, 0},
      {"denied", [] { return one(at("d"), denied(), file("")); }, PathChangeKind::Modified, LineCounts{0, 1}, -32},
  };
  for (const Case& c : cases) {
    auto entries = c.entries();
    EntryStream stream{{std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())}};
    const DiffStats stats = collect_diff_stats(stream, {}, {});
    // Asserted, because the checks below read stats[0].
    ASSERT_EQ(stats.size(), 1u) << c.name;
    EXPECT_EQ(stats[0].status, c.kind) << c.name;
    // The counts are optional, so a missing count would not equal LineCounts{0, 0}.
    EXPECT_EQ(stats[0].line_counts, c.counts) << c.name;
    EXPECT_EQ(stats[0].bytes_delta, c.delta) << c.name;
  }
  // A read error on the tenth entry ends everything.
  EntryStream stream;
  for (int i = 0; i < 9; ++i) stream.entries.push_back(std::move(one(at("f" + std::to_string(i)), absent(), file("x\n"))[0]));
  stream.entries.push_back({at("bad"), BackendError::unsupported("cannot read")});
  // The read error arrives with its own type here, while the two writers wrap it in
  // DiffOutputError.
  EXPECT_THROW(collect_diff_stats(stream, {}, {}), BackendError);
}

}  // namespace
}  // namespace qv::cli
