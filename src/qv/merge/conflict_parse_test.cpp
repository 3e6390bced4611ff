/*
 * Tests both directions of reading marked text: parsing it into hunks and turning an edited
 * conflict file into a file merge again. A hand-written table fixes which texts count as
 * conflicts. Seeded random merges are then written in each style and must parse to the hunks the
 * merge itself reports, and output of the git command is parsed too. The rebuild tests use a fake
 * store that numbers new files from 100 and logs its writes, so they can check ids, texts and the
 * absence of writes. The last test repeats the main path on a repository store in memory.
 */
#include "qv/merge/conflict_parse.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/merge/conflict_markers.h"
#include "qv/merge/text_merge.h"
#include "qv/merge/term_contents.h"
#include "support/fake_file_store.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv {
namespace conflict_parse_test {

using S = std::vector<std::string>;
using Hunks = std::vector<TermMerge<std::string>>;

// The terms alternate side, base, side, starting and ending with a side, so the list must have an
// odd length.
TermMerge<std::string> terms(S texts) {
  return TermMerge<std::string>::from_terms(std::move(texts));
}

// An entry with one string becomes resolved text and a longer one a conflict, which lets the table
// spell out a whole parse result as nested lists.
Hunks hunks(std::vector<S> entries) {
  Hunks out;
  for (S& entry : entries) out.push_back(terms(std::move(entry)));
  return out;
}

// The round-trip tests loop over this list, so a style added here is covered by them without
// further changes.
constexpr ConflictMarkerStyle kStyles[] = {ConflictMarkerStyle::Diff,
                                           ConflictMarkerStyle::DiffExperimental,
                                           ConflictMarkerStyle::Snapshot, ConflictMarkerStyle::Git};

TEST(ConflictParseTest, FindsConflicts) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t sides;
    // Without a value the case expects that no conflict is accepted, which differs from a result
    // holding one resolved hunk.
    std::optional<Hunks> expected;
  };
  // In a diff section a line led by a space goes into both terms, one led by "-" into the base and
  // one led by "+" into the side. So " a", "-b", "+B" gives the side "a\nB\n" and the base
  // "a\nb\n". When the end marker has no newline of its own, each term gives up one trailing line
  // ending: "L\n" comes back as "L".
  const std::vector<Case> cases = {
      {"empty text", "", 2, std::nullopt},
      {"no markers", "a\nb\n", 2, std::nullopt},
      {"snapshot sections between resolved text",
       "1\n<<<<<<< conflict 1 of 1\n+++++++ side #1\nL\n------- base\n2\n+++++++ side #2\nR\n"
       ">>>>>>> conflict 1 of 1 ends\n3\n",
       2, hunks({{"1\n"}, {"L\n", "2\n", "R\n"}, {"3\n"}})},
      {"diff sections in either pairing",
       "<<<<<<<\n%%%%%%%\n\\\\\\\\\\\\\\\n a\n-b\n+B\n+++++++\nx\n%%%%%%%\n\\\\\\\\\\\\\\\n-c\n+d\n"
       ">>>>>>>\n",
       3, hunks({{"a\nB\n", "a\nb\n", "x\n", "c\n", "d\n"}})},
      {"three parts", "<<<<<<< a\nL\n||||||| b\n2\n=======\nR\n>>>>>>> c\n", 2,
       hunks({{"L\n", "2\n", "R\n"}})},
      {"three parts with an empty first side", "<<<<<<<\n|||||||\n2\n=======\nR\n>>>>>>>\n", 2,
       hunks({{"", "2\n", "R\n"}})},
      {"longer markers are accepted",
       "<<<<<<<<<<\n+++++++++\nL\n--------\n2\n+++++++\nR\n>>>>>>>>>>>>\n", 2,
       hunks({{"L\n", "2\n", "R\n"}})},
      {"shorter runs and runs followed by a letter are content",
       "<<<<<<<\n+++++++\n++++++\n+++++++x\n=======\v\n-------\n2\n+++++++\nR\n>>>>>>>\n", 2,
       hunks({{"++++++\n+++++++x\n=======\v\n", "2\n", "R\n"}})},
      {"a conflict of another number of sides stays text",
       "<<<<<<<\n+++++++\nL\n-------\n2\n+++++++\nR\n>>>>>>>\n", 3, std::nullopt},
      {"only the conflict that fits is taken",
       "<<<<<<<\n+++++++\na\n-------\nb\n+++++++\nc\n-------\nd\n+++++++\ne\n>>>>>>>\nmid\n"
       "<<<<<<<\n+++++++\nL\n-------\n2\n+++++++\nR\n>>>>>>>\n",
       2,
       hunks(
           {{"<<<<<<<\n+++++++\na\n-------\nb\n+++++++\nc\n-------\nd\n+++++++\ne\n>>>>>>>\nmid\n"},
            {"L\n", "2\n", "R\n"}})},
      {"the second of two start lines starts the conflict",
       "<<<<<<<\njunk\n<<<<<<<\n+++++++\nL\n-------\n2\n+++++++\nR\n>>>>>>>\n", 2,
       hunks({{"<<<<<<<\njunk\n"}, {"L\n", "2\n", "R\n"}})},
      {"an end line without a start is content", ">>>>>>>\nx\n", 2, std::nullopt},
      {"an end line after an accepted conflict is content",
       "<<<<<<<\nL\n|||||||\n2\n=======\nR\n>>>>>>>\n>>>>>>>\n", 2,
       hunks({{"L\n", "2\n", "R\n"}, {">>>>>>>\n"}})},
      {"a conflict at the end without a final newline loses the appended endings",
       "x\n<<<<<<<\nL\n|||||||\n2\r\n=======\n\n>>>>>>>", 2, hunks({{"x\n"}, {"L", "2\r", ""}})},
      {"the same with \"\\r\\n\" markers",
       "<<<<<<<\r\nL\r\n|||||||\r\n2\n\r\n=======\r\n\r\n>>>>>>>", 2, hunks({{"L", "2\n", ""}})},
      {"empty unchanged lines that lost their space count for both sides",
       "<<<<<<<\n%%%%%%%\n a\n\n\r\n-b\n+B\n+++++++\nR\n>>>>>>>\n", 2,
       hunks({{"a\n\n\r\nB\n", "a\n\n\r\nb\n", "R\n"}})},
      {"a plain line in a diff section is text", "<<<<<<<\n%%%%%%%\nplain\n+++++++\nR\n>>>>>>>\n",
       2, std::nullopt},
      {"a separator in a diff section is text",
       "<<<<<<<\n%%%%%%%\n-a\n=======\n+b\n+++++++\nR\n>>>>>>>\n", 2, std::nullopt},
      {"three parts need the base part", "<<<<<<<\nL\n=======\nR\n>>>>>>>\n", 2, std::nullopt},
      {"the base part must come first", "<<<<<<<\nL\n=======\nx\n|||||||\n2\n>>>>>>>\n", 2,
       std::nullopt},
      {"no base part after another marker line",
       "<<<<<<<\nL\n\\\\\\\\\\\\\\\n|||||||\n2\n=======\nR\n>>>>>>>\n", 2, std::nullopt},
      {"a body may not start with a separator", "<<<<<<<\n=======\n>>>>>>>\n", 1, std::nullopt},
      {"sections need one more side than bases", "<<<<<<<\n+++++++\nL\n+++++++\nR\n>>>>>>>\n", 2,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum marker length is 7 throughout the table, so the six characters of "++++++" are
    // content while the ten of "<<<<<<<<<<" start a conflict.
    EXPECT_EQ(parse_conflict_markers(c.text, c.sides, 7), c.expected);
  }
}

