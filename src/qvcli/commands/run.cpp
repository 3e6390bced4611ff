/*
 * Declares the command line of `run`: one required shell command, the revisions to run it on, a
 * job count and a hidden no-op flag. The record only describes the arguments; the about text
 * itself marks the command as a stub.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

Command run_args_define(Command command) {
  // The shell command is a single positional value, so a command with spaces has to be quoted:
  // `run make check` fails on `check`. `--revisions` defaults to "@", but `--jobs` has no default,
  // so leaving it out can be told apart from any number, including 0. The no-op flag has only the
  // short name `-x`.
  static const RecordSpec spec = {
      .name = "RunArgs",
      .fields =
          {
              ArgSpec{.id = "shell_command",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .help = "The command to run across all selected revisions"},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .help = "The revisions to change"},
              ArgSpec{.id = "unused_command",
                      .short_name = 'x',
                      .hidden = true,
                      .help = "A no-op option to match the interface of `git rebase -x`"},
              ArgSpec{.id = "jobs",
                      .long_name = "jobs",
                      .short_name = 'j',
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .help = "How many processes should run in parallel, uses by default all "
                              "cores"},
          },
      .about = "(**Stub**, does not work yet) Run a command across a set of revisions.",
      .details =
          "\n"
          "All recorded state will be persisted in the `.qv` directory, so occasionally\n"
          "a `qv run --clean` is needed to clean up disk space.\n"
          "\n"
          "# Example\n"
          "\n"
          "# Run pre-commit on your local work\n"
          "$ qv run 'pre-commit run .github/pre-commit.yaml' -r (trunk()..@) -j 4\n"
          "\n"
          "This allows pre-commit integration and other funny stuff.",
  };
  // Hands the Command over to apply_record; the static record is kept and serves later calls.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
