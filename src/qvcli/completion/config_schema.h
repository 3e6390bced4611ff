// The configuration schema the program carries: a JSON Schema (draft 4) document naming every
// configuration key the program knows, with its type, description and allowed values. Shell
// completion of configuration names and values reads it.
//
// Threading: a constant.
#pragma once

#include <string_view>

namespace qv::cli {

std::string_view config_schema_text();

}  // namespace qv::cli
