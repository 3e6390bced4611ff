/*
 * Checks the UTF-8 functions against python3 and against fixed tables. Three tests write all their
 * cases to one python3 process as lines of text, then read the answers back in the same order, so
 * a script must print exactly one line for each case. The random inputs come from generators with
 * fixed seeds, which makes a failure repeatable. The table tests cover decoding and trimming,
 * where the expected results are written out by hand.
 */
#include "qv/core/utf8.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "qv/core/hex_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Hex keeps newlines and zero bytes out of the scripts' line-based input, and makes bytes that do
// not print readable in failure messages.
std::string to_hex(std::string_view s) { return hex_encode(as_byte_view(s)); }

// Lossy decoding is checked against python's, which replaces the same maximal invalid subparts.
TEST(Utf8Test, LossyDecodingAgreesWithPython) {
  std::mt19937 rng(3);
  // Mostly bytes at the edges of the ranges the scan tests, such as C1 and C2 or F4 and F5, so
  // that short random strings often hit an edge case.
  const std::uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xA0, 0xED, 0x9F, 0xEF, 0xF0, 0x90,
                                      0xF4, 0x8F, 0xF5, 0xFF, 0xE2, 0x82, 0xAC};
  // After the valid texts come a surrogate, a value above U+10FFFF, and two sequences cut short by
  // the end of the text.
  std::vector<std::string> inputs = {
      "", "plain", "\xc3\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xf0\x9f\x98"};
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 8, '\0');
    for (auto& ch : s) ch = static_cast<char>(interesting[rng() % std::size(interesting)]);
    inputs.push_back(s);
  }
  std::string script_input;
  for (const auto& s : inputs) script_input += to_hex(s) + "\n";
  testing::TempDir dir;
  // The script drops the empty piece after the final newline but keeps the empty line that stands
  // for an empty input. Its "x" gives that input a visible answer, since reading with >> would
  // skip a blank line and shift all later answers by one.
  std::string out = testing::run_ok(dir.path(),
                                    {"python3", "-c",
                                     "import sys\n"
                                     "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                     "  b = bytes.fromhex(line)\n"
                                     "  d = b.decode('utf-8', 'replace')\n"
                                     "  print('x' + d.encode('utf-8').hex())\n"},
                                    script_input);
  std::istringstream lines(out);
  for (const auto& s : inputs) {
    std::string expected_hex;
    lines >> expected_hex;
    // Fails as well when the output has fewer lines than there are inputs.
    ASSERT_TRUE(expected_hex.starts_with("x"));
    expected_hex.erase(0, 1);
    EXPECT_EQ(to_hex(utf8_lossy(s)), expected_hex) << to_hex(s);
  }
}

// Python's decoder reports the same maximal invalid subparts: start = valid_up_to, and end - start
// = error_len unless the data ends inside a sequence.
TEST(Utf8Test, FindUtf8ErrorAgreesWithPython) {
  std::mt19937 rng(11);
  // Bytes biased to the interesting lead and continuation ranges.
  const unsigned char pool[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee,
                                0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::vector<std::string> inputs = {"", "abc", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (int i = 0; i < 3000; ++i) {
    // Lengths of 1 to 6 leave room for an error in the middle as well as a sequence cut off at the
    // end.
    std::string s(1 + rng() % 6, '\0');
    for (auto& ch : s) ch = static_cast<char>(pool[rng() % sizeof pool]);
    inputs.push_back(s);
  }
  std::ostringstream hex;
  for (const auto& s : inputs) hex << to_hex(s) << "\n";
  // Prints "ok", or the start of the first error with its length or the word "end": 41 FF gives "1
  // 1", 41 E2 82 gives "1 end".
  const char* script =
      "import sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    b = bytes.fromhex(line)\n"
      "    try:\n"
      "        b.decode('utf-8'); print('ok')\n"
      "    except UnicodeDecodeError as e:\n"
      "        print(e.start, 'end' if e.reason == 'unexpected end of data' else e.end - "
      "e.start)\n";
  std::string out = qv::testing::run_ok(".", {"python3", "-c", script}, hex.str());
  std::istringstream lines(out);
  for (const auto& s : inputs) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto got = find_utf8_error(s);
    // Builds the same text as the script, so one string comparison covers the position, the length
    // and the cut-off case.
    std::string mine = !got             ? "ok"
                       : got->error_len ? fmt::format("{} {}", got->valid_up_to, *got->error_len)
                                        : fmt::format("{} end", got->valid_up_to);
    ASSERT_EQ(mine, line) << "input hex: " << to_hex(s);
  }
}

TEST(Utf8Test, DecodesOnlyScalarValuesInShortestForm) {
  struct Case {
    std::string_view text;
    std::size_t length;
    char32_t c;
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xc3\xa9", 2, 0xE9},
      {"\xe2\x82\xac", 3, 0x20AC},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xc3", 0, 0},              // truncated
      {"\x80", 0, 0},              // a lone continuation byte
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t got = 0;
    EXPECT_EQ(decode_utf8_char(c.text, 0, got), c.length) << c.text;
    // A length of 0 stands for failure or the end of the text, where there is no character to
    // compare.
    if (c.length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(c.c)) << c.text;
    }
  }
}

