#include "vanto/forge/change_request_store_error.h"

#include <fmt/format.h>

namespace vanto {

ChangeRequestStoreError::ChangeRequestStoreError(Kind kind, std::string_view prefix,
                                                 std::exception_ptr held)
    : qv::Error(fmt::format("{}{}", prefix, qv::inner_message_of(held).message), held),
      kind_(kind) {}

ChangeRequestStoreError ChangeRequestStoreError::io(std::exception_ptr io_error) {
  return ChangeRequestStoreError(Kind::Io, "I/O error: ", std::move(io_error));
}

ChangeRequestStoreError ChangeRequestStoreError::decode(std::exception_ptr decode_error) {
  return ChangeRequestStoreError(Kind::Decode,
                                 "failed to decode protobuf: ", std::move(decode_error));
}

ChangeRequestStoreError ChangeRequestStoreError::lock(std::exception_ptr file_lock_error) {
  return ChangeRequestStoreError(Kind::Lock,
                                 "failed to acquire lock: ", std::move(file_lock_error));
}

std::string ChangeRequestStoreError::debug_string() const {
  const char* name = kind_ == Kind::Io ? "Io" : kind_ == Kind::Decode ? "Decode" : "Lock";
  return fmt::format("{}({})", name, qv::debug_of(cause_exception()));
}

}  // namespace vanto
