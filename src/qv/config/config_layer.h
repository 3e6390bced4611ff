// Configuration: every setting is read from a stack of layers (stacked_config.h), each layer one
// TOML document (toml_document.h) with the source it came from and, for files, its path. This
// header holds the pieces: values, dotted names, sources, layers, the ways a layer is made
// (empty, from text, from a file, from every TOML file of a directory) and the walk of a name
// through one layer that lookups and edits share.
//
// Threading: layers are plain values. Stacks share them through reference-counted handles to
// const layers, so a layer in a stack may be read from several threads and is never edited in
// place; editors take their own copy (config_edit.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv/config/toml_document.h"
#include "qv/config/toml_parser.h"
#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

// One TOML value: string, integer, float, boolean, date-time, array or inline table.
using ConfigValue = toml::Value;

// A configuration name as its list of keys. The empty path names the root table.
class ConfigKeyPath {
 public:
  ConfigKeyPath() = default;
  // Dotted-key text spelled by the program itself; see parse_dotted_config_key.
  ConfigKeyPath(std::string_view dotted);  // NOLINT: names are written as text at call sites
  ConfigKeyPath(const char* dotted) : ConfigKeyPath(std::string_view(dotted)) {}         // NOLINT
  ConfigKeyPath(const std::string& dotted) : ConfigKeyPath(std::string_view(dotted)) {}  // NOLINT
  explicit ConfigKeyPath(std::vector<toml::Key> keys) : keys_(std::move(keys)) {}
  // Each string is one key, taken as it is (it may hold dots or blanks): for tables whose keys
  // are data, such as remote names.
  static ConfigKeyPath from_keys(const std::vector<std::string>& keys);

  const std::vector<toml::Key>& keys() const { return keys_; }
  bool empty() const { return keys_.empty(); }

  // The name as text: keys joined with "."; a key read from text keeps its quoting, any other is
  // bare when it can be and quoted otherwise.
  std::string to_string() const;

  bool operator==(const ConfigKeyPath& o) const { return keys_ == o.keys_; }

 private:
  std::vector<toml::Key> keys_;
};

// Parses dotted-key text. The program only passes names it spells itself, so invalid text is a
// broken invariant. Names typed by users are parsed with toml::parse_dotted_key by the caller.
ConfigKeyPath parse_dotted_config_key(std::string_view text);

// Where a layer comes from; the declaration order is the priority order, lowest first.
enum class ConfigSource {
  Default,
  EnvBase,
  User,
  Repo,
  Workspace,
  EnvOverrides,
  CommandArg,
};

std::string_view config_source_name(ConfigSource source);

struct ConfigLayer {
  ConfigSource source = ConfigSource::Default;
  // The file the layer was loaded from or is to be saved to; absent for text and empty layers.
  std::optional<std::filesystem::path> path;
  toml::Document data;
};

enum class ConfigLayerLoadErrorKind { Read, Parse };

// The failure to produce a layer: reading the file (Read) or parsing its text (Parse).
class ConfigLayerLoadError : public VariantError<ConfigLayerLoadErrorKind> {
 public:
  using Kind = ConfigLayerLoadErrorKind;

  // "Failed to read configuration file", caused by the PathError of `path`.
  static ConfigLayerLoadError read(std::filesystem::path path, std::error_code os_error);
  // "Configuration cannot be parsed as TOML document", caused by the parse error.
  static ConfigLayerLoadError parse(const toml::ParseError& error,
                                    std::optional<std::filesystem::path> source_path);

  // Read: the path that could not be read and the operating-system error.
  const std::filesystem::path& read_path() const { return read_path_; }
  const std::error_code& os_error() const { return os_error_; }
  // Parse: the file the text came from, when it came from a file.
  const std::optional<std::filesystem::path>& source_path() const { return source_path_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::filesystem::path read_path_;
  std::error_code os_error_;
  std::optional<std::filesystem::path> source_path_;
};

// The debug form of the optional file path that configuration errors carry: Some("...") or None.
std::string debug_source_path(const std::optional<std::filesystem::path>& path);

ConfigLayer empty_config_layer(ConfigSource source);
// Throws ConfigLayerLoadError (Parse, without a source path).
ConfigLayer parse_config_layer(ConfigSource source, std::string_view text);
// Reads the whole file as UTF-8 text and parses it. Throws ConfigLayerLoadError: Read for a
// missing or unreadable file, a directory, or bytes that are not UTF-8; Parse with the path.
ConfigLayer load_config_layer_from_file(ConfigSource source, const std::filesystem::path& path);
// The same for `text` already read from `path`.
ConfigLayer parse_config_layer_of_file(ConfigSource source, const std::filesystem::path& path,
                                       std::string_view text);
// The layers of the regular files (symbolic links followed) named "*.toml" in `dir`, in path
// order. The first failure is thrown; no layer is returned then.
std::vector<ConfigLayer> load_config_layers_from_dir(ConfigSource source,
                                                     const std::filesystem::path& dir);
// True when the root table has no entries.
bool config_layer_is_empty(const ConfigLayer& layer);

// The outcome of a one-layer lookup: found (the item), absent, or blocked by an item that is not
// a table standing on the way (returned so that callers can report it).
struct LayerItemLookup {
  enum class Outcome { Found, Absent, Blocked };
  Outcome outcome = Outcome::Absent;
  // The found item (nullptr for the root table, see `table`) or the blocking item.
  const toml::Item* item = nullptr;
  // Found: the item as a table when it is table-like (the root table for the empty name).
  const toml::Table* table = nullptr;
};

LayerItemLookup look_up_layer_item(const ConfigLayer& layer, const ConfigKeyPath& name);
// As look_up_layer_item; a found item that is not a table or an inline table is blocking.
LayerItemLookup look_up_layer_table(const ConfigLayer& layer, const ConfigKeyPath& name);

}  // namespace qv
