/*
 * Builds the errors that a heads store throws and the debug text they show. Each factory fixes the
 * kind and message and passes on the causing exception. Read and Lock leave the operation id at
 * its empty default, and debug_string() prints that id for Write alone.
 */
#include "qv/op/op_heads_store.h"

#include <fmt/format.h>

namespace qv {

OpHeadsStoreError::OpHeadsStoreError(Kind kind, std::string message, std::exception_ptr source,
                                     OperationId new_op_id)
    : VariantError(kind, std::move(message), std::move(source)), new_op_id_(std::move(new_op_id)) {}

OpHeadsStoreError OpHeadsStoreError::read(std::exception_ptr source) {
  return OpHeadsStoreError(Kind::Read, "Failed to read operation heads", std::move(source));
}

OpHeadsStoreError OpHeadsStoreError::write(OperationId new_op_id, std::exception_ptr source) {
  // Formatted ahead of the return, which moves new_op_id away; the hex text has to be taken while
  // the id is still intact.
  std::string message = fmt::format("Failed to record operation head {}", new_op_id.hex());
  return OpHeadsStoreError(Kind::Write, std::move(message), std::move(source),
                           std::move(new_op_id));
}

OpHeadsStoreError OpHeadsStoreError::lock(std::exception_ptr source) {
  return OpHeadsStoreError(Kind::Lock, "Failed to lock operation heads store", std::move(source));
}

std::string OpHeadsStoreError::debug_string() const {
  switch (kind()) {
    case Kind::Read:
      return debug_variant("Read");
    case Kind::Write:
      // The qualifier is needed because the member debug_string() hides the free function of that
      // name inside this class.
      return fmt::format("Write {{ new_op_id: {}, source: {} }}", qv::debug_string(new_op_id_),
                         debug_of(held_exception()));
    case Kind::Lock:
      return debug_variant("Lock");
  }
  return debug_variant("Unknown");
}

}  // namespace qv
