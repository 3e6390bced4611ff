#include "vanto/forge/forge_token.h"

#include <fmt/format.h>
#include <stdlib.h>

#include "qv/core/utf8.h"

namespace vanto {

std::optional<ForgeToken> token_from_env(std::string_view name) {
  const std::string variable(name);
  const char* value = ::getenv(variable.c_str());
  if (value == nullptr || !qv::is_valid_utf8(value)) return std::nullopt;
  // An empty or blank variable would be sent as an empty token and refused, while a source
  // further down (another variable, `gh`) may hold the real one.
  const std::string_view token = qv::trim_unicode_white_space(value);
  if (token.empty()) return std::nullopt;
  return ForgeToken{std::string(token), variable};
}

std::string refused_token_message(std::string_view forge, std::string_view source) {
  return fmt::format("{} refused the token from {}", forge, source);
}

}  // namespace vanto
