/*
 * Checks the command lines of both `absorb` and `resolve`, comparing the text from parse_outcome
 * with the expected text of each row. The rows cover defaults, repeated options, options that
 * exclude one another, and values that are refused.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace absorb_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  // Fields come sorted by id, not in typing order, and one filled without being typed is marked
  // `(default)`.
  std::string outcome;
};

TEST(AbsorbAndResolveArgs, ParseTable) {
  // Errors name an option by its main spelling, so an empty `--to` is reported as `--into
  // <REVSETS>`. Of two conflicting options the one typed first is named first, which is why
  // `--list` with `--tool` has a row for either order.
  const Case cases[] = {
      {{"absorb"}, "absorb|from=\"@\"(default);into=\"mutable()\"(default);"},
      // A typed destination replaces the default; further ones join it.
      {{"absorb", "--to", "x"}, "absorb|from=\"@\"(default);into=\"x\";"},
      {{"absorb", "-t", "x", "--into", "y", "p", "q"},
       "absorb|from=\"@\"(default);into=\"x\",\"y\";paths=\"p\",\"q\";"},
      {{"absorb", "-f", "a"}, "absorb|from=\"a\";into=\"mutable()\"(default);"},
      {{"absorb", "--from", ""},
       "error: a value is required for '--from <REVSET>' but none was supplied"},
      {{"absorb", "--to", ""},
       "error: a value is required for '--into <REVSETS>' but none was supplied"},
      {{"absorb", "-f", "a", "-f", "b"},
       "error: the argument '--from <REVSET>' cannot be used multiple times"},
      {{"resolve"}, "resolve|revision=\"@\"(default);"},
      {{"resolve", "-r", "x", "--tool", ":ours", "p"},
       "resolve|paths=\"p\";revision=\"x\";tool=\":ours\";"},
      {{"resolve", "--list", "--tool", "t"},
       "error: the argument '--list' cannot be used with '--tool <NAME>'"},
      {{"resolve", "--tool", "t", "-l"},
       "error: the argument '--tool <NAME>' cannot be used with '--list'"},
      // The flag takes no value: the next word is a path.
      {{"resolve", "-l", "p", "q"}, "resolve|list=true;paths=\"p\",\"q\";revision=\"@\"(default);"},
      {{"resolve", "--revision", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      {{"resolve", "--tool", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    // The words are streamed because the outcome alone may not show which row failed.
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace absorb_test
}  // namespace qv::cli
