// The built-in revset functions (ancestors(), author(), remote_bookmarks(), files(), ...): each
// checks its arguments, reads them in order and builds one node. Deprecated names add their
// warning before anything else; files() needs a workspace before it looks at its arguments.
//
// Threading: the table is built once, on first use, and then only read.
#pragma once

#include <map>
#include <string>

#include "qv/revset/revset_lowering.h"

namespace qv {

// The 53 built-in functions by name.
const std::map<std::string, BuiltinFunction, std::less<>>& builtin_revset_functions();

// A registry holding a copy of the built-in table and no symbol resolvers.
ExtensionRegistry default_registry();

}  // namespace qv
