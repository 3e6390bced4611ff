/*
 * Turns the declaration tables into calls on the command tree. apply_choice makes a command for
 * each row and runs its definition function, which usually calls apply_record; that adds an
 * argument through make_arg for each ArgSpec and runs the definition function of each Flatten, so
 * records can nest. The command is passed by value and moved from step to step, so a caller must
 * use the one returned. Mistakes in a table are reported through definition_error.
 */
#include "qvcli/commands/declare.h"

#include <string>

#include "qvcli/commands/completer_names.h"

namespace qv::cli {

namespace {

// Joins several lambdas into one callable for std::visit. A new alternative in FieldSpec without a
// lambda to match fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The member list may be empty: arguments can also join by naming the group themselves.
ArgGroup make_group(std::string_view id, const std::vector<std::string_view>& members,
                    bool multiple, bool required, const std::vector<std::string_view>& conflicts) {
  ArgGroup group{std::string(id)};
  for (std::string_view member : members) group.arg(std::string(member));
  group.multiple(multiple).required(required);
  for (std::string_view conflict : conflicts) group.conflicts_with(std::string(conflict));
  return group;
}

// The short text, a period unless it ends in one, a blank line, then the details; none without
// details.
std::string long_text(std::string_view short_text, std::string_view details) {
  if (details.empty()) return {};
  if (short_text.empty()) {
    definition_error("details without the short text they follow: \"" +
                     std::string(details.substr(0, 40)) + "...\"");
  }
  return help_with_details(short_text, details);
}

std::string long_help_of(const ArgSpec& spec) {
  // For the help `Foo`, a long help of `Foo` or `Foo.` followed by a blank line and more text
  // passes; `Foo bar` fails, because no blank line follows the help.
  if (spec.long_help.empty()) return long_text(spec.help, spec.details);
  std::string_view rest = spec.long_help;
  bool starts_with_help = rest.starts_with(spec.help);
  if (starts_with_help) rest.remove_prefix(spec.help.size());
  if (rest.starts_with('.')) rest.remove_prefix(1);
  if (!spec.details.empty() || !starts_with_help || !rest.starts_with("\n\n")) {
    definition_error("argument `" + std::string(spec.id) +
                     "`: a long help written whole must begin with the help, and has no details");
  }
  return std::string(spec.long_help);
}

}  // namespace

Arg make_arg(const ArgSpec& spec) {
  Arg arg{std::string(spec.id)};
  if (!spec.long_name.empty()) arg.long_name(std::string(spec.long_name));
  if (spec.short_name) arg.short_name(spec.short_name);
  for (const AliasSpec& alias : spec.aliases) arg.alias(std::string(alias.name), alias.visible);
  for (const ShortAliasSpec& alias : spec.short_aliases) arg.short_alias(alias.name, alias.visible);
  if (!spec.value_name.empty()) arg.value_name(std::string(spec.value_name));
  arg.kind(spec.kind).hidden(spec.hidden).values_per_occurrence(spec.min_values, spec.max_values);
  if (spec.value_delimiter) arg.value_delimiter(spec.value_delimiter);
  arg.allow_hyphen_values(spec.allow_hyphen_values);
  arg.value_parser(spec.value);
  for (std::string_view value : spec.defaults) arg.default_value(std::string(value));
  arg.required(spec.required);
  for (std::string_view id : spec.conflicts) arg.conflicts_with(std::string(id));
  for (std::string_view id : spec.requires_args) arg.requires_arg(std::string(id));
  for (std::string_view id : spec.groups) arg.group(std::string(id));
  if (!spec.complete.name.empty()) attach_completion(arg, spec.complete.name, spec.complete.domain);
  arg.value_hint(spec.hint);
  if (!spec.heading.empty()) arg.help_heading(std::string(spec.heading));
  arg.help(std::string(spec.help)).long_help(long_help_of(spec));
  return arg;
}

Command apply_record(Command command, const RecordSpec& spec) {
  if (!spec.heading.empty()) command.next_help_heading(std::string(spec.heading));
  if (!spec.name.empty()) {
    std::vector<std::string_view> members;
    bool flattens = false;
    for (const FieldSpec& field : spec.fields) {
      if (const ArgSpec* arg = std::get_if<ArgSpec>(&field)) {
        members.push_back(arg->id);
      } else {
        flattens = true;
      }
    }
    // One flattened record is enough to empty the list, even when plain arguments stand beside it;
    // the group is still added under its name.
    if (flattens) members.clear();
    command.group(make_group(spec.name, members, spec.group_multiple, spec.group_required, {}));
  }
  for (const FieldSpec& field : spec.fields) {
    std::visit(
        Overloaded{[&](const ArgSpec& arg) { command.arg(make_arg(arg)); },
                   [&](const Flatten& flatten) { command = flatten.define(std::move(command)); }},
        field);
  }
  // Set after the fields, because a flattened record may have set its own about on the same
  // command. An empty text here leaves that one in place.
  if (!spec.about.empty()) command.about(std::string(spec.about));
  if (!spec.details.empty()) command.long_about(long_text(spec.about, spec.details));
  for (const GroupSpec& group : spec.groups) {
    command.group(
        make_group(group.id, group.members, group.multiple, group.required, group.conflicts));
  }
  for (const EditSpec& edit : spec.edits) {
    // Groups are looked up first, so an id shared by a group and an argument edits the group.
    if (command.find_group(edit.id)) {
      if (edit.short_name) definition_error("group `" + std::string(edit.id) + "` has no form");
      if (edit.required) command.mutable_group(edit.id).required(*edit.required);
      continue;
    }
    Arg& arg = command.mutable_arg(edit.id);
    if (edit.short_name) arg.short_name(edit.short_name);
    // An edit that leaves `required` unset changes nothing, while an explicit false lifts the
    // requirement.
    if (edit.required) arg.required(*edit.required);
  }
  return command;
}

Command apply_choice(Command command, const ChoiceSpec& spec) {
  for (const SubcommandSpec& row : spec.subcommands) {
    Command sub{std::string(row.name)};
    if (row.group) sub.subcommand_required().arg_required_else_help();
    if (row.define) sub = row.define(std::move(sub));
    // The row's texts replace those of the definition only where given. Row details need a row
    // about as well, since long_text does not look at the record's about.
    if (!row.about.empty()) sub.about(std::string(row.about));
    if (!row.details.empty()) sub.long_about(long_text(row.about, row.details));
    for (const AliasSpec& alias : row.aliases) sub.alias(std::string(alias.name), alias.visible);
    if (row.hidden) sub.hidden();
    command.subcommand(std::move(sub));
  }
  if (!spec.about.empty()) command.about(std::string(spec.about));
  if (!spec.details.empty()) command.long_about(long_text(spec.about, spec.details));
  return command;
}

}  // namespace qv::cli
