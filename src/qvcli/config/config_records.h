// The settings the command layer reads from configuration, with their TOML forms: enumerations
// written as one of their names (or as a one-entry table naming it), the built-in pager's
// settings, the style of a colour label, the settings of an external diff or merge tool, and the
// configured commands. Each typed read looks the name up across the layers (tables merged) and
// converts the value; a refused value is the Type error of the name, caused by the conversion's
// message, and an absent one NotFound.
//
// Threading: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/config/stacked_config.h"
#include "qvcli/cli/command_name_and_args.h"
#include "qvcli/output/style_color.h"

namespace qv::cli {

// ui.color
enum class ColorChoice { Always, Never, Debug, Auto };
// ui.paginate
enum class PaginationChoice { Never, Auto };
// ui.graph.style
enum class GraphStyle { Ascii, AsciiLarge, Curved, Square };
// ui.streampager.interface
enum class StreampagerAlternateScreenMode {
  QuitIfOnePage,
  FullScreenClearOutput,
  QuitQuicklyOrClearOutput
};
// ui.streampager.wrapping
enum class StreampagerWrappingMode { None, Word, Anywhere };
// merge-tools.<tool>.diff-invocation-mode
enum class DiffToolMode { Dir, FileByFile };

// The built-in pager's settings; every key is required in the merged table.
struct StreampagerConfig {
  StreampagerAlternateScreenMode interface = StreampagerAlternateScreenMode::QuitIfOnePage;
  StreampagerWrappingMode wrapping = StreampagerWrappingMode::Anywhere;
  bool show_ruler = true;
  bool operator==(const StreampagerConfig&) const = default;
};

// The look of a colour label. An unset field is distinct from false: the formatter decides what
// it means.
struct Style {
  std::optional<StyleColor> fg;
  std::optional<StyleColor> bg;
  std::optional<bool> bold;
  std::optional<bool> dim;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<bool> reverse;
  bool operator==(const Style&) const = default;
};

// How to run one external diff or merge tool. Keys the table leaves out keep these defaults.
struct ExternalMergeTool {
  // Empty: the consumer runs the program named like the tool.
  std::string program;
  std::vector<std::string> diff_args = {"$left", "$right"};
  std::vector<std::int32_t> diff_expected_exit_codes = {0};
  DiffToolMode diff_invocation_mode = DiffToolMode::Dir;
  bool diff_do_chdir = true;
  std::vector<std::string> edit_args = {"$left", "$right"};
  std::vector<std::string> merge_args;
  std::vector<std::int32_t> merge_conflict_exit_codes;
  bool merge_tool_edits_conflict_markers = false;
  std::optional<ConflictMarkerStyle> conflict_marker_style;
  bool operator==(const ExternalMergeTool&) const = default;
};

ExternalMergeTool external_merge_tool_default();

// Conversions of one value; each throws a qv::Error with the conversion's message.
ColorChoice color_choice_from_config(const ConfigValue& value);
PaginationChoice pagination_choice_from_config(const ConfigValue& value);
GraphStyle graph_style_from_config(const ConfigValue& value);
StreampagerConfig streampager_config_from_config(const ConfigValue& value);
// A string is a foreground colour; a table sets the fields it names.
Style style_from_config(const ConfigValue& value);
ExternalMergeTool merge_tool_from_config(const ConfigValue& value);

// The name of a colour choice ("always", "never", "debug", "auto"), and the choice a name
// selects; an unknown name throws ConfigValueError listing the four names.
std::string_view fmt_color_choice(ColorChoice choice);
ColorChoice parse_color_choice(std::string_view text);

// Typed reads; throw ConfigLookupError.
ColorChoice config_get_color_choice(const StackedConfig& stack, const ConfigKeyPath& name);
PaginationChoice config_get_pagination(const StackedConfig& stack, const ConfigKeyPath& name);
GraphStyle config_get_graph_style(const StackedConfig& stack, const ConfigKeyPath& name);
StreampagerConfig config_get_streampager(const StackedConfig& stack, const ConfigKeyPath& name);
// For colors.<label>, build the name with ConfigKeyPath::from_keys({"colors", label}).
Style config_get_style(const StackedConfig& stack, const ConfigKeyPath& name);
ExternalMergeTool config_get_merge_tool(const StackedConfig& stack, const ConfigKeyPath& name);
// The tool of that name under `merge-tools` (the name taken as one key, never split at dots), or
// nullopt when none is configured; a tool without a program runs the program named like the tool.
// A value of the wrong form throws the ConfigLookupError of the read.
std::optional<ExternalMergeTool> get_external_tool_config(const StackedConfig& stack,
                                                          const std::string& name);
CommandNameAndArgs config_get_command(const StackedConfig& stack, const ConfigKeyPath& name);
std::vector<std::string> config_get_string_list(const StackedConfig& stack,
                                                const ConfigKeyPath& name);

}  // namespace qv::cli
