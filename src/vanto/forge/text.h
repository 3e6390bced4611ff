// Text checks for outside input the forge code reads: environment variables, command output,
// remote names and paths.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vanto::detail {

bool is_valid_utf8(std::string_view text);

// Each invalid byte becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strips Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vanto::detail
