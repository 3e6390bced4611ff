/*
 * Declares the arguments and help of `split`. The command takes one revision, filesets or an
 * interactive choice to pick the selected part, and options for where that part goes: beside the
 * rest with --parallel, or at a place given by the options that placement_arg completes. The
 * record states which options exclude each other and a default for the revision; what an option
 * implies beyond that is not settled by the parse. The long help joins its own text with the diff
 * editor link.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/help_paragraphs.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

// Conflicts are written as ids, on one side of a pair, and hold in both typing orders. `onto`
// excludes `parallel`, and the two insert options exclude `onto` and `parallel` but not each
// other, so `--after a -B b` parses with both set. Aliases are covered too: `-d x --parallel` is
// refused, and the message speaks of `--onto`. The id `onto` is assigned in placement_arg, so a
// rename there must reach the conflict lists here. That function also takes the short letters `o`,
// `d`, `A` and `B`, which this table does not show.
Command split_args_define(Command command) {
  // A bare `split` yields the default `@`, and `-r x` replaces it. `--tool` does not set
  // `interactive` in the parse result; the implication in the help is left to the code that reads
  // the result. `--message` and `--editor` may be combined. `paths` has neither a long nor a short
  // name, which makes it positional. When changing a diagram in the long help, count printed
  // characters: an escaped quote or backslash takes two columns in the source and one in the
  // output, so lines that look shifted here can still line up.
  static const RecordSpec spec = {
      .name = "SplitArgs",
      .fields =
          {
              ArgSpec{.id = "interactive",
                      .long_name = "interactive",
                      .short_name = 'i',
                      .help = "Interactively choose which parts to split",
                      .details = "This is the default if no filesets are provided."},
              ArgSpec{.id = "tool",
                      .long_name = "tool",
                      .value_name = "NAME",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .complete = {"complete_diff_editors"},
                      .help = "Specify diff editor to be used (implies --interactive)"},
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision to split"},
              placement_arg(
                  Placement::Onto,
                  {.conflicts = {"parallel"},
                   .help = "The revision(s) to rebase the selected changes onto (can be "
                           "repeated to create a merge commit)",
                   .details = "Extracts the selected changes into a new commit based on the given "
                              "revision(s). The remaining changes stay in the original commit's "
                              "location."}),
              placement_arg(
                  Placement::InsertAfter,
                  {.conflicts = {"onto", "parallel"},
                   .help = "The revision(s) to insert after (can be repeated to create a "
                           "merge commit)",
                   .details =
                       "Extracts the selected changes into a new commit inserted after the given "
                       "revision(s). The remaining changes stay in the original commit's "
                       "location."}),
              placement_arg(
                  Placement::InsertBefore,
                  {.conflicts = {"onto", "parallel"},
                   .help = "The revision(s) to insert before (can be repeated to create a "
                           "merge commit)",
                   .details =
                       "Extracts the selected changes into a new commit inserted before the given "
                       "revision(s). The remaining changes stay in the original commit's "
                       "location."}),
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "The change description to use (don't open editor)",
                      .details =
                          "Sets the description for the first commit (the one containing the "
                          "selected changes). The second commit keeps the original description."},
              ArgSpec{.id = "editor",
                      .long_name = "editor",
                      .help = "Open an editor to edit the change description",
                      .details = "Forces an editor to open when using `--message` to allow the "
                                 "message to be edited afterwards."},
              ArgSpec{.id = "parallel",
                      .long_name = "parallel",
                      .short_name = 'p',
                      .help = "Split the revision into two parallel revisions instead of a "
                              "parent and child"},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_files_for_typed_revision_or_working_copy"},
                      .hint = ValueHint::AnyPath,
                      .help = "Files matching any of these filesets are put in the selected "
                              "changes"},
          },
      .about = "Split a revision in two",
      .details = joined<
          "Starts a [diff editor] on the changes in the revision. Edit the right side of the diff "
          "until it has the content you want in the first commit. Once you close the editor, the "
          "revision will be split into two commits.\n\n",
          kDiffEditorLink,
          "\n"
          "\n"
          "By default, the selected changes stay in the commit being split, and the remaining "
          "changes go into a new child commit:\n"
          "\n"
          "```text\n"
          "L                 L'\n"
          "|                 |\n"
          "K (split)   =>    K\" (remaining)\n"
          "|                 |\n"
          "J                 K' (selected)\n"
          "                  |\n"
          "                  J\n"
          "```\n"
          "\n"
          "With `--parallel/-p`, the two parts become sibling commits instead of parent and "
          "child:\n"
          "\n"
          "```text\n"
          "                            L'\n"
          "L                          /  \\\n"
          "|                         /    \\\n"
          "K (split)   =>  (selected) K'   K\" (remaining)\n"
          "|                         \\    /\n"
          "J                          \\  /\n"
          "                            J\n"
          "```\n"
          "\n"
          "With `-o`, `-A` or `-B`, the selected changes are extracted into a new commit at the "
          "given location, while the remaining changes stay in place. For example, `-B J`:\n"
          "\n"
          "```text\n"
          "M                 M'\n"
          "|                 |\n"
          "L                 L'\n"
          "|                 |\n"
          "K (split)   =>    K' (remaining, stays here)\n"
          "|                 |\n"
          "J                 J'\n"
          "                  |\n"
          "                  K\" (selected, inserted before J)\n"
          "```\n"
          "\n"
          "If the change you split had a description, you will be asked for a description for each "
          "of the two commits. If it had no description, the second commit will get no "
          "description, and you will only be asked for the description of the first commit.\n"
          "\n"
          "Splitting an empty commit is not supported because the same effect can be achieved with "
          "`qv new`.">,
  };
  // The record is const and outlives the call, so applying it to another command later gives the
  // same arguments; the command itself is taken by value and handed on by move.
  return apply_record(std::move(command), spec);
}

}  // namespace qv::cli
