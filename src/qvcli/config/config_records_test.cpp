// The command layer's settings read from layered configuration: accepted forms, defaults inside
// the records, merging across layers and the refusals with their causes.
#include "qvcli/config/config_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/config/config_layer.h"

namespace qv::cli {
namespace {

// A stand-in for the command layer's built-in settings that these reads rely on.
constexpr std::string_view kBuiltin = R"(
[ui]
color = "auto"
paginate = "auto"
pager = { command = ["less", "-FRX"], env = { LESSCHARSET = "utf-8" } }
graph.style = "curved"

[ui.streampager]
interface = "quit-if-one-page"
wrapping = "anywhere"
show-ruler = true

[colors]
error = "red"
warning = { fg = "yellow", bold = true }
)";

// Puts the user's text above the built-in settings. Passing false for `builtin` leaves those out,
// which is needed where merging with them would hide a missing key.
StackedConfig stack_with(const std::string& user, bool builtin = true) {
  StackedConfig stack;
  if (builtin) add_config_layer(stack, parse_config_layer(ConfigSource::Default, kBuiltin));
  ConfigLayer layer = parse_config_layer(ConfigSource::User, user);
  // Only a label for the layer: the text comes from the argument, and no file of this name is
  // read.
  layer.path = "/home/me/.qvconfig.toml";
  add_config_layer(stack, std::move(layer));
  return stack;
}

// The whole error chain, or "ok".
std::string outcome(const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& e) {
    return format_error_chain(e, " | ");
  }
  return "ok";
}

// Checks the accepted spellings and the refusals of three enumerations through the same lookup
// that callers use.
TEST(ConfigRecordsTest, Enumerations) {
  struct Case {
    std::string user;
    std::function<void(const StackedConfig&)> read;
    std::string outcome;
  };
  // Each helper makes a read with its expectation built in. `expected` is captured by value
  // because the inner function runs later, when the helper's parameter no longer exists.
  const auto color = [](ColorChoice expected) {
    return [expected](const StackedConfig& s) {
      EXPECT_EQ(config_get_color_choice(s, "ui.color"), expected);
    };
  };
  const auto paginate = [](PaginationChoice expected) {
    return [expected](const StackedConfig& s) {
      EXPECT_EQ(config_get_pagination(s, "ui.paginate"), expected);
    };
  };
  const auto graph = [](GraphStyle expected) {
    return [expected](const StackedConfig& s) {
      EXPECT_EQ(config_get_graph_style(s, "ui.graph.style"), expected);
    };
  };
  // Empty user text yields the built-in value. A table must have exactly one entry, whose key is
  // the name; none or two are refused. Names are case-sensitive, so `Always` fails. In the failing
  // rows the read throws before its comparison, so the expected enumerator there has no effect.
  const std::vector<Case> cases = {
      {"", color(ColorChoice::Auto), "ok"},
      {"ui.color = 'debug'", color(ColorChoice::Debug), "ok"},
      {"ui.color = { never = {} }", color(ColorChoice::Never), "ok"},
      {"ui.color = 'Always'", color(ColorChoice::Always),
       "Invalid type or value for ui.color | unknown variant `Always`, expected one of `always`, "
       "`never`, `debug`, `auto`"},
      {"ui.color = {}", color(ColorChoice::Auto),
       "Invalid type or value for ui.color | wanted exactly 1 element, found 0 elements"},
      {"ui.color = { always = {}, never = {} }", color(ColorChoice::Auto),
       "Invalid type or value for ui.color | wanted exactly 1 element, more than 1 element"},
      {"ui.paginate = 'never'", paginate(PaginationChoice::Never), "ok"},
      {"ui.paginate = true", paginate(PaginationChoice::Never),
       "Invalid type or value for ui.paginate | wanted string or table"},
      {"ui.paginate = 'always'", paginate(PaginationChoice::Never),
       "Invalid type or value for ui.paginate | unknown variant `always`, expected `never` or "
       "`auto`"},
      {"", graph(GraphStyle::Curved), "ok"},
      {"ui.graph.style = 'ascii-large'", graph(GraphStyle::AsciiLarge), "ok"},
  };
  for (const Case& c : cases) {
    const StackedConfig stack = stack_with(c.user);
    // A successful row is checked twice: the enumerator inside `read`, and the string `ok` here.
    EXPECT_EQ(outcome([&] { c.read(stack); }), c.outcome) << c.user;
  }
}

