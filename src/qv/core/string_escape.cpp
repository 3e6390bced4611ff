/*
 * Escapes text byte by byte for quoted strings and for messages. Quotes and backslashes get a
 * backslash, control bytes get a one-letter escape if the style has one and a numeric escape
 * otherwise, and other bytes, UTF-8 included, pass through unchanged.
 */
#include "qv/core/string_escape.h"

#include <fmt/format.h>

#include "qv/core/hex_util.h"

namespace qv {

namespace {

// The letter of the one-letter escape of control byte `c` in `style`, or 0 when it has none.
char short_escape(char c, EscapeStyle style) {
  const bool json = style == EscapeStyle::Json;
  switch (c) {
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\0':
      // The digit '0' is a real escape letter, while the value 0 means there is none and sends the
      // caller to the numeric form.
      return json ? 0 : '0';
    case '\b':
      return json ? 'b' : 0;
    case '\f':
      return json ? 'f' : 0;
    default:
      return 0;
  }
}

void append_numeric_escape(std::string& out, unsigned char byte, EscapeStyle style) {
  switch (style) {
    case EscapeStyle::Debug:
      out += fmt::format("\\u{{{:x}}}", byte);
      return;
    case EscapeStyle::Revset:
      out += "\\x";
      out += kHexAlphabet[byte >> 4];
      out += kHexAlphabet[byte & 15];
      return;
    case EscapeStyle::Json:
      out += fmt::format("\\u{:04X}", byte);
      return;
  }
}

// Takes an unsigned byte because a signed char from 0x80 up would be negative and pass the < 0x20
// test.
bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void append_control_escape(std::string& out, char c, EscapeStyle style) {
  if (char letter = short_escape(c, style)) {
    out += '\\';
    out += letter;
  } else {
    append_numeric_escape(out, static_cast<unsigned char>(c), style);
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeStyle style) {
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (is_control(static_cast<unsigned char>(c))) {
      append_control_escape(out, c, style);
    } else {
      out += c;
    }
  }
}

void append_controls_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c != '\n' && is_control(static_cast<unsigned char>(c))) {
      append_control_escape(out, c, EscapeStyle::Debug);
    } else {
      out += c;
    }
  }
}

std::string quote_escaped(std::string_view text, EscapeStyle style) {
  std::string out;
  // Room for the quotes and unescaped text; escapes may still grow the string.
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, style);
  out += '"';
  return out;
}

}  // namespace qv
