/*
 * Declares the arguments of parallelize as one static table, which apply_record adds to the
 * command handed in. The revisions arrive in two separate lists, positional and -r, so code that
 * wants the whole set has to read both ids.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Takes the command by value and hands it back, so a caller must go on with the returned one.
Command parallelize_args_define(Command command) {
  // Built once, on the first call. Neither list is required, so a bare parallelize parses with
  // both absent; `a -r b -r c` gives revisions_pos a and revisions_opt b, c. The hidden option has
  // no help of its own and shows up only as the alias note in the positional's help.
  static const RecordSpec spec = {
      .name = "ParallelizeArgs",
      .fields =
          {
              ArgSpec{.id = "revisions_pos",
                      .value_name = "REVSETS",
                      .kind = ArgKind::Several,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revisions to parallelize [aliases: -r]"},
              ArgSpec{.id = "revisions_opt",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .hidden = true,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression", "mutable()"}},
          },
      .about = "Parallelize revisions by making them siblings",
      .details =
          "Running `qv parallelize 1::2` will transform the history like this:\n"
          "\n"
          "```text\n"
          "3\n"
          "|             3\n"
          "2            / \\\n"
          "|     =>    1   2\n"
          "1            \\ /\n"
          "|             0\n"
          "0\n"
          "```\n"
          "\n"
          "The command effectively says \"these revisions are actually independent\", meaning that "
          "they should no longer be ancestors or descendants of each other. However, revisions "
          "outside the set that were previously ancestors of a revision in the set will remain "
          "ancestors of it. For example, revision 0 above remains an ancestor of both 1 and 2. "
          "Similarly, revisions outside the set that were previously descendants of a revision in "
          "the set will remain descendants of it. For example, revision 3 above remains a "
          "descendant of both 1 and 2.\n"
          "\n"
          "Therefore, `qv parallelize '1 | 3'` is a no-op. That's because 2, which is not in the "
          "target set, was a descendant of 1 before, so it remains a descendant, and it was an "
          "ancestor of 3 before, so it remains an ancestor.",
  };
  // The spec is static, so it outlives this call and the command it returns.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
