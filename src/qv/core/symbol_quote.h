// Names written the way a user types them in a revision-set expression: bare when the name is an
// identifier, otherwise as a double-quoted string literal that reads back as the same text.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The string-literal escapes: backslash and double quote escaped, NUL, tab, line feed and carriage
// return as \0 \t \n \r, other control characters (below 0x20 and 0x7F) as \xHH. Everything else
// is copied.
void append_revset_string_escaped(std::string& out, std::string_view text);
// The body of a double-quoted literal that reads back as `text`.
std::string escape_string_literal(std::string_view text);

// The name unchanged when it is a whole identifier, else a quoted string literal.
std::string quote_revset_symbol(std::string_view name);

// The quoted name, "@", the quoted remote.
std::string quote_remote_revset_symbol(std::string_view name, std::string_view remote);

}  // namespace qv
