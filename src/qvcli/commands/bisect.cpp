/*
 * Declares the `bisect` command and its one subcommand, `run`. The group's definer lists `run`
 * with a function pointer, and that function describes the arguments of `run` through a table of
 * specs. Only the command line is described here: the search and the exit statuses appear as help
 * text, not as logic.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// `range` is the one required argument. `command` and `args` have no option name, so they are
// filled by position in table order: in `bisect run -r x..y make test`, command is `make` and args
// holds `test`. Putting `args` first would change which words go where. The hidden `--command` may
// not be combined with the positional command, so `--command make test` is refused, because `test`
// lands in `command`.
Command bisect_run_args_define(Command command) {
  // The conflict refers to the other argument by its id, not by its spelling on the command line,
  // so renaming the id `command` means changing the `conflicts` entry too. The exit statuses and
  // the environment variable named in the help are promises to users and have to stay in step with
  // the code that runs the command.
  static const RecordSpec spec = {
      .name = "BisectRunArgs",
      .fields =
          {
              ArgSpec{
                  .id = "range",
                  .long_name = "range",
                  .short_name = 'r',
                  .value_name = "REVSETS",
                  .kind = ArgKind::Repeatable,
                  .value = revision_value(),
                  .required = true,
                  .complete = {"complete_revset_expression"},
                  .help = "Range of revisions to bisect",
                  .details =
                      "Typically a range like `v1.0..main`. The heads of the range are assumed to "
                      "be bad; ancestors of the range that are not in it are assumed to be good."},
              ArgSpec{.id = "legacy_command",
                      .long_name = "command",
                      .value_name = "COMMAND",
                      .kind = ArgKind::One,
                      .hidden = true,
                      .value = command_text_value(),
                      .conflicts = {"command"},
                      .help = "Deprecated. Use positional arguments instead"},
              ArgSpec{
                  .id = "command",
                  .kind = ArgKind::One,
                  .value = text_value(),
                  .help = "Command to run to determine whether the bug is present",
                  .details =
                      "The exit status of the command marks the revision: 0 means good, 125 skips "
                      "the revision, 127 (command not found) aborts the bisection, and any other "
                      "non-zero status means bad.\n\nThe commit id of the target revision is "
                      "passed to the command in the environment variable `QV_BISECT_TARGET`."},
              ArgSpec{.id = "args",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .help = "Arguments to pass to the command",
                      .details = "Arguments that begin with `-` must follow a `--` separator, e.g. "
                                 "`qv bisect run --range=... -- test -f some-file`."},
              ArgSpec{
                  .id = "find_good",
                  .long_name = "find-good",
                  .value_name = "TARGET",
                  .defaults = {"false"},
                  .help = "Whether to find the first good revision instead",
                  .details = "Inverts the meaning of the exit statuses, except the special ones."},
          },
      .about = "Run a given command to find the first bad revision",
      .details =
          "Uses a binary search to find the first bad revision, judging each revision by running "
          "the given command. All descendants within the range of a bad revision are assumed to be "
          "bad. With `--find-good`, the first good revision is searched for instead.\n\nTo judge "
          "the revisions by hand, pass a shell as the command (`-- bash`) and leave it with the "
          "matching exit status (`exit 0` for good, `exit 1` for bad).\n\nTo run the test suite on "
          "each revision with the changes of revision `X` applied:\n\n    qv bisect run "
          "--range=..main -- bash -c \"qv diff --git -r X | patch -p1 && make test\"",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// Has external linkage, unlike the definer of `run`, which is reached through the table below.
Command bisect_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands = {{.name = "run", .define = bisect_run_args_define}},
      .about = "Find a bad revision by bisection",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
