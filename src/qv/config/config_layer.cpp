/*
 * Loads configuration text into layers and answers lookups within a single layer. Text from a file
 * is read whole, checked for UTF-8 and then parsed, and a failure at any step becomes a
 * ConfigLayerLoadError of kind Read or Parse. A directory is loaded as a sorted series of such
 * files. Lookups walk the parsed document one key at a time and tell a missing name apart from one
 * that a plain value blocks.
 */
#include "qv/config/config_layer.h"

#include <fmt/format.h>

#include <algorithm>

#include "qv/core/file_util.h"

namespace qv {

namespace fs = std::filesystem;

// Text that is not a valid dotted key fails an invariant instead of throwing a parse error, so
// check names from outside before they get here.
ConfigKeyPath::ConfigKeyPath(std::string_view dotted)
    : keys_(parse_dotted_config_key(dotted).keys_) {}

// Each string becomes one key without being parsed, so "a.b" stays a single key and is not split
// at the dot.
ConfigKeyPath ConfigKeyPath::from_keys(const std::vector<std::string>& keys) {
  std::vector<toml::Key> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.emplace_back(k);
  return ConfigKeyPath(std::move(out));
}

std::string ConfigKeyPath::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i > 0) out += '.';
    // Uses each key's written form, so a quoted key such as 'b.c' keeps its quotes and its dot is
    // not taken for a separator.
    out += keys_[i].repr();
  }
  return out;
}

ConfigKeyPath parse_dotted_config_key(std::string_view text) {
  try {
    return ConfigKeyPath(toml::parse_dotted_key(text));
  } catch (const toml::ParseError&) {
    invariant_failed("valid TOML dotted key must be provided");
  }
}

std::string_view config_source_name(ConfigSource source) {
  switch (source) {
    case ConfigSource::Default:
      return "Default";
    case ConfigSource::EnvBase:
      return "EnvBase";
    case ConfigSource::User:
      return "User";
    case ConfigSource::Repo:
      return "Repo";
    case ConfigSource::Workspace:
      return "Workspace";
    case ConfigSource::EnvOverrides:
      return "EnvOverrides";
    case ConfigSource::CommandArg:
      return "CommandArg";
  }
  return "?";
}

// --- errors ---

ConfigLayerLoadError ConfigLayerLoadError::read(fs::path path, std::error_code os_error) {
  // The cause takes its copy of the path here, before the next statement moves the path away.
  ConfigLayerLoadError e(Kind::Read, "Failed to read configuration file",
                         std::make_exception_ptr(PathError(path, IoError(os_error))));
  e.read_path_ = std::move(path);
  e.os_error_ = os_error;
  return e;
}

ConfigLayerLoadError ConfigLayerLoadError::parse(const toml::ParseError& error,
                                                 std::optional<fs::path> source_path) {
  ConfigLayerLoadError e(Kind::Parse, "Configuration cannot be parsed as TOML document",
                         std::make_exception_ptr(error));
  e.source_path_ = std::move(source_path);
  return e;
}

std::string ConfigLayerLoadError::debug_string() const {
  if (kind() == Kind::Read) return debug_variant("Read");
  return fmt::format("Parse {{ error: {}, source_path: {} }}", debug_of(held_exception()),
                     debug_source_path(source_path_));
}

std::string debug_source_path(const std::optional<fs::path>& path) {
  return path ? fmt::format("Some({})", debug_text(path->string())) : std::string("None");
}

// --- layers ---

ConfigLayer empty_config_layer(ConfigSource source) { return ConfigLayer{source, {}, {}}; }

ConfigLayer parse_config_layer(ConfigSource source, std::string_view text) {
  try {
    return ConfigLayer{source, {}, toml::Document::parse(text)};
  } catch (const toml::ParseError& e) {
    throw ConfigLayerLoadError::parse(e, std::nullopt);
  }
}

ConfigLayer load_config_layer_from_file(ConfigSource source, const fs::path& path) {
  std::string text;
  try {
    FileReader reader(File::open_read(path));
    copy_async_reader_blocking(reader, [&](std::string_view chunk) { text.append(chunk); });
  } catch (const IoError& e) {
    // A missing file ends up here as well. The system's error code is kept so that callers can
    // tell it from other read failures.
    throw ConfigLayerLoadError::read(path, e.code());
  }
  return parse_config_layer_of_file(source, path, text);
}

ConfigLayer parse_config_layer_of_file(ConfigSource source, const fs::path& path,
                                       std::string_view text) {
  // This runs before the parser, so bad bytes count as a Read error with illegal_byte_sequence,
  // not as a syntax error.
  if (find_utf8_error(text)) {
    throw ConfigLayerLoadError::read(path, std::make_error_code(std::errc::illegal_byte_sequence));
  }
  try {
    return ConfigLayer{source, path, toml::Document::parse(text)};
  } catch (const toml::ParseError& e) {
    throw ConfigLayerLoadError::parse(e, path);
  }
}

std::vector<ConfigLayer> load_config_layers_from_dir(ConfigSource source, const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw ConfigLayerLoadError::read(dir, ec);
  std::vector<fs::path> files;
  // When increment fails it sets ec and turns the iterator into the end, so the loop stops as if
  // it were done. The check after the loop keeps a partial listing from passing as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The status check below follows links, so a link to a regular .toml file is loaded, while a
    // directory named x.toml is not.
    fs::path p = dir / it->path().filename();
    std::error_code status_ec;
    // An entry whose status cannot be read is skipped, not reported.
    if (fs::is_regular_file(p, status_ec) && p.extension() == ".toml") {
      files.push_back(std::move(p));
    }
  }
  if (ec) throw ConfigLayerLoadError::read(dir, ec);
  // Directory order is unspecified. Sorting puts a.toml before b.toml on each run, which fixes the
  // order of the resulting layers.
  std::sort(files.begin(), files.end());
  std::vector<ConfigLayer> layers;
  layers.reserve(files.size());
  // If one file fails, the exception discards the layers loaded so far, so callers get the whole
  // directory or nothing.
  for (const auto& f : files) layers.push_back(load_config_layer_from_file(source, f));
  return layers;
}

bool config_layer_is_empty(const ConfigLayer& layer) { return layer.data.root().empty(); }

// --- one-layer lookups ---

LayerItemLookup look_up_layer_item(const ConfigLayer& layer, const ConfigKeyPath& name) {
  const toml::Table* table = &layer.data.root();
  const toml::Item* item = nullptr;
  for (const auto& key : name.keys()) {
    if (item) {
      table = item->as_table_like();
      // With a = 1, looking up a.b stops here: a is not a table, so the result is Blocked and
      // carries a's item.
      if (!table) return {LayerItemLookup::Outcome::Blocked, item, nullptr};
    }
    item = table->get(key.get());
    if (!item) return {};
  }
  // A name with no keys skips the loop and finds the root table with a null item. For a plain
  // value the table is null instead.
  return {LayerItemLookup::Outcome::Found, item, item ? item->as_table_like() : table};
}

LayerItemLookup look_up_layer_table(const ConfigLayer& layer, const ConfigKeyPath& name) {
  LayerItemLookup found = look_up_layer_item(layer, name);
  // Here a plain value at the full name is also in the way, so Found without a table turns into
  // Blocked. A missing name stays missing.
  if (found.outcome == LayerItemLookup::Outcome::Found && !found.table) {
    found.outcome = LayerItemLookup::Outcome::Blocked;
  }
  return found;
}

}  // namespace qv