// Encoding is checked against python's encoder at every length boundary and a spread of values.
TEST(Utf8Test, EncodingAgreesWithPython) {
  // Both sides of each change in encoded length (7F and 80, 7FF and 800, FFFF and 10000), the
  // neighbours of the surrogate range, and the largest value.
  std::vector<std::uint32_t> values = {0x00,   0x41,   0x7F,   0x80,   0x7FF,   0x800,
                                       0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  // Each step grows the value by about two thirds (0x80, 0xE0, 0x180), so a few dozen values at
  // most span the whole range.
  for (std::uint32_t c = 0x80; c < 0x10FFFF; c = c * 5 / 3 + 11) {
    // Python refuses to encode surrogates, so one of them would make the script fail.
    if (c < 0xD800 || c > 0xDFFF) values.push_back(c);
  }
  std::string input;
  for (std::uint32_t c : values) input += fmt::format("{}\n", c);
  std::string out = qv::testing::run_ok(".",
                                        {"python3", "-c",
                                         "import sys\n"
                                         "for line in sys.stdin.read().split():\n"
                                         "  print(chr(int(line)).encode('utf-8').hex())\n"},
                                        input);
  std::istringstream lines(out);
  for (std::uint32_t c : values) {
    std::string expected;
    ASSERT_TRUE(lines >> expected);
    std::string encoded;
    append_utf8(encoded, c);
    EXPECT_EQ(to_hex(encoded), expected) << std::hex << c;
    char32_t back = 0;
    // The round trip must use up all the bytes written and give back the same value.
    EXPECT_EQ(decode_utf8_char(encoded, 0, back), encoded.size());
    EXPECT_EQ(static_cast<std::uint32_t>(back), c);
  }
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // In the last case C2 is a lead byte without its continuation byte: it counts as one byte of
  // text, and the space after it is still trimmed.
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE, NEXT LINE, PARAGRAPH SEPARATOR
      {"\xc2\xa0\xe3\x80\x80x\xc2\x85\xe2\x80\xa9", "x"},
      // ZERO WIDTH SPACE and the information separators are not white space
      {"\xe2\x80\x8bx\x1f", "\xe2\x80\x8bx\x1f"},
      // a byte that is not UTF-8 is kept as text
      {" \xff ", "\xff"},
      {"\xc2 ", "\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << to_hex(c.text);
  }
  // U+200A is the last of the range that starts at U+2000, and U+200B lies just past it.
  EXPECT_TRUE(is_unicode_white_space(0x202F));
  EXPECT_TRUE(is_unicode_white_space(0x200A));
  EXPECT_FALSE(is_unicode_white_space(0x200B));
  EXPECT_FALSE(is_unicode_white_space(0x180E));
}

}  // namespace
}  // namespace qv
