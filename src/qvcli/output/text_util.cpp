#include "qvcli/output/text_util.h"

#include <re2/re2.h>

namespace qv::cli {

namespace {

// RE2's \s is ASCII white space only; an author may separate the address with any character that
// has the Unicode White_Space property. RE2's "." excludes only the line feed and "$" (without
// multi-line mode) matches only at the very end of the text.
constexpr std::string_view kUnicodeWhiteSpace =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

const RE2& author_pattern() {
  static const RE2 pattern("(?P<name>.*?)" + std::string(kUnicodeWhiteSpace) + "*<(?P<email>.+)>$");
  return pattern;
}

}  // namespace

std::pair<std::string, std::string> parse_author_string(std::string_view text) {
  std::string name;
  std::string email;
  if (!RE2::PartialMatch(text, author_pattern(), &name, &email)) {
    throw InvalidAuthorStringError();
  }
  return {std::move(name), std::move(email)};
}

}  // namespace qv::cli
