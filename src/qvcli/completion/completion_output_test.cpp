// Reading the output of completion queries: line ends, workspace lines, tracked bookmark lines and
// changed-file lines, and the path candidates that descend one directory at a time.
#include "qvcli/completion/completion_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv::cli {
namespace {

// Drains the sequence and copies each view into a string, so that a whole output can be compared
// at once.
std::vector<std::string> lines_of(std::string_view output) {
  std::vector<std::string> out;
  OutputLines lines(output);
  while (auto line = lines.next()) out.emplace_back(*line);
  return out;
}

// A carriage return breaks a line only together with the line feed after it. In "a\rb\r\r\n\r" the
// first stays inside the line, one of the next two is dropped with the line feed, and the last,
// having no line feed, is a line of its own.
TEST(CompletionOutputTest, LineEnds) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\rb\r\r\n\r", {"a\rb\r", "\r"}},
      {"\n\n", {"", ""}},
  };
  for (const auto& [output, lines] : cases) EXPECT_EQ(lines_of(output), lines) << output;
}

TEST(CompletionOutputTest, WorkspaceLines) {
  struct Case {
    std::string line;
    std::optional<CompletionCandidate> candidate;
    std::string errors;
  };
  // The lines go straight to candidate_from_tab_line, without OutputLines, which is why the
  // carriage return of "ws\thelp\r" stays in the help.
  const Case cases[] = {
      {"default\tfix the parser", CompletionCandidate{"default", "fix the parser"}, ""},
      {"a\tb\tc", CompletionCandidate{"a", "b\tc"}, ""},
      {"ws\t", CompletionCandidate{"ws", ""}, ""},
      {"\thelp", CompletionCandidate{"", "help"}, ""},
      {"ws\thelp\r", CompletionCandidate{"ws", "help\r"}, ""},
      {"no tab here", std::nullopt, "Error parsing line no tab here\n"},
      {"", std::nullopt, "Error parsing line \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream errors;
    EXPECT_EQ(candidate_from_tab_line(c.line, errors), c.candidate) << c.line;
    EXPECT_EQ(errors.str(), c.errors) << c.line;
  }

  // An empty line in the middle is reported; the final line end adds no empty line.
  std::ostringstream errors;
  std::vector<CompletionCandidate> candidates;
  // Here OutputLines does the cutting, so the first help arrives as "1" without its carriage
  // return, and the reported line does not keep "b" from being read.
  OutputLines lines("a\t1\r\n\nb\t2\n");
  while (auto line = lines.next()) {
    if (auto candidate = candidate_from_tab_line(*line, errors)) candidates.push_back(*candidate);
  }
  EXPECT_EQ(candidates, (std::vector<CompletionCandidate>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(errors.str(), "Error parsing line \n");
}

// Eight lines go in and seven entries come out: "noremote help@later" has its only "@" after the
// blank and is skipped, while "@origin" is kept with an empty bookmark.
TEST(CompletionOutputTest, TrackedBookmarkLines) {
  std::vector<RemoteBookmarkEntry> entries;
  RemoteBookmarkLines lines = parse_remote_bookmark_lines(
      "main@origin fix: the bug\n"
      "solo@upstream\n"
      "trailing@origin \n"
      "noremote help@later\n"
      "a@b@c x\n"
      "@origin\n"
      "crlf@origin help\r\n"
      "cr@or\rigin\n");
  while (auto entry = lines.next()) entries.push_back(*entry);
  // An empty help and an absent one are different values: "trailing@origin " ends in a blank and
  // gives "", "solo@upstream" has none and gives nullopt.
  const std::vector<RemoteBookmarkEntry> expected = {
      {"main", "origin", "fix: the bug"}, {"solo", "upstream", std::nullopt},
      {"trailing", "origin", ""},         {"a", "b@c", "x"},
      {"", "origin", std::nullopt},       {"crlf", "origin", "help"},
      {"cr", "or\rigin", std::nullopt},
  };
  EXPECT_EQ(entries, expected);
}

// Covers the choice between file and directory, the slash skipped after a typed separator, and the
// texts that are refused.
TEST(CompletionOutputTest, PathCandidates) {
  struct Case {
    std::string typed;
    std::string typed_path;
    std::string path;
    std::optional<CompletionCandidate> candidate;
  };
  // Candidates keep the word as typed while matching uses the path form, so "./s" grows to
  // "./src/". Typed "src" leaves "/main.rs", whose first slash ends the candidate at "src/". For
  // typed "dir/" the only slash left of "dir/" is skipped, so nothing marks a directory and the
  // help stays.
  const Case cases[] = {
      {"", "", "src/main.rs", CompletionCandidate{"src/", ""}},
      {"", "", "setup.cfg", CompletionCandidate{"setup.cfg", "Modified"}},
      {"s", "s", "src/main.rs", CompletionCandidate{"src/", ""}},
      {"src/", "src", "src/main.rs", CompletionCandidate{"src/main.rs", "Modified"}},
      {"src/", "src", "src/lib/a.rs", CompletionCandidate{"src/lib/", ""}},
      {"src/", "src", "setup.cfg", std::nullopt},
      {"src", "src", "src/main.rs", CompletionCandidate{"src/", ""}},
      {"src\\", "src", "src/main.rs", CompletionCandidate{"src\\main.rs", "Modified"}},
      {"./s", "s", "src/main.rs", CompletionCandidate{"./src/", ""}},
      {"dir/", "dir", "dir/", CompletionCandidate{"dir/", "Modified"}},
      // A rest that ends in "/" is a directory as well.
      {"", "", "dir/", CompletionCandidate{"dir/", ""}},
      {"d", "d", "dir/", CompletionCandidate{"dir/", ""}},
      {"", "\xff", "src/main.rs", std::nullopt},
      {"", "", "bad\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case passes the same help, so an empty one in the expected candidate shows that the
    // directory branch was taken.
    EXPECT_EQ(path_candidate_for_prefix(c.typed, c.typed_path, c.path, "Modified"), c.candidate)
        << c.typed << " " << c.path;
  }
}

// The first output is read with nothing typed, so that each path matches; the second adds a typed
// directory that filters paths.
TEST(CompletionOutputTest, ChangedFileLines) {
  bool rename_source_seen = false;
  std::vector<CompletionCandidate> candidates;
  ModifiedFileCandidates lines = modified_file_candidates(
      "modified src/a b.rs\n"
      "added new.txt\n"
      "removed gone.txt\n"
      "copied copy.txt\n"
      "renamed to.txt\n"
      "nospace\n"
      "Added x.txt\n"
      "weird w.txt\r\n"
      "modified other/deep/file\n",
      rename_source_seen, "", "");
  while (auto candidate = lines.next()) candidates.push_back(*candidate);
  // Nine lines give eight candidates, in the order printed: "nospace" has no blank and is skipped.
  // Status words are compared with their case, so "Added" is unknown, and the two paths with a
  // slash stop at their first directory without help.
  const std::vector<CompletionCandidate> expected = {
      {"src/", ""},
      {"new.txt", "Added"},
      {"gone.txt", "Deleted"},
      {"copy.txt", "Copied"},
      {"to.txt", "Renamed"},
      {"x.txt", "unknown mode: 'Added'"},
      {"w.txt", "unknown mode: 'weird'"},
      {"other/", ""},
  };
  EXPECT_EQ(candidates, expected);
  // A plain "renamed" line shares its help text with "renamed.source" but leaves the flag alone.
  EXPECT_FALSE(rename_source_seen);

  // A path with blanks reaches the candidate whole; a rename source is marked even when its path
  // gives no candidate.
  candidates.clear();
  // The flag is still false here, and the sequence holds a reference to it. As lines are parsed on
  // demand, it changes while the loop below runs, not on construction.
  ModifiedFileCandidates renamed = modified_file_candidates(
      "modified src/a b.rs\nrenamed.source lib/old.rs\n", rename_source_seen, "src/", "src");
  while (auto candidate = renamed.next()) candidates.push_back(*candidate);
  // Only the first blank separates the status, so "src/a b.rs" stays in one piece; "lib/old.rs"
  // does not begin with "src" and is left out.
  EXPECT_EQ(candidates, (std::vector<CompletionCandidate>{{"src/a b.rs", "Modified"}}));
  EXPECT_TRUE(rename_source_seen);
}

}  // namespace
}  // namespace qv::cli
