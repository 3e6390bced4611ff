// Text values given on the command line: an author written as a display name and an e-mail
// address in angle brackets, "Jane Doe <jane@example.com>".
//
// Threading: stateless functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "qv/core/error.h"

namespace qv::cli {

// "Invalid author string".
class InvalidAuthorStringError : public Error {
 public:
  InvalidAuthorStringError() : Error("Invalid author string") {}
};

// Name and e-mail of an author text. The e-mail runs from the first "<" after the name to a ">"
// that ends the text and holds at least one character and no line feed; white space (Unicode's,
// line feeds included) between the name and "<" is dropped, white space before or inside the name
// stays. A name cannot span lines: what stands before the last line feed ahead of the name is left
// out. Throws InvalidAuthorStringError.
std::pair<std::string, std::string> parse_author_string(std::string_view text);

}  // namespace qv::cli
