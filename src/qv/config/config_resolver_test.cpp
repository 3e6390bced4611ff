// Conditional configuration: which layers and scopes apply in which situation, the order of the
// resolved layers, and the refusals of malformed reserved keys.
#include "qv/config/config_resolver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/config/config_conversion.h"
#include "qv/config/config_layer.h"

namespace qv {
namespace config_resolver_test {

struct Spec {
  ConfigSource source;
  std::string text;
  std::optional<std::string> path = std::nullopt;
};

// Adds the layers in the order given. The tests list their specs from the lowest source to the
// highest, Default, User, Repo, so an index into a spec list is also the index in the raw stack.
StackedConfig stack_of(const std::vector<Spec>& specs) {
  StackedConfig stack;
  for (const Spec& s : specs) {
    ConfigLayer layer = parse_config_layer(s.source, s.text);
    if (s.path) layer.path = *s.path;
    add_config_layer(stack, std::move(layer));
  }
  return stack;
}

// The value of `name` in each resolved layer that has it ("-" where it has none).
std::vector<std::string> values_of(const StackedConfig& stack, const std::string& key) {
  // One entry per layer in stack order, so comparing the whole vector checks the number and the
  // order of the layers at once. A dropped layer leaves no entry.
  std::vector<std::string> out;
  for (const auto& layer : stack.layers()) {
    const toml::Item* item = layer->data.root().get(key);
    out.push_back(item && item->as_value() ? item->as_value()->as_string() : "-");
  }
  return out;
}

std::optional<std::string> read(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get_optional(stack, name, config_value_to_string);
}

// The repository path lies below the workspace root and both lie below the home directory, so
// "~/work" covers both, while "~/work/proj/.qv" would cover the repository but not the workspace.
ScopeContext context() {
  return ScopeContext{.hostname = "box",
                      .home_dir = "/home/me",
                      .repo_path = "/home/me/work/proj/.qv/repo",
                      .workspace_path = "/home/me/work/proj",
                      .command = "git push"};
}

// Wraps each condition list in a one-layer configuration and checks the outcome two ways: the
// layer count is 1 or 0, and ui.pager reads "x" or nothing.
TEST(ConfigResolverTest, ConditionsDecideWhetherALayerApplies) {
  struct Case {
    std::string when;  // the "--when" table's entries, as inline-table text
    bool applies;
    std::function<void(ScopeContext&)> adjust = [](ScopeContext&) {};
  };
  // Paths match by whole components and commands by whole words: "/home/me/wor" is a text prefix
  // of the repository path yet fails, as "gi" does for "git push". Within one list a single match
  // is enough (['/a', '/home'] holds through "/home"), while across lists each must hold, so "box"
  // with "windows" fails. An absent context path fails its condition, even for the prefix "/".
  const std::vector<Case> cases = {
      {"", true},
      {"hosts = ['elsewhere']", true},  // unknown keys are ignored
      {"repositories = []", false},
      {"repositories = ['~/work']", true},
      {"repositories = ['~']", true},
      {"repositories = ['/home/me/work/proj/.qv/repo/']", true},
      {"repositories = ['/home//me/./work']", true},
      {"repositories = ['/home/me/wor']", false},
      {"repositories = ['home/me']", false},
      {"repositories = ['~/work']", false, [](ScopeContext& c) { c.repo_path.reset(); }},
      {"repositories = ['~me/x']", true, [](ScopeContext& c) { c.repo_path = "~me/x/y"; }},
      {"repositories = ['/data/src']", false, [](ScopeContext& c) { c.repo_path = "/data/srcx"; }},
      {"repositories = ['/a', '/home']", true},
      {"workspaces = ['~/work/proj']", true},
      {"workspaces = ['~/work/proj/.qv']", false},
      {"workspaces = ['/']", false, [](ScopeContext& c) { c.workspace_path.reset(); }},
      {"commands = ['git']", true},
      {"commands = ['git push']", true},
      {"commands = ['git push origin']", false},
      {"commands = ['gi']", false},
      {"commands = ['git']", false, [](ScopeContext& c) { c.command = "gitx"; }},
      {"commands = ['git']", false, [](ScopeContext& c) { c.command.reset(); }},
      {"platforms = ['linux']", true},
      {"platforms = ['unix']", true},
      {"platforms = ['windows', 'macos']", false},
      {"platforms = ['Linux']", false},
      {"hostnames = ['box']", true},
      {"hostnames = ['Box']", false},
      {"hostnames = ['']", true, [](ScopeContext& c) { c.hostname = ""; }},
      {"hostnames = ['box'], platforms = ['windows']", false},
      {"hostnames = ['box'], platforms = ['unix'], commands = ['git']", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    ScopeContext ctx = context();
    c.adjust(ctx);
    const StackedConfig resolved = resolve_config_scopes(
        stack_of({{ConfigSource::User, "'--when' = { " + c.when + " }\nui.pager = 'x'"}}), ctx);
    EXPECT_EQ(resolved.layers().size(), c.applies ? 1u : 0u);
    EXPECT_EQ(read(resolved, "ui.pager"),
              c.applies ? std::optional<std::string>("x") : std::nullopt);
  }
}

TEST(ConfigResolverTest, ScopesFollowTheirParentInOrder) {
  // In TOML a [[--scope.--scope]] header adds to the latest [[--scope]] element, so N belongs to
  // S1 and "dropped child" to the windows scope. That child has no condition of its own; it
  // vanishes only because its parent does. The Repo layer writes its scopes as an inline array,
  // which must behave the same.
  const StackedConfig raw = stack_of({
      {ConfigSource::User, R"(
name = "A"
color = "parent"
keep = "parent"
[[--scope]]
name = "S1"
color = "s1"
[[--scope.--scope]]
name = "N"
[[--scope]]
name = "S2"
color = "s2"
[[--scope]]
name = "dropped"
--when.platforms = ["windows"]
[[--scope.--scope]]
name = "dropped child"
)",
       "/home/me/.qvconfig.toml"},
      {ConfigSource::Repo, "name = 'B'\n'--scope' = [{ name = 'B1' }, { name = 'B2' }]"},
  });
  const StackedConfig resolved = resolve_config_scopes(raw, context());
  EXPECT_EQ(values_of(resolved, "name"),
            (std::vector<std::string>{"A", "S1", "N", "S2", "B", "B1", "B2"}));
  // Later scopes override earlier ones and their parent; the parent's other keys stay.
  EXPECT_EQ(read(resolved, "color"), "s2");
  EXPECT_EQ(read(resolved, "keep"), "parent");
  EXPECT_EQ(read(resolved, "name"), "B2");
  // Indices 0 to 3 are A, S1, N and S2 from the User layer, 4 to 6 are B, B1 and B2 from the Repo
  // layer, whose spec has no path; hence the 4 in the checks below.
  for (size_t i = 0; i < resolved.layers().size(); ++i) {
    const ConfigLayer& layer = *resolved.layers()[i];
    EXPECT_FALSE(layer.data.root().get("--when")) << i;
    EXPECT_FALSE(layer.data.root().get("--scope")) << i;
    // Scope layers keep their parent's source and file.
    EXPECT_EQ(layer.source, i < 4 ? ConfigSource::User : ConfigSource::Repo) << i;
    EXPECT_EQ(layer.path, i < 4 ? std::optional<std::filesystem::path>("/home/me/.qvconfig.toml")
                                : std::nullopt)
        << i;
  }
  // The input is untouched.
  EXPECT_TRUE(raw.layers()[0]->data.root().get("--scope"));
}

TEST(ConfigResolverTest, PlainLayersAreSharedAndReservedNamesDeeperAreOrdinary) {
  // Only the middle layer has a reserved key at the top level. In the first, the same names sit
  // inside [ui], where even values that would be malformed at the top, a string and an integer,
  // are left alone.
  const StackedConfig raw = stack_of({
      {ConfigSource::Default, "[ui]\n'--when' = 'kept'\n'--scope' = 1"},
      {ConfigSource::User, "'--when'.hostnames = ['other']\nui.pager = 'never'"},
      {ConfigSource::Repo, "ui.editor = 'vi'"},
  });
  const StackedConfig resolved = resolve_config_scopes(raw, context());
  ASSERT_EQ(resolved.layers().size(), 2u);
  // These compare the layer pointers, not the contents, so a copy with equal data would fail. With
  // the User layer dropped, raw index 2 becomes resolved index 1.
  EXPECT_EQ(resolved.layers()[0], raw.layers()[0]);
  EXPECT_EQ(resolved.layers()[1], raw.layers()[2]);
  EXPECT_EQ(read(resolved, ConfigKeyPath::from_keys({"ui", "--when"})), "kept");
  EXPECT_FALSE(read(resolved, "ui.pager"));
}

// Flattens a refusal into one line, the error chain joined by " | " and then the layer's file, so
// that a case can check message, cause and path with one string.
std::string resolution_failure(const std::vector<Spec>& specs, ScopeContext ctx = context()) {
  try {
    resolve_config_scopes(stack_of(specs), ctx);
  } catch (const ConfigLookupError& e) {
    return format_error_chain(e, " | ") + " @ " +
           (e.source_path() ? e.source_path()->string() : "no file");
  }
  return "no error";
}

TEST(ConfigResolverTest, MalformedReservedKeysAreRefused) {
  const std::string file = "/home/me/.qvconfig.toml";
  struct Case {
    std::string text;
    std::string error;
  };
  // An array passes as a list of scopes only when it holds tables and nothing else: the empty
  // array and the one mixing a table with 2 are both refused as "array", while the inline [{ ...
  // }, { ... }] of the order test is accepted.
  const std::vector<Case> cases = {
      {"'--when' = 5",
       "Invalid type or value for --when | invalid type: integer `5`, expected struct "
       "ScopeCondition"},
      {"'--when'.commands = 'git'",
       "Invalid type or value for --when | invalid type: string \"git\", expected a sequence"},
      {"'--when'.hostnames = ['a', 1]",
       "Invalid type or value for --when | invalid type: integer `1`, expected a string"},
      {"'--scope' = 'x'",
       "Invalid type or value for --scope | Expected an array of tables, but is string"},
      {"'--scope' = 5",
       "Invalid type or value for --scope | Expected an array of tables, but is integer"},
      {"'--scope' = 1.5",
       "Invalid type or value for --scope | Expected an array of tables, but is float"},
      {"'--scope' = true",
       "Invalid type or value for --scope | Expected an array of tables, but is boolean"},
      {"'--scope' = 1979-05-27",
       "Invalid type or value for --scope | Expected an array of tables, but is datetime"},
      {"'--scope' = []",
       "Invalid type or value for --scope | Expected an array of tables, but is array"},
      {"'--scope' = [{ a = 1 }, 2]",
       "Invalid type or value for --scope | Expected an array of tables, but is array"},
      {"'--scope' = { a = 1 }",
       "Invalid type or value for --scope | Expected an array of tables, but is inline table"},
      {"[--scope]\na = 1",
       "Invalid type or value for --scope | Expected an array of tables, but is table"},
      // A scope's errors carry the file that holds it.
      {"[[--scope]]\n'--when'.platforms = 'unix'",
       "Invalid type or value for --when | invalid type: string \"unix\", expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolution_failure({{ConfigSource::User, c.text, file}}), c.error + " @ " + file)
        << c.text;
  }
  // A layer whose condition fails is dropped before its scopes are looked at.
  EXPECT_EQ(resolution_failure({{ConfigSource::User, "'--when'.hostnames = []\n'--scope' = 1"}}),
            "no error");
  // Without a home directory "~" cannot be expanded.
  ScopeContext homeless = context();
  homeless.home_dir.reset();
  EXPECT_EQ(
      resolution_failure({{ConfigSource::Repo, "'--when'.repositories = ['~/work']"}}, homeless),
      "Invalid type or value for --when | Cannot expand ~ (home directory is unknown) @ no file");
  // Only a leading "~" needs the home directory. In "/x/~" it is an ordinary component, so the
  // condition is read without error and simply does not match.
  EXPECT_EQ(
      resolution_failure({{ConfigSource::Repo, "'--when'.repositories = ['/x/~']"}}, homeless),
      "no error");
}

}  // namespace config_resolver_test
}  // namespace qv
