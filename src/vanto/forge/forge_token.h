// Forge tokens: the one rule for reading a token from an environment variable or from what a
// command printed, and where a token came from. The source is kept beside the token because the
// messages that are about the token (it is unusable, or the forge refused it) must say which one
// to renew, without ever showing the token itself.
//
// A token goes into an HTTP header line as it is, so a control character inside it would end
// that line and start another header, or the request's body ("export GH_TOKEN=$(cat file)" of a
// file of several lines). Such a token is refused before any request is made.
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
// unset: none of them holds a token, and the next source is asked. Throws ForgeError (the
// unusable-token message) when the trimmed value holds a control character.
std::optional<ForgeToken> token_from_env(std::string_view name);

// The token a command printed (`output`, its standard output): decoded as UTF-8 with invalid
// sequences replaced, trimmed of white space. Output that is empty or blank holds no token.
// Throws ForgeError like token_from_env.
std::optional<ForgeToken> token_from_output(std::string_view output, std::string source);

// "the token from {source} holds {what}; a token is one line of printable characters", where
// {what} names the first control character inside `token` ("a line break", "the control
// character U+001B"); nullopt when it holds none.
std::optional<std::string> unusable_token_message(std::string_view token, std::string_view source);

// "{forge} refused the token from {source}": what an answer of HTTP 401 means to the user.
std::string refused_token_message(std::string_view forge, std::string_view source);

}  // namespace vanto
