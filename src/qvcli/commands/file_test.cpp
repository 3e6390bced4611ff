/*
 * Checks how command lines of the file group parse, by comparing a text rendering of each result
 * with an expected string. The table pairs argument words with that string, and expect_outcomes
 * runs the pairs against the complete declared command tree, so the words start with "file". No
 * repository is needed, since nothing beyond parsing is tested.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace file_test {

using testing::expect_outcomes;
using testing::ParseCase;

// Error rows compare the message text too, so a reworded parser message or a renamed placeholder
// breaks them even when the same input is still refused.
TEST(FileArgs, ParseTable) {
  // A success reads as the command path, a bar, then id=value pairs ending in semicolons. The
  // pairs are sorted by id, not by declaration or input order: chmod gives mode, paths, revision.
  // Arguments without a value are left out, values from a default are marked (default), and a
  // choice shows its index, so both `x` and `executable` give ExecutableBitChoice#1.
  const ParseCase cases[] = {
      {{"file", "frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"file", "annotate"},
       "error: the following required arguments were not provided:\n  <PATH>"},
      {{"file", "annotate", "-r", "@-", "src/main.c"},
       "file annotate|path=\"src/main.c\";revision=\"@-\";"},
      {{"file", "annotate", "a", "b"}, "error: unexpected argument 'b' found"},
      // chmod: the mode comes first, the paths after it, the revision defaults to "@".
      {{"file", "chmod", "x", "a.sh", "b.sh"},
       "file chmod|mode=ExecutableBitChoice#1;paths=\"a.sh\",\"b.sh\";revision=\"@\"(default);"},
      {{"file", "chmod", "normal", "a.sh", "-r", "x"},
       "file chmod|mode=ExecutableBitChoice#0;paths=\"a.sh\";revision=\"x\";"},
      {{"file", "chmod", "executable", "a.sh"},
       "file chmod|mode=ExecutableBitChoice#1;paths=\"a.sh\";revision=\"@\"(default);"},
      {{"file", "chmod", "X", "a.sh"},
       "error: invalid value 'X' for '<MODE>'\n\n  [possible values: n, x]"},
      {{"file", "chmod", "exec", "a.sh"},
       "error: invalid value 'exec' for '<MODE>'\n\n  [possible values: n, x]\n\n  tip: a "
       "similar value exists: 'x'"},
      {{"file", "chmod", "x"},
       "error: the following required arguments were not provided:\n  <FILESETS>..."},
      {{"file", "chmod"},
       "error: the following required arguments were not provided:\n  <MODE>\n  <FILESETS>..."},
      {{"file", "list"}, "file list|revision=\"@\"(default);"},
      {{"file", "list", "-r", ""},
       "error: a value is required for '--revision <REVSET>' but none was supplied"},
      {{"file", "search", "src"},
       "error: the following required arguments were not provided:\n  --pattern <PATTERN>"},
      {{"file", "search", "-p", "*foo*"}, "file search|pattern=\"*foo*\";revision=\"@\"(default);"},
      {{"file", "show"},
       "error: the following required arguments were not provided:\n  <FILESETS>..."},
      {{"file", "show", "-T", "path ++ \"\\n\"", "a", "b"},
       "file show|paths=\"a\",\"b\";revision=\"@\"(default);template=\"path ++ \"\\n\"\";"},
      // track requires its paths, whatever its long help says of running it without any.
      {{"file", "track"},
       "error: the following required arguments were not provided:\n  <FILESETS>..."},
      {{"file", "track", "--include-ignored", "big.bin"},
       "file track|include_ignored=true;paths=\"big.bin\";"},
      {{"file", "track", "--include-ignored=yes", "x"},
       "error: unexpected value 'yes' for '--include-ignored' found; no more were expected"},
      {{"file", "untrack"},
       "error: the following required arguments were not provided:\n  <FILESETS>..."},
  };
  // Builds the whole tree and not just the file command, so a fault in the declaration of another
  // command can show up here as well.
  expect_outcomes(declared_command_tree().build(), cases);
}

}  // namespace file_test
}  // namespace qv::cli
