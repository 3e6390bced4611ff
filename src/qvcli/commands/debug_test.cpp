/*
 * Checks how `debug` and `debug object` command lines parse, without running any of them. Both
 * tests pass a table through check, which compares it with one shared command tree by means of
 * expect_outcomes. An expected outcome is the subcommand path, a bar and the arguments as
 * id=value, or the text of the error. The texts are compared with what the declarations produce,
 * so renaming an id, a value name or an option there means changing them here.
 */
#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace debug_test {

using testing::expect_outcomes;
using testing::ParseCase;

// The tree is built on the first call and then shared by both tests. It is handed out as const, so
// one test cannot alter what the other sees.
const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

// Taking a vector lets the tests write the table as a braced list directly in the call.
void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

// Covers the subcommands filled by records, at the edges of what they accept. For the limit these
// are 0, 4294967296 as the first number past 32 bits, a negative number and a word. The negative
// cases are written `--limit=-1` and `--key-size=-1`, with an equals sign that ties the value to
// the option, since a separate word starting with a hyphen could be read as an option itself. The
// two `tree` conflicts differ only in typing order, and the message names the argument typed
// first.
TEST(DebugGroup, ParseTable) {
  // Arguments are listed by id in alphabetical order, not as typed or declared: `--no-resolve
  // --no-optimize x` gives no_optimize, no_resolve, revision. Short and long forms give the same
  // id, so `-n 0` and `--limit 10` both appear as limit. The `(default)` mark tells a value filled
  // in from one typed, so a bare `copy-detection` differs from one given `@`.
  check({
      // Hidden from help, parsed as usual when typed in full.
      {{"debug", "index"}, "debug index|"},
      // copy-detection: one revision, @ when none is given; never empty.
      {{"debug", "copy-detection"}, "debug copy-detection|revision=\"@\"(default);"},
      {{"debug", "copy-detection", "x-"}, "debug copy-detection|revision=\"x-\";"},
      {{"debug", "copy-detection", ""},
       "error: a value is required for '[REVSET]' but none was supplied"},
      {{"debug", "copy-detection", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"debug", "fileset"},
       "error: the following required arguments were not provided:\n  <PATH>"},
      {{"debug", "fileset", "glob:*.rs | x"}, "debug fileset|path=\"glob:*.rs | x\";"},
      {{"debug", "template"},
       "error: the following required arguments were not provided:\n  <TEMPLATE>"},
      // index-changed-paths: a 32-bit limit, all of it by default.
      {{"debug", "index-changed-paths"},
       "debug index-changed-paths|limit=u32 4294967295(default);"},
      {{"debug", "index-changed-paths", "-n", "0"}, "debug index-changed-paths|limit=u32 0;"},
      {{"debug", "index-changed-paths", "--limit", "10"},
       "debug index-changed-paths|limit=u32 10;"},
      {{"debug", "index-changed-paths", "--limit", "4294967296"},
       "error: invalid value '4294967296' for '--limit <LIMIT>': 4294967296 is not in "
       "0..=4294967295"},
      {{"debug", "index-changed-paths", "--limit=-1"},
       "error: invalid value '-1' for '--limit <LIMIT>': -1 is not in 0..=4294967295"},
      {{"debug", "index-changed-paths", "--limit", "ten"},
       "error: invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string"},
      {{"debug", "init-simple"}, "debug init-simple|destination=\".\"(default);"},
      {{"debug", "init-simple", "repo"}, "debug init-simple|destination=\"repo\";"},
      // revset: the expression is plain text, so even the empty one is taken.
      {{"debug", "revset"},
       "error: the following required arguments were not provided:\n  <REVISION>"},
      {{"debug", "revset", ""}, "debug revset|revision=\"\";"},
      {{"debug", "revset", "--no-resolve", "--no-optimize", "x"},
       "debug revset|no_optimize=true;no_resolve=true;revision=\"x\";"},
      // stacked-table: the key size is required and unsigned.
      {{"debug", "stacked-table", "dir"},
       "error: the following required arguments were not provided:\n  --key-size <KEY_SIZE>"},
      {{"debug", "stacked-table", "dir", "-n", "+16"},
       "debug stacked-table|dir=\"dir\";key_size=16;"},
      {{"debug", "stacked-table", "dir", "-n", "0"}, "debug stacked-table|dir=\"dir\";key_size=0;"},
      {{"debug", "stacked-table", "dir", "--key-size=-1"},
       "error: invalid value '-1' for '--key-size <KEY_SIZE>': invalid digit found in string"},
      {{"debug", "stacked-table", "dir", "-n", "0x10"},
       "error: invalid value '0x10' for '--key-size <KEY_SIZE>': invalid digit found in string"},
      // tree: by revision or by id, a directory only with an id.
      {{"debug", "tree"}, "debug tree|"},
      {{"debug", "tree", "--revision", "@", "--id", "abc"},
       "error: the argument '--revision <REVSET>' cannot be used with '--id <ID>'"},
      {{"debug", "tree", "--id", "abc", "-r", "@"},
       "error: the argument '--id <ID>' cannot be used with '--revision <REVSET>'"},
      {{"debug", "tree", "--dir", "sub"},
       "error: the following required arguments were not provided:\n  --id <ID>"},
      {{"debug", "tree", "--id", "abc", "--dir", "sub"}, "debug tree|dir=\"sub\";id=\"abc\";"},
      {{"debug", "tree", "-r", "@", "a", "b"}, "debug tree|paths=\"a\",\"b\";revision=\"@\";"},
      // The subcommands without arguments take none.
      {{"debug", "index", "extra"}, "error: unexpected argument 'extra' found"},
      {{"debug", "reindex", "extra"}, "error: unexpected argument 'extra' found"},
      {{"debug", "snapshot", "extra"}, "error: unexpected argument 'extra' found"},
      {{"debug", "working-copy", "extra"}, "error: unexpected argument 'extra' found"},
      {{"debug", "local-working-copy", "extra"}, "error: unexpected argument 'extra' found"},
  });
}

