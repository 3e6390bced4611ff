// ASCII text rules of what the forge code reads and compares (host names, URL schemes and HTTP
// headers), and the one escaping of forge text bound for a terminal.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vanto::detail {

// ASCII letters lower-cased, every other byte kept: host names and URL schemes compare this way.
std::string lower_ascii(std::string_view text);

// Equal when ASCII letters are compared without regard to case (header names, link relations).
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// Strips blanks, tabs, carriage returns and line feeds from both ends (HTTP header text).
std::string_view trim_http_space(std::string_view text);

}  // namespace vanto::detail

namespace vanto {

// Where forge text is shown, which decides the two characters that differ.
enum class TerminalTextForm {
  // In a message: line feeds stay (an explanation may have several lines), and ESC is spelled
  // out like every other control.
  Message,
  // On one line of a drawing (stack log): line feeds are spelled out too, and ESC is shown as
  // U+241B, as the terminal formatters show it.
  Line,
};

// Text a forge sent (an error body, a title, an address), fit to be shown on a terminal. Bytes
// that are not UTF-8 become U+FFFD first: a lone 0x9B is CSI to an 8-bit terminal. Then every
// control character, C0 (but the line feed of a message), DEL and C1, is spelled out ("\u{1b}",
// "\r", "\u{9b}"), so that no answer can move the cursor, overwrite a line, retitle the window or
// clear the screen. Every other character stays. Escaping an escaped text changes nothing.
std::string terminal_text(std::string_view text, TerminalTextForm form = TerminalTextForm::Message);

}  // namespace vanto
