// ASCII character classes for the grammars of dates, sizes and TOML, which must not depend on the
// C locale.
//
// Threading: pure functions.
#pragma once

namespace qv {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace qv
