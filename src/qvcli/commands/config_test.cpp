/*
 * Checks how `config` command lines parse and what its help lists. The first test pairs typed
 * words with an outcome text and hands the pairs to expect_outcomes with a freshly built command
 * tree; the second renders the help of `config` and searches it. An outcome is the full subcommand
 * path, a bar, then the given arguments as id=value in order of id, or else the error message.
 * Nothing is read from or written to a configuration.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace config_test {

using testing::expect_outcomes;
using testing::ParseCase;

// Aliases come out under the full name: `config s --repo a.b 1` gives `config set`. The number in
// key[N] counts the parts of the dotted name, so `"quoted key".x` is key[2] because the quoted
// part counts once. A value that is not TOML falls back to a string, as `always` does, but `[1, 2`
// and `x]` keep the TOML error.
TEST(ConfigArgs, ParseTable) {
  // Flags that were not typed are absent from an outcome. A conflict error names the argument
  // typed first, so swapping the words of a case changes its expected text.
  const ParseCase cases[] = {
      {{"config", "e", "--user"}, "config edit|user=true;"},
      {{"config", "l"}, "config list|"},
      {{"config", "s", "--repo", "a.b", "1"},
       "config set|name=key[2] a.b;repo=true;value=integer 1;"},
      // Exactly one level for edit and set, at most one for list.
      {{"config", "edit"},
       "error: the following required arguments were not provided:\n  <--user|--repo|--workspace>"},
      {{"config", "set", "a.b", "1"},
       "error: the following required arguments were not provided:\n  <--user|--repo|--workspace>"},
      {{"config", "edit", "--user", "--repo"},
       "error: the argument '--user' cannot be used with '--repo'"},
      {{"config", "list", "--workspace"}, "config list|workspace=true;"},
      {{"config", "list", "--user", "--repo"},
       "error: the argument '--user' cannot be used with '--repo'"},
      {{"config", "list", "--include-defaults"}, "config list|include_defaults=true;"},
      {{"config", "list", "--include-defaults", "--user"},
       "error: the argument '--include-defaults' cannot be used with '--user'"},
      {{"config", "list", "--workspace", "--include-defaults"},
       "error: the argument '--workspace' cannot be used with '--include-defaults'"},
      {{"config", "list", "--include-overridden", "--repo"},
       "config list|include_overridden=true;repo=true;"},
      // Names are TOML dotted keys.
      {{"config", "list", "ui"}, "config list|name=key[1] ui;"},
      {{"config", "list", "ui.color"}, "config list|name=key[2] ui.color;"},
      {{"config", "list", "\"quoted key\".x"}, "config list|name=key[2] \"quoted key\".x;"},
      {{"config", "list", "a b"},
       "error: invalid value 'a b' for '[NAME]': TOML parse error at line 1, column 3\n  |\n1 | a "
       "b\n  |   ^\nunexpected content after the key"},
      {{"config", "list", "a..b"},
       "error: invalid value 'a..b' for '[NAME]': TOML parse error at line 1, column 3\n  |\n1 | "
       "a..b\n  |   ^\ninvalid key"},
      // Values are TOML where they read as TOML, else plain strings unless they look like TOML.
      {{"config", "set", "--user", "ui.color", "always"},
       "config set|name=key[2] ui.color;user=true;value=string \"always\";"},
      {{"config", "set", "--user", "ui.x", "42"},
       "config set|name=key[2] ui.x;user=true;value=integer 42;"},
      {{"config", "set", "--user", "ui.x", "[1, 2"},
       "error: invalid value '[1, 2' for '<VALUE>': TOML parse error at line 1, column 1\n  "
       "|\n1 | [1, 2\n  | ^\nunclosed array"},
      {{"config", "set", "--user", "ui.x", "x]"},
       "error: invalid value 'x]' for '<VALUE>': TOML parse error at line 1, column 1\n  "
       "|\n1 | x]\n  | ^\nexpected a value"},
      {{"config", "set", "--user", "a.b"},
       "error: the following required arguments were not provided:\n  <VALUE>"},
      {{"config", "set", "--user", "a.b", "1", "2"}, "error: unexpected argument '2' found"},
      {{"config", "list", "-T", "name"}, "config list|template=\"name\";"},
      {{"config", "list", "--template=name"}, "config list|template=\"name\";"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

// The aliases must be visible in the help, which the parse table cannot show, since a hidden alias
// is accepted just the same.
TEST(ConfigArgs, HelpListsTheOneLetterAliases) {
  Command root = declared_command_tree().build();
  std::string help = render_help(*root.find_subcommand("config"), false).render(false);
  // The closing bracket is part of the search text, so the check also fails when something follows
  // the letter inside the brackets.
  for (const char* alias : {"[aliases: e]", "[aliases: g]", "[aliases: l]", "[aliases: p]",
                            "[aliases: s]", "[aliases: u]"}) {
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each alias that is
    // missing.
    EXPECT_NE(help.find(alias), std::string::npos) << alias << " in\n" << help;
  }
}

}  // namespace config_test
}  // namespace qv::cli
