// Commit trailers: the "Key: value" lines of a description's last paragraph, as Git writes them
// ("Signed-off-by: ...").
//
// Threading: plain functions over their arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

struct Trailer {
  std::string key;
  // Holds line feeds when the trailer had continuation lines (which keep their leading spaces).
  std::string value;

  friend bool operator==(const Trailer&, const Trailer&) = default;
};

enum class TrailerParseErrorKind { BlankLine, NonTrailerLine };

class TrailerParseError : public VariantError<TrailerParseErrorKind> {
 public:
  using Kind = TrailerParseErrorKind;

  // "The trailer paragraph can't contain a blank line".
  static TrailerParseError blank_line();
  // "Invalid trailer line: <line>".
  static TrailerParseError non_trailer_line(std::string line);

  // The offending line (NonTrailerLine only).
  const std::string& line() const { return line_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::string line_;
};

// The trailers of the description's last paragraph, or none when that paragraph is not a trailer
// paragraph (it holds other lines and nothing Git generated), or when the description has only one
// paragraph. Never fails.
std::vector<Trailer> parse_description_trailers(std::string_view description);

// Reads a text meant to hold trailer lines only. Throws TrailerParseError on a blank line (first)
// or on the topmost line that is not a trailer.
std::vector<Trailer> parse_trailers(std::string_view text);

}  // namespace qv
