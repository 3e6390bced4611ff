/*
 * Runs a table of TOML snippets through parsing, a one-layer stack and a typed lookup, so the
 * converter is exercised together with the error wrapping of config_get. The expected variant
 * picks the check: a number means success, a string the exact text of the cause.
 */
#include "qv/config/byte_size_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv/config/stacked_config.h"

namespace qv {
namespace {

// Each value is read the way a setting is: looked up in a configuration and converted.
TEST(ByteSizeConfigTest, EveryValueKindConvertsOrGivesItsText) {
  const std::string wrong_kind = "Expected a positive integer or a string in '<number><unit>' form";
  struct Case {
    std::string toml;  // defines `v`
    std::variant<std::uint64_t, std::string> expected;
  };
  // 10MiB is 10 * 1024 * 1024 = 10485760, and 9223372036854775807 is the largest signed 64-bit
  // integer. 1e3 is refused although it is whole, because its kind is float.
  const std::vector<Case> cases = {
      {"v = 1048576", std::uint64_t{1048576}},
      {"v = 0", std::uint64_t{0}},
      {"v = '10MiB'", std::uint64_t{10485760}},
      {"v = '1KiB'", std::uint64_t{1024}},
      {"v = 9223372036854775807", std::uint64_t{9223372036854775807}},
      {"v = -1", std::string("Integer out of range")},
      {"v = '1kB'", std::string("unrecognized unit prefix")},
      {"v = '1KIB'", std::string("unrecognized unit")},
      {"v = '-1'", std::string("must start with a number")},
      {"v = true", wrong_kind},
      {"v = 1.5", wrong_kind},
      {"v = 1e3", wrong_kind},
      {"v = 1979-05-27", wrong_kind},
      {"v = [1024]", wrong_kind},
      {"v = { size = 1024 }", wrong_kind},
      {"[v]\nsize = 1024", wrong_kind},
  };
  for (const Case& c : cases) {
    StackedConfig stack;
    add_config_layer(stack, parse_config_layer(ConfigSource::User, c.toml));
    if (const auto* bytes = std::get_if<std::uint64_t>(&c.expected)) {
      EXPECT_EQ(config_get(stack, "v", config_value_to_byte_size).bytes, *bytes) << c.toml;
      continue;
    }
    try {
      config_get(stack, "v", config_value_to_byte_size);
      ADD_FAILURE() << c.toml << " was accepted";
    } catch (const ConfigLookupError& e) {
      EXPECT_EQ(e.kind(), ConfigLookupError::Kind::Type) << c.toml;
      // ASSERT rather than EXPECT, since the next line dereferences the cause; a failure here
      // leaves the test, so later cases do not run.
      ASSERT_NE(dynamic_cast<const ByteSizeError*>(e.cause()), nullptr) << c.toml;
      EXPECT_EQ(error_message(*e.cause()), std::get<std::string>(c.expected)) << c.toml;
    }
  }
}

}  // namespace
}  // namespace qv