// Covers the two forms of a style, a colour name or a table, and how a user's form combines with
// the built-in one for the same label.
TEST(ConfigRecordsTest, StylesOfColourLabels) {
  struct Case {
    std::string user;
    std::string label;
    std::optional<Style> style;  // nullopt: the read fails with `error`
    std::string error = {};
  };
  // The Style values name just the fields that should be set; the rest must be unset, so `bold =
  // false` is expected as false and not as absent. The unknown key `blink` is ignored. `#000001`
  // gives red 0, green 0, blue 1.
  const std::vector<Case> cases = {
      {"colors.error = 'red'", "error", Style{.fg = NamedColor{1}}},
      {"colors.hint = { bold = true }", "hint", Style{.bold = true}},
      {"colors.hint = { bold = false, bg = '#000001' }", "hint",
       Style{.bg = RgbColor{0, 0, 1}, .bold = false}},
      {"colors.hint = { fg = 'red', blink = true }", "hint", Style{.fg = NamedColor{1}}},
      {"[colors.hint]\ndim = true\nitalic = true\nunderline = false\nreverse = true", "hint",
       Style{.dim = true, .italic = true, .underline = false, .reverse = true}},
      // A label with white space and dots is one key.
      {"colors.'vanto status.open' = 'green'", "vanto status.open", Style{.fg = NamedColor{2}}},
      {"colors.error = 5", "error", std::nullopt,
       "Invalid type or value for colors.error | invalid type: integer, expected a color name or "
       "a table of styles"},
      {"colors.error = 2001-02-03", "error", std::nullopt,
       "Invalid type or value for colors.error | invalid type: datetime, expected a color name or "
       "a table of styles"},
      {"colors.error = ['red']", "error", std::nullopt,
       "Invalid type or value for colors.error | invalid type: array, expected a color name or a "
       "table of styles"},
      {"colors.error = 'reddish'", "error", std::nullopt,
       "Invalid type or value for colors.error | Invalid color: reddish"},
      {"colors.error = { fg = 'nope' }", "error", std::nullopt,
       "Invalid type or value for colors.error | Invalid color: nope"},
      {"colors.error = { bold = 'yes' }", "error", std::nullopt,
       "Invalid type or value for colors.error | invalid type: string \"yes\", expected a boolean"},
      // A table above a string: the string below is not merged in.
      {"colors.error = { bold = true }", "error", Style{.bold = true}},
      // A string above a table: the string alone.
      {"colors.warning = 'blue'", "warning", Style{.fg = NamedColor{4}}},
      // A table above a table merges key by key.
      {"colors.warning = { fg = 'blue' }", "warning", Style{.fg = NamedColor{4}, .bold = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const StackedConfig stack = stack_with(c.user);
    // Building the name from separate keys keeps a label such as `vanto status.open` whole; parsed
    // as a dotted name, it would be split.
    const ConfigKeyPath name = ConfigKeyPath::from_keys({"colors", c.label});
    if (c.style) {
      EXPECT_EQ(config_get_style(stack, name), *c.style);
    } else {
      // The result of the read is dropped because only the error matters; a read that succeeded
      // would give `ok` and fail the comparison.
      EXPECT_EQ(outcome([&] { config_get_style(stack, name); }), c.error);
    }
  }
}

// The three keys may come from different layers, but the merged table has to contain them all.
TEST(ConfigRecordsTest, BuiltinPagerSettingsNeedAllThreeKeysAfterMerging) {
  // The user gives one key and the built-in layer supplies the other two, so the requirement is
  // met.
  EXPECT_EQ(
      config_get_streampager(stack_with("ui.streampager.wrapping = 'word'"), "ui.streampager"),
      (StreampagerConfig{StreampagerAlternateScreenMode::QuitIfOnePage,
                         StreampagerWrappingMode::Word, true}));
  // Here the user gives two keys, and `wrapping` comes from below. The unknown key `extra` is
  // ignored.
  EXPECT_EQ(
      config_get_streampager(stack_with("[ui.streampager]\ninterface = 'full-screen-clear-output'\n"
                                        "show-ruler = false\nextra = 1"),
                             "ui.streampager"),
      (StreampagerConfig{StreampagerAlternateScreenMode::FullScreenClearOutput,
                         StreampagerWrappingMode::Anywhere, false}));
  // The first row lacks both `interface` and `show-ruler`, but the message names only the first in
  // checking order. The last row is not a table at all, so it fails before any key is looked at.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"ui.streampager.wrapping = 'word'", "missing field `interface`"},
      {"ui.streampager = { interface = 'quit-if-one-page', wrapping = 'word' }",
       "missing field `show-ruler`"},
      {"ui.streampager = 'on'", "invalid type: string \"on\", expected struct StreampagerConfig"},
  };
  for (const auto& [user, cause] : failures) {
    // Read without the built-in layer, which would otherwise supply the missing keys and make the
    // first two rows succeed.
    EXPECT_EQ(outcome([&] { config_get_streampager(stack_with(user, false), "ui.streampager"); }),
              "Invalid type or value for ui.streampager | " + cause)
        << user;
  }
  // The built-in value may be an inline table; a user table inside it still counts, and a table
  // where a scalar belongs is refused rather than skipped.
  StackedConfig inline_builtin;
  add_config_layer(inline_builtin,
                   parse_config_layer(ConfigSource::Default,
                                      "ui.streampager = { interface = 'quit-if-one-page', "
                                      "wrapping = 'anywhere', show-ruler = true }"));
  // Copies the prepared stack on each call, so the user layer of one check is not present in the
  // next.
  const auto with_user = [&](const std::string& user) {
    StackedConfig stack = inline_builtin;
    add_config_layer(stack, parse_config_layer(ConfigSource::User, user));
    return stack;
  };
  // The section header makes `interface` a table with a single entry, which is the long form of an
  // enumeration. The other two keys still come from the inline table below.
  EXPECT_EQ(
      config_get_streampager(with_user("[ui.streampager.interface]\nfull-screen-clear-output = {}"),
                             "ui.streampager"),
      (StreampagerConfig{StreampagerAlternateScreenMode::FullScreenClearOutput,
                         StreampagerWrappingMode::Anywhere, true}));
  // `show-ruler` is a table here. It is converted to an inline table value and handed to the
  // boolean reader, which refuses it; skipping it would have reported a missing field or kept the
  // built-in true.
  EXPECT_EQ(outcome([&] {
              config_get_streampager(with_user("[ui.streampager.show-ruler]\nyes = true"),
                                     "ui.streampager");
            }),
            "Invalid type or value for ui.streampager | invalid type: inline table, expected a "
            "boolean");
  // With three names the message says `expected one of`; with two, as for `ui.paginate`, it joins
  // them with `or`.
  EXPECT_EQ(outcome([&] {
              config_get_streampager(stack_with("ui.streampager.wrapping = 'wide'"),
                                     "ui.streampager");
            }),
            "Invalid type or value for ui.streampager | unknown variant `wide`, expected one of "
            "`none`, `word`, `anywhere`");
}

// Checks a tool with one key, a tool with nearly every key, and the errors of single fields.
TEST(ConfigRecordsTest, ExternalToolsTakeDefaultsForKeysNoLayerGives) {
  // The expected record is the default with one field changed, so comparing whole records also
  // checks that no other field moved.
  ExternalMergeTool only_merge_args = external_merge_tool_default();
  only_merge_args.merge_args = {"$base", "$output"};
  EXPECT_EQ(
      config_get_merge_tool(stack_with("merge-tools.mytool.merge-args = ['$base', '$output']"),
                            ConfigKeyPath::from_keys({"merge-tools", "mytool"})),
      only_merge_args);
  // The name of the tool is not filled in by this read; get_external_tool_config does that. The
  // literal values here and below pin the defaults themselves, because the comparison above would
  // hold for any defaults.
  EXPECT_EQ(only_merge_args.program, "");
  EXPECT_EQ(only_merge_args.diff_args, (std::vector<std::string>{"$left", "$right"}));
  EXPECT_EQ(only_merge_args.diff_expected_exit_codes, std::vector<std::int32_t>{0});

  // Sets everything but `merge-args`, mostly to values other than the defaults, so a key wired to
  // the wrong field would show. -2147483648 is the lowest code that fits. The quoted section name
  // keeps `my.tool` one key.
  const ExternalMergeTool all =
      config_get_merge_tool(stack_with(R"(
[merge-tools."my.tool"]
program = "code"
diff-args = []
diff-expected-exit-codes = [0, 1, -2147483648]
diff-invocation-mode = "file-by-file"
diff-do-chdir = false
edit-args = ["--wait", "$left"]
merge-conflict-exit-codes = [1]
merge-tool-edits-conflict-markers = true
conflict-marker-style = "git"
)"),
                            ConfigKeyPath::from_keys({"merge-tools", "my.tool"}));
  // Initialised by position, so the values follow the member order of ExternalMergeTool, and a new
  // member in the middle shifts them. The empty list after the edit arguments is the `merge-args`
  // that was left out. The lowest code is written as a subtraction because 2147483648 does not fit
  // a 32-bit int before the minus applies.
  EXPECT_EQ(all, (ExternalMergeTool{"code",
                                    {},
                                    {0, 1, -2147483647 - 1},
                                    DiffToolMode::FileByFile,
                                    false,
                                    {"--wait", "$left"},
                                    {},
                                    {1},
                                    true,
                                    ConflictMarkerStyle::Git}));

  // Each row gives the tool `t` one bad value. 2147483648 is one above the 32-bit maximum, so it
  // is an invalid value and not an invalid type. The errors name the tool and the reason, but not
  // the key inside the table.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"t = 'x'", "invalid type: string \"x\", expected struct ExternalMergeTool"},
      {"t.diff-args = '$left'", "invalid type: string \"$left\", expected a sequence"},
      {"t.merge-args = [1]", "invalid type: integer `1`, expected a string"},
      {"t.diff-expected-exit-codes = [2147483648]",
       "invalid value: integer `2147483648`, expected i32"},
      {"t.diff-invocation-mode = 'files'",
       "unknown variant `files`, expected `dir` or `file-by-file`"},
      {"t.conflict-marker-style = 'Git'",
       "unknown variant `Git`, expected one of `diff`, `diff-experimental`, `snapshot`, `git`"},
  };
  for (const auto& [user, cause] : failures) {
    EXPECT_EQ(outcome([&] {
                // The section header is added here, so a row may set `t` itself or a key below it.
                config_get_merge_tool(stack_with("[merge-tools]\n" + user),
                                      ConfigKeyPath::from_keys({"merge-tools", "t"}));
              }),
              "Invalid type or value for merge-tools.t | " + cause)
        << user;
  }
  // An absent tool is an error of this read, with no cause behind it; get_external_tool_config
  // returns nullopt for the same situation.
  EXPECT_EQ(
      outcome([&] {
        config_get_merge_tool(stack_with(""), ConfigKeyPath::from_keys({"merge-tools", "none"}));
      }),
      "Value not found for merge-tools.none");
}

