/*
 * Turns a setting's value into an enumerator by looking its name up in a fixed list. Each public
 * conversion passes its own list to select_config_variant, which returns a position, and
 * select_config_enum casts that position to the enum. The cast checks nothing, so the lists and
 * the enums must stay in the same order and have the same length.
 */
#include "qv/config/config_enums.h"

#include <array>

#include "qv/config/config_conversion.h"

namespace qv {

namespace {

// Words the list by its length: two names give `line` or `word`, while three or more give one of
// `none`, `input`, `input-output`.
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() >= 3) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::size_t index_of_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  throw ConfigValueError("unknown variant `" + std::string(name) + "`, expected " +
                         expected_names(names));
}

// Reordering an entry here silently changes what a setting means: "snapshot" is at index 2 and
// becomes Snapshot only because that is the third enumerator.
constexpr std::array<std::string_view, 4> kMarkerStyles = {"diff", "diff-experimental", "snapshot",
                                                           "git"};
constexpr std::array<std::string_view, 2> kHunkLevels = {"line", "word"};
constexpr std::array<std::string_view, 2> kSameChanges = {"keep", "accept"};
constexpr std::array<std::string_view, 3> kEolModes = {"none", "input", "input-output"};
constexpr std::array<std::string_view, 3> kExecChanges = {"ignore", "respect", "auto"};
constexpr std::array<std::string_view, 4> kSignBehaviors = {"drop", "keep", "own", "force"};

}  // namespace

std::size_t select_config_variant(const ConfigValue& value,
                                  std::span<const std::string_view> names) {
  if (value.is_string()) return index_of_name(value.as_string(), names);
  if (!value.is_inline_table()) throw ConfigValueError("wanted string or table");
  const toml::Table& table = value.as_inline_table();
  std::size_t size = table.size();
  if (size == 0) throw ConfigValueError("wanted exactly 1 element, found 0 elements");
  if (size > 1) throw ConfigValueError("wanted exactly 1 element, more than 1 element");
  for (const auto& e : table.entries()) {
    // Entries whose item is none carry no value, so they are passed over to reach the real one.
    if (e.item.is_none()) continue;
    // The name is checked before its content, so an unknown key is reported as such even when its
    // value is also wrong.
    std::size_t index = index_of_name(e.key.get(), names);
    const toml::Item& item = e.item;
    if (const toml::Table* t = item.as_table_like()) {
      // A variant takes no options: { diff = {} } selects diff, but { diff = { x = 1 } } is an
      // error, as is a non-empty array below.
      if (!t->empty()) throw ConfigValueError("expected empty table");
    } else if (const ConfigValue* v = item.as_value(); v && v->is_array()) {
      if (!v->as_array().values.empty()) throw ConfigValueError("expected empty array");
    } else if (const ConfigValue* other = item.as_value()) {
      throw ConfigValueError("expected table, found " + std::string(other->kind_name()));
    } else {
      throw ConfigValueError("expected table, found array of tables");
    }
    return index;
  }
  // Reached only if no entry held an item.
  throw ConfigValueError("wanted exactly 1 element, found 0 elements");
}

ConflictMarkerStyle conflict_marker_style_from_config(const ConfigValue& value) {
  return select_config_enum<ConflictMarkerStyle>(value, kMarkerStyles);
}
FileMergeHunkLevel file_merge_hunk_level_from_config(const ConfigValue& value) {
  return select_config_enum<FileMergeHunkLevel>(value, kHunkLevels);
}
SameChange same_change_from_config(const ConfigValue& value) {
  return select_config_enum<SameChange>(value, kSameChanges);
}
EolConversionMode eol_conversion_mode_from_config(const ConfigValue& value) {
  return select_config_enum<EolConversionMode>(value, kEolModes);
}
ExecChangeSetting exec_change_setting_from_config(const ConfigValue& value) {
  return select_config_enum<ExecChangeSetting>(value, kExecChanges);
}
SignBehavior sign_behavior_from_config(const ConfigValue& value) {
  return select_config_enum<SignBehavior>(value, kSignBehaviors);
}

}  // namespace qv
