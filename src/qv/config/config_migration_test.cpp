// Migration of retired configuration names across the layers of a stack.
#include "qv/config/config_migration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/config/config_conversion.h"
#include "qv/config/config_edit.h"

namespace qv {
namespace {

using Descriptions = std::vector<std::pair<ConfigSource, std::string>>;

// Builds a stack from texts and gives each layer an invented path such as /cfg/User.toml, because
// parsed text has none and the failure tests check which file is named. No file is read.
StackedConfig stack_of(const std::vector<std::pair<ConfigSource, std::string>>& layers) {
  StackedConfig stack;
  for (const auto& [source, text] : layers) {
    ConfigLayer layer = parse_config_layer(source, text);
    layer.path = "/cfg/" + std::string(config_source_name(source)) + ".toml";
    add_config_layer(stack, std::move(layer));
  }
  return stack;
}

ConfigUpgradeRule rename(const ConfigKeyPath& from, const ConfigKeyPath& to) {
  return {ConfigUpgradeRule::Rename{from, to}};
}

// Turns true into "on" and false into "off". Any value that config_value_to_bool rejects makes the
// conversion throw, which the migration reports as an invalid type.
ConfigUpgradeRule flag_to_mode() {
  return {ConfigUpgradeRule::RenameAndConvert{
      "ui.old-flag", "ui.mode",
      [](const ConfigValue& v) -> ConfigValue { return config_value_to_bool(v) ? "on" : "off"; }}};
}

std::string text_of(const StackedConfig& stack, std::size_t index) {
  return stack.layers()[index]->data.to_string();
}

// User holds both old names, Repo holds an old name beside its replacement, and the other two
// layers hold neither. The rule for "gone" matches nowhere and so leaves no description.
TEST(ConfigMigrationTest, RulesRewriteEachLayerThatHoldsTheOldName) {
  StackedConfig stack = stack_of({
      {ConfigSource::Default, "[ui]\npager = 'less'\n"},
      {ConfigSource::User, "[ui]\nold-flag = true\nold-name = 'a'  # mine\n"},
      {ConfigSource::Repo, "ui.old-name = 'b'\nui.new-name = 'kept'\n"},
      {ConfigSource::CommandArg, "x = 1\n"},
  });
  // Copying the stack copies handles, not layers, so identity can be compared after the migration.
  const StackedConfig before = stack;
  const Descriptions descriptions = migrate_config_layers(
      stack, {rename("ui.old-name", "ui.new-name"), flag_to_mode(), rename("gone", "other")});
  // Descriptions go by layer, then by rule order: old-name is reported before old-flag although
  // the flag comes first in the text.
  EXPECT_EQ(
      descriptions,
      (Descriptions{{ConfigSource::User, "ui.old-name is renamed to ui.new-name"},
                    {ConfigSource::User, "ui.old-flag is updated to ui.mode = \"on\""},
                    {ConfigSource::Repo, "ui.old-name is deleted (superseded by ui.new-name)"}}));
  // The moved value keeps its single quotes, but the comment after the old entry is gone; new
  // entries are appended in the order the rules ran.
  EXPECT_EQ(text_of(stack, 1), "[ui]\nnew-name = 'a'\nmode = \"on\"\n");
  EXPECT_EQ(text_of(stack, 2), "ui.new-name = 'kept'\n");
  // Untouched layers stay shared; the stack's old copy still sees the old layers.
  EXPECT_EQ(stack.layers()[0], before.layers()[0]);
  EXPECT_EQ(stack.layers()[3], before.layers()[3]);
  EXPECT_NE(stack.layers()[1], before.layers()[1]);
  EXPECT_EQ(text_of(before, 1), "[ui]\nold-flag = true\nold-name = 'a'  # mine\n");
  // Repo ranks above User, so its 'kept' wins over the 'a' that was moved in the User layer.
  EXPECT_EQ(config_get_string(stack, "ui.new-name"), "kept");
  EXPECT_EQ(stack.layers()[1]->path, before.layers()[1]->path);

  // Nothing left to migrate.
  EXPECT_TRUE(migrate_config_layers(stack, {rename("ui.old-name", "ui.new-name")}).empty());
}

TEST(ConfigMigrationTest, CustomRulesAndRepeatedOldNames) {
  StackedConfig stack = stack_of({{ConfigSource::User, "a.b = 1\n\"x.y\" = 2\n"}});
  const ConfigUpgradeRule custom{ConfigUpgradeRule::Custom{
      [](const ConfigLayer& layer) { return layer.data.root().get("a") != nullptr; },
      [](ConfigLayer& layer) {
        set_config_value(layer, "c", ConfigValue(std::int64_t{3}));
        return std::string("c was added");
      }}};
  // All rules are tested before any runs: the custom rule matches although the rename below
  // changes what it looks at. The second rule for "x.y" finds nothing left to move.
  const Descriptions descriptions = migrate_config_layers(
      stack, {rename("a.b", "z"), custom, rename(ConfigKeyPath::from_keys({"x.y"}), "w"),
              rename(ConfigKeyPath::from_keys({"x.y"}), "v")});
  // Four rules match but three are described, because the rule for v finds "x.y" already taken.
  // That name is shown in quotes since it is one key containing a dot.
  EXPECT_EQ(descriptions, (Descriptions{{ConfigSource::User, "a.b is renamed to z"},
                                        {ConfigSource::User, "c was added"},
                                        {ConfigSource::User, "\"x.y\" is renamed to w"}}));
  EXPECT_EQ(config_get(stack, "w", [](const ConfigValue& v) { return v.as_integer(); }), 2);
  EXPECT_EQ(config_get(stack, "c", [](const ConfigValue& v) { return v.as_integer(); }), 3);
}

// Flattens a failed migration to one line: the error chain from the outermost message inwards,
// then the file of the layer. The stack is taken by reference so that the caller can inspect what
// the failed run left behind.
std::string migration_failure(StackedConfig& stack, const std::vector<ConfigUpgradeRule>& rules) {
  try {
    migrate_config_layers(stack, rules);
  } catch (const ConfigMigrateError& e) {
    return format_error_chain(e, " | ") + " @ " +
           (e.source_path() ? e.source_path()->string() : "no file");
  }
  return "no error";
}

TEST(ConfigMigrationTest, FailuresNameTheLayerAndKeepEarlierChanges) {
  struct Case {
    std::string repo_text;
    std::vector<ConfigUpgradeRule> rules;
    std::string error;
  };
  // One case per way to fail: a value the conversion rejects, an old name that is a whole table,
  // and a new name whose parent is a plain value. In the last, new = 5 blocks new.key, so the new
  // name does not count as held and the failure comes from the attempt to set it.
  const std::vector<Case> cases = {
      {"ui.old-flag = 'yes'",
       {flag_to_mode()},
       "Migration failed | Invalid type or value for ui.old-flag | invalid type: string \"yes\", "
       "expected a boolean"},
      {"[old]\nkey = 1",
       {rename("old", "new")},
       "Migration failed | Would delete entire table old"},
      {"old = 1\nnew = 5",
       {rename("old", "new.key")},
       "Migration failed | Would overwrite non-table value with parent table new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repo_text);
    // The User layer holds both old names with values that migrate without trouble, so the path in
    // the error shows that the failure arose in the second layer.
    StackedConfig stack = stack_of({{ConfigSource::User, "old = 0\nui.old-flag = false\n"},
                                    {ConfigSource::Repo, c.repo_text}});
    EXPECT_EQ(migration_failure(stack, c.rules), c.error + " @ /cfg/Repo.toml");
  }
  // The user layer before the failing repository layer keeps its migration.
  StackedConfig stack = stack_of(
      {{ConfigSource::User, "ui.old-flag = false"}, {ConfigSource::Repo, "ui.old-flag = 1"}});
  // The integer 1 is not accepted as a boolean, so the Repo layer fails after User has been
  // handled.
  EXPECT_NE(migration_failure(stack, {flag_to_mode()}), "no error");
  EXPECT_EQ(text_of(stack, 0), "ui.mode = \"off\"\n");
}

}  // namespace
}  // namespace qv
