// The library's built-in configuration: the bottom layer of every stack, so that every setting
// the library reads without treating it as optional has a value.
//
// Threading: a constant.
#pragma once

#include <string_view>

namespace qv {

extern const std::string_view kDefaultConfigText;

}  // namespace qv
