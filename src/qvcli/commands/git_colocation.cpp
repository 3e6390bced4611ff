/*
 * Declares the `git colocation` group and its subcommands disable, enable and status. Each of
 * their define functions takes a Command by value, applies a static record of texts to it with
 * apply_record and returns the result. git_colocation_command_define is the entry point: its table
 * ties each subcommand name to its define function and goes to apply_choice.
 */
#include "qvcli/commands/declare.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

namespace {

Command git_colocation_disable_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitColocationDisableArgs",
      .about = "Convert into a non-colocated Quarvel/Git repository",
      .details =
          "This moves the Git repository that is at the root of the Quarvel workspace into the .qv "
          "directory. Once this is done you will no longer be able to use Git commands directly in "
          "the Quarvel workspace.",
  };
  return apply_record(std::move(command), spec);
}

Command git_colocation_enable_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitColocationEnableArgs",
      .about = "Convert into a colocated Quarvel/Git repository",
      .details =
          "This moves the underlying Git repository that is found inside the .qv directory to the "
          "root of the Quarvel workspace. This allows you to use Git commands directly in the "
          "Quarvel workspace.",
  };
  return apply_record(std::move(command), spec);
}

Command git_colocation_status_args_define(Command command) {
  static const RecordSpec spec = {
      .name = "GitColocationStatusArgs",
      .about = "Show the current colocation status",
  };
  // The record has no long about of its own: one the command carried before does not stay.
  command = apply_record(std::move(command), spec);
  // Works on the command that apply_record returned, so the empty long about has the last word
  // whatever the step before did with it.
  command.long_about({});
  return command;
}

}  // namespace

// A new subcommand needs a define function and a row in this table; the functions sit in the
// unnamed namespace, so the table is how they are reached.
Command git_colocation_command_define(Command command) {
  static const ChoiceSpec choice = {
      .subcommands =
          {
              {.name = "disable", .define = git_colocation_disable_args_define},
              {.name = "enable", .define = git_colocation_enable_args_define},
              {.name = "status", .define = git_colocation_status_args_define},
          },
      .about = "Manage Quarvel repository colocation with Git",
  };
  return apply_choice(std::move(command), choice);
}

}  // namespace qv::cli
