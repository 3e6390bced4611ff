/*
 * Declares the command line of fix: source revisions, paths to limit the work to, and a flag that
 * widens it to unchanged files. All three are optional, so a bare `fix` parses with nothing set.
 * The record is built once, on the first call, and applied to the Command passed in. Most of it is
 * the long help, whose examples have to agree with each other and with the short help of the
 * arguments.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Leaves the default revisions out of the parse result: the code that runs the command has to look
// at `revsets.fix` and then fall back to `reachable(@, mutable())`. That keeps an omitted -s
// distinct from one that spells out the same revset.
Command fix_args_define(Command command) {
  // Options and paths may be mixed freely: `fix p -s a q` gives the paths p and q and the source
  // a. Repeating -s adds to the list, so `-s a --source b` gives both, in that order. The fallback
  // revset appears in the help of source and again in the long details, so both places need the
  // same change. In the details, adjacent literals are joined with nothing between them: a piece
  // must end in its own space or \n, or two words run together. The sample patterns, history and
  // result diagram also depend on each other.
  static const RecordSpec spec = {
      .name = "FixArgs",
      .fields =
          {
              ArgSpec{.id = "source",
                      .long_name = "source",
                      .short_name = 's',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Fix files in the specified revision(s) and their descendants. If "
                              "no revisions are specified, this defaults to the `revsets.fix` "
                              "setting, or `reachable(@, mutable())` if it is not set"},
              // No completer: the engine offers file-system paths from the hint.
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .hint = ValueHint::AnyPath,
                      .help = "Fix only these paths"},
              ArgSpec{.id = "include_unchanged_files",
                      .long_name = "include-unchanged-files",
                      .help = "Fix unchanged files in addition to changed ones. If no paths are "
                              "specified, all files in the repo will be fixed"},
          },
      .about = "Update files with formatting fixes or other changes",
      .details =
          "The primary use case for this command is to apply the results of automatic code "
          "formatting tools to revisions that may not be properly formatted yet. It can also be "
          "used to modify files with other tools like `sed` or `sort`.\n"
          "\n"
          "The modification made by `qv fix` can be reviewed by `qv op show -p`.\n"
          "\n"
          "### How it works\n"
          "\n"
          "The changed files in the given revisions will be updated with any fixes determined by "
          "passing their file content through any external tools the user has configured for those "
          "files. Descendants will also be updated by passing their versions of the same files "
          "through the same tools, which will ensure that the fixes are not lost. This will never "
          "result in new conflicts. Files with existing conflicts will be updated on all sides of "
          "the conflict, which can potentially increase or decrease the number of conflict "
          "markers.\n"
          "\n"
          "### Deduplication\n"
          "\n"
          "When fixing several commits, the same file content often occurs at the same path in "
          "different commits. The tool then runs only once for that content, and its result is "
          "reused, so tools used with `qv fix` must produce deterministic output.\n"
          "\n"
          "### Configuration\n"
          "\n"
          "See `qv help -k config`, chapter \"Code formatting and other file content "
          "transformations\", for how to configure the tools.\n"
          "\n"
          "### Execution Example\n"
          "\n"
          "```toml\n"
          "[fix.tools.clang-format]\n"
          "command = [\"/usr/bin/clang-format\", \"--assume-filename=$path\"]\n"
          "patterns = [\"glob:'**/*.cc'\",\n"
          "            \"glob:'**/*.h'\"]\n"
          "\n"
          "[fix.tools.black]\n"
          "command = [\"/usr/bin/black\", \"-\", \"--stdin-filename=$path\"]\n"
          "patterns = [\"glob:'**/*.py'\"]\n"
          "```\n"
          "\n"
          "Consider this history:\n"
          "\n"
          "```text\n"
          "o  C (mutable)\n"
          "|  modifies foo.py\n"
          "@  B (mutable, working copy)\n"
          "|  modifies README.md\n"
          "o  A (mutable)\n"
          "|  modifies src/bar.cc and src/bar.h\n"
          "o  X (immutable)\n"
          "```\n"
          "\n"
          "By default, `qv fix` works on the revisions matching `reachable(@, mutable())` (see `qv "
          "help -k revsets`), here `A`, `B` and `C`:\n"
          "\n"
          "* In every one of them, `src/bar.cc` and `src/bar.h` are passed through "
          "`clang-format`.\n"
          "* In `C`, `foo.py` is also passed through `black`.\n"
          "* All other files, `README.md` among them, are left untouched.\n"
          "\n"
          "The results are the new revisions `A'`, `B'` and `C'`:\n"
          "\n"
          "```text\n"
          "A: src/bar.cc, src/bar.h  --[clang-format]-->  A'\n"
          "B: src/bar.cc, src/bar.h  --[clang-format]-->  B' (working copy)\n"
          "C: src/bar.cc, src/bar.h  --[clang-format]--+\n"
          "C: foo.py                 --[black]---------+->  C'\n"
          "```\n"
          "\n"
          "The revisions are now formatted according to the configuration.",
  };
  // The flag include_unchanged_files consumes no word, so in `fix --include-unchanged-files p` the
  // p is a path. Giving the flag a value kind would change the meaning of such command lines
  // without an error.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
