#include "qv/config/config_edit.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "qv/core/file_util.h"
#include "qv/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

// --- errors ---

namespace {

std::string edit_message(ConfigEditError::Kind kind, const std::string& name) {
  switch (kind) {
    case ConfigEditError::Kind::WouldOverwriteValue:
      return "Would overwrite non-table value with parent table " + name;
    case ConfigEditError::Kind::WouldOverwriteTable:
      return "Would overwrite entire table " + name;
    case ConfigEditError::Kind::WouldDeleteTable:
      return "Would delete entire table " + name;
    case ConfigEditError::Kind::InvalidUtf8:
      return "Would write text that is not valid UTF-8 to " + utf8_lossy(name);
  }
  return name;
}

std::string_view edit_kind_name(ConfigEditError::Kind kind) {
  switch (kind) {
    case ConfigEditError::Kind::WouldOverwriteValue:
      return "WouldOverwriteValue";
    case ConfigEditError::Kind::WouldOverwriteTable:
      return "WouldOverwriteTable";
    case ConfigEditError::Kind::WouldDeleteTable:
      return "WouldDeleteTable";
    case ConfigEditError::Kind::InvalidUtf8:
      return "InvalidUtf8";
  }
  return "?";
}

}  // namespace

ConfigEditError::ConfigEditError(Kind kind, std::string name)
    : VariantError(kind, edit_message(kind, name)), name_(std::move(name)) {}

std::string ConfigEditError::debug_string() const {
  return fmt::format("{} {{ name: {} }}", edit_kind_name(kind()), debug_text(name_));
}

ConfigFileSaveError::ConfigFileSaveError(const PathError& error)
    : Error("Failed to write configuration file", error) {}

std::string ConfigFileSaveError::debug_string() const {
  return fmt::format("ConfigFileSaveError({})", debug_of(cause_exception()));
}

// --- set and delete ---

