/*
 * Turns configuration values into the command layer's enumerations and records. Enumerations are
 * matched against the name arrays at the top, and records go through read_fields, which hands each
 * known key of a table to a small reader that fills one field. The typed reads at the end pass
 * these conversions to config_get, which does the lookup across layers. Conversions report only
 * what is wrong with the value, and the lookup adds the setting's name. Absent keys are treated
 * differently by record: the pager's are required, a tool's fall back to defaults and a style's
 * stay unset.
 */
#include "qvcli/config/config_records.h"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "qv/config/config_conversion.h"

namespace qv::cli {

namespace {

// The position of a name must equal the value of its enumerator in the header: `debug` is at index
// 2 and ColorChoice::Debug is 2. Reordering one side alone would silently select the wrong choice.
// The same holds for the arrays below.
constexpr std::array<std::string_view, 4> kColorChoices = {"always", "never", "debug", "auto"};
constexpr std::array<std::string_view, 2> kPaginationChoices = {"never", "auto"};
constexpr std::array<std::string_view, 4> kGraphStyles = {"ascii", "ascii-large", "curved",
                                                          "square"};
constexpr std::array<std::string_view, 3> kAlternateScreenModes = {
    "quit-if-one-page", "full-screen-clear-output", "quit-quickly-or-clear-output"};
constexpr std::array<std::string_view, 3> kWrappingModes = {"none", "word", "anywhere"};
constexpr std::array<std::string_view, 2> kDiffToolModes = {"dir", "file-by-file"};

// The entries of a record's table. After the merge across layers a table arrives as an inline
// table, whose entries are values.
const toml::Table& record_table(const ConfigValue& value, std::string_view record) {
  // The record's name appears in the message, as in `expected struct StreampagerConfig`, so it is
  // part of what the user sees.
  if (!value.is_inline_table()) throw_invalid_type(value, "struct " + std::string(record));
  return value.as_inline_table();
}

// Calls `read` for each key of `table` that has a reader; other keys are ignored. Every entry is
// read as a value, so a table standing where a scalar belongs is refused by that field's reader.
void read_fields(const toml::Table& table,
                 const std::map<std::string_view, std::function<void(const ConfigValue&)>>& read) {
  for (const toml::Entry& entry : table.entries()) {
    // An entry can be present without holding anything; it counts as absent, so its reader is not
    // called.
    if (entry.item.is_none()) continue;
    if (auto it = read.find(entry.key.get()); it != read.end()) {
      it->second(config_item_to_value(entry.item));
    }
  }
}

// Reads a list of exit codes. The first bad element ends the read, and the error describes that
// element instead of the whole list.
std::vector<std::int32_t> exit_codes(const ConfigValue& value) {
  if (!value.is_array()) throw_invalid_type(value, "a sequence");
  std::vector<std::int32_t> codes;
  for (const ConfigValue& element : value.as_array().values) {
    if (!element.is_integer()) throw_invalid_type(element, "i32");
    const std::int64_t n = element.as_integer();
    // Checked on the 64-bit number, before the cast could change it: -2147483648 still passes,
    // while 2147483648 is an invalid value.
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      throw_invalid_value(element, "i32");
    }
    codes.push_back(static_cast<std::int32_t>(n));
  }
  return codes;
}

// The value must be a string before the name is parsed, so a number fails with a type error and an
// unknown name with a colour error.
StyleColor color_from_config(const ConfigValue& value) {
  return parse_color_name(config_value_to_string(value));
}

}  // namespace

// The defaults are the member initialisers in the header, so a change there reaches both this
// function and the conversion below.
ExternalMergeTool external_merge_tool_default() { return ExternalMergeTool{}; }

ColorChoice color_choice_from_config(const ConfigValue& value) {
  return select_config_enum<ColorChoice>(value, kColorChoices);
}

std::string_view fmt_color_choice(ColorChoice choice) {
  // Indexes without a bounds check, so `choice` must be one of the four enumerators. The returned
  // view points to constant data and stays valid.
  return kColorChoices[static_cast<std::size_t>(choice)];
}

ColorChoice parse_color_choice(std::string_view text) {
  // Wrapping the text as a configuration string gives it the same spelling rules and the same
  // error message as a value from a file.
  return color_choice_from_config(ConfigValue(text));
}

PaginationChoice pagination_choice_from_config(const ConfigValue& value) {
  return select_config_enum<PaginationChoice>(value, kPaginationChoices);
}

GraphStyle graph_style_from_config(const ConfigValue& value) {
  return select_config_enum<GraphStyle>(value, kGraphStyles);
}

