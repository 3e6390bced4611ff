#include "qv/core/held_error.h"

#include <fmt/format.h>

#include "qv/core/error.h"

namespace qv {

InnerMessage inner_message_of(const std::exception_ptr& held) {
  const std::exception* e = exception_in(held);
  if (!e) return {};
  if (const auto* err = dynamic_cast<const Error*>(e)) {
    return {err->message(), err->cause_exception()};
  }
  return {error_message(*e), nullptr};
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_of(const std::exception_ptr& held) {
  const std::exception* e = exception_in(held);
  if (!e) return "None";
  if (const auto* d = dynamic_cast<const DebugForm*>(e)) return d->debug_string();
  return fmt::format("Error({})", debug_text(error_message(*e)));
}

}  // namespace qv