// Covers lookup by tool name, where absence is an ordinary result but a malformed table is still
// an error.
TEST(ConfigRecordsTest, ExternalToolByName) {
  // The broken tool shares the stack with the good ones on purpose: a tool is converted only when
  // it is asked for, so its error does not affect the others.
  const StackedConfig stack = stack_with(R"(
[merge-tools.meld]
merge-args = ["$left", "$base", "$right", "-o", "$output"]
[merge-tools."vim.diff"]
program = "nvim"
[merge-tools.broken]
diff-args = "$left"
)");
  // Without a program of its own, a tool runs the program named like it.
  const std::optional<ExternalMergeTool> meld = get_external_tool_config(stack, "meld");
  ASSERT_TRUE(meld);
  EXPECT_EQ(meld->program, "meld");
  EXPECT_EQ(meld->merge_args.size(), 5u);
  // A name with a dot is one key.
  const std::optional<ExternalMergeTool> vim = get_external_tool_config(stack, "vim.diff");
  ASSERT_TRUE(vim);
  EXPECT_EQ(vim->program, "nvim");
  EXPECT_EQ(get_external_tool_config(stack, "kdiff3"), std::nullopt);
  // The quoted section defines the single key `vim.diff` and no `vim` table, so the shorter name
  // finds nothing.
  EXPECT_EQ(get_external_tool_config(stack, "vim"), std::nullopt);
  // A configured but unreadable tool must not look like a missing one, so the error passes through
  // instead of becoming nullopt.
  EXPECT_EQ(outcome([&] { get_external_tool_config(stack, "broken"); }),
            "Invalid type or value for merge-tools.broken | invalid type: string \"$left\", "
            "expected a sequence");
}

