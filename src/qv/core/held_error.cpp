/*
 * Inspects a held exception's dynamic type to find the message, cause and debug text that the
 * error wrapping it shows.
 */
#include "qv/core/held_error.h"

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/core/string_escape.h"

namespace qv {

InnerMessage inner_message_of(const std::exception_ptr& held) {
  const std::exception* e = exception_in(held);
  if (!e) return {};
  if (const auto* err = dynamic_cast<const Error*>(e)) {
    return {err->message(), err->cause_exception()};
  }
  return {std::string(raw_error_message(*e)), nullptr};
}

std::string debug_text(std::string_view text) { return quote_escaped(text, EscapeStyle::Debug); }

std::string debug_of(const std::exception_ptr& held) {
  const std::exception* e = exception_in(held);
  if (!e) return "None";
  // DebugForm does not derive from std::exception, so this cross-cast succeeds only when the held
  // object's class inherits from both.
  if (const auto* d = dynamic_cast<const DebugForm*>(e)) return d->debug_string();
  return fmt::format("Error({})", debug_text(raw_error_message(*e)));
}

}  // namespace qv
