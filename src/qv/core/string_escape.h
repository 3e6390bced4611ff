// Backslash escaping for the double-quoted string forms the system writes. They all escape the
// double quote and the backslash, copy every byte from 0x20 up (except 0x7F) as it is, and differ
// only in which control bytes have a one-letter escape and how the other control bytes are spelled.
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum class EscapeStyle {
  // Debug forms: \0 \t \n \r, others as \u{1b} (lower-case hex, no padding).
  Debug,
  // Revision-set string literals: \0 \t \n \r, others as \x1b (two lower-case hex digits).
  Revset,
  // The escapes of JSON strings, shared by TOML basic strings and GraphQL strings: \b \t \n \f \r,
  // others (NUL included) as \u001B (four upper-case hex digits).
  Json,
};

// Appends `text` escaped in `style`, without quotes.
void append_escaped(std::string& out, std::string_view text, EscapeStyle style);

// `text` escaped in `style`, between double quotes.
std::string quote_escaped(std::string_view text, EscapeStyle style);

// Appends `text` with every control byte except the line feed spelled as the debug forms spell
// it, and every other byte (quotes and backslashes included) as it is: for messages shown to
// users, whose line breaks belong to the text. Escaping an escaped text changes nothing.
void append_controls_escaped(std::string& out, std::string_view text);

}  // namespace qv
