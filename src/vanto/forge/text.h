// ASCII text rules of the names the forge code compares: host names and URL schemes.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vanto::detail {

// ASCII letters lower-cased, every other byte kept: host names and URL schemes compare this way.
std::string lower_ascii(std::string_view text);

}  // namespace vanto::detail