namespace {

bool value_is_utf8(const ConfigValue& value) {
  switch (value.kind()) {
    case ConfigValue::Kind::kString:
      return is_valid_utf8(value.as_string());
    case ConfigValue::Kind::kArray:
      for (const ConfigValue& element : value.as_array().values) {
        if (!value_is_utf8(element)) return false;
      }
      return true;
    case ConfigValue::Kind::kInlineTable:
      for (const toml::Entry& entry : value.as_inline_table().entries()) {
        if (!is_valid_utf8(entry.key.get())) return false;
        const ConfigValue* v = entry.item.as_value();
        if (v && !value_is_utf8(*v)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<ConfigValue> set_config_value(ConfigLayer& layer, const ConfigKeyPath& name,
                                            ConfigValue value) {
  const auto& keys = name.keys();
  if (keys.empty()) throw ConfigEditError(ConfigEditError::Kind::WouldOverwriteValue, "");
  // The document keeps text as given and the file is read back as UTF-8, so other bytes would
  // be saved into a file that no longer loads.
  const bool keys_are_utf8 = std::all_of(
      keys.begin(), keys.end(), [](const toml::Key& key) { return is_valid_utf8(key.get()); });
  if (!keys_are_utf8 || !value_is_utf8(value)) {
    throw ConfigEditError(ConfigEditError::Kind::InvalidUtf8, name.to_string());
  }
  toml::Table* table = &layer.data.root();
  bool in_inline = false;
  std::string walked;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const toml::Key& key = keys[i];
    if (i > 0) walked += '.';
    walked += key.get();
    toml::Item* item = table->get(key.get());
    if (!item) {
      // Inside braces a new table can only be written as dotted keys.
      if (in_inline) {
        ConfigValue sub = ConfigValue::inline_table(toml::Table());
        sub.as_inline_table().set_kind(toml::Table::Kind::kDotted);
        table = &table->insert(key, std::move(sub)).as_value()->as_inline_table();
      } else {
        table = table->insert(key, toml::Table(toml::Table::Kind::kImplicit)).as_table();
      }
      continue;
    }
    toml::Table* next = item->as_table_like();
    if (!next) throw ConfigEditError(ConfigEditError::Kind::WouldOverwriteValue, walked);
    in_inline = in_inline || item->is_value();
    table = next;
  }
  const toml::Key& leaf = keys.back();
  if (toml::Item* item = table->get(leaf.get()); item && !item->is_none()) {
    if (!item->is_value()) {
      throw ConfigEditError(ConfigEditError::Kind::WouldOverwriteTable, name.to_string());
    }
    // The replaced value's surroundings (blanks, trailing comment) stay with the line.
    ConfigValue old = std::move(*item->as_value());
    value.decor() = old.decor();
    *item = std::move(value);
    return old;
  } else if (item) {
    *item = std::move(value);
    return std::nullopt;
  }
  value.decor() = {};
  table->insert(leaf, std::move(value));
  return std::nullopt;
}

std::optional<ConfigValue> delete_config_value(ConfigLayer& layer, const ConfigKeyPath& name) {
  const auto& keys = name.keys();
  if (keys.empty()) throw ConfigEditError(ConfigEditError::Kind::WouldDeleteTable, "");
  toml::Table* table = &layer.data.root();
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    toml::Item* item = table->get(keys[i].get());
    table = item ? item->as_table_like() : nullptr;
    if (!table) return std::nullopt;
  }
  toml::Item* item = table->get(keys.back().get());
  if (!item || item->is_none()) return std::nullopt;
  if (!item->is_value()) {
    throw ConfigEditError(ConfigEditError::Kind::WouldDeleteTable, name.to_string());
  }
  auto removed = table->remove(keys.back().get());
  return std::move(*removed->as_value());
}

// --- editable files ---

ConfigLayer& EditableConfigFile::make_exclusive() {
  if (layer_.use_count() > 1) layer_ = std::make_shared<ConfigLayer>(*layer_);
  return *layer_;
}

EditableConfigFile load_config_file_or_empty(ConfigSource source, const fs::path& path) {
  try {
    return EditableConfigFile(load_config_layer_from_file(source, path));
  } catch (const ConfigLayerLoadError& e) {
    if (e.kind() != ConfigLayerLoadError::Kind::Read ||
        e.os_error() != std::errc::no_such_file_or_directory) {
      throw;
    }
  }
  ConfigLayer layer{source, path, {}};
  layer.data.root().set_prefix(fmt::format("#:schema {}\n\n", kConfigSchemaUrl));
  return EditableConfigFile(std::move(layer));
}

const fs::path& config_file_path(const EditableConfigFile& file) {
  QV_ASSERT(file.layer().path.has_value(), "path must be known");
  return *file.layer().path;
}

std::optional<ConfigValue> set_config_value(EditableConfigFile& file, const ConfigKeyPath& name,
                                            ConfigValue value) {
  return set_config_value(file.make_exclusive(), name, std::move(value));
}

std::optional<ConfigValue> delete_config_value(EditableConfigFile& file,
                                               const ConfigKeyPath& name) {
  return delete_config_value(file.make_exclusive(), name);
}

namespace {

// The file a save writes to: the final target of a chain of symbolic links (so that a linked
// configuration, as dotfile managers make them, stays a link, even while its target does not
// exist yet), otherwise the path itself.
fs::path save_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel allows when it follows links itself
  fs::path target = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(target, ec)) return target;
    if (hops == kMaxLinks) throw IoError(ELOOP);
    fs::path next = fs::read_symlink(target, ec);
    if (ec) throw IoError(ec);
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

}  // namespace

void save_config_file(const EditableConfigFile& file) {
  const fs::path& path = config_file_path(file);
  std::string text = file.layer().data.to_string();
  try {
    fs::path target = save_target(path);
    fs::path dir = target.parent_path();
    // Created readable by the owner only: a file others could open before its permissions are
    // narrowed to the old file's would let them read the new text through that open handle.
    TempFile temp = TempFile::create_in(dir.empty() ? fs::path(".") : dir, 0600);
    // The new file takes the place of the old one, so it takes over its permissions (and, where
    // allowed, its owner) as writing in place would have kept them.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      if (::fchown(temp.file().fd(), st.st_uid, st.st_gid) != 0) {
        // Only the superuser may give a file away; an ordinary user keeps owning what it writes.
      }
      if (::fchmod(temp.file().fd(), st.st_mode & 07777) != 0) throw IoError::last();
    }
    write_all(temp.file(), text);
    sync_and_persist_temp_file(std::move(temp), target);
  } catch (const IoError& e) {
    throw ConfigFileSaveError(PathError(path, e));
  }
}

// --- stacks ---

void load_config_file_into_stack(StackedConfig& stack, ConfigSource source, const fs::path& path) {
  add_config_layer(stack, load_config_layer_from_file(source, path));
}

void load_config_dir_into_stack(StackedConfig& stack, ConfigSource source, const fs::path& dir) {
  extend_config_layers(stack, load_config_layers_from_dir(source, dir));
}

std::vector<std::string_view> config_table_keys(const StackedConfig& stack,
                                                const ConfigKeyPath& name) {
  auto tables = config_tables_at_key(stack, name);
  std::vector<std::string_view> keys;
  std::set<std::string_view> seen;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    for (const auto& e : (*it)->entries()) {
      if (e.item.is_none()) continue;
      if (seen.insert(e.key.get()).second) keys.push_back(e.key.get());
    }
  }
  return keys;
}

}  // namespace qv
