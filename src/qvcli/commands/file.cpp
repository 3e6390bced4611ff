/*
 * Declares the file command and its seven subcommands as static tables. file_command_define maps
 * the word typed after "file" to a define function, and that function applies its own record of
 * arguments to the Command it is given. The define functions share no state and can run in any
 * order, since each holds its own function-local record. Checks that need a repository, such as
 * whether a path exists in a revision, are not part of these tables.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Lives in the unnamed namespace because only the table in file_command_define needs its address;
// the same holds for the other args functions here.
Command file_annotate_args_define(Command command) {
  // The path is a single required positional, so `file annotate a b` fails on 'b' instead of
  // annotating two files. It sets no value_name, and messages show it as <PATH>. The revision has
  // no default, unlike in the other subcommands with a revision here: code that reads the result
  // must handle its absence.
  static const RecordSpec spec = {
      .name = "FileAnnotateArgs",
      .fields =
          {
              ArgSpec{.id = "path",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "the file to annotate"},
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .complete = {"complete_revset_expression"},
                      .help = "an optional revision to start at"},
              template_arg(
                  {.help = "Render each line using the given template",
                   .details =
                       "Every method without arguments of the `AnnotationLine` template type is a "
                       "keyword of the template expression; see `qv help -k templates`.\n\nWithout "
                       "this option, the `templates.file_annotate` setting applies."}),
          },
      .about = "Show the source change for each line of the target file",
      .details =
          "Annotates a revision line by line: each line is shown with the change that introduced "
          "it. The path of the file must be given.",
  };
  // The record is passed as a named static and not moved, because a later call has to find it
  // intact; only the Command is given away.
  return apply_record(std::move(command), spec);
}

// Declares one mode followed by one or more paths. Positionals are filled in the order of the
// field list, so mode has to stay ahead of paths; the revision between them is a named option and
// takes no positional slot.
Command file_chmod_args_define(Command command) {
  // For `file chmod x a.sh b.sh` the first word becomes the mode, the other two become paths, and
  // the revision falls back to "@". With only `x` given, the mode is satisfied and the error names
  // <FILESETS>... alone. The revision completer also gets "mutable()", which the subcommands that
  // merely read a revision leave out.
  static const RecordSpec spec = {
      .name = "FileChmodArgs",
      .fields =
          {
              ArgSpec{.id = "mode",
                      .kind = ArgKind::One,
                      .value = executable_bit_choice_value(),
                      .required = true},
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression", "mutable()"},
                      .help = "The revision to update"},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Paths to change the executable bit for"},
          },
      .about = "Sets or removes the executable bit for paths in the repo",
      .details =
          "Unlike the POSIX `chmod`, this also works on Windows, on conflicted files and on "
          "arbitrary revisions.",
  };
  // From here on command is moved from, so any further change to it has to come before this line
  // or be made on the returned object.
  return apply_record(std::move(command), spec);
}

// The paths are optional here, in contrast to show: a bare `file list` parses with just the
// default revision, and the absent paths mean that all files are listed.
Command file_list_args_define(Command command) {
  // The default "@" stands in only when -r is left out. An explicit empty value, as in `file list
  // -r ""`, is refused and does not fall back to the default.
  static const RecordSpec spec = {
      .name = "FileListArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "The revision to list files in"},
              template_arg(
                  {.help = "Render each file entry using the given template",
                   .details =
                       "Every method without arguments of the `TreeEntry` template type is a "
                       "keyword of the template expression; see `qv help -k templates`."}),
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Only list files matching these prefixes (instead of all files)"},
          },
      .about = "List files in a revision",
  };
  return apply_record(std::move(command), spec);
}

// The pattern is a named option although it is required, which leaves the positional words free
// for paths. So `file search src` treats src as a path and then fails because --pattern is
// missing.
Command file_search_args_define(Command command) {
  // Required and named are independent properties: the pattern sets .required together with a long
  // and a short name. Here -p stands for the pattern, whereas evolog uses the same letter for its
  // patch flag; short letters need to be unique only within one command. The pattern is taken as
  // plain text, so its glob syntax is not described by this record.
  static const RecordSpec spec = {
      .name = "FileSearchArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "The revision to search files in"},
              ArgSpec{.id = "pattern",
                      .long_name = "pattern",
                      .short_name = 'p',
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .help = "The glob pattern to search for",
                      .details = "The whole line must match, so a pattern like `*foo*` (given as "
                                 "`--pattern '*foo*'`) is usually what you want."},
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Only search files matching these prefixes (instead of all files)"},
          },
      .about = "Search for content in files",
      .details =
          "Lists every file that contains the pattern.\n\nThis is an early version: it supports "
          "only glob matching, does not search files concurrently, and does not tell where in a "
          "file the match is.",
  };
  return apply_record(std::move(command), spec);
}

// Requires at least one path, so a bare `file show` is an error and does not print the whole
// revision. Several paths may follow in one call and are kept in the order given.
Command file_show_args_define(Command command) {
  // The paths carry the hint FilePath, where the other path arguments in this group use AnyPath. A
  // directory is still a valid argument, as the long help says, so the hint must not be read as a
  // restriction.
  static const RecordSpec spec = {
      .name = "FileShowArgs",
      .fields =
          {
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSET",
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .defaults = {"@"},
                      .complete = {"complete_revset_expression"},
                      .help = "The revision to get the file contents from"},
              template_arg(
                  {.help = "Render each file metadata using the given template",
                   .details =
                       "Every method without arguments of the `TreeEntry` template type is a "
                       "keyword of the template expression; see `qv help -k templates`.\n\nWithout "
                       "this option, the `templates.file_show` setting applies."}),
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::FilePath,
                      .help = "Paths to print"},
          },
      .about = "Print contents of files in a revision",
      .details = "A path that names a directory prints every file in that directory, recursively.",
  };
  // The template text is handed on as typed. In `-T 'path ++ "\n"'` the backslash and the n are
  // still two characters after parsing, so turning them into a line break is left to whoever
  // evaluates the template.
  return apply_record(std::move(command), spec);
}

// Has no revision argument, as it acts on the working copy; untrack follows the same pattern.
Command file_track_args_define(Command command) {
  // The paths name no completer, unlike those of the other subcommands here, and leave completion
  // to the AnyPath hint. include_ignored sets no kind and is a plain flag: giving it turns it on,
  // and `--include-ignored=yes` is rejected because it takes no value.
  static const RecordSpec spec = {
      .name = "FileTrackArgs",
      .fields =
          {
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::AnyPath,
                      .help = "Paths to track"},
              ArgSpec{.id = "include_ignored",
                      .long_name = "include-ignored",
                      .help = "Track paths even if they're ignored or too large",
                      .details = "By default, `file track` does not track files that `.gitignore` "
                                 "ignores or that are larger than the maximum file size. This flag "
                                 "lifts both restrictions for the paths given."},
          },
      .about = "Start tracking specified paths in the working copy",
      .details =
          "Without arguments, all paths that are not ignored are tracked.\n\nBy default, new files "
          "are tracked automatically, and this command then has no effect. Which paths are tracked "
          "automatically is set by `snapshot.auto-track` (for example to `none()`, or to a glob "
          "such as `glob:\"**/*.rs\"`); its default matches every file.\n\nA file that does not "
          "match `snapshot.auto-track` can be tracked by hand with this command.",
  };
  return apply_record(std::move(command), spec);
}

