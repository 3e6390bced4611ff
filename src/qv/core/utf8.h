// Text for messages from byte strings that may not be UTF-8 (file names, names read from disk).
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `bytes` with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qv
