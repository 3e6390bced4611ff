#include "qv/core/debug_string.h"

#include <fmt/format.h>

namespace qv {

std::string debug_quote(std::string_view text) { return fmt::format("{:?}", text); }

std::string debug_tuple(std::string_view type_name, std::string_view text) {
  return fmt::format("{}({:?})", type_name, text);
}

}  // namespace qv
