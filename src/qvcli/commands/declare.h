// Declarations of the version-control commands, as data. The completion engine builds them into
// the command tree with which it parses a partly typed command line and finds the completer of
// the value under the cursor; nothing here runs a command or shows its help.
//
// How a declaration file is written
// ---------------------------------
// One file per command or group (`rebase.cpp`, `bookmark.cpp`). Each definition function takes
// the command under construction and returns it, filled from one table:
//
//   Command rebase_args_define(Command command) {
//     static const RecordSpec spec = {
//         .name = "RebaseArgs",
//         .fields = {
//             ArgSpec{.id = "branch", .long_name = "branch", .short_name = 'b',
//                     .value_name = "REVSETS", .kind = ArgKind::Repeatable,
//                     .value = revision_value(), .groups = {"to_rebase"},
//                     .complete = {"complete_revset_expression", "mutable()"},
//                     .help = "Rebase the whole branch relative to destination's ancestors "
//                             "(can be repeated)",
//                     .details = "..."},
//             ...
//             Flatten{rebase_destination_args_define},
//             ArgSpec{.id = "skip_emptied", .long_name = "skip-emptied", .help = "..."},
//         },
//         .about = "Move revisions to different parent(s)",
//         .details = "...",
//         .groups = {{.id = "to_rebase"}},
//     };
//     return apply_record(std::move(command), spec);
//   }
//
// A group is filled from a ChoiceSpec with apply_choice; a subcommand row names the definition
// function of its record (or, for a subcommand without one, its about texts), its aliases, and
// whether it is itself a group (needs a subcommand, shows its help when given nothing) or hidden.
//
// Long texts. The long help of an argument and the long about of a command begin with the short
// one as their first paragraph, so they are written as the short text and `details`, the
// paragraphs that follow it: the long text is the short one, a period unless it ends in one, a
// blank line, then the details. No details, no long text. Texts that embed the documentation
// site's address or a shared paragraph are joined at compile time (qv/core/static_text.h,
// help_paragraphs.h).
//
// apply_record adds, in this order: the help heading (it stays set on the command afterwards,
// so arguments added later without a heading of their own are listed under it too); the record's
// own group (id `name`, several members, not required; its members are the record's arguments in
// field order, or none when the record flattens another record); the fields in order, a Flatten
// calling the flattened record's definition function at that point; the about and long about;
// the command-level groups; last the edits of arguments and groups already added, by id.
//
// End every braced list of rows with a comma: clang-format then keeps one row, and one property,
// per line, as above.
//
// Designated initialisers must follow the declaration order of the fields below, which is the
// column order of the argument tables: form, value name, kind, values, default, relations,
// completer, help. Left out means: no long or short form (positional), value name = the id in
// upper case, a flag, text values, no default, no relation, no completion, no help.
//
// Values: the parsers of value_parsers.h (`revision_value()`, `bookmark_name_value()`,
// `list_sort_key_value()`, ...). Completion: by name, from the table of completer_names.h; a name
// that is not in the table is a definition error. Value hints and completion may both be set.
//
// New top-level commands are added as rows of the table in vc_commands.cpp; the golden listing
// of the whole tree (tests/data/vc_command_tree.txt) is regenerated with QV_UPDATE_GOLDEN=1.
//
// Threading: the specs are immutable; apply_* only fill the command they are given.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/commands/value_parsers.h"

namespace qv::cli {

// A definition function: the command under construction in, the filled command out.
using DefineFn = Command (*)(Command);

struct AliasSpec {
  std::string_view name;
  // Listed in help; otherwise accepted only.
  bool visible = false;
};

struct ShortAliasSpec {
  char name = 0;
  bool visible = false;
};

// A completer or candidate list of completer_names.h by name; `domain` restricts the revisions
// that complete_revset_expression offers ("mutable()"), or names the revision whose changed paths
// complete_modified_files offers ("@").
struct CompletionSpec {
  std::string_view name;
  std::string_view domain = {};
};

struct ArgSpec {
  std::string_view id;
  // Form. Neither long nor short: positional, numbered in the order added.
  std::string_view long_name = {};
  char short_name = 0;
  std::vector<AliasSpec> aliases = {};
  std::vector<ShortAliasSpec> short_aliases = {};
  // Empty: the id in upper case.
  std::string_view value_name = {};
  // Kind: Flag, Count, One (once), Repeatable (one value per occurrence), Several (min..max values
  // per occurrence).
  ArgKind kind = ArgKind::Flag;
  bool hidden = false;
  std::size_t min_values = 1;
  std::size_t max_values = Arg::kUnbounded;
  // 0: none; otherwise one typed value holds several, separated by it.
  char value_delimiter = 0;
  bool allow_hyphen_values = false;
  // Values.
  ValueParser value = text_value();
  // Default.
  std::vector<std::string_view> defaults = {};
  // Relations; ids of arguments or groups.
  bool required = false;
  std::vector<std::string_view> conflicts = {};
  std::vector<std::string_view> requires_args = {};
  std::vector<std::string_view> groups = {};
  // Completer.
  CompletionSpec complete = {};
  ValueHint hint = ValueHint::Unknown;
  // Help. An empty heading: the command's current one.
  std::string_view heading = {};
  std::string_view help = {};
  std::string_view details = {};
  // A long help written out whole, in place of details, for one whose first paragraph is the help
  // without a period added; it must begin with the help.
  std::string_view long_help = {};
};

// A record included whole at this field: its definition function is called here.
struct Flatten {
  DefineFn define = nullptr;
};

using FieldSpec = std::variant<ArgSpec, Flatten>;

struct GroupSpec {
  std::string_view id;
  // Empty: the arguments that name the group themselves.
  std::vector<std::string_view> members = {};
  // Several members together; otherwise one at most (which may repeat).
  bool multiple = false;
  bool required = false;
  std::vector<std::string_view> conflicts = {};
};

// A change to an argument or group already added (a short form for a flattened argument, a group
// made optional).
struct EditSpec {
  std::string_view id;
  char short_name = 0;
  std::optional<bool> required = std::nullopt;
};

struct RecordSpec {
  // Set on the command first; stays set after the record.
  std::string_view heading = {};
  // The id of the record's own group; empty: the record adds no group of its own.
  std::string_view name = {};
  // The record group's rule (the config-level choice's group allows one member and is required).
  bool group_multiple = true;
  bool group_required = false;
  std::vector<FieldSpec> fields = {};
  std::string_view about = {};
  std::string_view details = {};
  std::vector<GroupSpec> groups = {};
  std::vector<EditSpec> edits = {};
};

struct SubcommandSpec {
  std::string_view name;
  // The record's definition; null for a subcommand without a record.
  DefineFn define = nullptr;
  // Set after the definition, where given (a subcommand without a record has only these).
  std::string_view about = {};
  std::string_view details = {};
  std::vector<AliasSpec> aliases = {};
  // Only groups subcommands: one is required, and given nothing it shows its help.
  bool group = false;
  bool hidden = false;
};

struct ChoiceSpec {
  std::vector<SubcommandSpec> subcommands;
  std::string_view about = {};
  std::string_view details = {};
};

// Adds the record to `command` in the order told at the top of this file.
Command apply_record(Command command, const RecordSpec& spec);

// Adds each subcommand in order (made, marked as a group where it is one, defined, given its
// aliases, hidden where it is, attached), then the choice's about and long about.
Command apply_choice(Command command, const ChoiceSpec& spec);

// The engine argument of one row.
Arg make_arg(const ArgSpec& spec);

}  // namespace qv::cli
