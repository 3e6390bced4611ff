// The layers made from the machine and the environment, checked against the system's own answers
// (python3's socket and pwd modules) for the host and account names.
#include "qvcli/config/env_config_layers.h"

#include <gtest/gtest.h>

#include "qv/config/config_edit.h"
#include "qv/config/stacked_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using qv::testing::ScopedEnv;

// Covers the variables both builders read. The tests unset them first, because they compare whole
// layers and a value from the developer's shell would show up as an extra line. A variable added
// to a builder belongs here too.
const std::vector<std::string> kVariables = {
    "USER",
    "NO_COLOR",
    "VISUAL",
    "EDITOR",
    "QV_USER",
    "QV_EMAIL",
    "QV_TIMESTAMP",
    "QV_RANDOMNESS_SEED",
    "QV_OP_TIMESTAMP",
    "QV_OP_HOSTNAME",
    "QV_OP_USERNAME",
    "QV_EDITOR",
};

// The layer's entries as "name = value" lines in document order.
std::string entries(const ConfigLayer& layer) {
  // The layer is stacked alone, so the lines printed come from it and not from defaults or other
  // layers.
  StackedConfig stack;
  add_config_layer(stack, ConfigLayer(layer));
  std::string out;
  for (const std::string_view table : config_table_keys(stack, ConfigKeyPath())) {
    // Expects each root key to be a table, which holds for the dotted two-part names the builders
    // set.
    const ConfigValue v =
        config_item_to_value(look_up_config_value(stack, std::string(table))->item);
    for (const toml::Entry& e : v.as_inline_table().entries()) {
      // Values are printed as TOML, so kinds stay distinguishable: the integer -3 prints bare,
      // while the string would print in quotes.
      out += std::string(table) + "." + e.key.get() + " = " + e.item.as_value()->to_toml() + "\n";
    }
  }
  return out;
}

// The returned output still ends with the newline that print adds; callers cut it off.
std::string python(const std::string& code) {
  return qv::testing::run_ok(".", {"python3", "-c", code});
}

TEST(EnvConfigLayersTest, BaseLayerFromTheMachineAndConventionalVariables) {
  ScopedEnv env;
  for (const std::string& v : kVariables) env.unset(v);
  const std::string names = python(
      "import os, pwd, socket; print(socket.gethostname(), pwd.getpwuid(os.getuid()).pw_name)");
  const std::string host = names.substr(0, names.find(' '));
  // The 2 stands for the separating space and the final newline. For "box ann\n", 8 characters
  // long, the name starts at 4 and has 8 - 3 - 2 = 3 characters.
  const std::string user = names.substr(host.size() + 1, names.size() - host.size() - 2);
  const std::string machine =
      "operation.hostname = \"" + host + "\"\noperation.username = \"" + user + "\"\n";
  EXPECT_EQ(machine_host_name(), host);
  // With the variables unset, only the two machine entries may appear: no color and no editor.
  EXPECT_EQ(entries(env_base_config_layer()), machine);

  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string ui;
  };
  const std::vector<Case> cases = {
      {{{"NO_COLOR", "1"}}, "ui.color = \"never\"\n"},
      {{{"NO_COLOR", ""}}, ""},
      {{{"VISUAL", "code -w"}, {"EDITOR", "vim"}}, "ui.editor = \"code -w\"\n"},
      {{{"EDITOR", "vim"}}, "ui.editor = \"vim\"\n"},
      // An empty VISUAL still counts and hides EDITOR; one that is not UTF-8 does not count.
      {{{"VISUAL", ""}, {"EDITOR", "vim"}}, "ui.editor = \"\"\n"},
      {{{"VISUAL", "\xff"}, {"EDITOR", "vim"}}, "ui.editor = \"vim\"\n"},
      // USER is only a fallback for the account database.
      {{{"USER", "someone-else"}}, ""},
  };
  for (const Case& c : cases) {
    // Each case needs its own scope. If VISUAL from the third case stayed set, the fourth, which
    // sets only EDITOR, would see "code -w" instead of "vim".
    ScopedEnv vars;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    const ConfigLayer layer = env_base_config_layer();
    EXPECT_EQ(layer.source, ConfigSource::EnvBase);
    // The layer comes from no file, so it carries no path.
    EXPECT_EQ(layer.path, std::nullopt);
    // Comparing the full text also checks that the variables leave the host and account lines
    // unchanged and ahead of the ui line.
    EXPECT_EQ(entries(layer), machine + c.ui) << c.ui;
  }
}

TEST(EnvConfigLayersTest, OverridesFromQvVariables) {
  ScopedEnv env;
  for (const std::string& v : kVariables) env.unset(v);
  // Unlike the base layer, this one takes nothing from the machine, so without variables it is
  // empty.
  EXPECT_EQ(entries(env_overrides_config_layer()), "");

  // The variables are set in the reverse of the order in which the builder reads them. The
  // expected text below follows the builder, which shows that the order of setting has no
  // influence.
  env.set("QV_EDITOR", "nano");
  env.set("QV_OP_USERNAME", "op-user");
  env.set("QV_OP_HOSTNAME", "op-host");
  env.set("QV_OP_TIMESTAMP", "2001-02-03T04:05:06+07:00");
  env.set("QV_RANDOMNESS_SEED", "-3");
  env.set("QV_TIMESTAMP", "not checked here");
  // An empty override still sets its key, to an empty string.
  env.set("QV_EMAIL", "");
  env.set("QV_USER", "Someone \xc3\xa9");
  const ConfigLayer layer = env_overrides_config_layer();
  EXPECT_EQ(layer.source, ConfigSource::EnvOverrides);
  EXPECT_EQ(entries(layer),
            "user.name = \"Someone \xc3\xa9\"\n"
            "user.email = \"\"\n"
            "debug.commit-timestamp = \"not checked here\"\n"
            "debug.randomness-seed = -3\n"
            "debug.operation-timestamp = \"2001-02-03T04:05:06+07:00\"\n"
            "operation.hostname = \"op-host\"\n"
            "operation.username = \"op-user\"\n"
            "ui.editor = \"nano\"\n");

  // A seed that is no signed 64-bit number sets nothing; other text not UTF-8 is ignored.
  env.set("QV_RANDOMNESS_SEED", "abc");
  // A lone lead byte without its continuation byte is not valid UTF-8.
  env.set("QV_USER", "\xc3");
  // The other variables are still set from above, so these checks look for the absence of one key
  // instead of comparing the whole layer.
  EXPECT_EQ(entries(env_overrides_config_layer()).find("randomness-seed"), std::string::npos);
  EXPECT_EQ(entries(env_overrides_config_layer()).find("user.name"), std::string::npos);
}

TEST(EnvConfigLayersTest, SeedOverrideIsASigned64BitNumber) {
  // The pairs around the limits take the last accepted number and the first refused one on each
  // side. 18446744073709551615 would turn into -1 if it were read as unsigned and then cast. "007"
  // is 7 because digits are read as decimal, with no octal or hexadecimal prefix.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-3", -3},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_seed_override(text), value) << text;
}

}  // namespace
}  // namespace qv::cli
