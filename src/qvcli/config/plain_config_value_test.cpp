/*
 * Parses one TOML line that mixes scalars, an array and a nested table, converts it, and checks
 * kinds, values and key order.
 */
#include "qvcli/config/plain_config_value.h"

#include <gtest/gtest.h>

#include "qv/config/config_layer.h"

namespace qv::cli {
namespace {

TEST(PlainConfigValueTest, KeepsDataAndDropsFormatting) {
  const ConfigLayer layer = parse_config_layer(ConfigSource::User, R"(
v = { z = 1, a = [ 'x', 2.5,  true, 1979-05-27T07:32:00Z ], m = { k = "v" } }  # comment
)");
  const PlainConfigValue plain = convert_config_item(*layer.data.root().get("v")->as_value());
  const PlainConfigValue::Map* map = std::get_if<PlainConfigValue::Map>(&plain.data);
  ASSERT_NE(map, nullptr);
  // Keys come out ordered by name, not as written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : *map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "m", "z"}));
  // Equality compares the variant's alternative as well as the number, so a 1 converted to a
  // double would fail here.
  EXPECT_EQ(map->at("z"), PlainConfigValue{std::int64_t{1}});
  const auto& array = std::get<PlainConfigValue::Array>(map->at("a").data);
  ASSERT_EQ(array.size(), 4u);
  // The document writes this string in single quotes and "v" in double quotes; both become
  // ordinary strings without a trace of the quoting.
  EXPECT_EQ(array[0], PlainConfigValue{std::string("x")});
  EXPECT_EQ(array[1], PlainConfigValue{2.5});
  EXPECT_EQ(array[2], PlainConfigValue{true});
  EXPECT_EQ(std::get<toml::Datetime>(array[3].data).to_string(), "1979-05-27T07:32:00Z");
  // The nested table has to arrive as a map of its own, which checks the recursion.
  EXPECT_EQ(map->at("m"),
            (PlainConfigValue{PlainConfigValue::Map{{"k", PlainConfigValue{std::string("v")}}}}));
}

}  // namespace
}  // namespace qv::cli
