// Changing configuration: setting and deleting values in one layer (refusing to clobber tables or
// to put a table where a value stands), configuration files bound to a layer for editing and
// saving, loading files and directories straight into a stack, and listing the keys of a table
// across the layers of a stack.
//
// Edits keep the text of the layer's document: only the edited entry changes, new entries go
// after the existing entries of their table, and new tables get a header line once they hold
// values.
//
// Threading: an EditableConfigFile is edited by one owner at a time; copies share the layer until
// one of them is edited, which then takes its own copy first.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/config/stacked_config.h"
#include "qv/core/docs_address.h"
#include "qv/core/error.h"
#include "qv/core/file_util.h"
#include "qv/core/held_error.h"

namespace qv {

// The address written in the "#:schema" comment that opens a new configuration file.
inline constexpr std::string_view kConfigSchemaUrl = joined<kDocsAddress, "config-schema.json">;

enum class ConfigEditErrorKind {
  // A value that is not a table stands where the edit needs a table, or the name is empty.
  WouldOverwriteValue,
  // The entry to be replaced is a table or an array of tables.
  WouldOverwriteTable,
  // The entry to be deleted is a table or an array of tables, or the name is empty.
  WouldDeleteTable,
  // A key of the name or a text in the value is not valid UTF-8: written out, it would make the
  // file unreadable.
  InvalidUtf8,
};

class ConfigEditError : public VariantError<ConfigEditErrorKind> {
 public:
  using Kind = ConfigEditErrorKind;

  ConfigEditError(Kind kind, std::string name);

  const std::string& name() const { return name_; }
  std::string debug_string() const override;

 private:
  std::string name_;
};

// Sets `value` at `name`, creating the tables on the way. Returns the value it replaced. Throws
// ConfigEditError; a refused edit leaves the layer unchanged.
std::optional<ConfigValue> set_config_value(ConfigLayer& layer, const ConfigKeyPath& name,
                                            ConfigValue value);
// Removes the value at `name` and returns it; nothing happens when there is none. Throws
// ConfigEditError for a table or the empty name.
std::optional<ConfigValue> delete_config_value(ConfigLayer& layer, const ConfigKeyPath& name);

// "Failed to write configuration file", caused by the PathError of the file.
class ConfigFileSaveError : public Error, public DebugForm {
 public:
  explicit ConfigFileSaveError(const PathError& error);
  std::string debug_string() const override;
};

// A layer bound to its file, for editing and saving.
class EditableConfigFile {
 public:
  explicit EditableConfigFile(ConfigLayer layer)
      : layer_(std::make_shared<ConfigLayer>(std::move(layer))) {}

  const ConfigLayer& layer() const { return *layer_; }
  // The shared handle; edits through the file never change what a holder of it sees.
  std::shared_ptr<const ConfigLayer> layer_handle() const { return layer_; }

 private:
  friend std::optional<ConfigValue> set_config_value(EditableConfigFile&, const ConfigKeyPath&,
                                                     ConfigValue);
  friend std::optional<ConfigValue> delete_config_value(EditableConfigFile&, const ConfigKeyPath&);
  ConfigLayer& make_exclusive();

  std::shared_ptr<ConfigLayer> layer_;
};

// Loads the file; a file that does not exist gives a new document holding only the "#:schema"
// comment line and an empty line. Other failures are thrown as ConfigLayerLoadError.
EditableConfigFile load_config_file_or_empty(ConfigSource source,
                                             const std::filesystem::path& path);
const std::filesystem::path& config_file_path(const EditableConfigFile& file);
std::optional<ConfigValue> set_config_value(EditableConfigFile& file, const ConfigKeyPath& name,
                                            ConfigValue value);
std::optional<ConfigValue> delete_config_value(EditableConfigFile& file, const ConfigKeyPath& name);
// Writes the document's text to a new file beside the file (readable by the owner alone until it
// takes the old file's permission bits), flushes it and renames it over the file, so an
// interrupted save never leaves a truncated configuration and nobody else sees the text before it
// has the old file's permission bits; a symbolic link is written through, not replaced, even when
// its target does not exist yet. Throws ConfigFileSaveError.
void save_config_file(const EditableConfigFile& file);

// load_config_layer_from_file, then add_config_layer. Throws ConfigLayerLoadError.
void load_config_file_into_stack(StackedConfig& stack, ConfigSource source,
                                 const std::filesystem::path& path);
// load_config_layers_from_dir, then extend_config_layers; on failure the stack is unchanged.
void load_config_dir_into_stack(StackedConfig& stack, ConfigSource source,
                                const std::filesystem::path& dir);

// The distinct keys of the tables at `name` across the stack: the lowest layer's keys in its
// order, then each higher layer's keys that were not met yet. Borrowed from the layers.
std::vector<std::string_view> config_table_keys(const StackedConfig& stack,
                                                const ConfigKeyPath& name);

}  // namespace qv
