/*
 * Runs parse_byte_size over a table whose expected value is either a count or an exact error
 * message. The variant's active alternative decides whether a row must return or throw.
 */
#include "qv/core/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace qv {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The limits sit between rows: "15E" is 15 * 2^60 and fits, while "16E" would be 2^64, one past
// the maximum, and clamps. "1 MiB" fails on the space as a prefix, but "1M " gets past the prefix
// and fails on its suffix. "+5" parses while "+5K" does not, because the sign is accepted for
// plain integers alone.
TEST(ByteSizeTest, ParseTable) {
  // Either the byte count or the error text.
  const std::vector<std::pair<std::string, std::variant<std::uint64_t, std::string>>> cases = {
      {"0", 0u},
      {"5", 5u},
      {"+5", 5u},
      {"5B", 5u},
      {"0B", 0u},
      {"0Y", 0u},
      {"1K", 1024u},
      {"1KB", 1024u},
      {"1Ki", 1024u},
      {"1KiB", 1024u},
      {"10MiB", 10485760u},
      {"3G", 3221225472u},
      {"2T", 2199023255552u},
      {"1P", 1125899906842624u},
      {"15E", 15ull << 60},
      {"16E", kMax},
      {"1Z", kMax},
      {"1Y", kMax},
      {"2Z", kMax},
      {"18446744073709551615", kMax},
      {"1234567890123456789012345", kMax},
      {"1234567890123456789012345K", kMax},
      {"1kB", std::string("unrecognized unit prefix")},
      {"1 MiB", std::string("unrecognized unit prefix")},
      {"1BB", std::string("unrecognized unit prefix")},
      {"1b", std::string("unrecognized unit prefix")},
      {"1KIB", std::string("unrecognized unit")},
      {"1Kb", std::string("unrecognized unit")},
      {"1KiBB", std::string("unrecognized unit")},
      {"1M ", std::string("unrecognized unit")},
      {"MiB", std::string("must start with a number")},
      {"-1", std::string("must start with a number")},
      {"+5K", std::string("must start with a number")},
      {"", std::string("must start with a number")},
      {"+", std::string("must start with a number")},
      {" 1", std::string("must start with a number")},
  };
  for (const auto& [text, expected] : cases) {
    if (const auto* n = std::get_if<std::uint64_t>(&expected)) {
      EXPECT_EQ(parse_byte_size(text), *n) << text;
    } else {
      try {
        parse_byte_size(text);
        // Reached when nothing was thrown; without it a wrongly accepted text would pass
        // unnoticed.
        ADD_FAILURE() << text << " accepted";
      } catch (const ByteSizeError& e) {
        EXPECT_EQ(e.message(), std::get<std::string>(expected)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace qv
