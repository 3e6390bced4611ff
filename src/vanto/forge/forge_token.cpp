#include "vanto/forge/forge_token.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>

#include "qv/core/utf8.h"
#include "vanto/forge/forge.h"

namespace vanto {

namespace {

// The token as it will be sent, after the checks every source shares.
std::optional<ForgeToken> usable_token(std::string_view text, std::string source) {
  const std::string_view token = qv::trim_unicode_white_space(text);
  if (token.empty()) return std::nullopt;
  if (auto message = unusable_token_message(token, source)) throw ForgeError(std::move(*message));
  return ForgeToken{std::string(token), std::move(source)};
}

}  // namespace

std::optional<ForgeToken> token_from_env(std::string_view name) {
  const std::string variable(name);
  const char* value = ::getenv(variable.c_str());
  if (value == nullptr || !qv::is_valid_utf8(value)) return std::nullopt;
  // An empty or blank variable would be sent as an empty token and refused, while a source
  // further down (another variable, `gh`) may hold the real one.
  return usable_token(value, variable);
}

std::optional<ForgeToken> token_from_output(std::string_view output, std::string source) {
  // A command that succeeds without printing a token has none to give; sent empty, it would only
  // come back as a refusal that names the wrong problem.
  return usable_token(qv::utf8_lossy(output), std::move(source));
}

std::optional<std::string> unusable_token_message(std::string_view token, std::string_view source) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned code = static_cast<unsigned char>(token[i]);
    // The text is valid UTF-8 here: a C1 control is "\xC2" and the code point's own byte.
    char32_t decoded = 0;
    if (const std::size_t c1 = qv::c1_control_at(token, i); c1 != 0) {
      code = static_cast<unsigned char>(token[i + c1 - 1]);
    } else if (code >= 0x80) {
      i += std::max<std::size_t>(qv::decode_utf8_char(token, i, decoded), 1) - 1;
      continue;
    } else if (code >= 0x20 && code != 0x7F) {
      continue;
    }
    const std::string what = code == '\n' || code == '\r'
                                 ? std::string("a line break")
                                 : fmt::format("the control character U+{:04X}", code);
    return fmt::format("the token from {} holds {}; a token is one line of printable characters",
                       source, what);
  }
  return std::nullopt;
}

std::string refused_token_message(std::string_view forge, std::string_view source) {
  return fmt::format("{} refused the token from {}", forge, source);
}

}  // namespace vanto