// A command may be a string, a list, or a table with an environment. The first two checks read it
// through the layers, and the table of cases reads each form alone.
TEST(ConfigRecordsTest, ConfiguredCommands) {
  EXPECT_EQ(config_get_command(stack_with(""), "ui.pager"),
            CommandNameAndArgs(StructuredCommand{{{"LESSCHARSET", "utf-8"}}, {"less", "-FRX"}}));
  // A table over the built-in table is merged with it.
  EXPECT_EQ(config_get_command(stack_with("ui.pager.command = ['more']"), "ui.pager"),
            CommandNameAndArgs(StructuredCommand{{{"LESSCHARSET", "utf-8"}}, {"more"}}));
  // nullopt means the value must be refused. A string is kept as written, and even an empty one is
  // accepted, but an empty list is not. A table needs both `command` and `env`, with a non-empty
  // list for the first and string values in the second; further keys are ignored.
  const std::vector<std::pair<std::string, std::optional<CommandNameAndArgs>>> cases = {
      {"ui.pager = 'less -R'", CommandNameAndArgs("less -R")},
      {"ui.pager = ''", CommandNameAndArgs("")},
      {"ui.pager = ['less', '-R']", CommandNameAndArgs(std::vector<std::string>{"less", "-R"})},
      {"ui.pager = { command = ['less'], env = {}, other = 1 }",
       CommandNameAndArgs(StructuredCommand{{}, {"less"}})},
      {"ui.pager = []", std::nullopt},
      {"ui.pager = ['less', 1]", std::nullopt},
      {"ui.pager = 5", std::nullopt},
      {"ui.pager = { command = ['less'] }", std::nullopt},
      {"ui.pager = { command = [], env = {} }", std::nullopt},
      {"ui.pager = { command = ['less'], env = { A = 1 } }", std::nullopt},
      {"ui.pager = { command = 'less', env = {} }", std::nullopt},
  };
  for (const auto& [user, command] : cases) {
    // Alone: over the built-in table, a table would be merged with it.
    const StackedConfig stack = stack_with(user, false);
    if (command) {
      EXPECT_EQ(config_get_command(stack, "ui.pager"), *command) << user;
    } else {
      // One message serves all refusals, since a value is reported as matching none of the forms.
      // It does not tell which part of the value was wrong.
      EXPECT_EQ(outcome([&] { config_get_command(stack, "ui.pager"); }),
                "Invalid type or value for ui.pager | data did not match any variant of untagged "
                "enum CommandNameAndArgs")
          << user;
    }
  }
}

