// Forge tokens: the one rule for reading a token from an environment variable, and where a token
// came from. The source is kept beside the token because the one message that is about the token
// (the forge refused it) must say which one to renew, without ever showing the token itself.
//
// Threading: pure functions (the environment is only read).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanto {

struct ForgeToken {
  std::string value;
  // Where the token was found, as the user would look for it: the variable's name, or the
  // command that printed it.
  std::string source;

  bool operator==(const ForgeToken&) const = default;
};

// The token in the environment variable `name`: its value trimmed of white space, with `name` as
// its source. An unset variable, one that is not UTF-8 and one that is empty or blank all count as
// unset: none of them holds a token, and the next source is asked.
std::optional<ForgeToken> token_from_env(std::string_view name);

// "{forge} refused the token from {source}": what an answer of HTTP 401 means to the user.
std::string refused_token_message(std::string_view forge, std::string_view source);

}  // namespace vanto
