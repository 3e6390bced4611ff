// Splitting a command line into words the way a POSIX shell reads them, without running or
// expanding anything: blanks (space, tab, line feed) separate words; a "#" that begins a word
// starts a comment to the end of the line; single quotes keep everything literally; inside double
// quotes a backslash escapes only "$", "`", '"', "\" and a line feed (an escaped line feed
// disappears) and stays in the word before any other character; outside quotes a backslash takes
// the next character literally, and a backslash before a line feed removes both.
//
// Nothing is expanded: "$HOME", "`cmd`", "~" and "*" stay as written. (The C library's word
// expansion would run command substitutions, so it is not used.)
//
// Threading: stateless functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The words of `text`, or nullopt when a quote is not closed or the text ends in a backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace qv::cli
