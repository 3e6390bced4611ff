// Reading git's stderr: progress counters, sideband messages, where the error output starts, and
// the first-line classifiers.
#include "qv/git/git_progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qv/core/string_escape.h"

namespace qv {
namespace {

// Escaping keeps control bytes visible in an event: a tab inside a message shows as \t.
std::string show(std::string_view text) { return quote_escaped(text, EscapeStyle::Debug); }

// A missing terminator prints as "end"; it belongs to a tail that finish() handles without a CR or
// LF.
std::string show_terminator(std::optional<GitSidebandLineTerminator> t) {
  if (!t) return "end";
  return *t == GitSidebandLineTerminator::Cr ? "CR" : "LF";
}

// Writes down every call as text. Optionally fails every call, which must change nothing.
class RecordingSink : public GitProgressSink {
 public:
  explicit RecordingSink(bool failing = false) : failing_(failing) {}
  std::vector<std::string> events;

  bool progress_enabled() override { return true; }
  void report_progress(const GitProgress& p) override {
    // The values are written out at once, because the reader passes the same GitProgress object
    // each time and goes on changing it; a kept reference would show only the latest values.
    events.push_back(fmt::format("progress d={}/{} o={}/{} c={}/{} z={}/{}", p.deltas.first,
                                 p.deltas.second, p.objects.first, p.objects.second,
                                 p.counted_objects.first, p.counted_objects.second,
                                 p.compressed_objects.first, p.compressed_objects.second));
    // Throwing only after the event is stored lets a failing sink leave the same list as a working
    // one, so both runs can be compared with one expectation.
    maybe_fail();
  }
  void local_sideband_message(std::string_view m,
                              std::optional<GitSidebandLineTerminator> t) override {
    events.push_back("local " + show(m) + " " + show_terminator(t));
    maybe_fail();
  }
  void remote_sideband_message(std::string_view m,
                               std::optional<GitSidebandLineTerminator> t) override {
    events.push_back("remote " + show(m) + " " + show_terminator(t));
    maybe_fail();
  }

