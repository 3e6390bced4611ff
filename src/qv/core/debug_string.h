// Debug renderings of values: the structural form shown in traces, assertion output and test
// failures (a type name, then the fields), as opposed to the display form shown to users.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/held_error.h"

namespace qv {

// `Name("text")`: the one-field tuple form of a wrapped text.
std::string debug_tuple(std::string_view type_name, std::string_view text);

}  // namespace qv
