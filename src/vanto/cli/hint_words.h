// Names as words of a command that a hint prints for the user to paste into a shell: each is
// quoted as a shell word where it needs it, and written as the command reads it, so that the pasted
// command acts on that name alone. Quarvel reads a bookmark or remote name of `qv bookmark track`
// as a glob pattern and one of `qv new` as a revision.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

namespace vanto {

// A name for a string-pattern argument: the name itself when it holds only ASCII letters, digits
// and "-_./@%+=," and does not begin with "-" (a glob that matches it alone, and no option), else
// the pattern "exact:{name}"; as a shell word.
std::string pattern_word(std::string_view name);

// A bookmark name as a revision (qv::quote_revset_symbol), as a shell word.
std::string revision_word(std::string_view name);

}  // namespace vanto