// Covers list settings and names that come from data, such as host names, whose dots must not be
// taken as separators.
TEST(ConfigRecordsTest, StringsListsAndKeysThatAreData) {
  const StackedConfig stack = stack_with(R"(
ui.default-command = ["log", "-r", "@"]
aliases.l = "log"
[vanto.forges."git.example.com"]
type = "gitlab"
[vanto.forges.git.example.org]
type = "github"
)");
  EXPECT_EQ(config_get_string_list(stack, "ui.default-command"),
            (std::vector<std::string>{"log", "-r", "@"}));
  // A setting that must be a list does not accept a single string, so `"log"` is refused and not
  // read as a list of one.
  EXPECT_EQ(
      outcome([&] {
        config_get_string_list(stack, ConfigKeyPath::from_keys({"aliases", "l"}));
      }),
      "Invalid type or value for aliases.l | invalid type: string \"log\", expected a sequence");
  // A host name is one key: quoted in the file it is found, unquoted it nests tables.
  const auto forge_type = [&](const std::string& host) {
    return config_get_string(stack, ConfigKeyPath::from_keys({"vanto", "forges", host, "type"}));
  };
  EXPECT_EQ(forge_type("git.example.com"), "gitlab");
  // The unquoted header creates the nested tables git, example and org, so no key
  // `git.example.org` exists under forges. The error prints that element in quotes, which shows
  // the user how the section has to be written.
  EXPECT_EQ(outcome([&] { forge_type("git.example.org"); }),
            "Value not found for vanto.forges.\"git.example.org\".type");
}

}  // namespace
}  // namespace qv::cli
