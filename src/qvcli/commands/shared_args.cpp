/*
 * Fills in the parts that the template and placement options have in common, so that commands
 * declaring them supply just what differs, such as help text and conflicts.
 */
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {

ArgSpec template_arg(ArgSpec own) {
  ArgSpec arg = std::move(own);
  arg.id = arg.long_name = "template";
  arg.short_name = 'T';
  arg.kind = ArgKind::One;
  arg.value = text_value();
  arg.complete = {"complete_template_aliases"};
  return arg;
}

// A value name, kind, parser or completion set in `own` is overwritten here; its conflicts, help
// and details pass through.
ArgSpec placement_arg(Placement where, ArgSpec own) {
  ArgSpec arg = std::move(own);
  arg.value_name = "REVSETS";
  arg.kind = ArgKind::Repeatable;
  arg.value = revision_value();
  arg.complete = {"complete_revset_expression"};
  std::vector<AliasSpec> aliases;
  switch (where) {
    case Placement::Onto:
      arg.id = arg.long_name = "onto";
      arg.short_name = 'o';
      aliases = {{"destination", true}};
      arg.short_aliases = {{'d', true}};
      break;
    case Placement::InsertAfter:
      arg.id = "insert_after";
      arg.long_name = "insert-after";
      arg.short_name = 'A';
      aliases = {{"after", true}};
      break;
    case Placement::InsertBefore:
      arg.id = "insert_before";
      arg.long_name = "insert-before";
      arg.short_name = 'B';
      aliases = {{"before", true}};
      // Commits are inserted before mutable ones only.
      arg.complete = {"complete_revset_expression", "mutable()"};
      break;
  }
  // Aliases set by the caller win; the defaults are used when the caller gave none.
  if (arg.aliases.empty()) arg.aliases = std::move(aliases);
  return arg;
}

}  // namespace qv::cli
