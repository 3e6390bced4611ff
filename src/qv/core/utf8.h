// UTF-8 text: validation, decoding and encoding of single characters, white space, and text for
// messages from byte strings that may not be UTF-8 (file names, names read from disk).
//
// Valid UTF-8 means Unicode scalar values in shortest form: no surrogates, no overlong forms,
// nothing above U+10FFFF.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
  // The length of the longest valid prefix.
  std::size_t valid_up_to = 0;
  // The length of the invalid sequence, or nullopt when the text ends inside a sequence.
  std::optional<std::size_t> error_len;

  bool operator==(const Utf8Error&) const = default;
};

// The first UTF-8 error in `bytes`, or nullopt when they are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes); }

// Decodes the UTF-8 character at `pos` into `c` and returns its length in bytes; returns 0 at the
// end of `text` and at a sequence that is not valid UTF-8 (`c` is then left unchanged).
std::size_t decode_utf8_char(std::string_view text, std::size_t pos, char32_t& c);

// Appends the UTF-8 encoding of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// Whether `c` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without the Unicode white space at either end. Bytes that are not valid UTF-8 count as
// text, not as white space.
std::string_view trim_unicode_white_space(std::string_view text);

// `bytes` with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The length in bytes of the C1 control character at `pos` of `text` (U+0080 to U+009F, or a
// byte 0x80 to 0x9F that is no part of a UTF-8 character), or 0 when there is none there. A
// terminal may take one for the start of a control sequence, or swallow it. `pos` is where a
// character starts: the callers step over the rest of each character of several bytes.
std::size_t c1_control_at(std::string_view text, std::size_t pos);
// Whether `text` holds a C1 control character anywhere (c1_control_at).
bool holds_c1_control(std::string_view text);

}  // namespace qv
