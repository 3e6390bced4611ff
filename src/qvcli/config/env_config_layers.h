// The configuration layers made from the machine and the process environment, outside any file:
//
//   EnvBase (below the user's files):
//     operation.hostname   the machine's host name
//     operation.username   the account name from the account database, else USER
//     ui.color = "never"   when NO_COLOR is set and not empty
//     ui.editor            VISUAL, else EDITOR (an empty value counts)
//   EnvOverrides (above every file):
//     QV_USER -> user.name, QV_EMAIL -> user.email, QV_TIMESTAMP -> debug.commit-timestamp,
//     QV_RANDOMNESS_SEED -> debug.randomness-seed (a signed 64-bit integer; other text sets
//     nothing), QV_OP_TIMESTAMP -> debug.operation-timestamp, QV_OP_HOSTNAME ->
//     operation.hostname, QV_OP_USERNAME -> operation.username, QV_EDITOR -> ui.editor
//
// A variable whose value is not valid UTF-8 counts as unset. Neither builder fails.
//
// Threading: the builders read the process environment; call them while no thread changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/config/config_layer.h"

namespace qv::cli {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> utf8_env_var(const char* name);

// The machine's host name; nullopt when it cannot be read or is not valid UTF-8.
std::optional<std::string> machine_host_name();

// QV_RANDOMNESS_SEED as the override layer reads it: an optional "+" or "-", then decimal digits,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_seed_override(std::string_view text);

ConfigLayer env_base_config_layer();
ConfigLayer env_overrides_config_layer();

}  // namespace qv::cli
