// Reading TOML 1.0 text into a Document (toml_document.h), and the parse error with its
// rendering: "TOML parse error at line L, column C", the source line behind a gutter with carets
// under the faulty span, then the reason.
//
// Threading: stateless functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/toml_document.h"
#include "qv/core/error.h"

namespace qv::toml {

class ParseError : public Error {
 public:
  // `offset` and `length` are byte positions in `source`.
  ParseError(std::string_view source, std::size_t offset, std::size_t length, std::string reason);

  // Both counted from 1; the column counts characters, not bytes.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  const std::string& reason() const { return reason_; }

 private:
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  std::string reason_;
};

// Parses dotted-key syntax ("a.'b.c' . d"): bare, basic or literal keys separated by dots with
// optional blanks. Throws ParseError.
std::vector<Key> parse_dotted_key(std::string_view text);

// Parses the text of one value ("5", "'x'", "[1, 2]", "{ a = 1 }"); blanks and line breaks may
// surround it, nothing else. Throws ParseError.
Value parse_value(std::string_view text);

}  // namespace qv::toml
