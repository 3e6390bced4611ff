// Texts joined at compile time. A string literal joins another literal by adjacency but not a
// named constant, so a text that embeds a shared one (an address, a paragraph) is written as
// `joined<"See ", kDocsAddress, "latest/revsets/">`: one static array per distinct text, with
// nothing to build at start-up and nothing to own.
//
// Threading: constants only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace qv {

// The characters of a text with its terminating NUL, usable as a template argument. It converts
// to a std::string_view of itself; a temporary does not, as the view would outlive it.
template <std::size_t N>
struct StaticText {
  char chars[N] = {};

  // Implicit, so that a literal can stand where a StaticText is expected.
  constexpr StaticText(const char (&text)[N]) { std::copy_n(text, N, chars); }

  constexpr std::string_view view() const& { return {chars, N - 1}; }
  constexpr operator std::string_view() const& { return view(); }
  std::string_view view() const&& = delete;
  operator std::string_view() const&& = delete;
};

namespace detail {

template <StaticText... Parts>
constexpr auto join_static_texts() {
  constexpr std::size_t kSize = (std::size_t{1} + ... + (sizeof(Parts.chars) - 1));
  char out[kSize] = {};
  std::size_t at = 0;
  ((std::copy_n(Parts.chars, sizeof(Parts.chars) - 1, out + at), at += sizeof(Parts.chars) - 1),
   ...);
  return StaticText<kSize>(out);
}

}  // namespace detail

// The parts one after the other, as one static StaticText, itself usable as a part.
template <StaticText... Parts>
inline constexpr auto joined = detail::join_static_texts<Parts...>();

}  // namespace qv
