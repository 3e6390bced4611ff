// The user settings: what the rest of the system asks of the resolved configuration (who the user
// is, which times and identities to record, how to sign) and the random source of new change ids.
//
// A ConfigSettings is built once per run from the configuration after its conditional scopes were
// resolved. Copies are cheap and share the configuration, the values read at construction and the
// id generator; only the generator's state ever changes. Settings built with the generator of
// other settings continue that id sequence.
//
// Threading: copies may be used from any thread; the generator is drawn under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv/config/config_enums.h"
#include "qv/config/settings_rng.h"
#include "qv/config/stacked_config.h"
#include "qv/core/commit_record.h"
#include "qv/core/object_id.h"
#include "qv/core/timestamp.h"

namespace qv {

// What signing needs, copied out of the settings.
struct CommitSigningSettings {
  SignBehavior behavior = SignBehavior::Keep;
  std::string user_email;
  std::optional<std::string> key;
  bool operator==(const CommitSigningSettings&) const = default;
};

// The settings of one remote, from the table remotes.<name>. Each text is a string-pattern
// expression interpreted by bookmark tracking.
struct RemoteSettings {
  std::optional<std::string> auto_track_bookmarks;
  std::optional<std::string> auto_track_created_bookmarks;
  bool operator==(const RemoteSettings&) const = default;
};

// debug.commit-timestamp and debug.operation-timestamp: an RFC 3339 string, or a TOML date-time
// with an offset. Throws a qv::Error naming what is wrong.
Timestamp config_value_to_timestamp(const ConfigValue& value);
RemoteSettings config_value_to_remote_settings(const ConfigValue& value);

Timestamp config_get_timestamp(const StackedConfig& stack, const ConfigKeyPath& name);
// The entry of the `remotes` table named after the remote, the name taken as one key.
RemoteSettings config_get_remote_settings(const StackedConfig& stack,
                                          const std::string& remote_name);

class ConfigSettings {
 public:
  const StackedConfig& config() const { return *config_; }
  const std::shared_ptr<SettingsRng>& generator() const { return rng_; }

  const std::string& user_name() const { return data_->user_name; }
  const std::string& user_email() const { return data_->user_email; }
  const std::optional<Timestamp>& commit_timestamp() const { return data_->commit_timestamp; }
  const std::optional<Timestamp>& operation_timestamp() const { return data_->operation_timestamp; }
  const std::string& operation_hostname() const { return data_->operation_hostname; }
  const std::string& operation_username() const { return data_->operation_username; }
  SignBehavior signing_behavior() const { return data_->signing_behavior; }
  const std::optional<std::string>& signing_key() const { return data_->signing_key; }

  // The user, at the configured commit time or else now.
  Signature user_signature() const;
  // `length` random bytes drawn in one hold of the generator's lock.
  ChangeId new_change_id(std::size_t length) const;
  CommitSigningSettings sign_settings_from_settings() const;

  // Read when asked; throw ConfigLookupError.
  // signing.backend, or nullopt for "none".
  std::optional<std::string> configured_signing_backend() const;
  // Every remote that has a table under `remotes` in some layer.
  std::map<std::string, RemoteSettings> remote_settings_map() const;
  bool settings_get_bool(const ConfigKeyPath& name) const;

 private:
  struct Data {
    std::string user_name;
    std::string user_email;
    std::optional<Timestamp> commit_timestamp;
    std::optional<Timestamp> operation_timestamp;
    std::string operation_hostname;
    std::string operation_username;
    SignBehavior signing_behavior = SignBehavior::Keep;
    std::optional<std::string> signing_key;
  };

  friend ConfigSettings settings_with_generator(StackedConfig config,
                                                std::shared_ptr<SettingsRng> generator);
  ConfigSettings(std::shared_ptr<const StackedConfig> config, std::shared_ptr<const Data> data,
                 std::shared_ptr<SettingsRng> rng)
      : config_(std::move(config)), data_(std::move(data)), rng_(std::move(rng)) {}

  std::shared_ptr<const StackedConfig> config_;
  std::shared_ptr<const Data> data_;
  std::shared_ptr<SettingsRng> rng_;
};

// Reads debug.randomness-seed, makes a new generator from it (operating-system randomness when
// the key is absent), then as settings_with_generator. Throws the first ConfigLookupError, in the
// order the keys are read.
ConfigSettings settings_from_config(StackedConfig config);
// Reads user.name, user.email, debug.commit-timestamp, debug.operation-timestamp,
// operation.hostname, operation.username, signing.behavior and signing.key, in that order.
ConfigSettings settings_with_generator(StackedConfig config,
                                       std::shared_ptr<SettingsRng> generator);

}  // namespace qv
