/*
 * Declares what rebase accepts, in two records that end up on one command. The outer record holds
 * the three ways to choose revisions, two switches and the help text; the inner one holds the
 * three ways to choose a destination and is pulled in through Flatten. A destination is mandatory
 * and a choice of revisions is not. Everything here is declaration: revsets are taken as
 * arguments, and working out which commits move is left to the code that runs the command.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Where the rebased revisions go; at least one of the three must be given.
Command rebase_destination_args_define(Command command) {
  // Both insert options conflict with onto but not with each other, which is what lets them be
  // combined. `-r K -A J -B M` passes and places K between J and M, `-o X -A J` is refused, and
  // `-r K` alone is refused because the group is required. The conflict entries name the id onto,
  // so they depend on the id that placement_arg gives to Placement::Onto. That helper also
  // supplies the parts of the three options not written here; only the help, the conflicts and the
  // extra destination alias are particular to rebase.
  static const RecordSpec spec = {
      .name = "RebaseDestinationArgs",
      .group_required = true,
      .fields =
          {
              placement_arg(
                  Placement::Onto,
                  {.aliases = {{"destination", false}},
                   .help = "The revision(s) to rebase onto (can be repeated to create a merge "
                           "commit)"}),
              placement_arg(Placement::InsertAfter,
                            {.conflicts = {"onto"},
                             .help = "The revision(s) to insert after (can be repeated to create a "
                                     "merge commit)"}),
              placement_arg(
                  Placement::InsertBefore,
                  {.conflicts = {"onto"},
                   .help = "The revision(s) to insert before (can be repeated to create a "
                           "merge commit)"}),
          },
  };
  // Returns the same command with the destination options added, not a subcommand of its own. The
  // signature, a Command in and a Command out, is the one the public define functions have too,
  // and it lets the outer record hold this function as a Flatten entry. It has internal linkage,
  // so that entry is its one way into the command, and removing it would drop the mandatory
  // destination from rebase altogether.
  return apply_record(std::move(command), spec);
}

}  // namespace

// The three ways to choose revisions differ in how much they take along. Take the help's history,
// where K and O are children of J, L and M are children of K, and N is a child of M. With
// destination O, `-s M` moves M and N. `-b L` first finds O..L, which is K and L, and then moves
// their descendants as well, so K, L, M and N all go. `-r` moves just the named revisions and
// closes the gap by putting their descendants onto the old parents.
Command rebase_args_define(Command command) {
  // None of -b, -s and -r declares a default value, so `-b @` exists here only as help text, and
  // the code that runs the command has to apply it when all three are absent. That sentence
  // appears in the details of each of the three and again in the command's details, so a change of
  // default touches four texts. The three join to_rebase by its id, which must match the group
  // declared at the end of the record. The Flatten entry places the destination options between
  // the revision options and the two switches, which take no value and are independent of each
  // other.
  static const RecordSpec spec = {
      .name = "RebaseArgs",
      .fields =
          {
              ArgSpec{.id = "branch",
                      .long_name = "branch",
                      .short_name = 'b',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .groups = {"to_rebase"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Rebase the whole branch relative to destination's ancestors (can "
                              "be repeated)",
                      .details = "`qv rebase -b=br -o=dst` is equivalent to `qv rebase "
                                 "'-s=roots(dst..br)' -o=dst`.\n\nIf none of `-b`, `-s`, or `-r` "
                                 "is provided, then the default is `-b @`."},
              ArgSpec{.id = "source",
                      .long_name = "source",
                      .short_name = 's',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .groups = {"to_rebase"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Rebase specified revision(s) together with their trees of "
                              "descendants (can be repeated)",
                      .details = "Each specified revision will become a direct child of the "
                                 "destination revision(s), even if some of the source revisions "
                                 "are descendants of others.\n\nIf none of `-b`, `-s`, or `-r` is "
                                 "provided, then the default is `-b @`."},
              ArgSpec{.id = "revisions",
                      .long_name = "revisions",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .groups = {"to_rebase"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "Rebase the given revisions, rebasing descendants onto this "
                              "revision's parent(s)",
                      .details = "Unlike `-s` or `-b`, you may `qv rebase -r` a revision `A` onto "
                                 "a descendant of `A`.\n\nIf none of `-b`, `-s`, or `-r` is "
                                 "provided, then the default is `-b @`."},
              Flatten{rebase_destination_args_define},
              ArgSpec{.id = "skip_emptied",
                      .long_name = "skip-emptied",
                      .help = "If true, when rebasing would produce an empty commit, the commit "
                              "is abandoned. It will not be abandoned if it was already empty "
                              "before the rebase. Will never skip merge commits with multiple "
                              "non-empty parents"},
              ArgSpec{.id = "keep_divergent",
                      .long_name = "keep-divergent",
                      .help = "Keep divergent commits while rebasing",
                      .details = "Without this flag, divergent commits are abandoned while "
                                 "rebasing if another commit with the same change ID is already "
                                 "present in the destination with identical changes."},
          },
      .about = "Move revisions to different parent(s)",
      .details =
          "This command moves revisions to different parent(s) while preserving the changes (diff) "
          "in the revisions.\n"
          "\n"
          "There are three different ways of specifying which revisions to rebase:\n"
          "\n"
          "* `--source/-s` to rebase a revision and its descendants\n"
          "* `--branch/-b` to rebase a whole branch, relative to the destination\n"
          "* `--revisions/-r` to rebase the specified revisions without their descendants\n"
          "\n"
          "If no option is specified, it defaults to `-b @`.\n"
          "\n"
          "There are three different ways of specifying where the revisions should be rebased to:\n"
          "\n"
          "* `--onto/-o` to rebase the revisions onto the specified targets\n"
          "* `--insert-after/-A` to rebase the revisions onto the specified targets and to rebase "
          "the targets' descendants onto the rebased revisions\n"
          "* `--insert-before/-B` to rebase the revisions onto the specified targets' parents and "
          "to rebase the targets and their descendants onto the rebased revisions\n"
          "\n"
          "See the sections below for details about the different options.\n"
          "\n"
          "If a working-copy revision gets abandoned, it will be given a new, empty revision. This "
          "is true in general; it is not specific to this command.\n"
          "\n"
          "### Specifying which revisions to rebase\n"
          "\n"
          "With `--source/-s`, the command rebases the specified revision and its descendants onto "
          "the destination. For example, `qv rebase -s M -o O` would transform your history like "
          "this (letters followed by an apostrophe are post-rebase versions):\n"
          "\n"
          "```text\n"
          "O           N'\n"
          "|           |\n"
          "| N         M'\n"
          "| |         |\n"
          "| M         O\n"
          "| |    =>   |\n"
          "| | L       | L\n"
          "| |/        | |\n"
          "| K         | K\n"
          "|/          |/\n"
          "J           J\n"
          "```\n"
          "\n"
          "Each revision passed to `-s` will become a direct child of the destination, so if you "
          "instead run `qv rebase -s M -s N -o O` (or `qv rebase -s 'M|N' -o O`) in the example "
          "above, then N' would instead be a direct child of O.\n"
          "\n"
          "With `--branch/-b`, the command rebases the whole \"branch\" containing the specified "
          "revision. A \"branch\" is the set of revisions that includes:\n"
          "\n"
          "* the specified revision and ancestors that are not also ancestors of the destination\n"
          "* all descendants of those revisions\n"
          "\n"
          "In other words, `qv rebase -b X -o Y` rebases revisions in the revset `(Y..X)::` (which "
          "is equivalent to `qv rebase -s 'roots(Y..X)' -o Y` for a single root). For example, "
          "either `qv rebase -b L -o O` or `qv rebase -b M -o O` would transform your history like "
          "this (because `L` and `M` are on the same \"branch\", relative to the destination):\n"
          "\n"
          "```text\n"
          "O           N'\n"
          "|           |\n"
          "| N         M'\n"
          "| |         |\n"
          "| M         | L'\n"
          "| |    =>   |/\n"
          "| | L       K'\n"
          "| |/        |\n"
          "| K         O\n"
          "|/          |\n"
          "J           J\n"
          "```\n"
          "\n"
          "With `--revisions/-r`, the command rebases only the specified revisions onto the "
          "destination. Any \"hole\" left behind will be filled by rebasing descendants onto the "
          "specified revisions' parent(s). For example, `qv rebase -r K -o M` would transform your "
          "history like this:\n"
          "\n"
          "```text\n"
          "M          K'\n"
          "|          |\n"
          "L          M'\n"
          "|    =>    |\n"
          "K          L'\n"
          "|          |\n"
          "J          J\n"
          "```\n"
          "\n"
          "Multiple revisions can be specified, and any dependencies (graph edges) within the set "
          "will be preserved. For example, `qv rebase -r 'K|N' -o O` would transform your history "
          "like this:\n"
          "\n"
          "```text\n"
          "O           N'\n"
          "|           |\n"
          "| N         K'\n"
          "| |         |\n"
          "| M         O\n"
          "| |    =>   |\n"
          "| K         | M'\n"
          "| |         | |\n"
          "| L         | L\n"
          "|/          |/\n"
          "J           J\n"
          "```\n"
          "\n"
          "`qv rebase -s X` is similar to `qv rebase -r X::` and will behave the same if X is a "
          "single revision. However, if X is a set of multiple revisions, or if you passed "
          "multiple `-s` arguments, then `qv rebase -s` will make each of the specified revisions "
          "an immediate child of the destination, while `qv rebase -r` will preserve dependencies "
          "within the set.\n"
          "\n"
          "Note that you can create a merge revision by repeating the `-o` argument. For example, "
          "if you realize that revision L actually depends on revision M in order to work (in "
          "addition to its current parent K), you can run `qv rebase -s L -o K -o M`:\n"
          "\n"
          "```text\n"
          "M          L'\n"
          "|          |\\\n"
          "| L        M |\n"
          "| |   =>   | K\n"
          "| K        |/\n"
          "|/         J\n"
          "J\n"
          "```\n"
          "\n"
          "### Specifying where to rebase the revisions\n"
          "\n"
          "With `--onto/-o`, the command rebases the selected revisions onto the targets. Existing "
          "descendants of the targets will not be affected. See the section above for examples.\n"
          "\n"
          "With `--insert-after/-A`, the selected revisions will be inserted after the targets. "
          "This is similar to `-o`, but if the targets have any existing descendants, then those "
          "will be rebased onto the rebased selected revisions.\n"
          "\n"
          "For example, `qv rebase -r K -A L` will rebase K onto L and rebase any descendants of L "
          "onto K'. The result would look like this:\n"
          "\n"
          "```text\n"
          "M          M'\n"
          "|          |\n"
          "L          K'\n"
          "|    =>    |\n"
          "K          L'\n"
          "|          |\n"
          "J          J\n"
          "```\n"
          "\n"
          "The `-A` and `-B` options can also be used for reordering revisions. For example, `qv "
          "rebase -r M -A J` will rebase M onto J and rebase any descendants of J onto M'. The "
          "result would look like this:\n"
          "\n"
          "```text\n"
          "M          L'\n"
          "|          |\n"
          "L          K'\n"
          "|    =>    |\n"
          "K          M'\n"
          "|          |\n"
          "J          J\n"
          "```\n"
          "\n"
          "With `--insert-before/-B`, the selected revisions will be inserted before the targets. "
          "This is achieved by rebasing the selected revisions onto the targets' parents, and then "
          "rebasing the targets and their descendants onto the rebased revisions.\n"
          "\n"
          "For example, `qv rebase -r K -B L` will rebase K onto L's parent and rebase L and its "
          "descendants onto K. The result would look like this:\n"
          "\n"
          "```text\n"
          "M          M'\n"
          "|          |\n"
          "L          L'\n"
          "|    =>    |\n"
          "| K        K\n"
          "|/         |\n"
          "J          J\n"
          "```\n"
          "\n"
          "The `-A` and `-B` options can be combined, which can be useful around merges. For "
          "example, you can use `qv rebase -r K -A J -B M` to create a new merge (but `qv rebase "
          "-r M -o L -o K` might be simpler in this particular case):\n"
          "\n"
          "```text\n"
          "M           M'\n"
          "|           |\\\n"
          "L           L |\n"
          "|     =>    | |\n"
          "| K         | K\n"
          "|/          |/\n"
          "J           J\n"
          "```\n"
          "\n"
          "To insert a commit inside an existing merge with `qv rebase -r O -A K -B M`:\n"
          "\n"
          "```text\n"
          "O           N'\n"
          "|           |\\\n"
          "N           | M'\n"
          "|\\          | |\\\n"
          "| M         | O'|\n"
          "| |    =>   |/ /\n"
          "| L         | L\n"
          "| |         | |\n"
          "K |         K |\n"
          "|/          |/\n"
          "J           J\n"
          "```",
      .groups = {{.id = "to_rebase"}},
  };
  // The long details text is a run of adjacent string literals that the compiler joins into one,
  // so a line break appears only where `\n` is written; wrapped prose needs its trailing space
  // kept, or two words run together. In the diagrams a backslash is written twice, which makes
  // those lines one column wider in the source than on screen, so align them by the printed
  // result. Each diagram needs its opening and closing text fence to keep its spacing. The
  // examples state what the options mean to users, so a change in how destinations or revisions
  // combine has to be carried into them too.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
