// The `identifier` rule of the revision-set language: parts made of characters with the Unicode
// XID_Continue property, "_", "*" and "/", joined by single ".", "-" or "+". A name that is a whole
// identifier can be written bare in an expression; any other name needs quotes.
//
// The character property follows Unicode 17.0 (a generated table, unicode_xid_table.h).
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

// Whether `c` has the Unicode XID_Continue property.
bool is_xid_continue(char32_t c);

// Whether `c` may appear in a part of an identifier: XID_Continue, "_", "*" or "/".
bool is_identifier_part_char(char32_t c);

// The length in bytes of the longest identifier at the start of `text`; 0 when `text` does not
// begin with an identifier character. Bytes that are not valid UTF-8 end the identifier.
std::size_t identifier_match_length(std::string_view text);

// Whether all of `text` is one identifier.
bool is_identifier(std::string_view text);

}  // namespace qv
