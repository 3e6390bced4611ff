/*
 * Tests the diff output by recording each non-empty write with the labels active at that moment.
 * Small helpers render a text pair and return it plain or with changed words marked, which many
 * tests compare with exact strings. Others use an independent measure: git and patch apply the
 * hunks, git's own diff is compared with ours, and both input texts are rebuilt from the coloured
 * output. The last tests make writes fail at many points and compare the cutting of context with a
 * plain split into lines. The tests that run git and patch need both programs installed and work
 * in a temporary directory.
 */
#include "qvcli/render/diff_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>

#include "qv/core/file_util.h"
#include "qv/diff/content_diff.h"
#include "qv/diff/tokenizers.h"
#include "support/edited_texts.h"
#include "support/git_repo_fixture.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using qv::testing::edited_text_pair;
using qv::testing::EditedTextOptions;

// One non-empty write. The labels are a copy of the stack at that time, outermost first, so later
// pushes and pops do not alter it.
struct Segment {
  std::vector<std::string> labels;
  std::string text;
  bool has(std::string_view label) const {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }
};

// Keeps every write with the labels it was written under. Fails with an I/O error once
// `fail_after` writes were taken, when set.
class RecordingFormatter final : public Formatter {
 public:
  // The recording write below keeps the bytes itself and passes nothing on to this buffer.
  RecordingFormatter() : Formatter(std::make_unique<BufferWriter>()) {}

  std::size_t write(std::string_view bytes) override {
    // Tested before counting, so a value of n lets exactly n writes through. The counter then
    // stays at n, and each later write fails as well.
    if (fail_after && writes_ == *fail_after) throw IoError(EPIPE);
    ++writes_;
    // Empty writes are counted but leave no segment, so segment and write numbers agree only while
    // nothing empty is written.
    if (!bytes.empty()) segments.push_back({stack, std::string(bytes)});
    return bytes.size();
  }
  void flush() override {}
  Writer& raw_writer() override { return output(); }
  void push_label(std::string_view label) override { stack.emplace_back(label); }
  void pop_label() override {
    if (!stack.empty()) stack.pop_back();
  }
  bool emits_color() const override { return false; }

  // Changed words as [-old-] and {+new+}; hunk headers and line numbers plain.
  std::string markup() const {
    std::string out;
    for (const Segment& s : segments) {
      // A token under both side labels, or under neither, falls through to plain text, so a wrong
      // nesting shows up as missing marks.
      const bool token = s.has("token");
      if (token && s.has("removed") && !s.has("added")) {
        out += "[-" + s.text + "-]";
      } else if (token && s.has("added") && !s.has("removed")) {
        out += "{+" + s.text + "+}";
      } else {
        out += s.text;
      }
    }
    return out;
  }
  std::string plain() const {
    std::string out;
    for (const Segment& s : segments) out += s.text;
    return out;
  }

  std::vector<Segment> segments;
  std::vector<std::string> stack;
  std::optional<std::size_t> fail_after;

 private:
  std::size_t writes_ = 0;
};

std::string unified(std::string_view left, std::string_view right, uint64_t context = 3,
                    WhitespaceMode mode = WhitespaceMode::CompareExact) {
  RecordingFormatter f;
  write_unified_hunks(f, left, right, {context, mode});
  return f.plain();
}

std::string color_words(std::string_view left, std::string_view right,
                        const ColorWordsSettings& settings = {}) {
  // The empty braces mean numbering from 1/1 and the default "removed" and "added" labels, which
  // the markup depends on.
  RecordingFormatter f;
  write_color_words_hunks(f, left, right, {}, {}, settings);
  return f.markup();
}

// numbered(1, 3) gives "l1\nl2\nl3\n"; each line names its own number, which makes a wrong line
// number easy to spot in the output.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "l" + std::to_string(i) + "\n";
  return text;
}

// The lines of a text with line n (1-based) replaced by `replacement`.
std::string with_line(std::string text, int n, std::string_view replacement) {
  // Line n has to exist and end in a newline, because a failed search gives npos and npos + 1 is
  // 0. For "l1\nl2\n" and n = 2, start is 3 and end is 6. The replacement brings its own newline;
  // an empty one deletes the line.
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start) + 1;
  return text.replace(start, end - start, replacement);
}

