/*
 * Pins the exact report for plain error chains, for texts holding control bytes and for command
 * errors with hints. The plain chains come from a helper and run through one table, while the
 * other tests build their nested errors by hand. Expected strings are compared whole, so a change
 * to a separator, to the order of causes and hints or to the escaping fails here.
 */
#include "vanto/cli/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qvcli/services/command_error.h"

namespace vanto {
namespace {

// An error of `messages`, the first outermost, each caused by the next.
qv::Error chain_of(const std::vector<std::string>& messages) {
  // Built from the innermost message outwards, because an error takes its cause at construction.
  // With three messages the loop wraps index 1, then index 0. The list must not be empty, as
  // back() is read first.
  qv::Error error(messages.back());
  for (std::size_t i = messages.size() - 1; i-- > 0;) error = qv::Error(messages[i], error);
  return error;
}

TEST(FailureReport, ShowsEachCauseOnceUnderTheUnchangedMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"no cause", {"no bookmark found at trunk commit"}, "no bookmark found at trunk commit"},
      {"causes in order",
       {"Cannot read the repo", "Failed to read commit backend type", "No such file or directory"},
       "Cannot read the repo\n  caused by: Failed to read commit backend type\n"
       "  caused by: No such file or directory"},
      {"a message ending with its cause's text",
       {"GitHub API error: GitHub", "GitHub", "HTTP 502 Bad Gateway"},
       "GitHub API error: GitHub\n  caused by: HTTP 502 Bad Gateway"},
      {"a cause repeating the message", {"GitHub", "GitHub", "Bad credentials"},
       "GitHub\n  caused by: Bad credentials"},
      {"a message carrying its whole chain",
       {"GitLab API error (GET /x): error sending request\n  caused by: timed out",
        "error sending request", "timed out"},
       "GitLab API error (GET /x): error sending request\n  caused by: timed out"},
      // Only a cause shown whole, ending a line, counts as shown.
      {"a cause inside a longer word or line",
       {"refused: tokens expired soon", "token", "expired"},
       "refused: tokens expired soon\n  caused by: token\n  caused by: expired"},
      {"an empty cause", {"failed", "", "why"}, "failed\n  caused by: why"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_report(chain_of(c.chain)), c.report) << c.name;
  }
}

TEST(FailureReport, AControlByteOfACauseIsShownAsText) {
  EXPECT_EQ(failure_report(qv::Error("GitHub", qv::Error("bad\x1b[2Jname\n"))),
            "GitHub\n  caused by: bad\\u{1b}[2Jname\n");
}

// The message, its causes and its hints quote names and forge answers: none of them can drive
// the terminal, C1 controls and bytes that are not UTF-8 included.
TEST(FailureReport, EveryTextIsShownByTheTerminalsRule) {
  // The literals are split after \x9b because a hex escape takes as many hex digits as follow:
  // joined, the "2" of "2J" would become part of it. The bytes c2 9b are U+009B in UTF-8, whereas
  // the lone 9b before the closing backquote is not valid UTF-8.
  const qv::cli::CommandError error(
      qv::cli::CommandErrorKind::User,
      qv::Error("no change request found for bookmark 'evil\xc2\x9b"
                "2J'",
                qv::Error("redirected to https://h/\x1b]0;t\x07\xc2\x9d")),
      {std::string("Run `qv stack untrack evil\xc2\x9b"
                   "2J\x9b`")});
  EXPECT_EQ(failure_report(error),
            "no change request found for bookmark 'evil\\u{9b}2J'\n"
            "  caused by: redirected to https://h/\\u{1b}]0;t\\u{7}\\u{9d}\n"
            "Hint: Run `qv stack untrack evil\\u{9b}2J\xef\xbf\xbd`");
}

TEST(FailureReport, TheHintsOfACommandErrorFollowItsCauses) {
  // One hint of each kind: a plain string, and formatted text whose pieces "two " and "pieces" are
  // joined into "two pieces" without their labels.
  const qv::cli::CommandError error(
      qv::cli::CommandErrorKind::Config,
      qv::Error("Invalid type or value for ui.color", qv::Error("unknown variant `bogus`")),
      {std::string("Check the config file: /home/u/.config/qv/config.toml"),
       qv::cli::FormattedText{{{{"hint"}, "two "}, {{}, "pieces"}}}});
  // Found under a wrapper too.
  EXPECT_EQ(failure_report(qv::Error("cannot start", error)),
            "cannot start\n  caused by: Invalid type or value for ui.color\n"
            "  caused by: unknown variant `bogus`\n"
            "Hint: Check the config file: /home/u/.config/qv/config.toml\n"
            "Hint: two pieces");
}

}  // namespace
}  // namespace vanto
