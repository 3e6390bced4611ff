// Configuration from the command line: the order of --config and --config-file, how NAME=VALUE is
// read, and the errors.
#include "qvcli/config/config_args.h"

#include <gtest/gtest.h>

#include "qv/config/stacked_config.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

using qv::testing::TempDir;
using qv::testing::write_file;

std::vector<ConfigArgument> settings(const std::vector<std::string>& texts) {
  std::vector<ConfigArgument> out;
  for (const std::string& t : texts) out.push_back({ConfigArgumentKind::Setting, t});
  return out;
}

// The value set at `name` by the layers of `args`, in TOML form.
std::string value_at(const std::vector<ConfigArgument>& args, const std::string& name) {
  StackedConfig stack;
  extend_config_layers(stack, parse_config_args_layer(args));
  const auto found = look_up_config_value(stack, ConfigKeyPath(toml::parse_dotted_key(name)));
  return found ? config_item_to_value(found->item).to_toml() : "(none)";
}

// The error chain of a refused argument list, or "ok".
std::string refusal(const std::vector<ConfigArgument>& args) {
  try {
    parse_config_args_layer(args);
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::Config);
    EXPECT_TRUE(e.hints().empty());
    return format_error_chain(e, " | ");
  }
  return "ok";
}

TEST(ConfigArgsTest, ValuesAreTomlWhenTheyParseAndStringsOtherwise) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"ui.color=never", "ui.color", "\"never\""},
      {"ui.quiet=true", "ui.quiet", "true"},
      {"ui.pager=less -R", "ui.pager", "\"less -R\""},
      {"n=42", "n", "42"},
      {"n= 42 ", "n", "42"},
      {"f=1.5", "f", "1.5"},
      {"d=1979-05-27", "d", "1979-05-27"},
      {"s='quoted'", "s", "'quoted'"},
      {"a=[1, 'x']", "a", "[1, 'x']"},
      {"t={ k = 1 }", "t", "{ k = 1 }"},
      {"a=b=c", "a", "\"b=c\""},
      {"e=", "e", "\"\""},
      {"e=  ", "e", "\"  \""},
      {"x=1 # not a comment", "x", "\"1 # not a comment\""},
      {"x=truely", "x", "\"truely\""},
      {"x=caf\xc3\xa9", "x", "\"caf\xc3\xa9\""},
      // A quoted key may hold "=": the first "=" whose left side is a key ends the name.
      {"'a=b'.c=1", "'a=b'.c", "1"},
      {" spaced . key =1", "spaced.key", "1"},
  };
  for (const auto& [arg, name, value] : cases) {
    EXPECT_EQ(value_at(settings({arg}), name), value) << arg;
  }
}

TEST(ConfigArgsTest, Refusals) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"foo"}, "--config must be specified as NAME=VALUE"},
      {{"=1"}, "--config name cannot be parsed | TOML parse error at line 1, column 1"},
      {{"a b=1"}, "--config name cannot be parsed | TOML parse error at line 1, column 3"},
      {{"x=[1"}, "--config value cannot be parsed | TOML parse error"},
      {{"x=1]"}, "--config value cannot be parsed | TOML parse error"},
      {{"x= 'open"}, "--config value cannot be parsed | TOML parse error"},
      {{"x={ a = }"}, "--config value cannot be parsed | TOML parse error"},
      {{"a=1", "a.b=2"},
       "--config argument cannot be set | Would overwrite non-table value with parent table a"},
      {{"x=\xff"},
       "--config argument cannot be set | Would write text that is not valid UTF-8 to x"},
  };
  for (const auto& [args, expected] : cases) {
    const std::string got = refusal(settings(args));
    // Parse errors are followed by their rendering; the start is what is checked.
    EXPECT_TRUE(got.starts_with(expected)) << got;
  }
}

TEST(ConfigArgsTest, CommandLineOrderDecides) {
  TempDir dir;
  write_file(dir / "f.toml", "x = 'file'\ny = 'file'\n");
  write_file(dir / "bad.toml", "x = \n");
  const std::vector<IndexedValue> config = {{5, "x=2"}, {1, "x=1"}, {6, "z=3"}};
  const std::vector<IndexedValue> files = {{3, (dir / "f.toml").string()}};
  const std::vector<ConfigArgument> args = config_args_from_matches(config, files);
  EXPECT_EQ(args, (std::vector<ConfigArgument>{
                      {ConfigArgumentKind::Setting, "x=1"},
                      {ConfigArgumentKind::ConfigFile, (dir / "f.toml").string()},
                      {ConfigArgumentKind::Setting, "x=2"},
                      {ConfigArgumentKind::Setting, "z=3"},
                  }));
  // One layer per run of settings, one per file.
  const std::vector<ConfigLayer> layers = parse_config_args_layer(args);
  ASSERT_EQ(layers.size(), 3u);
  for (const ConfigLayer& layer : layers) EXPECT_EQ(layer.source, ConfigSource::CommandArg);
  EXPECT_EQ(layers[1].path, dir / "f.toml");
  EXPECT_EQ(layers[2].data.to_string(), "x = 2\nz = 3\n");
  EXPECT_EQ(value_at(args, "x"), "2");
  EXPECT_EQ(value_at(args, "y"), "'file'");
  EXPECT_EQ(value_at(config_args_from_matches(std::vector<IndexedValue>{{1, "x=1"}}, files), "x"),
            "'file'");

  // A file that cannot be loaded is the load error, with the file hint for a parse error.
  try {
    parse_config_args_layer(
        std::vector<ConfigArgument>{{ConfigArgumentKind::ConfigFile, (dir / "bad.toml").string()}});
    ADD_FAILURE() << "loaded";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), CommandErrorKind::Config);
    EXPECT_EQ(e.message(), "Configuration cannot be parsed as TOML document");
    ASSERT_EQ(e.hints().size(), 1u);
    EXPECT_EQ(std::get<std::string>(e.hints()[0]),
              "Check the config file: " + (dir / "bad.toml").string());
  }
}

}  // namespace
}  // namespace qv::cli
