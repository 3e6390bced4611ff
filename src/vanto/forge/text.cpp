#include "vanto/forge/text.h"

#include <utf8proc.h>

#include "qv/core/file_util.h"

namespace vanto::detail {

namespace {

bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length and value of the code point at `pos`, or a negative length when it is invalid.
utf8proc_ssize_t next_code_point(std::string_view text, std::size_t pos, utf8proc_int32_t* cp) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                          static_cast<utf8proc_ssize_t>(text.size() - pos), cp);
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return !qv::find_utf8_error(text).has_value(); }

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = 0;
  bool seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    auto len = next_code_point(text, pos, &cp);
    if (len <= 0) len = 1, cp = -1;
    if (!is_white_space(cp)) {
      if (!seen) start = pos;
      seen = true;
      end = pos + static_cast<std::size_t>(len);
    }
    pos += static_cast<std::size_t>(len);
  }
  return seen ? text.substr(start, end - start) : text.substr(0, 0);
}

}  // namespace vanto::detail
