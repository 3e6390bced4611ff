/*
 * Builds two configuration layers from the machine and the process environment. Each builder
 * starts from an empty layer tagged with its source and adds a key only when a value was found, so
 * a missing or unusable value leaves the key to other layers. Variables pass through one reader
 * that turns unset and non-UTF-8 values alike into nullopt, which keeps invalid text out of both
 * layers.
 */
#include "qvcli/config/env_config_layers.h"

#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "qv/config/config_edit.h"
#include "qv/core/file_util.h"
#include "qv/core/utf8.h"

namespace qv::cli {

std::optional<std::string> utf8_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> machine_host_name() {
  // gethostname may leave a truncated name without a terminator. The buffer is zeroed and its last
  // byte is withheld from the call, so building the string below stops inside it.
  std::vector<char> buf(HOST_NAME_MAX + 1, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  std::string name(buf.data());
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<std::int64_t> parse_seed_override(std::string_view text) {
  // The number parser takes a leading "-" itself but no "+".
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-1" would reach the parser as "-1" and be accepted.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "1e3" parses as 1 but stops at the "e". Empty text and
  // out-of-range numbers come back as errors.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// Setting a key on a fresh layer of plain tables cannot be refused.
void set_fresh(ConfigLayer& layer, const char* name, ConfigValue value) {
  set_config_value(layer, name, std::move(value));
}

}  // namespace

ConfigLayer env_base_config_layer() {
  ConfigLayer layer = empty_config_layer(ConfigSource::EnvBase);
  if (std::optional<std::string> host = machine_host_name()) {
    set_fresh(layer, "operation.hostname", *host);
  }
  std::optional<std::string> user;
  if (std::optional<AccountEntry> account = current_account();
      account && is_valid_utf8(account->name)) {
    user = account->name;
  } else {
    user = utf8_env_var("USER");
  }
  if (user) set_fresh(layer, "operation.username", *user);
  if (std::optional<std::string> no_color = utf8_env_var("NO_COLOR");
      no_color && !no_color->empty()) {
    set_fresh(layer, "ui.color", "never");
  }
  std::optional<std::string> editor = utf8_env_var("VISUAL");
  // Only nullopt falls through to EDITOR; an empty VISUAL is a value.
  if (!editor) editor = utf8_env_var("EDITOR");
  if (editor) set_fresh(layer, "ui.editor", *editor);
  return layer;
}

ConfigLayer env_overrides_config_layer() {
  ConfigLayer layer = empty_config_layer(ConfigSource::EnvOverrides);
  const auto copy = [&](const char* variable, const char* key) {
    // Empty values are copied too, and timestamps go in as unchecked text.
    if (std::optional<std::string> value = utf8_env_var(variable)) set_fresh(layer, key, *value);
  };
  copy("QV_USER", "user.name");
  copy("QV_EMAIL", "user.email");
  copy("QV_TIMESTAMP", "debug.commit-timestamp");
  if (std::optional<std::string> seed = utf8_env_var("QV_RANDOMNESS_SEED")) {
    if (std::optional<std::int64_t> value = parse_seed_override(*seed)) {
      // Stored as an integer, not as the variable's text, so "+42" becomes 42.
      set_fresh(layer, "debug.randomness-seed", *value);
    }
  }
  copy("QV_OP_TIMESTAMP", "debug.operation-timestamp");
  copy("QV_OP_HOSTNAME", "operation.hostname");
  copy("QV_OP_USERNAME", "operation.username");
  copy("QV_EDITOR", "ui.editor");
  return layer;
}

}  // namespace qv::cli
