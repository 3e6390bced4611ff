/*
 * Turns names into words for pasted commands in two layers: first the command's own pattern or
 * revision syntax, then shell quoting around the result.
 */
#include "vanto/cli/hint_words.h"

#include <algorithm>

#include "qv/core/shell_word.h"
#include "qv/core/symbol_quote.h"

namespace vanto {

std::string pattern_word(std::string_view name) {
  // A leading "-" would make the word an option.
  const bool plain =
      !name.empty() && name.front() != '-' && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./@%+=,").find(c) != std::string_view::npos;
      });
  // The prefix goes inside the quoting: "wip*" becomes exact:wip* first, and that whole text is
  // made one shell word.
  return qv::shell_word(plain ? std::string(name) : "exact:" + std::string(name));
}

std::string revision_word(std::string_view name) {
  return qv::shell_word(qv::quote_revset_symbol(name));
}

}  // namespace vanto