// The fault this guards against: a side ending in "\r" without a final newline was written with
// the line ending appended and came back without its "\r", so an untouched conflict file changed.
TEST(ConflictParseTest, TermsEndingInCarriageReturnSurviveARoundTrip) {
  // The terms mix a final "\r" with "\n" and "\r\n" line endings, an empty base and a doubled
  // "\r", because the ending appended by the writer must be told apart from a "\r" that belongs to
  // the text.
  const std::vector<S> cases = {
      {"x\r", "y\r", "z\r"},
      {"a\nx\r", "a\nb\n", "a\nc"},
      {"a\r\nx\r", "a\r\nb\r\n", "a\r\nc\r\r"},
      {"\r", "", "\r\n\r"},
  };
  for (const S& texts : cases) {
    for (ConflictMarkerStyle style : kStyles) {
      SCOPED_TRACE(::testing::PrintToString(texts));
      SCOPED_TRACE(static_cast<int>(style));
      const TermMerge<std::string> contents = terms(texts);
      const std::string text =
          materialize_file_merge_bytes(contents, no_conflict_labels(), {style, std::nullopt, {}});
      // The expected hunks come from merging the same contents directly, so the test does not
      // depend on how a style lays them out.
      const TextMergeOutcome merged = merge_file_texts(contents, {});
      // This has to stop the test, since std::get below would throw on a resolved outcome.
      ASSERT_FALSE(merged.is_resolved());
      EXPECT_EQ(parse_conflict_markers(text, 2, choose_conflict_marker_len(contents)),
                std::get<TextMergeOutcome::Conflict>(merged.value).hunks);
    }
  }
}

