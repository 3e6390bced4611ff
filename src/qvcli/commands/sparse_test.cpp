/*
 * Checks how the `sparse` subcommands parse their words. The rows cover stray words after
 * subcommands without arguments, the options of `set` and their conflict, and the conversion of
 * typed paths into repository paths. They are run against the declared command tree, so the wiring
 * of the subcommands is tested along with the options.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace sparse_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(SparseArgs, ParseTable) {
  // An outcome starts with the full subcommand path, `sparse set|`, then the values by id, so
  // `--clear --add lib` reads back with add first. The root is the empty repository path, reached
  // from `.`, `./` and `--add=`. The last of these supplies an empty value, while a trailing
  // `--add` with nothing after it is an error. `./` passes but `./lib` does not: a leading `.` is
  // refused once a name follows it.
  const ParseCase cases[] = {
      {{"sparse", "frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"sparse", "edit", "x"}, "error: unexpected argument 'x' found"},
      {{"sparse", "list", "--add", "x"}, "error: unexpected argument '--add' found"},
      {{"sparse", "reset", "x"}, "error: unexpected argument 'x' found"},
      {{"sparse", "set"}, "sparse set|"},
      {{"sparse", "set", "--clear"}, "sparse set|clear=true;"},
      {{"sparse", "set", "--clear", "--add", "README.md", "--add", "lib"},
       "sparse set|add=repo path \"README.md\",repo path \"lib\";clear=true;"},
      {{"sparse", "set", "--remove", "lib", "--clear"},
       "error: the argument '--remove <REMOVE>' cannot be used with '--clear'"},
      {{"sparse", "set", "--clear", "--remove", "lib"},
       "error: the argument '--clear' cannot be used with '--remove <REMOVE>'"},
      // Values are paths relative to the workspace root, turned into repository paths.
      {{"sparse", "set", "--add", "lib/"}, "sparse set|add=repo path \"lib\";"},
      {{"sparse", "set", "--add", "a//b/./c"}, "sparse set|add=repo path \"a/b/c\";"},
      {{"sparse", "set", "--add", "."}, "sparse set|add=repo path \"\";"},
      {{"sparse", "set", "--add", "./"}, "sparse set|add=repo path \"\";"},
      {{"sparse", "set", "--add="}, "sparse set|add=repo path \"\";"},
      {{"sparse", "set", "--add", "../x"},
       "error: invalid value '../x' for '--add <ADD>': Invalid component \"..\" in "
       "repo-relative path \"../x\""},
      {{"sparse", "set", "--remove", "a/../b"},
       "error: invalid value 'a/../b' for '--remove <REMOVE>': Invalid component \"..\" in "
       "repo-relative path \"a/../b\""},
      {{"sparse", "set", "--add", "./lib"},
       "error: invalid value './lib' for '--add <ADD>': Invalid component \".\" in "
       "repo-relative path \"./lib\""},
      {{"sparse", "set", "--add", "/etc"},
       "error: invalid value '/etc' for '--add <ADD>': Invalid component \"/\" in "
       "repo-relative path \"/etc\""},
      {{"sparse", "set", "--add", "a\xff"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"sparse", "set", "--add"},
       "error: a value is required for '--add <ADD>' but none was supplied"},
      {{"sparse", "set", "lib"}, "error: unexpected argument 'lib' found"},
  };
  expect_outcomes(declared_command_tree().build(), cases);
}

}  // namespace sparse_test
}  // namespace qv::cli
