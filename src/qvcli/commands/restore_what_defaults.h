// What `--what` of undo, operation restore and operation revert holds when it is not given: the
// names of every RestoreWhat value, in order.
//
// Threading: built once, on the first call from any thread; read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The one list, built from the possible values of restore_what_value() on the first call. The
// declarations' default texts point into it, so it lives until the process ends.
const std::vector<std::string>& restore_what_default_names();

// The same names as the default texts of a declaration.
std::vector<std::string_view> restore_what_defaults();

}  // namespace qv::cli
