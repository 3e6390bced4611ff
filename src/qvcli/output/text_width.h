// How wide text is on a terminal: display columns of UTF-8 text, counted per grapheme cluster (a
// letter with its combining marks, an emoji sequence), so that what a terminal draws as one
// character is counted once.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::cli {

struct Grapheme {
  // Bytes of the cluster; at least 1 unless at the end of the text.
  std::size_t size = 0;
  // Terminal columns: 0 for controls and lone combining marks, 2 for wide and emoji clusters.
  int width = 0;
};

// The grapheme cluster that starts at `pos`. A byte that is not valid UTF-8 is a cluster of its
// own, one column wide (terminals show a replacement character).
Grapheme next_grapheme(std::string_view text, std::size_t pos);

// The columns `text` takes; escape sequences are not recognised here.
std::size_t display_width(std::string_view text);

}  // namespace qv::cli
