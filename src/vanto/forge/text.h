// ASCII text rules of what the forge code reads and compares (host names, URL schemes and HTTP
// headers); forge text bound for a terminal goes through the terminal's rule for outside text
// (qvcli/output/terminal_text.h).
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "qvcli/output/terminal_text.h"

namespace vanto::detail {

// ASCII letters lower-cased, every other byte kept: host names and URL schemes compare this way.
std::string lower_ascii(std::string_view text);

// Equal when ASCII letters are compared without regard to case (header names, link relations).
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// Strips blanks, tabs, carriage returns and line feeds from both ends (HTTP header text).
std::string_view trim_http_space(std::string_view text);

}  // namespace vanto::detail

namespace vanto {

// Forge text bound for a terminal follows the terminal's one rule for outside text.
using qv::cli::terminal_text;
using qv::cli::TerminalTextForm;

// A name from outside (a bookmark, a remote, a host, a project) on a line of output: the
// terminal's rule in its one-line form.
inline std::string shown_name(std::string_view name) {
  return terminal_text(name, TerminalTextForm::Line);
}

}  // namespace vanto
