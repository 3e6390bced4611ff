/*
 * Describes the arguments of the `debug` subcommands as data and hangs them under one hidden
 * command. debug_command_define passes its rows to apply_choice, which makes a command for each
 * row and calls the row's definition function; that function fills the command from its own table
 * through apply_record. The tables are function-local statics, built on the first call and only
 * read afterwards. The object and watchman groups are filled by functions defined elsewhere.
 * Nothing here runs a command: the result serves parsing and completion.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// The revision is positional because it has neither a long nor a short form, and optional because
// of its default. With no word typed the value is `@`, marked as a default; an empty word is
// refused by revision_value and does not fall back to `@`.
Command debug_copy_detection_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "CopyDetectionArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .help = "Show file copies detected in changed files in this revision, "
                              "compared to its parent(s)"},
          },
      .about = "Show information about file copies detected",
  };
  // The command is moved in and the filled one returned, while the table is only read, so the
  // function can be called again for another tree.
  return apply_record(std::move(command), spec);
}

// The expression is kept as the text typed, so `glob:*.rs | x` is one value and a malformed
// expression still parses here. No value name is given, so errors show the id in upper case,
// `<PATH>`; renaming the id changes that text.
Command debug_fileset_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugFilesetArgs",
      .fields =
          {
              ArgSpec{.id = "path",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::AnyPath},
          },
      .about = "Parse fileset expression",
  };
  return apply_record(std::move(command), spec);
}

// A record without fields still adds its own group, with no members. Since no positional is
// declared, `debug index extra` fails with an unexpected argument.
Command debug_index_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugIndexArgs",
      .about = "Show commit index stats",
  };
  return apply_record(std::move(command), spec);
}

// Both bounds are included and span the whole unsigned 32-bit range: 0 and 4294967295 pass,
// 4294967296 is refused.
Command debug_index_changed_paths_args_define(Command command) {
  // The default is text that goes through the same parser as a typed value, so it must stay within
  // the range. It equals the upper bound, so leaving out the option gives the largest limit that
  // can be typed.
  static const RecordSpec spec = {
      .name = "DebugIndexChangedPathsArgs",
      .fields =
          {
              ArgSpec{.id = "limit",
                      .long_name = "limit",
                      .short_name = 'n',
                      .kind = ArgKind::One,
                      .value = ranged_u32_value(
                          {RangeBound::included(0), RangeBound::included(4294967295)}),
                      .defaults = {"4294967295"},
                      .help = "Limit number of revisions to index"},
          },
      .about = "Build changed-path index",
  };
  return apply_record(std::move(command), spec);
}

// The destination may be left out and is then `.`, the current directory. It is plain text with a
// directory hint for completion; whether the directory exists plays no part in parsing.
Command debug_init_simple_args_define(Command command) {
  // The long about is put together from both texts: the short one does not end in a period, so one
  // is added, then a blank line and the details. Repeating the short text in the details would
  // show it twice.
  static const RecordSpec spec = {
      .name = "DebugInitSimpleArgs",
      .fields =
          {
              ArgSpec{.id = "destination",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .defaults = {"."},
                      .hint = ValueHint::DirPath,
                      .help = "The destination directory"},
          },
      .about = "Create a new repo in the given directory using the proof-of-concept simple backend",
      .details =
          "The simple backend does not support cloning, fetching or pushing.\n\nThis command is "
          "otherwise analogous to `qv git init`. If the given directory does not exist, it will be "
          "created. If no directory is given, the current directory is used.",
  };
  return apply_record(std::move(command), spec);
}

// Takes no arguments, like `working-copy`; the two are separate rows with separate records, so a
// change to one does not reach the other.
Command debug_local_working_copy_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugLocalWorkingCopyArgs",
      .about = "Show information about the local working copy state",
      .details = "This command only works with a standard local-disk working copy.",
  };
  return apply_record(std::move(command), spec);
}

// With no fields, a stray word such as `debug reindex extra` is an error and is not silently
// dropped.
Command debug_reindex_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugReindexArgs",
      .about = "Rebuild commit index",
  };
  return apply_record(std::move(command), spec);
}

// The expression is plain text here, so the empty one is accepted too.
Command debug_revset_args_define(Command command) {
  // The flags are independent and may be given together, before or after the expression. Their ids
  // use underscores and their long names hyphens: a user types `--no-resolve`, while relations,
  // edits and parse results refer to `no_resolve`.
  static const RecordSpec spec = {
      .name = "DebugRevsetArgs",
      .fields =
          {
              ArgSpec{
                  .id = "revision", .kind = ArgKind::One, .value = text_value(), .required = true},
              ArgSpec{.id = "no_resolve",
                      .long_name = "no-resolve",
                      .help = "Do not resolve and evaluate expression"},
              ArgSpec{.id = "no_optimize",
                      .long_name = "no-optimize",
                      .help = "Do not rewrite expression to optimized form"},
          },
      .about = "Evaluate revset to full commit IDs",
  };
  return apply_record(std::move(command), spec);
}

// Like the other records without fields, it contributes only its group and its about text.
Command debug_snapshot_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugSnapshotArgs",
      .about = "Trigger a snapshot in the op log",
  };
  return apply_record(std::move(command), spec);
}

// The directory is positional and the key size is an option, yet both are required: a required
// option has to be typed with its name, as in `dir -n 16`.
Command debug_stacked_table_args_define(Command command) {
  // The key size is an unsigned decimal number: `+16` reads as 16, while `0x10` and `-1` are
  // refused. Zero passes the parser, so code that takes the value cannot count on a positive size.
  static const RecordSpec spec = {
      .name = "DebugStackedTableArgs",
      .fields =
          {
              ArgSpec{.id = "dir",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::DirPath,
                      .help = "Path to table store directory"},
              ArgSpec{.id = "key_size",
                      .long_name = "key-size",
                      .short_name = 'n',
                      .kind = ArgKind::One,
                      .value = u64_value(),
                      .required = true,
                      .help = "Key size in bytes"},
          },
      .about = "Show stats of stacked table",
  };
  return apply_record(std::move(command), spec);
}

// The template is taken as unparsed text, so a syntax error in it is not a command line error.
// Only leaving it out is, reported as `<TEMPLATE>`.
Command debug_template_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugTemplateArgs",
      .fields =
          {
              ArgSpec{
                  .id = "template", .kind = ArgKind::One, .value = text_value(), .required = true},
          },
      .about = "Parse a template",
  };
  return apply_record(std::move(command), spec);
}

// The tree is named by a revision, or by its id (and a directory within it); the positional
// values are fileset expressions.
Command debug_tree_args_define(Command command) {
  // No field is required, so a bare `debug tree` parses with nothing set. The conflict is written
  // only on `id`, but holds whichever of the two is typed first. `dir` needs `id`, so `--dir sub`
  // alone reports the missing `--id <ID>`. `paths` takes any number of words: `-r @ a b` gives the
  // two values a and b.
  static const RecordSpec spec = {
      .name = "DebugTreeArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value()},
              ArgSpec{.id = "id",
                      .long_name = "id",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .conflicts = {"revision"}},
              ArgSpec{.id = "dir",
                      .long_name = "dir",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .requires_args = {"id"}},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value()},
          },
      .about = "List the recursive entries of a tree",
  };
  return apply_record(std::move(command), spec);
}

// The record has no details, so the command gets a short about and no long one.
Command debug_working_copy_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugWorkingCopyArgs",
      .about = "Show information about the working copy state",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// Builds the whole `debug` group. The rows carry no about texts, so those set by the records stay
// in place; an about written in a row would replace the record's, because apply_choice sets it
// after the definition has run.
Command debug_command_define(Command command) {
  // The `group` mark makes `object` and `watchman` demand a subcommand and show their help when
  // given nothing. Without it, a bare `debug object` would be accepted as a complete command.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "copy-detection", .define = debug_copy_detection_args_define},
              {.name = "fileset", .define = debug_fileset_args_define},
              {.name = "index", .define = debug_index_args_define},
              {.name = "index-changed-paths", .define = debug_index_changed_paths_args_define},
              {.name = "init-simple", .define = debug_init_simple_args_define},
              {.name = "local-working-copy", .define = debug_local_working_copy_args_define},
              {.name = "object", .define = debug_object_command_define, .group = true},
              {.name = "reindex", .define = debug_reindex_args_define},
              {.name = "revset", .define = debug_revset_args_define},
              {.name = "snapshot", .define = debug_snapshot_args_define},
              {.name = "stacked-table", .define = debug_stacked_table_args_define},
              {.name = "template", .define = debug_template_args_define},
              {.name = "tree", .define = debug_tree_args_define},
              {.name = "watchman", .define = debug_watchman_command_define, .group = true},
              {.name = "working-copy", .define = debug_working_copy_args_define},
          },
      .about = "Low-level commands not intended for users",
  };
  // The command was moved into the call, so the result must be assigned back before it is used
  // again below.
  command = apply_choice(std::move(command), choice);
  // Left out of the top-level help; typed in full it works as any command.
  command.hidden();
  return command;
}

}  // namespace qv::cli
