/*
 * Runs `workspace` command lines through the whole declared tree and compares each outcome, parsed
 * values or error, with a fixed text. The cases cover missing and surplus arguments, defaults,
 * repeated options, fixed choices and the check of workspace names. The tree is made from the
 * top-level table, so the test also fails if the `workspace` row there is lost.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace workspace_test {

using testing::expect_outcomes;
using testing::ParseCase;

TEST(WorkspaceArgs, ParseTable) {
  // A successful outcome is the command path, a `|`, then `id=value;` for each argument that has a
  // value. `#0`, `#1` and `#2` follow the order copy, full, empty, so reordering the choices
  // changes these texts; `(default)` marks a value the user did not give. Case matters: `Full` is
  // refused, with `full` as a tip, while `none` resembles no choice and gets no tip. An empty `-r`
  // is an error, yet an empty `--message` is kept as a paragraph of its own.
  const ParseCase cases[] = {
      {{"workspace", "add"},
       "error: the following required arguments were not provided:\n  <DESTINATION>"},
      {{"workspace", "add", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"workspace", "add", "../ws"},
       "workspace add|destination=\"../ws\";sparse_patterns=SparsePatternsChoice#0(default);"},
      {{"workspace", "add", "../ws", "--sparse-patterns", "full"},
       "workspace add|destination=\"../ws\";sparse_patterns=SparsePatternsChoice#1;"},
      {{"workspace", "add", "../ws", "--sparse-patterns", "empty"},
       "workspace add|destination=\"../ws\";sparse_patterns=SparsePatternsChoice#2;"},
      {{"workspace", "add", "../ws", "--sparse-patterns", "Full"},
       "error: invalid value 'Full' for '--sparse-patterns <SPARSE_PATTERNS>'\n\n  [possible "
       "values: copy, full, empty]\n\n  tip: a similar value exists: 'full'"},
      {{"workspace", "add", "../ws", "--sparse-patterns", "none"},
       "error: invalid value 'none' for '--sparse-patterns <SPARSE_PATTERNS>'\n\n  [possible "
       "values: copy, full, empty]"},
      {{"workspace", "add", "../ws", "-r", "a", "-r", "b", "--revision", "c"},
       "workspace add|destination=\"../ws\";revision=\"a\",\"b\",\"c\";sparse_patterns="
       "SparsePatternsChoice#0(default);"},
      {{"workspace", "add", "../ws", "-r", ""},
       "error: a value is required for '--revision <REVSETS>' but none was supplied"},
      {{"workspace", "add", "../ws", "-m", "one", "--message", ""},
       "workspace add|destination=\"../ws\";message_paragraphs=\"one\",\"\";sparse_patterns="
       "SparsePatternsChoice#0(default);"},
      // Any name is taken, the empty one too; whether it exists is the command's question.
      {{"workspace", "add", "../ws", "--name", ""},
       "workspace add|destination=\"../ws\";name=workspace \"\";sparse_patterns="
       "SparsePatternsChoice#0(default);"},
      {{"workspace", "add", "../ws", "--name", "\xff"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"workspace", "forget"}, "workspace forget|"},
      {{"workspace", "forget", "a", "b", "c"},
       "workspace forget|workspaces=workspace \"a\",workspace \"b\",workspace \"c\";"},
      {{"workspace", "rename"},
       "error: the following required arguments were not provided:\n  <NEW_WORKSPACE_NAME>"},
      {{"workspace", "rename", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"workspace", "root", "--name", "ws"}, "workspace root|name=workspace \"ws\";"},
      {{"workspace", "root"}, "workspace root|"},
      {{"workspace", "root", "ws"}, "error: unexpected argument 'ws' found"},
      {{"workspace", "update-stale", "extra"}, "error: unexpected argument 'extra' found"},
      {{"workspace", "list", "-T", "name"}, "workspace list|template=\"name\";"},
      {{"workspace", "list", "extra"}, "error: unexpected argument 'extra' found"},
  };
  // The tree may be a temporary, because it lives until the end of this statement and so through
  // the whole call.
  expect_outcomes(declared_command_tree().build(), cases);
}

}  // namespace workspace_test
}  // namespace qv::cli
