// The error of the change-request store when it loads or saves its file: reading or writing failed
// (Io), the file's content did not decode (Decode), or the store's lock could not be taken (Lock).
// Each message carries the held error's message, and the held error is also the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/held_error.h"

namespace vanto {

enum class ChangeRequestStoreErrorKind { Io, Decode, Lock };

class ChangeRequestStoreError : public qv::VariantError<ChangeRequestStoreErrorKind> {
 public:
  using Kind = ChangeRequestStoreErrorKind;

  // "I/O error: {message of the I/O error}".
  static ChangeRequestStoreError io(std::exception_ptr io_error);
  // "failed to decode protobuf: {message of the decoding error}".
  static ChangeRequestStoreError decode(std::exception_ptr decode_error);
  // "failed to acquire lock: {message of the FileLockError}".
  static ChangeRequestStoreError lock(std::exception_ptr file_lock_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static ChangeRequestStoreError make(Kind kind, std::string_view prefix, std::exception_ptr held);
};

}  // namespace vanto