// Covers the nested group, where a path has three words. The id is required for commit, operation,
// file and symlink, but for tree and view it shares a required group with an option, and the cases
// try neither, both and each alone.
TEST(DebugObject, ParseTable) {
  // A missing group is reported as its alternatives in one pair of brackets, `<ID|--op <OP>>`. In
  // a conflict the id appears as `[ID]`, with square brackets, because there it is optional on its
  // own. Outcomes are ordered by id here too, so `symlink p abc` lists id before path although the
  // path is typed first.
  check({
      {{"debug", "object", "commit", "abc"}, "debug object commit|id=\"abc\";"},
      {{"debug", "object", "commit"},
       "error: the following required arguments were not provided:\n  <ID>"},
      {{"debug", "object", "operation"},
       "error: the following required arguments were not provided:\n  <ID>"},
      {{"debug", "object", "operation", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"debug", "object", "file", "p"},
       "error: the following required arguments were not provided:\n  <ID>"},
      {{"debug", "object", "symlink", "p", "abc"}, "debug object symlink|id=\"abc\";path=\"p\";"},
      // tree: exactly one of the id and --revision after the directory.
      {{"debug", "object", "tree", "d"},
       "error: the following required arguments were not provided:\n  <ID|--revision "
       "<REVISION>>"},
      {{"debug", "object", "tree", "d", "abc", "-r", "@"},
       "error: the argument '[ID]' cannot be used with '--revision <REVISION>'"},
      {{"debug", "object", "tree", "d", "abc"}, "debug object tree|dir=\"d\";id=\"abc\";"},
      {{"debug", "object", "tree", "d", "-r", "@"}, "debug object tree|dir=\"d\";revision=\"@\";"},
      {{"debug", "object", "tree", "-r", "@"},
       "error: the following required arguments were not provided:\n  <DIR>"},
      {{"debug", "object", "tree", "d", "-r", ""},
       "error: a value is required for '--revision <REVISION>' but none was supplied"},
      // view: exactly one of the id and --op.
      {{"debug", "object", "view"},
       "error: the following required arguments were not provided:\n  <ID|--op <OP>>"},
      {{"debug", "object", "view", "abc", "--op", "@"},
       "error: the argument '[ID]' cannot be used with '--op <OP>'"},
      {{"debug", "object", "view", "--op", "@", "abc"},
       "error: the argument '--op <OP>' cannot be used with '[ID]'"},
      {{"debug", "object", "view", "abc"}, "debug object view|id=\"abc\";"},
      {{"debug", "object", "view", "--op", "@-"}, "debug object view|op=\"@-\";"},
  });
}

}  // namespace debug_test
}  // namespace qv::cli
