/*
 * Declares the `debug object` subcommands, which name a stored object by kind and id. Small
 * builder functions supply the argument rows that several tables share. For commit, file,
 * operation and symlink the id is required; for tree and view it is one of two alternatives held
 * together by the group `target`. debug_object_command_define gives the six definitions to
 * apply_choice, and each fills its command through apply_record.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

// Every object is named by its id in hexadecimal, which is taken here as plain text.
ArgSpec id_arg() {
  return ArgSpec{.id = "id", .kind = ArgKind::One, .value = text_value(), .required = true};
}

// The id as one of two ways of naming the object (group `target`).
ArgSpec target_id_arg() {
  ArgSpec arg = id_arg();
  // The requirement moves from the argument to the group. If the id stayed required, `--revision`
  // or `--op` could not be used at all, since the group allows only one member.
  arg.required = false;
  arg.groups = {"target"};
  return arg;
}

// Must stand before the id in a field list, because positionals are numbered in the order they are
// added.
ArgSpec path_arg() {
  return ArgSpec{.id = "path",
                 .kind = ArgKind::One,
                 .value = text_value(),
                 .required = true,
                 .hint = ValueHint::FilePath};
}

// Exactly one of the ways of naming the object: the members join it themselves.
const GroupSpec kTarget = {.id = "target", .required = true};

Command debug_object_commit_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugObjectCommitArgs",
      .fields = {id_arg()},
  };
  return apply_record(std::move(command), spec);
}

Command debug_object_file_args_define(Command command) {
  // The path comes first and the id second, so `file p` reports the missing `<ID>`.
  static const RecordSpec spec = {
      .name = "DebugObjectFileArgs",
      .fields = {path_arg(), id_arg()},
  };
  return apply_record(std::move(command), spec);
}

Command debug_object_operation_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "DebugObjectOperationArgs",
      .fields = {id_arg()},
  };
  return apply_record(std::move(command), spec);
}

Command debug_object_symlink_args_define(Command command) {
  // For `symlink p abc` the path is p and the id abc; swapping the two builders would swap the
  // values without any error.
  static const RecordSpec spec = {
      .name = "DebugObjectSymlinkArgs",
      .fields = {path_arg(), id_arg()},
  };
  return apply_record(std::move(command), spec);
}

Command debug_object_tree_args_define(Command command) {
  // The directory is outside the group and needed in both forms: `d abc` and `d -r @` parse, `-r
  // @` alone lacks `<DIR>`, and `d` alone lacks `<ID|--revision <REVISION>>`.
  static const RecordSpec spec = {
      .name = "DebugObjectTreeArgs",
      .fields =
          {
              ArgSpec{.id = "dir",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .required = true,
                      .hint = ValueHint::DirPath},
              target_id_arg(),
              ArgSpec{.id = "revision",
                      .long_name = "revision",
                      .short_name = 'r',
                      .kind = ArgKind::One,
                      .value = revision_value(),
                      .groups = {"target"}},
          },
      .groups = {kTarget},
  };
  return apply_record(std::move(command), spec);
}

Command debug_object_view_args_define(Command command) {
  // The operation is plain text, unlike the revision of `tree`, whose parser refuses an empty
  // value.
  static const RecordSpec spec = {
      .name = "DebugObjectViewArgs",
      .fields =
          {
              target_id_arg(),
              ArgSpec{.id = "op",
                      .long_name = "op",
                      .kind = ArgKind::One,
                      .value = text_value(),
                      .groups = {"target"}},
          },
      .groups = {kTarget},
  };
  return apply_record(std::move(command), spec);
}

}  // namespace

// Requiring a subcommand is not set here but by the `group` mark on the row that adds this
// command.
Command debug_object_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "commit", .define = debug_object_commit_args_define},
              {.name = "file", .define = debug_object_file_args_define},
              {.name = "operation", .define = debug_object_operation_args_define},
              {.name = "symlink", .define = debug_object_symlink_args_define},
              {.name = "tree", .define = debug_object_tree_args_define},
              {.name = "view", .define = debug_object_view_args_define},
          },
      .about = "Show information about an operation and its view",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
