#include "qv/index/index_error.h"

#include <fmt/format.h>

namespace qv {

IndexQueryError::IndexQueryError(Kind kind, std::string message, std::exception_ptr cause,
                                 std::exception_ptr held)
    : Error(std::move(message), std::move(cause)), kind_(kind), held_(std::move(held)) {}

IndexQueryError IndexQueryError::all_heads_for_gc_unsupported() {
  return IndexQueryError(Kind::AllHeadsForGcUnsupported,
                         "Cannot collect all heads by index of this type", nullptr, nullptr);
}

IndexQueryError IndexQueryError::other(std::exception_ptr err) {
  InnerMessage inner = inner_message_of(err);
  return IndexQueryError(Kind::Other, std::move(inner.message), std::move(inner.cause),
                         std::move(err));
}

std::string IndexQueryError::debug_string() const {
  if (kind_ == Kind::AllHeadsForGcUnsupported) return "AllHeadsForGcUnsupported";
  return fmt::format("Other({})", debug_of(held_));
}

IndexPersistError::IndexPersistError(Kind kind, std::string message, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), kind_(kind) {}

IndexPersistError IndexPersistError::read(std::exception_ptr err) {
  return IndexPersistError(Kind::Read, "Failed to read index", std::move(err));
}

IndexPersistError IndexPersistError::write(std::exception_ptr err) {
  return IndexPersistError(Kind::Write, "Failed to write index", std::move(err));
}

std::string IndexPersistError::debug_string() const {
  return fmt::format("{}({})", kind_ == Kind::Read ? "Read" : "Write", debug_of(cause_exception()));
}

}  // namespace qv