TEST(UnifiedHunks, HeadersAndMissingNewlines) {
  struct Case {
    std::string left, right, expected;
  };
  // An empty side is numbered 0,0 and not 1,0. A missing final newline alone makes the line
  // differ, and the marker follows the side that lacks it. Equal texts have no hunks and so no
  // header.
  const std::vector<Case> cases = {
      {"", "a\n", "@@ -0,0 +1,1 @@\n+a\n"},
      {"a\n", "", "@@ -1,1 +0,0 @@\n-a\n"},
      {"a", "a\n", "@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"a\n", "b", "@@ -1,1 +1,1 @@\n-a\n+b\n\\ No newline at end of file\n"},
      {"same\n", "same\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unified(c.left, c.right), c.expected) << c.left;
}

TEST(UnifiedHunks, LabelsOfSigilsTokensAndHeaders) {
  RecordingFormatter f;
  write_unified_hunks(f, "x one\n", "x two\n", {3, WhitespaceMode::CompareExact});
  // Stops the test here when nothing was written, since the next check reads the first segment.
  ASSERT_FALSE(f.segments.empty());
  EXPECT_EQ(f.segments[0].labels, std::vector<std::string>{"hunk_header"});
  bool saw_removed_token = false;
  bool saw_added_sigil = false;
  for (const Segment& s : f.segments) {
    if (s.text == "one" && s.has("removed") && s.has("token")) saw_removed_token = true;
    // Compares the whole label list, so a sigil that also sat under "token" would not be accepted.
    if (s.text == "+" && s.labels == std::vector<std::string>{"added"}) saw_added_sigil = true;
    // The unchanged word stands in a removed and an added line, but must not be highlighted in
    // either.
    if (s.text == "x ") {
      EXPECT_FALSE(s.has("token"));
    }
  }
  EXPECT_TRUE(saw_removed_token);
  EXPECT_TRUE(saw_added_sigil);
  EXPECT_TRUE(f.stack.empty());
}

// Our hunks behind "---"/"+++" lines are a patch: git apply and GNU patch must turn the left text
// into the right one, and where the change has one natural form git's own hunks are the same.
TEST(UnifiedHunks, PatchesApplyWithGitAndPatch) {
  qv::testing::TempDir dir;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    EditedTextOptions options;
    // Gives 5, 20, 35 or 50 lines. The context below uses the same remainder, so the five-line
    // texts are the ones rendered with no context.
    options.lines = 5 + static_cast<int>(seed % 4) * 15;
    // Seeds divisible by 3 lack the newline on the left and those divisible by 5 on the right, so
    // seed 15 lacks both.
    options.final_newline_left = seed % 3 != 0;
    options.final_newline_right = seed % 5 != 0;
    const auto [left, right] = edited_text_pair(seed, options);
    const uint64_t context = seed % 4;
    const std::string body = unified(left, right, context);
    if (left == right) {
      EXPECT_EQ(body, "");
      continue;
    }
    // The one-part prefixes fit git apply, which strips one path part by default, and the -p1
    // given to patch.
    const std::string patch = "--- a/f\n+++ b/f\n" + body;
    qv::testing::write_file(dir / "p.diff", patch);
    for (const std::string tool : {"git", "patch"}) {
      // Both tools change the file in place, so the left text is written anew for each.
      qv::testing::write_file(dir / "f", left);
      if (tool == "git") {
        // git apply refuses hunks without context lines unless this option is given, and every
        // fourth seed has none.
        qv::testing::run_ok(dir.path(), {"git", "apply", "--unidiff-zero", "p.diff"});
      } else {
        qv::testing::run_ok(dir.path(), {"patch", "-s", "-p1", "-i", "p.diff"});
      }
      EXPECT_EQ(qv::testing::read_file(dir / "f"), right) << tool << " seed " << seed << "\n"
                                                          << patch;
    }
  }
}

TEST(UnifiedHunks, SameAsGitForSingleChanges) {
  qv::testing::TempDir dir;
  const std::string base = numbered(1, 12);
  // Covers a replaced, a deleted and an appended line, a lost final newline and an empty left
  // text. In the last pair ten unchanged lines lie between the two edits, more than twice the
  // context of 3, so two hunks come out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, with_line(base, 6, "changed\n")},
      {base, with_line(base, 1, "")},
      {base, with_line(base, 12, "l12")},
      {base, base + "tail\n"},
      {"", "only\n"},
      {base, with_line(base, 2, "") + "x\n"},
  };
  for (const auto& [left, right] : cases) {
    qv::testing::write_file(dir / "a", left);
    qv::testing::write_file(dir / "b", right);
    // The unchecked call is needed because git diff --no-index exits with 1 when the files differ,
    // which is the expected result here.
    const ProcessOutput out =
        qv::testing::run_git_unchecked(dir.path(), {"diff", "--no-index", "--no-color", "a", "b"});
    const std::string git = out.stdout_data;
    const std::size_t body = git.find("@@");
    // git's file header lines come before the first hunk. Without a hunk, the substr below would
    // throw instead of reporting git's output.
    ASSERT_NE(body, std::string::npos) << git;
    // git names an empty range of a non-empty file the same way; it drops ",1" lengths.
    std::string ours = unified(left, right);
    // Turns "-1,1 +1,2" into "-1 +1,2". The character after the 1 is matched too, so a length such
    // as 12 is left alone.
    ours = std::regex_replace(ours, std::regex(R"(([-+]\d+),1( |@))"), "$1$2");
    // git appends a line of context to the header; drop it.
    const std::string theirs =
        std::regex_replace(git.substr(body), std::regex("(@@ [^@]* @@)[^\n]*"), "$1");
    EXPECT_EQ(ours, theirs) << left << "=>" << right;
  }
}

TEST(ColorWords, ElisionAroundOneChange) {
  const std::string left = numbered(1, 20);
  const std::string right = with_line(left, 10, "L10\n");
  // Nine lines come before the change: four are kept back, one of them is dropped at the gap, and
  // 7 to 9 remain. Ten come after it: three are shown and seven are hidden.
  EXPECT_EQ(color_words(left, right),
            "    ...\n"
            "   7    7: l7\n"
            "   8    8: l8\n"
            "   9    9: l9\n"
            "  10   10: [-l10-]{+L10+}\n"
            "  11   11: l11\n"
            "  12   12: l12\n"
            "  13   13: l13\n"
            "    ...\n");
}

TEST(ColorWords, StretchesBetweenChangesShownWholeUpToTheLimit) {
  struct Case {
    int between;  // unchanged lines between the two changes
    uint64_t context;
    bool elided;
  };
  // The longest stretch shown whole is twice the context plus one: 7 for 3, 3 for 1 and 1 for 0.
  // Each pair of cases sits on the two sides of that edge.
  for (const Case c : {Case{7, 3, false}, Case{8, 3, true}, Case{1, 0, false}, Case{2, 0, true},
                       Case{3, 1, false}, Case{4, 1, true}}) {
    const int second = 2 + c.between;
    const std::string left = numbered(1, second + 1);
    const std::string right = with_line(with_line(left, 1, "X\n"), second, "Y\n");
    ColorWordsSettings settings;
    settings.context_lines = c.context;
    const std::string out = color_words(left, right, settings);
    const std::string changed_second = "[-l" + std::to_string(second) + "\n-]{+Y\n+}";
    const std::size_t elision = out.find("    ...\n");
    // Just an elision ahead of the second change counts, since a later one would belong to the
    // text after it.
    EXPECT_EQ(elision != std::string::npos && elision < out.find("Y"), c.elided) << out;
    // The numbers after the stretch are right whether or not it was elided.
    const std::string number = std::to_string(second);
    EXPECT_NE(out.find(std::string(4 - number.size(), ' ') + number +
                       std::string(5 - number.size(), ' ') + number + ": "),
              std::string::npos)
        << out;
  }
}

TEST(ColorWords, WholeAndElidedUnchangedTexts) {
  // Without any change no context is asked for, yet one line is still shown, because "..." would
  // take as much room. Two lines are enough to be elided.
  EXPECT_EQ(color_words("same\n", "same\n"), "   1    1: same\n");
  EXPECT_EQ(color_words("a\nb\n", "a\nb\n"), "    ...\n");
  EXPECT_EQ(color_words("", ""), "");
  // Before the first change: up to four lines whole, else "..." and the last three.
  EXPECT_EQ(color_words(numbered(1, 5), numbered(1, 4) + "x\n"),
            "   1    1: l1\n   2    2: l2\n   3    3: l3\n   4    4: l4\n"
            "   5    5: [-l5-]{+x+}\n");
}

TEST(ColorWords, InlineLimitDecidesLayout) {
  const std::string left = "keep one two keep\n";
  const std::string one_word = "keep ONE two keep\n";
  const std::string two_words = "keep ONE TWO keep\n";
  const std::string split = "keep ONE two TWO\n";
  struct Case {
    std::optional<uint64_t> limit;
    std::string right, expected;
  };
  // The `split` text replaces "one" and the last "keep", which makes four switches between sides:
  // over the limit of 3, but inline without a limit. A limit of 0 separates the sides even for a
  // single replaced word.
  const std::vector<Case> cases = {
      {3, one_word, "   1    1: keep [-one-]{+ONE+} two keep\n"},
      {3, split, "   1     : keep [-one-] two [-keep-]\n        1: keep {+ONE+} two {+TWO+}\n"},
      {std::nullopt, split, "   1    1: keep [-one-]{+ONE+} two [-keep-]{+TWO+}\n"},
      {0, one_word, "   1     : keep [-one-] two keep\n        1: keep {+ONE+} two keep\n"},
      // Two replaced words with a space between are four alternations.
      {4, two_words, "   1    1: keep [-one-]{+ONE+} [-two-]{+TWO+} keep\n"},
      {3, two_words,
       "   1     : keep [-one-] [-two-] keep\n        1: keep {+ONE+} {+TWO+} keep\n"},
  };
  for (const Case& c : cases) {
    ColorWordsSettings settings;
    settings.inline_limit = c.limit;
    EXPECT_EQ(color_words(left, c.right, settings), c.expected) << c.right;
  }
}

TEST(ColorWords, AlternationCount) {
  const auto count = [](std::string_view l, std::string_view r) {
    const MultiTextDiff diff = content_diff_by_words({l, r});
    std::vector<TextDiffHunk> hunks;
    DiffHunkIterator it = diff_hunks(diff);
    while (auto h = diff_hunks_next(it)) hunks.push_back(*h);
    return count_side_alternations(hunks);
  };
  // A deleted word has text on the left side alone, so it counts once; the replaced word in the
  // next check counts once for each side.
  EXPECT_EQ(count("a b c", "a c"), 1u);
  EXPECT_EQ(count("a b c", "a x c"), 2u);
  // Two deletions with nothing added between them stay on the same side, so the second does not
  // count.
  EXPECT_EQ(count("a b c d e", "a c e"), 1u);
  EXPECT_EQ(count("a b c d e", "a x c y e"), 4u);
  EXPECT_EQ(count("a b", "a b"), 0u);
}

TEST(ColorWords, WideNumbersAndMissingNewlines) {
  const std::string left = numbered(1, 10000) + "end";
  const std::string right = numbered(1, 10000) + "END";
  EXPECT_EQ(color_words(left, right),
            "    ...\n"
            "9998 9998: l9998\n9999 9999: l9999\n10000 10000: l10000\n"
            "10001 10001: [-end-]{+END+}\n");
  // The added newline is itself the changed piece and ends the line, so no second newline is
  // written after it.
  EXPECT_EQ(color_words("a", "a\n"), "   1    1: a{+\n+}");
}

TEST(ColorWords, ReindentedLineUnderIgnoreAllIsAWordDiffInContext) {
  ColorWordsSettings settings;
  settings.whitespace_mode = WhitespaceMode::CompareIgnoreAllSpace;
  RecordingFormatter f;
  write_color_words_hunks(f, "x\n  y z\nq\n", "x\ny z\nQ\n", {}, {}, settings);
  EXPECT_EQ(f.markup(), "   1    1: x\n   2    2: [-  -]y z\n   3    3: [-q-]{+Q+}\n");
  // Everything before the changed third line is context.
  for (const Segment& s : f.segments) {
    // This is the left number of the changed line, the first write that is not context.
    if (s.text == "   3") break;
    EXPECT_TRUE(s.has("context")) << s.text;
  }
}

TEST(ColorWords, LabelsOfColumnsAndSwappedSides) {
  RecordingFormatter f;
  // Starts at 4/9 so that the two columns cannot be mixed up, and swaps the labels so that the
  // left number has to appear under "added".
  write_color_words_hunks(f, "a\n", "b\n", {4, 9}, {"added", "removed"}, {});
  ASSERT_GE(f.segments.size(), 4u);
  EXPECT_EQ(f.segments[0].text, "   4");
  EXPECT_EQ(f.segments[0].labels, (std::vector<std::string>{"added", "line_number"}));
  EXPECT_EQ(f.segments[1].text, " ");
  // The separator belongs to neither side, so both column labels must be popped before it is
  // written.
  EXPECT_TRUE(f.segments[1].labels.empty());
  EXPECT_EQ(f.segments[2].labels, (std::vector<std::string>{"removed", "line_number"}));
  EXPECT_EQ(f.segments[2].text, "   9");
}

// A display line: its numbers as written, and its pieces.
struct ParsedLine {
  std::optional<uint64_t> left, right;
  std::vector<Segment> pieces;
};

// Reads the colour-words output back into lines; elision lines are dropped.
std::vector<ParsedLine> parse_color_words(const std::vector<Segment>& segments) {
  // Relies on how the renderer splits its writes: a number and its separator are two segments,
  // while a blank column is one.
  std::vector<ParsedLine> lines;
  std::size_t i = 0;
  while (i < segments.size()) {
    if (segments[i].text == "    ...\n") {
      ++i;
      continue;
    }
    ParsedLine line;
    if (segments[i].has("line_number")) {
      line.left = std::stoull(segments[i].text);
      i += 2;  // the number and " "
    } else {
      ++i;  // "     "
    }
    if (segments[i].has("line_number")) {
      line.right = std::stoull(segments[i].text);
      i += 2;  // the number and ": "
    } else {
      ++i;  // "    : "
    }
    while (i < segments.size()) {
      // Takes segments up to and including the first that ends in a newline, or to the end of the
      // output if none does.
      line.pieces.push_back(segments[i]);
      if (segments[i++].text.ends_with('\n')) break;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// With unlimited context every byte of both texts is shown: the pieces outside the other side's
// label rebuild each text, and every line's number is the number of that side's line it starts.
TEST(ColorWords, PiecesRebuildBothTextsAndNumbersMatch) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    EditedTextOptions options;
    options.lines = 3 + static_cast<int>(seed % 7) * 6;
    const auto [left, right] = edited_text_pair(seed, options);
    if (left == right) continue;  // shown as one elision line
    // No limit keeps everything inline, 0 always separates the sides, and 3 lets each changed
    // stretch decide, so both layouts are rebuilt.
    for (const std::optional<uint64_t> limit :
         {std::optional<uint64_t>(), std::optional<uint64_t>(3), std::optional<uint64_t>(0)}) {
      ColorWordsSettings settings;
      // Far more than the 3 to 39 lines asked for, so that no line is hidden and both texts can be
      // rebuilt in full.
      settings.context_lines = 1000;
      settings.inline_limit = limit;
      RecordingFormatter f;
      const LinePosition end = write_color_words_hunks(f, left, right, {}, {}, settings);
      std::string rebuilt[2];
      for (const ParsedLine& line : parse_color_words(f.segments)) {
        const std::optional<uint64_t> numbers[2] = {line.left, line.right};
        for (int side = 0; side < 2; ++side) {
          std::string& text = rebuilt[side];
          const auto newlines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
          // A blank column means that the line holds nothing of this side.
          if (!numbers[side]) continue;
          // A line ending dropped from the right side shows as a skipped number.
          if (side == 1 && *numbers[side] == newlines + 2) text += "\n";
          // The newlines rebuilt so far count the finished lines, so a text with two of them must
          // go on at number 3.
          EXPECT_EQ(*numbers[side],
                    static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1)
              << "seed " << seed;
          const std::string_view other = side == 0 ? "added" : "removed";
          for (const Segment& piece : line.pieces) {
            // Text without the other side's label is either shared or this side's own, so shared
            // pieces are added to both texts.
            if (!piece.has(other)) text += piece.text;
          }
        }
      }
      EXPECT_EQ(rebuilt[0], left) << "seed " << seed;
      EXPECT_EQ(rebuilt[1], right) << "seed " << seed;
      // The returned position is the number of the next line: one more than the newlines of that
      // side.
      EXPECT_EQ(end.left, static_cast<uint64_t>(std::count(left.begin(), left.end(), '\n')) + 1);
      EXPECT_EQ(end.right, static_cast<uint64_t>(std::count(right.begin(), right.end(), '\n')) + 1);
    }
  }
}

TEST(DiffRendering, WriteErrorStopsOutputAndPopsLabels) {
  const std::string left = numbered(1, 30);
  // Fourteen unchanged lines lie between the changes, more than the seven shown whole, so failures
  // can also fall around an elision in the coloured output.
  const std::string right = with_line(with_line(left, 5, "x y\n"), 20, "z\n");
  RecordingFormatter full;
  write_color_words_hunks(full, left, right, {}, {}, {});
  RecordingFormatter full_unified;
  write_unified_hunks(full_unified, left, right, {3, WhitespaceMode::CompareExact});
  for (int which = 0; which < 2; ++which) {
    // The complete runs give the number of writes. Staying below it makes sure that each limited
    // run does hit the failure.
    const std::size_t total = which == 0 ? full.segments.size() : full_unified.segments.size();
    for (std::size_t n = 0; n < total; n += 3) {
      RecordingFormatter f;
      f.fail_after = n;
      if (which == 0) {
        EXPECT_THROW(write_color_words_hunks(f, left, right, {}, {}, {}), IoError);
      } else {
        EXPECT_THROW(write_unified_hunks(f, left, right, {3, WhitespaceMode::CompareExact}),
                     IoError);
      }
      // Exactly the writes before the failure are there, so nothing was written while the
      // exception passed through.
      EXPECT_EQ(f.segments.size(), n);
      // The label scopes are left during unwinding, and each has to pop what it pushed.
      EXPECT_TRUE(f.stack.empty()) << n;
    }
  }
}

}  // namespace
}  // namespace qv::cli