// Random text from lines that end in "\n", "\r\n" or (at the end) "\r" or nothing, with some lines
// that look like markers.
class RandomText {
 public:
  // A fixed seed gives the same engine output on each run, so a failing round can be repeated.
  explicit RandomText(std::uint32_t seed) : rng_(seed) {}

  // Gives from zero up to and including `max` lines, each with its own line ending; an empty
  // result is wanted, as it leads to empty terms.
  std::vector<std::string> lines(int max) {
    // The seven-character runs would pass for marker lines at length 7, so a round trip holds only
    // if the chosen marker length takes the contents into account. "x\r" followed by "\n" looks
    // like a "\r\n" ending, and followed by "\r\n" it leaves a stray "\r" in the line.
    static const char* const kPool[] = {"a",   "b",       "c",   "d",        "",        " ",
                                        "-",   "+ item",  "===", "%%%%",     "<<<<<<<", "\\",
                                        "|||", ">>>>>>>", "x\r", "=======\v"};
    std::vector<std::string> out;
    const int count = static_cast<int>(rng_() % static_cast<unsigned>(max + 1));
    for (int i = 0; i < count; ++i) out.push_back(kPool[rng_() % std::size(kPool)] + eol());
    return out;
  }

  // Of six equally likely outcomes per base line, one replaces it with up to two new lines, one
  // drops it and four keep it. Most of the base thus survives, which leaves resolved text between
  // the conflicts.
  std::string edit(const std::vector<std::string>& base) {
    std::string out;
    for (const std::string& line : base) {
      switch (rng_() % 6) {
        case 0:
          for (const std::string& l : lines(2)) out += l;
          break;
        case 1:
          break;
        default:
          out += line;
      }
    }
    return finish(std::move(out));
  }

  // Two draws in five leave the text as it is; the other three add an ending without a final
  // newline, the case where the writer has to append one. An empty text can become just "\r".
  std::string finish(std::string text) {
    switch (rng_() % 5) {
      case 0:
        return text + "tail";
      case 1:
        return text + "tail\r";
      case 2:
        return text + "\r";
      default:
        return text;
    }
  }

  std::uint32_t next() { return rng_(); }

 private:
  // One line in three ends in "\r\n", so a single text often mixes both endings.
  std::string eol() { return rng_() % 3 == 0 ? "\r\n" : "\n"; }
  std::mt19937 rng_;
};

// No separator is added because the lines already carry their endings.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

