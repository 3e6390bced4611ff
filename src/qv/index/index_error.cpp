#include "qv/index/index_error.h"

namespace qv {

IndexQueryError IndexQueryError::all_heads_for_gc_unsupported() {
  return IndexQueryError(Kind::AllHeadsForGcUnsupported,
                         "Cannot collect all heads by index of this type");
}

IndexQueryError IndexQueryError::other(std::exception_ptr err) {
  return IndexQueryError(Kind::Other, ShowInner{}, std::move(err));
}

std::string IndexQueryError::debug_string() const {
  return debug_variant(kind() == Kind::Other ? "Other" : "AllHeadsForGcUnsupported");
}

IndexPersistError IndexPersistError::read(std::exception_ptr err) {
  return IndexPersistError(Kind::Read, "Failed to read index", std::move(err));
}

IndexPersistError IndexPersistError::write(std::exception_ptr err) {
  return IndexPersistError(Kind::Write, "Failed to write index", std::move(err));
}

std::string IndexPersistError::debug_string() const {
  return debug_variant(kind() == Kind::Read ? "Read" : "Write");
}

}  // namespace qv
