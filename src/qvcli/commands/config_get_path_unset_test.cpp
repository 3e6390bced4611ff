/*
 * Checks how the get, path and unset subcommands of `qv config` parse, covering TOML key names,
 * missing or surplus words and the rule of exactly one level. A small tree holds just these three
 * records, so the cases do not depend on the rest of the command line. One table of word lists and
 * expected outcomes is run against that tree.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace config_get_path_unset_test {

using testing::expect_outcomes;
using testing::ParseCase;

// The three records under a group of their own, as the config group holds them.
const Command& tree() {
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference to it valid.
  static const Command root = [] {
    // Has to be static: the lambda in the choice below captures nothing and could not name an
    // ordinary local variable. It also runs `config` through apply_choice, so the group is nested
    // as it is in the real command.
    static const ChoiceSpec config = {.subcommands = {
                                          {.name = "get", .define = config_get_args_define},
                                          {.name = "path", .define = config_path_args_define},
                                          {.name = "unset", .define = config_unset_args_define},
                                      }};
    static const ChoiceSpec top = {
        .subcommands = {{.name = "config",
                         .define = [](Command c) { return apply_choice(std::move(c), config); },
                         .group = true}}};
    return apply_choice(Command("qv"), top).build();
  }();
  return root;
}

TEST(ConfigGetPathUnset, ParseTable) {
  // Error texts are compared in full, including the position. For `a..b` the error is at column 3,
  // the second dot, where a key segment should begin; for an empty name it is at column 1. In a
  // conflict the flag typed first is named first, so `--workspace --user` and `--user --repo`
  // blame their first words. Accepted names show their segment count: `ui."a b"` is key[2], as the
  // quoted part is one segment despite its space.
  const ParseCase cases[] = {
      // A name is a TOML dotted key, read into its segments.
      {{"config", "get", "user.name"}, "config get|name=key[2] user.name;"},
      {{"config", "get", "ui.\"a b\""}, "config get|name=key[2] ui.\"a b\";"},
      {{"config", "get", "a..b"},
       "error: invalid value 'a..b' for '<NAME>': TOML parse error at line 1, column 3\n  |\n1 | "
       "a..b\n  |   ^\ninvalid key"},
      {{"config", "get", ""},
       "error: invalid value '' for '<NAME>': TOML parse error at line 1, column 1\n  |\n1 | \n  | "
       "^\nexpected a key"},
      {{"config", "get"}, "error: the following required arguments were not provided:\n  <NAME>"},
      {{"config", "get", "a", "b"}, "error: unexpected argument 'b' found"},
      // get acts on the merged configuration: it takes no level.
      {{"config", "get", "user.name", "--user"},
       "error: unexpected argument '--user' found\n\n  tip: to pass '--user' as a value, use '-- "
       "--user'"},
      // path and unset: exactly one level.
      {{"config", "path", "--user"}, "config path|user=true;"},
      {{"config", "path"},
       "error: the following required arguments were not provided:\n  <--user|--repo|--workspace>"},
      {{"config", "path", "--user", "--repo"},
       "error: the argument '--user' cannot be used with '--repo'"},
      {{"config", "unset", "--repo", "ui.color"}, "config unset|name=key[2] ui.color;repo=true;"},
      {{"config", "unset", "ui.color", "--workspace"},
       "config unset|name=key[2] ui.color;workspace=true;"},
      {{"config", "unset", "ui.color"},
       "error: the following required arguments were not provided:\n  <--user|--repo|--workspace>"},
      {{"config", "unset", "--workspace", "--user", "ui.color"},
       "error: the argument '--workspace' cannot be used with '--user'"},
      {{"config", "unset", "--user"},
       "error: the following required arguments were not provided:\n  <NAME>"},
      {{"config", "unset", "a.b", "c", "--user"}, "error: unexpected argument 'c' found"},
      {{"config", "unset", "a.\xff", "--user"},
       "error: invalid UTF-8 was detected in one or more arguments"},
  };
  expect_outcomes(tree(), cases);
}

}  // namespace config_get_path_unset_test
}  // namespace qv::cli