TEST(ConflictParseTest, WrittenMergesParseBackToTheirHunks) {
  RandomText random(2305);
  int conflicts = 0;
  for (int round = 0; round < 400; ++round) {
    // Every fourth round has three sides and so five terms; the others have two sides and three
    // terms.
    const std::size_t sides = round % 4 == 0 ? 3 : 2;
    const std::vector<std::string> base_lines = random.lines(8);
    S texts;
    for (std::size_t i = 0; i < 2 * sides - 1; ++i) {
      // Odd positions are bases. They share the same lines and differ at most in how the text
      // ends, while the sides at even positions are edited copies.
      texts.push_back(i % 2 == 1 ? random.finish(join(base_lines)) : random.edit(base_lines));
    }
    const TermMerge<std::string> contents = terms(texts);
    // Even rounds accept equal changes and odd rounds keep them as conflicts. The three-sided
    // rounds are multiples of four, so they run under Accept.
    const FileMergeSettings settings{FileMergeHunkLevel::Line,
                                     round % 2 == 0 ? SameChange::Accept : SameChange::Keep};
    const TextMergeOutcome merged = merge_file_texts(contents, settings);
    const std::size_t marker_len = choose_conflict_marker_len(contents);
    for (ConflictMarkerStyle style : kStyles) {
      SCOPED_TRACE(::testing::PrintToString(texts));
      SCOPED_TRACE(static_cast<int>(style));
      const std::string text = materialize_file_merge_bytes(
          contents, conflict_labels_from_vec(S(texts.size(), "")), {style, std::nullopt, settings});
      const std::optional<Hunks> parsed = parse_conflict_markers(text, sides, marker_len);
      // A merge that resolves is written without markers, and the parser must find no conflict in
      // it even where the content has lines that look like markers.
      if (const auto* resolved = std::get_if<TextMergeOutcome::Resolved>(&merged.value)) {
        EXPECT_EQ(text, resolved->text);
        EXPECT_EQ(parsed, std::nullopt);
      } else {
        ++conflicts;
        EXPECT_EQ(parsed, std::get<TextMergeOutcome::Conflict>(merged.value).hunks);
      }
    }
  }
  // A conflicting round counts once per style, so 600 stands for 150 of the 400 rounds. The floor
  // keeps the test from passing on inputs that hardly ever conflict.
  EXPECT_GT(conflicts, 600);
}

// Here the conflict goes straight to the marker writer with no merge before it, so the terms are
// unrelated texts and are not first split into smaller hunks.
TEST(ConflictParseTest, WrittenTermsComeBackByteForByte) {
  RandomText random(77);
  for (int round = 0; round < 300; ++round) {
    // Runs through two, three and four sides, which makes three, five and seven terms.
    const std::size_t sides = 2 + round % 3;
    S texts;
    for (std::size_t i = 0; i < 2 * sides - 1; ++i) {
      texts.push_back(random.finish(join(random.lines(4))));
    }
    const TermMerge<std::string> conflict = terms(texts);
    const std::size_t marker_len = choose_conflict_marker_len(conflict);
    // The writer needs this ending for terms without a final newline, and the parser has to remove
    // it again for the bytes to match.
    const std::string_view eol = detect_conflict_eol(conflict);
    for (ConflictMarkerStyle style : kStyles) {
      SCOPED_TRACE(::testing::PrintToString(texts));
      SCOPED_TRACE(static_cast<int>(style));
      StringConflictOutput out;
      write_conflict_markers({conflict}, style, marker_len, no_conflict_labels(), out, eol);
      EXPECT_EQ(parse_conflict_markers(out.text, sides, marker_len), Hunks{conflict});
    }
  }
}

// The file names are relative, so the command must run inside `dir`. The three -L labels name side
// 1, base and side 2 in the order of the files, and --diff3 is needed because the parser accepts
// the three-part form only with a base part.
std::string git_merge_file_diff3(const testing::TempDir& dir, const std::string& side1,
                                 const std::string& base, const std::string& side2) {
  testing::write_file(dir / "side1", side1);
  testing::write_file(dir / "base", base);
  testing::write_file(dir / "side2", side2);
  const ProcessOutput out =
      run_process(ProcessSpec{{"git", "merge-file", "-p", "--diff3", "-L", "side #1", "-L", "base",
                               "-L", "side #2", "side1", "base", "side2"},
                              dir.path()});
  // git merge-file reports the number of conflicts as its exit code, so a nonzero code is normal
  // here and the check only asks that there is one.
  EXPECT_TRUE(out.exit_code.has_value()) << out.stderr_data;
  return out.stdout_data;
}