 private:
  void maybe_fail() {
    if (failing_) throw std::runtime_error("terminal gone");
  }
  bool failing_;
};

// The outcome of one run, compared as a whole: a split that changes either a sink call or the kept
// text fails the test.
struct Reading {
  std::vector<std::string> events;
  std::string error_output;
  bool operator==(const Reading&) const = default;
};

// Cuts are absolute offsets in ascending order, none past the end: {3, 5} on eight bytes feeds
// bytes 0-2, 3-4 and 5-7. A cut at 0 or at the full length feeds an empty chunk, which must change
// nothing.
Reading read_in_pieces(std::string_view stderr_data, const std::vector<std::size_t>& cuts,
                       bool failing_sink = false) {
  RecordingSink sink(failing_sink);
  GitProgressReader reader(sink);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    reader.feed(stderr_data.substr(from, cut - from));
    from = cut;
  }
  // The tail is fed even without cuts, so an empty list means one whole read. finish() comes last,
  // to settle an unterminated line.
  reader.feed(stderr_data.substr(from));
  std::string error_output = reader.finish();
  return {sink.events, error_output};
}

struct ReaderCase {
  std::string label;
  std::string input;
  std::vector<std::string> events;
  std::string error_output;
};

// Every case is read whole, cut at every single point and cut at every byte; the sink must hear
// the same calls and the same error output must be kept.
TEST(GitProgressTest, ReaderCallsTheSinkLineByLineAndKeepsTheErrorOutput) {
  const std::string zero = "progress d=0/0 o=0/0 c=0/0 z=0/0";
  // Counters carry over between the lines of one case, so later events repeat what earlier lines
  // set. In the second case three lines fill three counters in turn, and "+3/+6" is read as 3/6.
  // "(5/3)", "(-1/9)", "(++1/9)" and "50%" each leave objects at 2/4 but still add an event. "hi
  // \r\n" gives two events: the CR ends the remote line, and the LF left over is an empty line
  // without the "remote: " prefix.
  const std::vector<ReaderCase> cases = {
      {"counting progress ends with CR",
       "remote: Counting objects: 100% (12/12)\r",
       {"progress d=0/0 o=0/0 c=12/12 z=0/0"},
       ""},
      {"each counter from its own prefix",
       "Receiving objects:  45% (450/1000), 1.2 MiB | 3 MiB/s\rResolving deltas:  10% (1/10)\n"
       "remote: Compressing objects: 50% (+3/+6)\r",
       {"progress d=0/0 o=450/1000 c=0/0 z=0/0", "progress d=1/10 o=450/1000 c=0/0 z=0/0",
        "progress d=1/10 o=450/1000 c=0/0 z=3/6"},
       ""},
      {"unreadable numbers still report, keeping the counters",
       "Receiving objects: (2/4)\rReceiving objects: (5/3)\rReceiving objects: (-1/9)\r"
       "Receiving objects: (++1/9)\rReceiving objects: 50%\r",
       {"progress d=0/0 o=2/4 c=0/0 z=0/0", "progress d=0/0 o=2/4 c=0/0 z=0/0",
        "progress d=0/0 o=2/4 c=0/0 z=0/0", "progress d=0/0 o=2/4 c=0/0 z=0/0",
        "progress d=0/0 o=2/4 c=0/0 z=0/0"},
       ""},
      {"empty remote message", "remote: \n", {"remote \"\" LF"}, ""},
      {"unterminated remote message loses trailing spaces",
       "remote: word   ",
       {"remote \"word\" end"},
       ""},
      {"CR LF gives a second, empty local message",
       "Everything up-to-date\r\nremote: hi \r\n",
       {"local \"Everything up-to-date\" CR", "local \"\" LF", "remote \"hi\" CR", "local \"\" LF"},
       ""},
      {"only spaces are trimmed", "note\t \n", {"local \"note\\t\" LF"}, ""},
      {"progress lines after the first error line are kept, not read",
       "remote: Counting objects: 1% (1/100)\rfatal: the remote hung up\n"
       "Receiving objects: 1% (1/100)\rremote: more\n",
       {"progress d=0/0 o=0/0 c=1/100 z=0/0"},
       "fatal: the remote hung up\nReceiving objects: 1% (1/100)\rremote: more\n"},
      {"every error prefix", "usage: git fetch\n", {}, "usage: git fetch\n"},
      {"unknown option line",
       "hello\nunknown option: --porcelain\nx",
       {"local \"hello\" LF"},
       "unknown option: --porcelain\nx"},
      {"an error line cut off by the end", "error: boom", {}, "error: boom"},
      {"prefixes need their space",
       "error:x\nfatal:\n",
       {"local \"error:x\" LF", "local \"fatal:\" LF"},
       ""},
      {"nothing at all", "", {}, ""},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Reading expected{c.events, c.error_output};
    EXPECT_EQ(read_in_pieces(c.input, {}), expected);
    // A sink that fails every call changes nothing.
    EXPECT_EQ(read_in_pieces(c.input, {}, true), expected);
    // The cuts fall inside prefixes and numbers and between CR and LF, where joining through
    // partial_line_ matters. ASSERT stops at the first bad cut instead of failing again for the
    // later ones.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      ASSERT_EQ(read_in_pieces(c.input, {cut}), expected) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    // Starts at 1, as a cut at 0 would only add an empty chunk: "abc" gets cuts 1 and 2 and
    // arrives as three one-byte chunks.
    for (std::size_t i = 1; i < c.input.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(read_in_pieces(c.input, every_byte), expected);
  }
}

TEST(GitProgressTest, ProgressNumbers) {
  struct Case {
    std::string line;
    bool matches;
    GitProgressCount after;
  };
  // No row's text holds 7/8, so a count left alone can be told from one that was written, 0/0
  // included.
  const GitProgressCount before{7, 8};
  // `matches` tells only whether the prefix fits; `after` shows whether the numbers were taken.
  // 18446744073709551615 is the largest 64-bit value and is stored, while one more overflows and
  // is not. The text runs from the first '(' to the next ')', so "(1/2) (3/4)" gives 1/2. Equal
  // numbers pass, but 11/10 does not, as the total must not be below the current count.
  const std::vector<Case> cases = {
      {"Receiving objects:  45% (450/1000), 1.00 MiB", true, {450, 1000}},
      {"Receiving objects: (+5/+10)", true, {5, 10}},
      {"Receiving objects: (0/0)", true, {0, 0}},
      {"Receiving objects: (18446744073709551615/18446744073709551615)",
       true,
       {18446744073709551615u, 18446744073709551615u}},
      {"Receiving objects: (18446744073709551616/18446744073709551616)", true, before},
      {"Receiving objects: (+/10)", true, before},
      {"Receiving objects: (++5/10)", true, before},
      {"Receiving objects: (-5/10)", true, before},
      {"Receiving objects: ( 5/10)", true, before},
      {"Receiving objects: (5/10 )", true, before},
      {"Receiving objects: (5x/10)", true, before},
      {"Receiving objects: (/10)", true, before},
      {"Receiving objects: (5/)", true, before},
      {"Receiving objects: (11/10)", true, before},
      {"Receiving objects: 5/10", true, before},
      {"Receiving objects: (5-10)", true, before},
      {"Receiving objects: (5/10", true, {5, 10}},
      {"Receiving objects: (1/2) (3/4)", true, {1, 2}},
      {"Receiving objects: (\xff/10)", true, before},
      {"receiving objects: (5/10)", false, before},
      {" Receiving objects: (5/10)", false, before},
  };
  for (const Case& c : cases) {
    GitProgressCount count = before;
    EXPECT_EQ(update_progress(c.line, "Receiving objects:", count), c.matches) << c.line;
    EXPECT_EQ(count, c.after) << c.line;
  }
}

TEST(GitProgressTest, FirstLineClassifiers) {
  using Parse = std::optional<std::string> (*)(std::string_view);
  // The classifiers tested here share one signature, so each row carries its own as a plain
  // function pointer.
  struct Case {
    Parse parse;
    std::string input;
    // nullopt means the line has another form; an empty string means the form fits with nothing
    // between the quotes, as in "error: unknown option `'".
    std::optional<std::string> answer;
  };
  // Starts with the quote that closes the remote's name, so the rows open the quote and leave it
  // open.
  const std::string not_repo = "' does not appear to be a git repository";
  // Only the first line counts: an unknown option on the second line gives nullopt. CR LF is
  // stripped before the match, since the closing quote must come last. The byte \xff is not valid
  // UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
  const std::vector<Case> cases = {
      {parse_unknown_option, "unknown option: --porcelain\nusage: ...", "porcelain"},
      {parse_unknown_option, "error: unknown option `no-verify'\nusage: git push", "no-verify"},
      {parse_unknown_option, "error: unknown option `no-verify'\r\n", "no-verify"},
      {parse_unknown_option, "error: unknown option `no-verify\n", std::nullopt},
      {parse_unknown_option, "error: unknown option `'", ""},
      {parse_unknown_option, "error: unknown option '", std::nullopt},
      {parse_unknown_option, "usage: x\nerror: unknown option `no-verify'", std::nullopt},
      {parse_unknown_option, "", std::nullopt},
      {parse_unknown_option, "unknown option: --bad\xff", "bad\xEF\xBF\xBD"},
      {parse_no_such_remote, "fatal: 'origin" + not_repo + "\nfatal: Could not read", "origin"},
      {parse_no_such_remote,
       "fatal: unable to access 'origin': Could not resolve host: invalid-remote\n", "origin"},
      {parse_no_such_remote, "fatal: unable to access 'a b" + not_repo, "a b"},
      {parse_no_such_remote, "fatal: '" + not_repo, ""},
      {parse_no_such_remote, "fatal: 'origin' does not appear to be a git repo", std::nullopt},
      {parse_no_such_remote, "fatal: unable to access 'x': Could not resolve host: example.com",
       std::nullopt},
      {parse_no_such_remote, "error: 'origin" + not_repo, std::nullopt},
      {parse_no_remote_tracking_branch, "error: remote-tracking branch 'origin/x' not found.\n",
       "origin/x"},
      {parse_no_remote_tracking_branch, "error: remote-tracking branch 'origin/x' not found",
       "origin/x"},
      {parse_no_remote_tracking_branch, "error: remote-tracking branch 'origin/x' not found!",
       std::nullopt},
      {parse_no_remote_tracking_branch,
       "error: cannot lock ref\nerror: remote-tracking branch 'origin/x' not found.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parse(c.input), c.answer) << show(c.input);
}

}  // namespace
}  // namespace qv