// Needs at least one path; `file untrack` alone is refused by the parser before any command code
// can run.
Command file_untrack_args_define(Command command) {
  // That the paths must already be ignored is stated only in the help text. Nothing in this record
  // expresses it, so a successful parse says nothing about whether a path meets that condition.
  static const RecordSpec spec = {
      .name = "FileUntrackArgs",
      .fields =
          {
              ArgSpec{.id = "paths",
                      .value_name = "FILESETS",
                      .kind = ArgKind::Several,
                      .value = text_value(),
                      .required = true,
                      .complete = {"complete_revision_files"},
                      .hint = ValueHint::AnyPath,
                      .help = "Paths to untrack. They must already be ignored",
                      .details = "The paths may be ignored through a `.gitignore` file, or through "
                                 "`.git/info/exclude` in colocated workspaces."},
          },
      .about = "Stop tracking specified paths in the working copy",
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// The one function of this group with external linkage, and so the entry point through which the
// args functions above are reached.
Command file_command_define(Command command) {
  // A new subcommand needs its own args function and a row here; without the row its word is
  // reported as an unrecognized subcommand. The name in the row is what the user types, while the
  // name inside the record, such as "FileListArgs", is a separate label. The define members hold
  // plain function pointers, so building this table calls none of them.
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "annotate", .define = file_annotate_args_define},
              {.name = "chmod", .define = file_chmod_args_define},
              {.name = "list", .define = file_list_args_define},
              {.name = "search", .define = file_search_args_define},
              {.name = "show", .define = file_show_args_define},
              {.name = "track", .define = file_track_args_define},
              {.name = "untrack", .define = file_untrack_args_define},
          },
      .about = "File operations",
  };
  // Uses apply_choice and not apply_record because file takes a subcommand in place of arguments
  // of its own.
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