TEST(ConflictParseTest, ParsesWhatGitMergeFileWrites) {
  testing::TempDir dir;
  std::mt19937 rng(1505);
  int conflicts = 0;
  for (int round = 0; round < 80; ++round) {
    int fresh = 0;
    // The counter makes each line of a round unique, so lines can match between the files only
    // where the original was copied on purpose.
    const auto line = [&] {
      return "l" + std::to_string(fresh++) + (rng() % 3 == 0 ? "\r\n" : "\n");
    };
    std::string base, side1, side2;
    const int count = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < count; ++i) {
      const std::string original = line();
      base += original;
      // Every change is made on both sides, and differently: git writes a region that only
      // one side changed, or that both changed alike, as merged text, which no longer holds the
      // base.
      switch (rng() % 5) {
        case 0:
          side1 += line();
          side2 += line();
          break;
        case 1:
          side2 += line();
          break;
        case 2:
          side1 += line();
          break;
        case 3:
          side1 += line() + original;
          side2 += line() + original;
          break;
        default:
          side1 += original;
          side2 += original;
      }
    }
    SCOPED_TRACE("side 1:\n" + side1 + "base:\n" + base + "side 2:\n" + side2);
    const std::string text = git_merge_file_diff3(dir, side1, base, side2);
    // Seven is git's default marker length, and lines such as "l12" can never look like markers.
    const std::optional<Hunks> parsed = parse_conflict_markers(text, 2, 7);
    // A round in which every line was kept has no conflict to parse and is skipped.
    if (!parsed) continue;
    ++conflicts;
    S rebuilt(3);
    for (const TermMerge<std::string>& hunk : *parsed) {
      // Joining term i of each hunk must give back input i. Resolved text has a single term, which
      // is added to all three, while a conflict adds its own side 1, base and side 2.
      for (std::size_t i = 0; i < 3; ++i) rebuilt[i] += hunk.terms()[hunk.is_resolved() ? 0 : i];
    }
    EXPECT_EQ(rebuilt, (S{side1, base, side2}));
  }
  // The skipped rounds are bounded here: more than 50 of the 80 must have produced a parsed
  // conflict.
  EXPECT_GT(conflicts, 50);
}

// gtest builds a new fixture for each test, so the write log starts empty and new ids start at 100
// every time.
class RebuildTest : public ::testing::Test {
 protected:
  using Ids = TermMerge<std::optional<FileId>>;

  void SetUp() override {
    store.contents = {{1, "1\nL\n3\nL\n5\n"}, {2, "1\n2\n3\n4\n5\n"}, {3, "1\nR\n3\nR\n5\n"},
                      {4, "other\n"},         {5, "1\nL\n3\n4\n5\n"}, {6, "1\n2\n3\nR\n5\n"},
                      {7, "1\nL\r"},          {8, "1\n2\r"},          {9, "1\nR\r"}};
  }

  // A small number stands for a file id and an empty optional for an absent file.
  static Ids ids(std::vector<std::optional<std::uint8_t>> terms) {
    std::vector<std::optional<FileId>> out;
    for (const std::optional<std::uint8_t>& n : terms) {
      out.push_back(n ? std::optional<FileId>(testing::file_id(*n)) : std::nullopt);
    }
    return Ids::from_terms(std::move(out));
  }

  std::string materialize(const Ids& merge, ConflictMarkerStyle style) {
    // Matching pairs are cancelled before the contents are looked up, and an absent file is shown
    // as empty text. The store's own settings are used so that the written text agrees with the
    // merge done again during the rebuild.
    const TermMerge<std::string> contents =
        cancel_matching_terms(merge).map([&](const std::optional<FileId>& id) {
          return id ? store.contents.at(id->bytes()[0]) : "";
        });
    return materialize_file_merge_bytes(contents, no_conflict_labels(),
                                        {style, std::nullopt, store.settings});
  }

