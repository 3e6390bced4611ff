/*
 * Checks symbol quoting against fixed examples and against random names, which are read back by a
 * small parser of string literals written here, so that the writer is not tested with its own
 * code.
 */
#include "qv/core/symbol_quote.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "qv/core/hex_util.h"

namespace qv {
namespace {

// Reads a double-quoted string literal back by the revision-set language's escapes.
std::optional<std::string> read_string_literal(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  // Stops before the last byte, which is the closing quote.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    // A bare quote inside the literal would have ended it early, so the writer must have escaped
    // it.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps to the escape letter and rejects a backslash with only the closing quote after it. For
    // the three bytes "\" i becomes 2, and 2 + 1 reaches the size.
    if (++i + 1 >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '0':
        out += '\0';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // Both digits must come before the closing quote: "\x1" has 5 bytes with x at 2, and 2 + 3
        // reaches 5.
        if (i + 3 >= text.size()) return std::nullopt;
        int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        // Unknown escapes are refused, not copied, so a writer using one fails the test.
        return std::nullopt;
    }
  }
  return out;
}

TEST(SymbolQuoteTest, BareOrQuoted) {
  struct Case {
    std::string_view name;
    std::string_view symbol;
  };
  const Case cases[] = {
      {"main", "main"},
      {"feature/x-1.2+3", "feature/x-1.2+3"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a-", "\"a-\""},
      {"-a", "\"-a\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string_view("\0\t\n\r\x01\x1b\x7f", 7), "\"\\0\\t\\n\\r\\x01\\x1b\\x7f\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_revset_symbol(c.name), c.symbol) << c.name;

  EXPECT_EQ(quote_remote_revset_symbol("main", "origin"), "main@origin");
  EXPECT_EQ(quote_remote_revset_symbol("a b", "origin"), "\"a b\"@origin");
  EXPECT_EQ(quote_remote_revset_symbol("x", "my remote"), "x@\"my remote\"");
}

TEST(SymbolQuoteTest, QuotedNamesReadBackUnchanged) {
  // A fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::string_view pool[] = {"a",        "-",    ".",    "\\",   "\"",
                                   " ",        "\t",   "\x01", "\x7f", "@",
                                   "\xc3\xa9", "\x00", "x",    "'",    "\xf0\x9f\x98\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    for (int n = rng() % 6; n > 0; --n) {
      auto piece = pool[rng() % std::size(pool)];
      // The "\x00" entry becomes an empty view, because its length is counted up to the first NUL,
      // so the NUL byte is put back here.
      name.append(piece.empty() ? std::string_view("\0", 1) : piece);
    }
    std::string symbol = quote_revset_symbol(name);
    // A bare name has no quotes for the reader to remove and is already unchanged.
    if (symbol == name) continue;
    EXPECT_EQ(read_string_literal(symbol), name) << symbol;
  }
}

}  // namespace
}  // namespace qv
