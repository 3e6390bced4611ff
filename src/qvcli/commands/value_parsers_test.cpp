/*
 * Exercises the value parsers through a small command made up for the purpose, with one long
 * option for each parser or range under test. Words go through parse_outcome, which gives back one
 * text for success and failure alike, so a table row can check the stored type, the value and the
 * complete error message. Where the reason comes from another reader, the tests call that reader
 * directly or compare only the start of the message, so its exact wording is not repeated here.
 */
#include "qvcli/commands/value_parsers.h"

#include <gtest/gtest.h>

#include "qvcli/commands/declare.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/config/config_args.h"

namespace qv::cli {
namespace value_parsers_test {

using testing::parse_outcome;

// The id doubles as the long name, so option("limit", ...) is typed as --limit and appears as
// "limit=" in outcomes and as '--limit <LIMIT>' in refusals.
ArgSpec option(std::string_view id, ValueParser value) {
  return ArgSpec{.id = id, .long_name = id, .kind = ArgKind::One, .value = std::move(value)};
}

Command values() {
  // Built on the first call and kept until the program ends, so anything the command still refers
  // to in it stays valid. The ranges cover the different kinds of bound: both ends included for
  // limit, both excluded for above, and an excluded start with an unbounded end for count.
  static const RecordSpec spec = {
      .fields = {
          option("color", color_choice_value()),
          option("shell", shell_choice_value()),
          option("mode", executable_bit_choice_value()),
          option("sparse", sparse_patterns_choice_value()),
          option("tags", fetch_tags_choice_value()),
          option("limit",
                 ranged_u32_value({RangeBound::included(0), RangeBound::included(4294967295)})),
          option("above", ranged_u32_value({RangeBound::excluded(10), RangeBound::excluded(20)})),
          option("count", ranged_u64_value({{RangeBound::Kind::Excluded, 5}, {}})),
          option("command", command_text_value()),
          option("value", config_value_value()),
          option("name", config_name_value()),
          option("when", datetime_value()),
      }};
  return apply_record(Command("values"), spec).build();
}

// The words hold no program or command name, and the made-up command has no subcommands, so a
// successful outcome starts directly with the bar.
struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(ValueParsers, ParseTable) {
  // Values that begin with "-" are attached with "=", which ties them to their option. Date-times
  // are shown as milliseconds since the Unix epoch plus the offset in minutes: 10:52:37.25 at
  // +02:00 is 08:52:37.25 UTC, hence 1057049557250ms+120min. The lone byte \xc3 opens a two-byte
  // UTF-8 sequence that never ends, which makes it invalid text.
  const Case cases[] = {
      // Enumerations: exact names, hidden aliases accepted but never listed.
      {{"--color", "debug"}, "|color=ColorChoice#2;"},
      {{"--color", "Always"},
       "error: invalid value 'Always' for '--color <COLOR>'\n\n  [possible values: always, never, "
       "debug, auto]\n\n  tip: a similar value exists: 'always'"},
      {{"--color="},
       "error: invalid value '' for '--color <COLOR>'\n\n  [possible values: always, never, "
       "debug, auto]"},
      {{"--shell", "power-shell"}, "|shell=ShellChoice#4;"},
      {{"--shell", "powershell"},
       "error: invalid value 'powershell' for '--shell <SHELL>'\n\n  [possible values: bash, "
       "elvish, fish, nushell, power-shell, zsh]\n\n  tip: a similar value exists: "
       "'power-shell'"},
      {{"--mode", "normal"}, "|mode=ExecutableBitChoice#0;"},
      {{"--mode", "executable"}, "|mode=ExecutableBitChoice#1;"},
      {{"--mode", "y"},
       "error: invalid value 'y' for '--mode <MODE>'\n\n  [possible values: n, x]"},
      {{"--sparse", "empty"}, "|sparse=SparsePatternsChoice#2;"},
      {{"--tags", "ALL"},
       "error: invalid value 'ALL' for '--tags <TAGS>'\n\n  [possible values: all, included, "
       "none]"},
      // Unsigned 32 bits, read as a signed 64-bit number and compared with the range.
      {{"--limit", "4294967295"}, "|limit=u32 4294967295;"},
      {{"--limit", "+7"}, "|limit=u32 7;"},
      {{"--limit", "4294967296"},
       "error: invalid value '4294967296' for '--limit <LIMIT>': 4294967296 is not in "
       "0..=4294967295"},
      {{"--limit=-5"},
       "error: invalid value '-5' for '--limit <LIMIT>': -5 is not in 0..=4294967295"},
      {{"--limit", "99999999999999999999"},
       "error: invalid value '99999999999999999999' for '--limit <LIMIT>': number too large to "
       "fit in target type"},
      {{"--limit=-99999999999999999999"},
       "error: invalid value '-99999999999999999999' for '--limit <LIMIT>': number too small to "
       "fit in target type"},
      {{"--limit=-9223372036854775808"},
       "error: invalid value '-9223372036854775808' for '--limit <LIMIT>': -9223372036854775808 "
       "is not in 0..=4294967295"},
      {{"--limit=-"},
       "error: invalid value '-' for '--limit <LIMIT>': invalid digit found in string"},
      {{"--limit", ""},
       "error: invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string"},
      // Excluded bounds are written as the first and last value inside.
      {{"--above", "11"}, "|above=u32 11;"},
      {{"--above", "10"}, "error: invalid value '10' for '--above <ABOVE>': 10 is not in 11..20"},
      {{"--above", "20"}, "error: invalid value '20' for '--above <ABOVE>': 20 is not in 11..20"},
      {{"--count", "5"},
       "error: invalid value '5' for '--count <COUNT>': 5 is not in 6..18446744073709551615"},
      {{"--count", "18446744073709551615"}, "|count=18446744073709551615;"},
      {{"--count", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--count <COUNT>': number too large to "
       "fit in target type"},
      {{"--count=-1"},
       "error: invalid value '-1' for '--count <COUNT>': invalid digit found in string"},
      // Command text is kept whole, the empty text too.
      {{"--command", ""}, "|command=command \"\";"},
      {{"--command", "make check 'a b'"}, "|command=command \"make check 'a b'\";"},
      {{"--command", "\xc3"}, "error: invalid UTF-8 was detected in one or more arguments"},
      // Config values: TOML when it parses, else a string unless it looks like broken TOML.
      {{"--value", "always"}, "|value=string \"always\";"},
      {{"--value", "42"}, "|value=integer 42;"},
      {{"--value", " [1, 2] "}, "|value=array [1, 2];"},
      {{"--value", "  "}, "|value=string \"  \";"},
      {{"--value", "a 'b' c"}, "|value=string \"a 'b' c\";"},
      {{"--name", "ui"}, "|name=key[1] ui;"},
      {{"--name", "\"quoted key\".x"}, "|name=key[2] \"quoted key\".x;"},
      // Date-times: RFC 3339, else RFC 2822.
      {{"--when", "2003-07-01T10:52:37.25+02:00"}, "|when=1057049557250ms+120min;"},
      {{"--when", "Tue, 1 Jul 2003 10:52:37 -0100"}, "|when=1057060357000ms-60min;"},
  };
  Command command = values();
  for (const Case& c : cases) {
    // The words are printed on a mismatch to identify the row, and the loop then carries on with
    // the next one.
    EXPECT_EQ(parse_outcome(command, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

// Refusals whose reason is another reader's message: the reason must be that message.
TEST(ValueParsers, RefusalsCarryTheReadersMessage) {
  Command command = values();
  // Each of these breaks the dotted-key grammar in its own way: a space between bare words, an
  // empty middle part, no key at all, and a missing last part. Only the start of the message is
  // compared, up to the line number.
  for (std::string_view bad : {"a b", "a..b", "", "x."}) {
    std::string outcome = parse_outcome(command, {"--name", std::string(bad)});
    EXPECT_TRUE(outcome.starts_with("error: invalid value '" + std::string(bad) +
                                    "' for '--name <NAME>': TOML parse error at line 1"))
        << outcome;
  }
  // These look like TOML that went wrong, so they must be refused rather than stored as plain
  // strings, unlike "a 'b' c" in the table above.
  for (std::string_view bad : {"[1, 2", "x]", "\"open", " {a = } "}) {
    std::string outcome = parse_outcome(command, {"--value", std::string(bad)});
    try {
      // Calling the reader directly yields the expected reason. If it accepted the text there
      // would be nothing to compare with, so that counts as a failure.
      config_value_from_text(bad);
      ADD_FAILURE() << bad;
    } catch (const toml::ParseError& e) {
      EXPECT_EQ(outcome, "error: invalid value '" + std::string(bad) +
                             "' for '--value <VALUE>': " + e.what());
    }
  }
  std::string when = parse_outcome(command, {"--when", "yesterday"});
  try {
    // The text fits neither date format, and parse_datetime tries RFC 2822 last, so that reader's
    // message is the one the refusal must carry.
    parse_rfc2822("yesterday");
    ADD_FAILURE();
  } catch (const DateTimeParseError& e) {
    EXPECT_EQ(when,
              std::string("error: invalid value 'yesterday' for '--when <WHEN>': ") + e.what());
  }
}

TEST(ValueParsers, PossibleValueNamesLeaveOutHiddenValues) {
  // Here "b" is hidden by its last field and "a" has an alias; neither "b" nor "alias" may appear
  // among the names.
  std::vector<PossibleValue> values = {{"a", {"alias"}}, {"b", {}, "", true}, {"c"}};
  EXPECT_EQ(possible_value_names(values), (std::vector<std::string>{"a", "c"}));
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal, and the minus sign would be applied only afterwards.
  EXPECT_EQ(signed_integer_text(-9223372036854775807 - 1), "-9223372036854775808");
}

}  // namespace value_parsers_test
}  // namespace qv::cli
