/*
 * Builds the user settings from a layered configuration and converts the value types that only
 * settings need. settings_from_config chooses the random source and passes it on to
 * settings_with_generator, which reads the fixed values once into a block shared by all copies.
 * Signing backend, remotes and single booleans are looked up when asked, so a bad value there does
 * not stop construction. The converters are handed to the generic lookups, which find the value in
 * the stack.
 */
#include "qv/config/settings.h"

#include "qv/config/config_conversion.h"
#include "qv/config/config_edit.h"
#include "qv/core/datetime.h"

namespace qv {

Timestamp config_value_to_timestamp(const ConfigValue& value) {
  std::string text;
  if (value.is_string()) {
    text = value.as_string();
  } else if (value.is_datetime()) {
    // Rendered and parsed like a string, so that only a date-time with an offset is an instant.
    text = value.as_datetime().to_string();
  } else {
    throw ConfigValueError("invalid type: " + std::string(value.kind_name()) +
                           ", expected a date-time");
  }
  // Both forms meet here, so "2001-02-03T04:05:06+07:00" works quoted or bare, while a bare
  // 2001-02-03 has no offset and is rejected.
  return timestamp_from_datetime(parse_rfc3339(text));
}

RemoteSettings config_value_to_remote_settings(const ConfigValue& value) {
  if (!value.is_inline_table()) throw_invalid_type(value, "struct RemoteSettings");
  RemoteSettings settings;
  const toml::Table& table = value.as_inline_table();
  const auto read = [&table](std::string_view key, std::optional<std::string>& field) {
    const toml::Item* item = table.get(key);
    // A missing entry leaves the field unset, which stays distinct from an empty string. Keys
    // other than the two read below are ignored.
    if (item == nullptr || item->is_none()) return;
    field = config_value_to_string(config_item_to_value(*item));
  };
  read("auto-track-bookmarks", settings.auto_track_bookmarks);
  read("auto-track-created-bookmarks", settings.auto_track_created_bookmarks);
  return settings;
}

Timestamp config_get_timestamp(const StackedConfig& stack, const ConfigKeyPath& name) {
  return config_get(stack, name, config_value_to_timestamp);
}

RemoteSettings config_get_remote_settings(const StackedConfig& stack,
                                          const std::string& remote_name) {
  // Building the path from separate keys keeps a dot in the name literal: remote "a.b" is the
  // entry "a.b" under remotes, not b inside a.
  return config_get(stack, ConfigKeyPath::from_keys({"remotes", remote_name}),
                    config_value_to_remote_settings);
}

ConfigSettings settings_from_config(StackedConfig config) {
  // The seed must be read before the configuration is moved away in the next statement.
  const std::optional<std::uint64_t> seed =
      config_get_optional(config, "debug.randomness-seed", config_value_to_u64);
  return settings_with_generator(std::move(config), SettingsRng::from_seed(seed));
}

ConfigSettings settings_with_generator(StackedConfig config,
                                       std::shared_ptr<SettingsRng> generator) {
  auto data = std::make_shared<ConfigSettings::Data>();
  // The order of these reads decides which error is reported when several values are bad.
  data->user_name = config_get_string(config, "user.name");
  data->user_email = config_get_string(config, "user.email");
  data->commit_timestamp =
      config_get_optional(config, "debug.commit-timestamp", config_value_to_timestamp);
  data->operation_timestamp =
      config_get_optional(config, "debug.operation-timestamp", config_value_to_timestamp);
  data->operation_hostname = config_get_string(config, "operation.hostname");
  data->operation_username = config_get_string(config, "operation.username");
  data->signing_behavior = config_get_sign_behavior(config, "signing.behavior");
  data->signing_key = config_get_optional(config, "signing.key", config_value_to_string);
  // The stack is moved only after the last read; from here on it and the values are shared as
  // const.
  return ConfigSettings(std::make_shared<const StackedConfig>(std::move(config)), std::move(data),
                        std::move(generator));
}

Signature ConfigSettings::user_signature() const {
  // Without a configured time the clock is read on each call, so two signatures from the same
  // settings can differ.
  return Signature{user_name(), user_email(),
                   commit_timestamp() ? *commit_timestamp() : timestamp_now()};
}

ChangeId ConfigSettings::new_change_id(std::size_t length) const {
  return rng_->new_change_id(length);
}

CommitSigningSettings ConfigSettings::sign_settings_from_settings() const {
  return CommitSigningSettings{signing_behavior(), user_email(), signing_key()};
}

std::optional<std::string> ConfigSettings::configured_signing_backend() const {
  std::string backend = config_get_string(config(), "signing.backend");
  // Only this exact spelling means no backend; any other text is returned without checking that
  // such a backend exists.
  if (backend == "none") return std::nullopt;
  return backend;
}

std::map<std::string, RemoteSettings> ConfigSettings::remote_settings_map() const {
  std::map<std::string, RemoteSettings> remotes;
  for (const std::string_view name : config_table_keys(config(), "remotes")) {
    const std::string remote(name);
    // Each remote is looked up again by name through the whole stack. One failing entry throws and
    // no map is returned.
    remotes.emplace(remote, config_get_remote_settings(config(), remote));
  }
  return remotes;
}

bool ConfigSettings::settings_get_bool(const ConfigKeyPath& name) const {
  return config_get_bool(config(), name);
}

}  // namespace qv
