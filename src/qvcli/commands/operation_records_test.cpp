#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace operation_records_test {

using testing::expect_outcomes;
using testing::ParseCase;

// The operation records under a group of their own, as the operation group holds them: `undo`
// hidden beside `revert`, with the same record.
const Command& tree() {
  static const Command root = [] {
    static const ChoiceSpec op = {
        .subcommands = {
            {.name = "abandon", .define = operation_abandon_args_define},
            {.name = "diff", .define = operation_diff_args_define},
            {.name = "integrate", .define = operation_integrate_args_define},
            {.name = "log", .define = operation_log_args_define},
            {.name = "restore", .define = operation_restore_args_define},
            {.name = "revert", .define = operation_revert_args_define},
            {.name = "show", .define = operation_show_args_define},
            {.name = "undo", .define = operation_revert_args_define, .hidden = true},
        }};
    static const ChoiceSpec top = {
        .subcommands = {{.name = "op",
                         .define = [](Command c) { return apply_choice(std::move(c), op); },
                         .group = true}}};
    return apply_choice(Command("qv"), top).build();
  }();
  return root;
}

void check(const std::vector<ParseCase>& cases) { expect_outcomes(tree(), cases); }

TEST(OperationLogShowDiff, ParseTable) {
  check({
      // log: the limit is an unsigned machine word; zero is a limit too.
      {{"op", "log", "-n", "0"}, "op log|limit=0;"},
      {{"op", "log", "--limit", "+5", "--reversed", "-G"},
       "op log|limit=5;no_graph=true;reversed=true;"},
      {{"op", "log", "--limit=-1"},
       "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"op", "log", "-n", "5x"},
       "error: invalid value '5x' for '--limit <LIMIT>': invalid digit found in string"},
      {{"op", "log", "-n", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit "
       "in target type"},
      // --patch implies --op-diff for the command, not for the parser.
      {{"op", "log", "-p", "--git"}, "op log|git=true;patch=true;"},
      {{"op", "log", "-d", "-T", "x", "--stat"}, "op log|op_diff=true;stat=true;template=\"x\";"},
      // show: the operation defaults to @, a typed one is passed on verbatim.
      {{"op", "show"}, "op show|operation=\"@\"(default);"},
      {{"op", "show", "abc123-"}, "op show|operation=\"abc123-\";"},
      {{"op", "show", "a", "b"}, "error: unexpected argument 'b' found"},
      // --no-op-diff rules out the patch and every diff formatting option, in either order.
      {{"op", "show", "--no-op-diff", "--git"},
       "error: the argument '--no-op-diff' cannot be used with '--git'"},
      {{"op", "show", "--context", "3", "--no-op-diff"},
       "error: the argument '--context <CONTEXT>' cannot be used with '--no-op-diff'"},
      {{"op", "show", "-p", "--no-op-diff"},
       "error: the argument '--patch' cannot be used with '--no-op-diff'"},
      {{"op", "show", "--no-op-diff", "-G", "-T", "t"},
       "op show|no_graph=true;no_op_diff=true;operation=\"@\"(default);template=\"t\";"},
      // diff: --op is --operation; --from and --to go together but not with it.
      {{"op", "diff"}, "op diff|"},
      {{"op", "diff", "--op", "x"}, "op diff|operation=\"x\";"},
      {{"op", "diff", "--operation", "x", "-s"}, "op diff|operation=\"x\";summary=true;"},
      {{"op", "diff", "-f", "a", "--to", "b"}, "op diff|from=\"a\";to=\"b\";"},
      {{"op", "diff", "--from", "a", "--operation", "x"},
       "error: the argument '--from <FROM>' cannot be used with '--operation <OPERATION>'"},
      {{"op", "diff", "--op", "x", "-t", "b"},
       "error: the argument '--operation <OPERATION>' cannot be used with '--to <TO>'"},
  });
}

TEST(OperationAbandonRestoreRevertIntegrate, ParseTable) {
  check({
      // revert and undo: the operation defaults to @, --what to both portions.
      {{"op", "revert"},
       "op revert|operation=\"@\"(default);what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"op", "undo", "x", "--what", "repo"}, "op undo|operation=\"x\";what=RestoreWhat#0;"},
      {{"op", "revert", "a", "b"}, "error: unexpected argument 'b' found"},
      // restore: an operation is required; given --what, only the given portions count, in
      // the order typed.
      {{"op", "restore"},
       "error: the following required arguments were not provided:\n  <OPERATION>"},
      {{"op", "restore", "x"},
       "op restore|operation=\"x\";what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"op", "restore", "x", "--what", "remote-tracking", "--what", "repo"},
       "op restore|operation=\"x\";what=RestoreWhat#1,RestoreWhat#0;"},
      {{"op", "restore", "x", "--what", "Repo"},
       "error: invalid value 'Repo' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]\n\n  tip: a similar value exists: 'repo'"},
      {{"op", "undo", "--what", "all"},
       "error: invalid value 'all' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]"},
      // abandon takes a range as well as an id, verbatim.
      {{"op", "abandon", "..abc"}, "op abandon|operation=\"..abc\";"},
      {{"op", "abandon", "abc..@-"}, "op abandon|operation=\"abc..@-\";"},
      {{"op", "abandon"},
       "error: the following required arguments were not provided:\n  <OPERATION>"},
      {{"op", "integrate", "abc"}, "op integrate|operation=\"abc\";"},
      {{"op", "integrate"},
       "error: the following required arguments were not provided:\n  <OPERATION>"},
      {{"op", "integrate", "a", "b"}, "error: unexpected argument 'b' found"},
  });
}

}  // namespace operation_records_test
}  // namespace qv::cli
