#include "vanto/forge/change_request_store_error.h"

namespace vanto {

ChangeRequestStoreError ChangeRequestStoreError::make(Kind kind, std::string_view prefix,
                                                      std::exception_ptr held) {
  std::string message = std::string(prefix) + qv::inner_message_of(held).message;
  return ChangeRequestStoreError(kind, std::move(message), std::move(held));
}

ChangeRequestStoreError ChangeRequestStoreError::io(std::exception_ptr io_error) {
  return make(Kind::Io, "I/O error: ", std::move(io_error));
}

ChangeRequestStoreError ChangeRequestStoreError::decode(std::exception_ptr decode_error) {
  return make(Kind::Decode, "failed to decode protobuf: ", std::move(decode_error));
}

ChangeRequestStoreError ChangeRequestStoreError::lock(std::exception_ptr file_lock_error) {
  return make(Kind::Lock, "failed to acquire lock: ", std::move(file_lock_error));
}

std::string ChangeRequestStoreError::debug_string() const {
  static constexpr std::string_view kNames[] = {"Io", "Decode", "Lock"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

}  // namespace vanto
