/*
 * Reads one colour text into the matching alternative of StyleColor. The forms are tried from the
 * fixed words to the prefixed ones, and the helpers report a mismatch as an empty optional.
 * Refusals therefore meet at a single throw, which quotes the whole text as it was given.
 */
#include "qvcli/output/style_color.h"

#include <array>
#include <string>

#include "qv/core/hex_util.h"

namespace qv::cli {

namespace {

// The order is the numbering: a name's position is its colour index.
constexpr std::array<std::string_view, 8> kBaseNames = {"black", "red",     "green", "yellow",
                                                        "blue",  "magenta", "cyan",  "white"};

std::optional<NamedColor> named_color(std::string_view text) {
  std::uint8_t offset = 0;
  if (text.starts_with("bright ")) {
    text.remove_prefix(7);
    // "bright blue" leaves "blue" at position 4, which gives 8 + 4 = 12.
    offset = 8;
  }
  for (std::size_t i = 0; i < kBaseNames.size(); ++i) {
    if (text == kBaseNames[i]) return NamedColor{static_cast<std::uint8_t>(offset + i)};
  }
  return std::nullopt;
}

// The number after "ansi-color-": "0", or no leading zero; an optional "+"; at most 255.
std::optional<IndexedColor> indexed_color(std::string_view number) {
  if (number != "0" && number.starts_with('0')) return std::nullopt;
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` never passes 2559 and a long run of digits cannot
    // overflow it.
    if (value > 255) return std::nullopt;
  }
  return IndexedColor{static_cast<std::uint8_t>(value)};
}

std::optional<RgbColor> rgb_color(std::string_view hex) {
  // Six digits decode to exactly the three bytes indexed below.
  if (hex.size() != 6) return std::nullopt;
  const auto digits = full_hex_decode(hex);
  if (!digits) return std::nullopt;
  return RgbColor{(*digits)[0], (*digits)[1], (*digits)[2]};
}

}  // namespace

InvalidColorError::InvalidColorError(std::string_view text)
    : Error("Invalid color: " + std::string(text)) {}

StyleColor parse_color_name(std::string_view text) {
  if (text == "default") return DefaultColor{};
  if (auto named = named_color(text)) return *named;
  constexpr std::string_view kIndexedPrefix = "ansi-color-";
  if (text.starts_with(kIndexedPrefix)) {
    // A bad number after the prefix is not an error yet; it falls through to the throw at the end.
    if (auto indexed = indexed_color(text.substr(kIndexedPrefix.size()))) return *indexed;
  } else if (text.starts_with('#')) {
    if (auto rgb = rgb_color(text.substr(1))) return *rgb;
  }
  throw InvalidColorError(text);
}

}  // namespace qv::cli
