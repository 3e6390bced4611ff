/*
 * Checks the parsing of `bookmark rename` and of the `operation` group with one table of command
 * lines and exact outcomes. The rows go to expect_outcomes together with a tree that is built on
 * first use.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace operation_group_test {

using testing::expect_outcomes;
using testing::ParseCase;

const Command& tree() {
  // A static local, so the tree is built on the first call and later calls get the same one. It is
  // const because it is shared.
  static const Command root = declared_command_tree().build();
  return root;
}

TEST(BookmarkRenameAndOperationGroup, ParseTable) {
  // Outcomes use full command names even when an alias was typed: `bookmark r` is reported as
  // `bookmark rename` and `op` as `operation`. Quotes around a bookmark name are removed, so `"a
  // b"` gives the name a b. Arguments are listed by id, which puts `new` before `old` although the
  // old name is typed first. When both names are missing, the error lists them in typing order.
  const ParseCase cases[] = {
      // bookmark rename: two names, each one symbol or one string literal.
      {{"bookmark", "rename", "main"},
       "error: the following required arguments were not provided:\n  <NEW>"},
      {{"bookmark", "rename"},
       "error: the following required arguments were not provided:\n  <OLD>\n  <NEW>"},
      {{"bookmark", "r", "old-name", "new-name"},
       "bookmark rename|new=\"new-name\";old=\"old-name\";"},
      {{"bookmark", "rename", "\"a b\"", "'c'"}, "bookmark rename|new=\"c\";old=\"a b\";"},
      {{"bookmark", "rename", "x|y", "z"},
       "error: invalid value 'x|y' for '<OLD>': Failed to parse bookmark name: Syntax error"},
      {{"bookmark", "rename", "x", "main@origin"},
       "error: invalid value 'main@origin' for '<NEW>': Failed to parse bookmark name: Syntax "
       "error"},
      {{"bookmark", "rename", "a", "b", "c"}, "error: unexpected argument 'c' found"},
      // The group answers to `op`; `undo` is `revert` out of sight.
      {{"op", "log"}, "operation log|"},
      {{"operation", "revert", "x"},
       "operation revert|operation=\"x\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"op", "undo", "x"},
       "operation undo|operation=\"x\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"op", "undo", "--what", "repo", "--what", "remote-tracking"},
       "operation undo|operation=\"@\"(default);what=RestoreWhat#0,RestoreWhat#1;"},
      {{"op", "restore", "x", "--what", "everything"},
       "error: invalid value 'everything' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]"},
      {{"op", "frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
  };
  expect_outcomes(tree(), cases);
}

}  // namespace operation_group_test
}  // namespace qv::cli
