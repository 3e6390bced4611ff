// What a real terminal makes of bytes: they are shown in a detached tmux pane and the pane is read
// back with its attributes (tmux's own SGR sequences, one run per change of attributes).
//
// Threading: each call runs its own tmux server.
#pragma once

#include <string>
#include <string_view>

namespace qv::testing {

// The pane's lines after `bytes` were written to it, with attributes (capture-pane -e -p), each
// line without its trailing blanks.
std::string tmux_screen(std::string_view bytes, int columns = 80, int rows = 12);

}  // namespace qv::testing