namespace qv::cli {
namespace {

// The ends of an unchanged stretch, against cutting the whole stretch into lines.
TEST(SplitContextSideTest, TakesTheLinesAtBothEndsAndCountsTheRest) {
  // The largest value would wrap to 0 if one were added before clamping, and the end list would
  // then come out empty.
  const uint64_t unbounded = std::numeric_limits<uint64_t>::max();
  // Includes empty text, blank lines and texts without a final newline, where counting newlines
  // and counting lines give different results.
  const std::vector<std::string> texts = {
      "",     "a",      "a\n",        "\n",      "\n\n",
      "a\nb", "a\nb\n", "a\n\nb\n\n", "x\ny\nz", "1\n2\n3\n4\n5\n6\n7\n8\n9\n"};
  const std::vector<std::pair<uint64_t, uint64_t>> limits = {
      {0, 0}, {3, 3}, {0, 3}, {3, 0}, {1, 1}, {unbounded, 0}, {0, unbounded}, {2, unbounded}};
  for (const std::string& text : texts) {
    for (const auto& [after, before] : limits) {
      // A single stretch, so the slices point into `text` itself and not into a joined copy.
      const ContextRun run = {{text, text}};
      const ContextSide got = split_context_side(run, 1, after, before);
      const std::vector<std::string_view> lines = split_lines(text);
      const uint64_t first = std::min<uint64_t>(after, lines.size());
      const uint64_t rest = lines.size() - first;
      // One line more than asked for, as far as there are any. For "x\ny\nz" with 1 and 1, first
      // is 1, rest is 2 and last is 2, so nothing is skipped.
      const uint64_t last = std::min(rest, std::min(before, rest) + 1);
      std::vector<std::string_view> want_last;
      // Goes backwards from the end, because the list under test holds the last line first: "z"
      // and then "y\n" in that example.
      for (uint64_t i = 0; i < last; ++i) want_last.push_back(lines[lines.size() - 1 - i]);
      const std::string where = ::testing::PrintToString(text) + " " + std::to_string(after) + "/" +
                                std::to_string(before);
      EXPECT_EQ(got.first, std::vector<std::string_view>(lines.begin(), lines.begin() + first))
          << where;
      EXPECT_EQ(got.last, want_last) << where;
      EXPECT_EQ(got.skipped, rest - last) << where;
    }
  }
}

}  // namespace
}  // namespace qv::cli
