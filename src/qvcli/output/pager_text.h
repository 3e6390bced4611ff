// How the built-in pager lays out one line of its input on the screen: the line cut into screen
// rows of a given width (wrapped at any character, at word boundaries, or not at all and then
// seen through a window that scrolls sideways).
//
// Colour sequences (SGR) and hyperlinks (OSC 8) take no columns and are kept: each row starts
// with the colours and the link in effect where it begins and ends by resetting them, so rows can
// be drawn alone. Other control sequences are dropped; tabs become blanks up to the next multiple
// of eight columns; other control characters are shown as "^X".
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/output/builtin_pager.h"

namespace qv::cli {

// The rows of `line` (without its line end) on a screen `width` columns wide; with no wrapping,
// the one row shows the columns from `left` on. Always at least one row.
std::vector<std::string> layout_pager_line(std::string_view line, BuiltinPagerWrapping wrapping,
                                           std::size_t width, std::size_t left = 0);

}  // namespace qv::cli
