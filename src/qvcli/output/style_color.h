// Colours of the terminal's colour labels, as the `colors` configuration writes them: "default",
// the sixteen names ("red", "bright red", ...), "ansi-color-N" for N in 0..255, and "#rrggbb".
//
// Threading: values and stateless functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "qv/core/error.h"

namespace qv::cli {

// The terminal's own default colour.
struct DefaultColor {
  bool operator==(const DefaultColor&) const = default;
};
// One of the sixteen named colours: black .. white are 0..7, their bright forms 8..15.
struct NamedColor {
  std::uint8_t index = 0;
  bool operator==(const NamedColor&) const = default;
};
// A colour of the 256-colour palette. Written like a named colour of the same number but a
// different value.
struct IndexedColor {
  std::uint8_t index = 0;
  bool operator==(const IndexedColor&) const = default;
};
struct RgbColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const RgbColor&) const = default;
};

using StyleColor = std::variant<DefaultColor, NamedColor, IndexedColor, RgbColor>;

// "Invalid color: {text}".
class InvalidColorError : public Error {
 public:
  explicit InvalidColorError(std::string_view text);
};

// Matches exactly (letter case and the single space after "bright" count). Throws
// InvalidColorError.
StyleColor parse_color_name(std::string_view text);

}  // namespace qv::cli