  Ids rebuild(const Ids& merge, std::string_view text) {
    return rebuild_merge_from_marked_text(store, path, merge, text, 7);
  }

  // Takes the position in the write log, not the file id; at() throws if fewer files were written.
  std::string written(std::size_t i) const { return store.contents.at(store.written.at(i)); }

  testing::FakeFileStore store;
  const RepoPath path = repo_path_from_internal_string("dir/f");
};

TEST_F(RebuildTest, UnchangedTextGivesTheSameMergeWithoutWriting) {
  for (ConflictMarkerStyle style : kStyles) {
    SCOPED_TRACE(static_cast<int>(style));
    EXPECT_EQ(rebuild(ids({1, 2, 3}), materialize(ids({1, 2, 3}), style)), ids({1, 2, 3}));
    // Sides ending in "\r" without a final newline.
    EXPECT_EQ(rebuild(ids({7, 8, 9}), materialize(ids({7, 8, 9}), style)), ids({7, 8, 9}));
  }
  // Unsimplified: the pair 4 - 4 is given back as it was.
  const Ids five = ids({1, 2, 3, 4, 4});
  EXPECT_EQ(rebuild(five, materialize(five, ConflictMarkerStyle::Diff)), five);
  // One check at the end covers all the rebuilds above, since the log is never cleared.
  EXPECT_TRUE(store.written.empty());
}

TEST_F(RebuildTest, RemovingEveryMarkerWritesOneFile) {
  EXPECT_EQ(rebuild(ids({1, 2, 3}), "1\nmine\n5\n"), ids({100}));
  EXPECT_EQ(written(0), "1\nmine\n5\n");
  // The path given to the rebuild must reach the store with the write.
  EXPECT_EQ(store.last_path, "dir/f");
}

TEST_F(RebuildTest, ResolvingOneConflictKeepsTheOther) {
  const std::string text = materialize(ids({1, 2, 3}), ConflictMarkerStyle::Git);
  // The end line is 16 characters long: seven for the marker, one space, seven for "side #2" and
  // the newline. `first_end` therefore points at the "3" after the first conflict.
  const std::size_t first_end = text.find(">>>>>>> side #2\n") + 16;
  const std::string edited = "1\nX\n" + text.substr(first_end);
  // The typed "X" belongs to no conflict any more, so it goes into each of the three terms, while
  // the second conflict still gives them "L", "4" and "R".
  EXPECT_EQ(rebuild(ids({1, 2, 3}), edited), ids({100, 101, 102}));
  EXPECT_EQ(written(0), "1\nX\n3\nL\n5\n");
  EXPECT_EQ(written(1), "1\nX\n3\n4\n5\n");
  EXPECT_EQ(written(2), "1\nX\n3\nR\n5\n");
}

TEST_F(RebuildTest, ADeletedSideBecomesAFileOnlyWhenTextIsTypedIntoIt) {
  // [side 1 changed, base, side 2 deleted]: the deleted side shows as empty.
  const std::string text = materialize(ids({5, 2, std::nullopt}), ConflictMarkerStyle::Git);
  ASSERT_EQ(text,
            "<<<<<<< side #1\n1\nL\n3\n4\n5\n||||||| base\n1\n2\n3\n4\n5\n=======\n"
            ">>>>>>> side #2\n");
  const std::string edited_side1 =
      "<<<<<<< side #1\n1\nL2\n3\n4\n5\n||||||| base\n1\n2\n3\n4\n5\n"
      "=======\n>>>>>>> side #2\n";
  // The base gets a new file too although its text did not change: once the hunks differ, each
  // present term is written again.
  EXPECT_EQ(rebuild(ids({5, 2, std::nullopt}), edited_side1), ids({100, 101, std::nullopt}));
  EXPECT_EQ(written(0), "1\nL2\n3\n4\n5\n");
  const std::string typed =
      "<<<<<<< side #1\n1\nL\n3\n4\n5\n||||||| base\n1\n2\n3\n4\n5\n=======\n"
      "new\n>>>>>>> side #2\n";
  EXPECT_EQ(rebuild(ids({5, 2, std::nullopt}), typed), ids({102, 103, 104}));
  // The first rebuild wrote two files and the second three, so index 4 is the former deleted side,
  // now with id 104.
  EXPECT_EQ(written(4), "new\n");
}

