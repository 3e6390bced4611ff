/*
 * Builds the error text and rebuilds it whenever the path grows, so message and path stay in step.
 */
#include "qv/proto/decode_error.h"

namespace qv::proto {

namespace {
constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";
}

// The base is initialised first, so the text is copied into the message before description_ takes
// it over.
DecodeError::DecodeError(std::string description)
    : Error(std::string(kPrefix) + description), description_(std::move(description)) {}

void DecodeError::push_path(std::string_view message, std::string_view field) {
  path_.push_back({std::string(message), std::string(field)});
  set_message(format());
}

std::string DecodeError::format() const {
  std::string out(kPrefix);
  for (const auto& entry : path_) {
    out += entry.message;
    out += '.';
    out += entry.field;
    out += ": ";
  }
  out += description_;
  return out;
}

}  // namespace qv::proto
