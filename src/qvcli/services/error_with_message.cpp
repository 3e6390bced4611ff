/*
 * Pairs a sentence with a lower error as its cause; the debug text shows both, the ordinary
 * message only the sentence.
 */
#include "qvcli/services/error_with_message.h"

#include <fmt/format.h>

namespace qv::cli {

ErrorWithMessage::ErrorWithMessage(std::string message, std::exception_ptr source)
    : Error(std::move(message), std::move(source)) {}

std::string ErrorWithMessage::debug_string() const {
  return fmt::format("ErrorWithMessage {{ message: {}, source: {} }}", debug_text(message()),
                     debug_of(cause_exception()));
}

}  // namespace qv::cli
