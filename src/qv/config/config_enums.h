// Settings that select one of a closed set of behaviours by a lower-case name.
//
// A value is normally the name as a string; a table with exactly one entry whose key is the name
// and whose value is an empty table or array is accepted too. Names are matched exactly.
//
// Threading: stateless functions.
#pragma once

#include <span>
#include <string_view>

#include "qv/config/config_layer.h"

namespace qv {

// ui.conflict-marker-style: how conflicts are written into working-copy files.
enum class ConflictMarkerStyle { Diff, DiffExperimental, Snapshot, Git };
// merge.hunk-level: the granularity of hunks when merging files.
enum class FileMergeHunkLevel { Line, Word };
// merge.same-change: what to do when all sides of a conflict made the same change.
enum class SameChange { Keep, Accept };
// working-copy.eol-conversion: line-ending conversion between the working copy and the store.
enum class EolConversionMode { None, Input, InputOutput };
// working-copy.exec-bit-change: whether executable-bit changes are taken into account.
enum class ExecChangeSetting { Ignore, Respect, Auto };
// signing.behavior: which commits are signed when they are created or rewritten.
enum class SignBehavior { Drop, Keep, Own, Force };

// Each throws ConfigValueError (config_conversion.h) for a value outside its set.
ConflictMarkerStyle conflict_marker_style_from_config(const ConfigValue& value);
FileMergeHunkLevel file_merge_hunk_level_from_config(const ConfigValue& value);
SameChange same_change_from_config(const ConfigValue& value);
EolConversionMode eol_conversion_mode_from_config(const ConfigValue& value);
ExecChangeSetting exec_change_setting_from_config(const ConfigValue& value);
SignBehavior sign_behavior_from_config(const ConfigValue& value);

// The index of the name `value` selects in `names` (in enum order); throws ConfigValueError.
std::size_t select_config_variant(const ConfigValue& value,
                                  std::span<const std::string_view> names);

// The enumerator `value` selects, with `names` listing the enum's names in enum order.
template <class E>
E select_config_enum(const ConfigValue& value, std::span<const std::string_view> names) {
  return static_cast<E>(select_config_variant(value, names));
}

}  // namespace qv
