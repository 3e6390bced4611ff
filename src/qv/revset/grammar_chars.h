// Character classes shared by the expression grammars.
//
// Threading: stateless functions.
#pragma once

namespace qv::detail {

inline bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
inline bool is_grammar_whitespace(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\f';
}
// The first character of a function name, and the following ones.
inline bool is_function_name_start(char32_t c) { return is_ascii_letter(c) || c == U'_'; }
inline bool is_function_name_char(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_';
}
// One of the characters a string escape names after the backslash (apart from "x").
inline bool is_simple_escape(char32_t c) {
  return c == U't' || c == U'r' || c == U'n' || c == U'0' || c == U'e' || c == U'"' || c == U'\\';
}

}  // namespace qv::detail
