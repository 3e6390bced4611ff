// `next` and `prev`: one record that moves the working copy a number of steps, forward to
// children or backward to parents. The direction changes only the texts.
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Supplies the forward texts to step_args_define, which reads them at compile time; no object of
// this type is made. Another direction would need a struct with the same member names, and a
// missing one fails to compile.
struct NextStep {
  static constexpr std::string_view kRecord = "NextArgs";
  // Puts into words the default of `1` that step_args_define declares, so a new default there
  // means rewording this text and its counterpart in PrevStep.
  static constexpr std::string_view kOffsetHelp =
      "How many revisions to move forward. Advances to the next child by default";
  // Holds just the summary. The note about `ui.movement.edit` is the same for both directions and
  // is added as details in step_args_define.
  static constexpr std::string_view kEditHelp =
      "Instead of creating a new working-copy commit on top of the target commit (like `qv new`), "
      "edit the target commit directly (like `qv edit`)";
  static constexpr std::string_view kConflictHelp = "Jump to the next conflicted descendant";
  static constexpr std::string_view kAbout = "Move the working-copy commit to the child revision";
  // Leaves out the summary sentence, since kAbout is passed separately. The line breaks and spaces
  // are part of the drawing: without them the before and after columns no longer line up. With
  // offset 1 and the working copy on B, the target is C, and the new working copy sits on C.
  static constexpr std::string_view kDetails =
      "The command creates a new empty working copy revision that is the child of a\n"
      "descendant `offset` revisions ahead of the parent of the current working\n"
      "copy.\n"
      "\n"
      "For example, when the offset is 1:\n"
      "\n"
      "```text\n"
      "D        D @\n"
      "|        |/\n"
      "C @  =>  C\n"
      "|/       |\n"
      "B        B\n"
      "```\n"
      "\n"
      "If `--edit` is passed, the working copy revision is changed to the child of\n"
      "the current working copy revision.\n"
      "\n"
      "```text\n"
      "D        D\n"
      "|        |\n"
      "C        C\n"
      "|        |\n"
      "B   =>   @\n"
      "|        |\n"
      "@        A\n"
      "```";
};

// Backward counterpart of NextStep with the same member names. Ids, flags, defaults and conflicts
// are deliberately absent from both structs: they live once in step_args_define, so a change there
// reaches both commands.
struct PrevStep {
  static constexpr std::string_view kRecord = "PrevArgs";
  static constexpr std::string_view kOffsetHelp =
      "How many revisions to move backward. Moves to the parent by default";
  static constexpr std::string_view kEditHelp =
      "Edit the parent directly, instead of moving the working-copy commit";
  static constexpr std::string_view kConflictHelp = "Jump to the previous conflicted ancestor";
  static constexpr std::string_view kAbout =
      "Change the working copy revision relative to the parent revision";
  // Here offset 1 starts from a working copy on A, goes back one step to B and places the new
  // working copy on B.
  static constexpr std::string_view kDetails =
      "The command creates a new empty working copy revision that is the child of an ancestor "
      "`offset` revisions behind the parent of the current working copy.\n"
      "\n"
      "For example, when the offset is 1:\n"
      "\n"
      "D @      D\n"
      "|/       |\n"
      "A   =>   A @\n"
      "|        |/\n"
      "B        B\n"
      "\n"
      "If `--edit` is passed, the working copy revision is changed to the parent of the current "
      "working copy revision.\n"
      "\n"
      "D @      D\n"
      "|/       |\n"
      "C   =>   @\n"
      "|        |\n"
      "B        B";
};

// Being a template matters for the static record inside: each Step gets its own instantiation and
// so its own record. A plain function taking the texts as parameters would fill its static on the
// first call and then hand the texts of `next` to `prev`.
template <class Step>
Command step_args_define(Command command) {
  // Filled on the first call for this Step. The conflict lists hold ids, so `offset` and `edit`
  // must keep matching the ids declared here. The offset may be anything from 0 to
  // 18446744073709551615, the largest unsigned 64-bit number; one more is rejected while parsing.
  static const RecordSpec spec = {
      .name = Step::kRecord,
      .fields =
          {
              // No bound is declared: zero is accepted too.
              ArgSpec{.id = "offset",
                      .kind = ArgKind::One,
                      .value = ranged_u64_value({}),
                      .defaults = {"1"},
                      .help = Step::kOffsetHelp},
              ArgSpec{.id = "edit",
                      .long_name = "edit",
                      .short_name = 'e',
                      .help = Step::kEditHelp,
                      .details = "Takes precedence over config in `ui.movement.edit`; i.e. will "
                                 "negate `ui.movement.edit = false`"},
              ArgSpec{.id = "no_edit",
                      .long_name = "no-edit",
                      .short_name = 'n',
                      .conflicts = {"edit"},
                      .help = "The inverse of `--edit`",
                      .details = "Takes precedence over config in `ui.movement.edit`; i.e. will "
                                 "negate `ui.movement.edit = true`"},
              // The default offset is never typed, so it never conflicts.
              ArgSpec{.id = "conflict",
                      .long_name = "conflict",
                      .conflicts = {"offset"},
                      .help = Step::kConflictHelp},
          },
      .about = Step::kAbout,
      .details = Step::kDetails,
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// The template sits in an unnamed namespace and cannot be reached from other source files, so
// these two plain functions are the way in for them.
Command next_args_define(Command command) { return step_args_define<NextStep>(std::move(command)); }

Command prev_args_define(Command command) { return step_args_define<PrevStep>(std::move(command)); }

}  // namespace qv::cli