TEST_F(RebuildTest, CancelledPositionsKeepTheirIds) {
  // [4 - 4 + 1 - 2 + 3]: the first pair cancels, the terms at positions 2, 3 and 4 are parsed.
  const Ids merge = ids({4, 4, 1, 2, 3});
  const std::string text = materialize(merge, ConflictMarkerStyle::Snapshot);
  std::string edited = text;
  // Only the first "R" is replaced, so the second conflict keeps its text, as the last check
  // shows.
  edited.replace(edited.find("R\n"), 2, "Q\n");
  EXPECT_EQ(rebuild(merge, edited), ids({4, 4, 100, 101, 102}));
  EXPECT_EQ(written(2), "1\nQ\n3\nR\n5\n");
}

TEST_F(RebuildTest, TheStoresMergeSettingsDecide) {
  // The same change on both sides merges under Accept and conflicts under Keep.
  const Ids merge = ids({5, 2, 5});
  EXPECT_EQ(materialize(merge, ConflictMarkerStyle::Git), "1\nL\n3\n4\n5\n");
  // The text holds no markers, yet it equals the merged text, so the unresolved merge is kept and
  // not replaced by one file.
  EXPECT_EQ(rebuild(merge, "1\nL\n3\n4\n5\n"), merge);
  EXPECT_EQ(rebuild(merge, "1\nL\n3\n4\n5\nmore\n"), ids({100}));

  store.settings.same_change = SameChange::Keep;
  const std::string text = materialize(merge, ConflictMarkerStyle::Git);
  EXPECT_NE(text.find("<<<<<<<"), std::string::npos);
  EXPECT_EQ(rebuild(merge, text), merge);
  // The one write is the edited text from the Accept part; rebuilding under Keep added none.
  EXPECT_EQ(store.written.size(), 1u);
}

TEST_F(RebuildTest, AFailedReadWritesNothing) {
  // File 3 is the last term, so the first two reads succeed before this one throws. Text without
  // markers would otherwise have led to a write.
  store.open_failures[3] = std::make_exception_ptr(std::runtime_error("gone"));
  EXPECT_THROW(rebuild(ids({1, 2, 3}), "anything\n"), std::runtime_error);
  EXPECT_TRUE(store.written.empty());
}

TEST(RebuildThroughAStoreTest, ReadsAndWritesTheRepositoryStore) {
  const testing::MemoryStore memory = testing::make_memory_store();
  StoreFileMergeStore files(*memory.store);
  const RepoPath path = repo_path_from_internal_string("f");
  // One side was changed and the other deleted, so the absent term goes through the store's real
  // read path and must come back as absent, not as an empty file.
  const TermMerge<std::optional<FileId>> merge = TermMerge<std::optional<FileId>>::from_terms(
      {files.write_file(path, "1\nL\n"), files.write_file(path, "1\n2\n"), std::nullopt});
  const TermMerge<std::string> contents = read_file_merge_contents(files, path, merge);
  EXPECT_EQ(contents, terms({"1\nL\n", "1\n2\n", ""}));
  const std::string text = materialize_file_merge_bytes(
      contents, no_conflict_labels(), {ConflictMarkerStyle::Diff, std::nullopt, {}});
  EXPECT_EQ(rebuild_merge_from_marked_text(files, path, merge, text, 7), merge);

  const TermMerge<std::optional<FileId>> resolved =
      rebuild_merge_from_marked_text(files, path, merge, "1\nmerged\n", 7);
  ASSERT_TRUE(resolved.is_resolved());
  EXPECT_EQ(read_term_content(files, path, resolved.first_term()), "1\nmerged\n");
}

}  // namespace conflict_parse_test
}  // namespace qv
