/*
 * Compares the three escape styles with literal expected strings, then has Python's JSON and TOML
 * parsers read the Json style back.
 */
#include "qv/core/string_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace qv {
namespace {

using std::string_view_literals::operator""sv;

TEST(StringEscapeTest, EachStyleSpellsControlBytesItsOwnWay) {
  struct Case {
    std::string_view text;
    EscapeStyle style;
    std::string_view quoted;
  };
  // Texts holding a NUL use the sv suffix, since a view made from a plain literal would end at the
  // NUL.
  const Case cases[] = {
      {"plain \xc3\xa9 ~", EscapeStyle::Debug, "\"plain \xc3\xa9 ~\""},
      {"a\"b\\c", EscapeStyle::Debug, R"("a\"b\\c")"},
      {"\0\t\n\r"sv, EscapeStyle::Debug, R"("\0\t\n\r")"},
      {"\b\f\x1b\x7f", EscapeStyle::Debug, R"("\u{8}\u{c}\u{1b}\u{7f}")"},
      {"a\"b\\c", EscapeStyle::Revset, R"("a\"b\\c")"},
      {"\0\t\n\r"sv, EscapeStyle::Revset, R"("\0\t\n\r")"},
      {"\b\f\x1b\x7f", EscapeStyle::Revset, R"("\x08\x0c\x1b\x7f")"},
      {"\xff\x80", EscapeStyle::Revset, "\"\xff\x80\""},
      {"a\"b\\c", EscapeStyle::Json, R"("a\"b\\c")"},
      {"\b\t\n\f\r", EscapeStyle::Json, R"("\b\t\n\f\r")"},
      {"\0\x1b\x7f"sv, EscapeStyle::Json, R"("\u0000\u001B\u007F")"},
      {"", EscapeStyle::Json, R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_escaped(c.text, c.style), c.quoted) << c.quoted;
    // The starting "x" shows that append_escaped adds to the string instead of replacing it; the
    // expected tail is the quoted form without its outer quotes.
    std::string appended = "x";
    append_escaped(appended, c.text, c.style);
    EXPECT_EQ(appended, "x" + std::string(c.quoted.substr(1, c.quoted.size() - 2))) << c.quoted;
  }
}

// Covers all 128 ASCII bytes and needs a python3 that has tomllib. The scripts write through
// stdout.buffer so that line endings are not translated on the way back.
TEST(StringEscapeTest, JsonStyleReadsBackInJsonAndToml) {
  std::string every_ascii_byte;
  for (int b = 0; b < 0x80; ++b) every_ascii_byte += static_cast<char>(b);
  const std::string quoted = quote_escaped(every_ascii_byte, EscapeStyle::Json);
  qv::testing::TempDir dir;
  const std::string json_read =
      "import json, sys; sys.stdout.buffer.write(json.loads(sys.stdin.read()).encode())";
  const std::string toml_read =
      "import tomllib, sys; "
      "sys.stdout.buffer.write(tomllib.loads('v = ' + sys.stdin.read())['v'].encode())";
  EXPECT_EQ(qv::testing::run_ok(dir.path(), {"python3", "-c", json_read}, quoted),
            every_ascii_byte);
  EXPECT_EQ(qv::testing::run_ok(dir.path(), {"python3", "-c", toml_read}, quoted),
            every_ascii_byte);
}

}  // namespace
}  // namespace qv
