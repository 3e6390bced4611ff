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

// Text a forge sent (an error body, a title, an address), fit to be shown on a terminal: every
// control character but the line feed, C1 ones included, is spelled out ("\u{1b}"), so that no
// answer can move the cursor, retitle the window or clear the screen. Every other byte stays.
// Escaping an escaped text changes nothing.
std::string terminal_text(std::string_view text);

}  // namespace vanto
