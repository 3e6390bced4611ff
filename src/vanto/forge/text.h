// Text checks for outside input the forge code reads: environment variables and command output.
//
// Threading: pure functions.
#pragma once

#include <string_view>

namespace vanto::detail {

bool is_valid_utf8(std::string_view text);

// Strips Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vanto::detail
