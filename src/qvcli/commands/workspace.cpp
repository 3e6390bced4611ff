/*
 * Declares the `workspace` command group: its subcommands, their arguments, value parsers and help
 * texts, but not what the commands do when run. Other files see only workspace_command_define,
 * whose table names a definition function for each subcommand. The Command is passed by value and
 * moved through apply_choice or apply_record, which fill it from a spec. Each spec is a
 * function-local static, built on the first call and reused by later ones. Arguments that hold a
 * workspace name share one value parser, so names are checked alike in every subcommand.
 */
#include <any>
#include <string>

#include "qv/core/docs_address.h"
#include "qv/core/ref_name.h"
#include "qv/core/utf8.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Any UTF-8 text, the empty text too: whether a workspace of that name exists is the command's
// question, not the parser's.
ValueParser workspace_name_value() {
  // An accepted value is stored in the std::any as a WorkspaceNameBuf, so code that reads the
  // argument must ask for exactly that type. `--name ""` gives an empty name, while a lone 0xff
  // byte is refused as invalid UTF-8.
  return ValueParser(
      [](const Command& command, const Arg*, std::string_view raw) {
        if (!is_valid_utf8(raw)) throw CliError::invalid_utf8(command);
        return std::any(WorkspaceNameBuf(raw));
      },
      {}, "workspace name");
}

// `destination` has neither a long nor a short name, which makes it positional; the others are
// options. Where `.value_name` is absent, messages show the id in capitals, as `<DESTINATION>`, so
// renaming an id changes what users see. Repeatable options gather their values in order: `-r a -r
// b --revision c` gives a, b, c. `sparse_patterns` is the only one with a default, so it has a
// value even when the user gives none.
Command workspace_add_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "WorkspaceAddArgs",
      .fields =
          {
              ArgSpec{.id = "destination",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::DirPath,
                      .help = "Where to create the new workspace"},
              ArgSpec{
                  .id = "name",
                  .long_name = "name",
                  .kind = ArgKind::One,
                  .value = workspace_name_value(),
                  .help = "A name for the workspace",
                  .details =
                      "Overrides the default name, the base name of the destination directory."},
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .value_name = "REVSETS",
                      .kind = ArgKind::Repeatable,
                      .value = revision_value(),
                      .help = "A list of parent revisions for the working-copy commit of the "
                              "newly created workspace. You may specify nothing, or any number "
                              "of parents",
                      .details =
                          "With no revision given, the working-copy commit of the new workspace "
                          "is created on the parents of the working-copy commit of the current "
                          "workspace, so that the two share their parents.\n\nWith revisions "
                          "given, the new working-copy commit has all of them as parents, as "
                          "`qv new r1 r2 r3 ...` would create it."},
              ArgSpec{.id = "message_paragraphs",
                      .long_name = "message",
                      .short_name = 'm',
                      .value_name = "MESSAGE",
                      .kind = ArgKind::Repeatable,
                      .value = text_value(),
                      .help = "The change description to use"},
              ArgSpec{.id = "sparse_patterns",
                      .long_name = "sparse-patterns",
                      .kind = ArgKind::One,
                      .value = sparse_patterns_choice_value(),
                      .defaults = {"copy"},
                      .help = "How to handle sparse patterns when creating a new workspace"},
          },
      .about = "Add a workspace",
      .details =
          "The new workspace inherits the sparse patterns of the current workspace, unless "
          "`--sparse-patterns` says otherwise.",
  };
  return apply_record(std::move(command), spec);
}

// ArgKind::Several lets one positional take several words, as in `workspace forget a b c`. It is
// neither required nor given a default, so `workspace forget` parses with no names at all, and the
// code that runs the command has to pick the current workspace itself.
Command workspace_forget_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "WorkspaceForgetArgs",
      .fields =
          {
              ArgSpec{.id = "workspaces",
                      .kind = ArgKind::Several,
                      .value = workspace_name_value(),
                      .complete = {"complete_workspaces"},
                      .help = "Names of the workspaces to forget. By default, forgets only the "
                              "current workspace"},
          },
      .about = "Stop tracking a workspace's working-copy commit in the repo",
      .details =
          "The workspace is not touched on disk. It can be deleted from disk before or after "
          "running this command.",
  };
  return apply_record(std::move(command), spec);
}

// The form and the completer of the option come from template_arg; only the texts are given here,
// so that `-T` looks the same as in the other commands that render with a template.
Command workspace_list_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "WorkspaceListArgs",
      .fields =
          {
              template_arg(
                  {.help = "Render each workspace using the given template",
                   .details =
                       "Every method without arguments of the `WorkspaceRef` template type is a "
                       "keyword of the template expression; see `qv help -k templates`."}),
          },
      .about = "List workspaces",
  };
  return apply_record(std::move(command), spec);
}

// The only positional is the new name. The old one cannot be given: `workspace rename a b` fails
// on `b`, which is why the command concerns the current workspace alone.
Command workspace_rename_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "WorkspaceRenameArgs",
      .fields =
          {
              ArgSpec{.id = "new_workspace_name",
                      .kind = ArgKind::One,
                      .value = workspace_name_value(),
                      .required = true,
                      .help = "The name of the workspace to update to"},
          },
      .about = "Renames the current workspace",
  };
  return apply_record(std::move(command), spec);
}

// Here the name is an option, so `workspace root ws` is an error and `--name ws` is needed. Left
// out, it leaves no value behind: the current workspace is named as the default only in the help
// text, not in the spec.
Command workspace_root_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "WorkspaceRootArgs",
      .fields =
          {
              ArgSpec{.id = "name",
                      .long_name = "name",
                      .kind = ArgKind::One,
                      .value = workspace_name_value(),
                      .complete = {"complete_workspaces"},
                      .help = "Name of the workspace (defaults to current)"},
          },
      .about = "Show the workspace root directory",
  };
  return apply_record(std::move(command), spec);
}

Command workspace_update_stale_args_define(Command command) {
  // Without `.fields` an extra word is an error. The pieces of the details are template arguments
  // of `joined`, so each of them, kDocsAddress included, must be a compile-time constant.
  static const RecordSpec spec = {
      .name = "WorkspaceUpdateStaleArgs",
      .about = "Update a workspace that has become stale",
      .details =
          joined<"See ", kDocsAddress,
                 "latest/working-copy/#stale-working-copy for what a stale working copy is.">,
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// That a bare `workspace` needs a subcommand is not set here but by `.group` in its row of the
// top-level table. A new subcommand needs a definition function above and a row here; without the
// row it cannot be reached from the command line.
Command workspace_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "add", .define = workspace_add_args_define},
              {.name = "forget", .define = workspace_forget_args_define},
              {.name = "list", .define = workspace_list_args_define},
              {.name = "rename", .define = workspace_rename_args_define},
              {.name = "root", .define = workspace_root_args_define},
              {.name = "update-stale", .define = workspace_update_stale_args_define},
          },
      .about = "Commands for working with workspaces",
      .details =
          "Workspaces let you add further working copies attached to the same repo: for example, a "
          "slow build or test can run in one workspace while you write code in another.\n\nEach "
          "workspace has its own working-copy commit. With more than one workspace attached, `qv "
          "log` marks each working-copy commit with the name of its workspace followed by "
          "`@`.\n\nEach workspace also has its own sparse patterns.",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