StreampagerConfig streampager_config_from_config(const ConfigValue& value) {
  const toml::Table& table = record_table(value, "StreampagerConfig");
  StreampagerConfig config;
  // A field of `config` has a usable default, so its value cannot show whether the key was given.
  // These flags record that.
  bool interface = false;
  bool wrapping = false;
  bool show_ruler = false;
  read_fields(table, {{"interface",
                       [&](const ConfigValue& v) {
                         config.interface = select_config_enum<StreampagerAlternateScreenMode>(
                             v, kAlternateScreenModes);
                         interface = true;
                       }},
                      {"wrapping",
                       [&](const ConfigValue& v) {
                         config.wrapping =
                             select_config_enum<StreampagerWrappingMode>(v, kWrappingModes);
                         wrapping = true;
                       }},
                      {"show-ruler", [&](const ConfigValue& v) {
                         config.show_ruler = config_value_to_bool(v);
                         show_ruler = true;
                       }}});
  // Checked in this order, and only the first missing key is named: a table with `wrapping` alone
  // reports `interface`.
  for (const auto& [present, key] :
       {std::pair{interface, "interface"}, std::pair{wrapping, "wrapping"},
        std::pair{show_ruler, "show-ruler"}}) {
    if (!present) throw ConfigValueError("missing field `" + std::string(key) + "`");
  }
  return config;
}

Style style_from_config(const ConfigValue& value) {
  // The short form sets only the foreground: `'red'` leaves the background and all the flags
  // unset, not false.
  if (value.is_string()) return Style{.fg = parse_color_name(value.as_string())};
  if (!value.is_inline_table()) {
    // Dates and times get one common word in the message, whichever form the value has.
    const std::string_view kind = value.is_datetime() ? "datetime" : value.kind_name();
    throw ConfigValueError("invalid type: " + std::string(kind) +
                           ", expected a color name or a table of styles");
  }
  Style style;
  // Builds a reader for one flag. The reader refers to the member of `style` itself, so it must
  // not outlive `style`; here it is used only during the read_fields call.
  const auto flag = [](std::optional<bool>& field) {
    return [&field](const ConfigValue& v) { field = config_value_to_bool(v); };
  };
  read_fields(value.as_inline_table(),
              {{"fg", [&](const ConfigValue& v) { style.fg = color_from_config(v); }},
               {"bg", [&](const ConfigValue& v) { style.bg = color_from_config(v); }},
               {"bold", flag(style.bold)},
               {"dim", flag(style.dim)},
               {"italic", flag(style.italic)},
               {"underline", flag(style.underline)},
               {"reverse", flag(style.reverse)}});
  return style;
}

ExternalMergeTool merge_tool_from_config(const ConfigValue& value) {
  const toml::Table& table = record_table(value, "ExternalMergeTool");
  // Starting from the defaults means that a key the table leaves out needs no further handling.
  ExternalMergeTool tool = external_merge_tool_default();
  // These helpers return readers bound to one member of `tool`. A given list replaces the default
  // and is not appended to it, so `diff-args = []` leaves no arguments at all.
  const auto strings = [](std::vector<std::string>& field) {
    return [&field](const ConfigValue& v) { field = config_value_to_string_list(v); };
  };
  const auto codes = [](std::vector<std::int32_t>& field) {
    return [&field](const ConfigValue& v) { field = exit_codes(v); };
  };
  const auto flag = [](bool& field) {
    return [&field](const ConfigValue& v) { field = config_value_to_bool(v); };
  };
  read_fields(table,
              {{"program", [&](const ConfigValue& v) { tool.program = config_value_to_string(v); }},
               {"diff-args", strings(tool.diff_args)},
               {"diff-expected-exit-codes", codes(tool.diff_expected_exit_codes)},
               {"diff-invocation-mode",
                [&](const ConfigValue& v) {
                  tool.diff_invocation_mode = select_config_enum<DiffToolMode>(v, kDiffToolModes);
                }},
               {"diff-do-chdir", flag(tool.diff_do_chdir)},
               {"edit-args", strings(tool.edit_args)},
               {"merge-args", strings(tool.merge_args)},
               {"merge-conflict-exit-codes", codes(tool.merge_conflict_exit_codes)},
               {"merge-tool-edits-conflict-markers", flag(tool.merge_tool_edits_conflict_markers)},
               {"conflict-marker-style", [&](const ConfigValue& v) {
                  tool.conflict_marker_style = conflict_marker_style_from_config(v);
                }}});
  return tool;
}

ColorChoice config_get_color_choice(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, color_choice_from_config);
}

PaginationChoice config_get_pagination(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, pagination_choice_from_config);
}

GraphStyle config_get_graph_style(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, graph_style_from_config);
}

StreampagerConfig config_get_streampager(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, streampager_config_from_config);
}

Style config_get_style(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, style_from_config);
}

ExternalMergeTool config_get_merge_tool(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, merge_tool_from_config);
}

std::optional<ExternalMergeTool> get_external_tool_config(const StackedConfig& stack,
                                                          const std::string& name) {
  std::optional<ExternalMergeTool> tool = config_get_optional(
      stack, ConfigKeyPath::from_keys({"merge-tools", name}), merge_tool_from_config);
  // Filled in here because the conversion sees only the table and not the name it was found under.
  // config_get_merge_tool therefore still returns an empty program. An explicit `program = ""` is
  // treated like an absent one.
  if (tool && tool->program.empty()) tool->program = name;
  return tool;
}

CommandNameAndArgs config_get_command(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, command_name_and_args_from_config);
}

std::vector<std::string> config_get_string_list(const StackedConfig& stack,
                                                const ConfigKeyPath& name) {
  // A plain string is refused here and not taken as a list of one.
  return config_get(stack, name, config_value_to_string_list);
}

}  // namespace qv::cli
