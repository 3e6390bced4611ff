// The error of the change-request store when it loads or saves its file: reading or writing failed
// (Io), the file's content did not decode (Decode), or the store's lock could not be taken (Lock).
// Each message carries the held error's message, and the held error is also the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace vanto {

class ChangeRequestStoreError : public qv::Error, public qv::DebugForm {
 public:
  enum class Kind { Io, Decode, Lock };

  // "I/O error: {message of the I/O error}".
  static ChangeRequestStoreError io(std::exception_ptr io_error);
  // "failed to decode protobuf: {message of the decoding error}".
  static ChangeRequestStoreError decode(std::exception_ptr decode_error);
  // "failed to acquire lock: {message of the FileLockError}".
  static ChangeRequestStoreError lock(std::exception_ptr file_lock_error);

  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const override;

 private:
  ChangeRequestStoreError(Kind kind, std::string_view prefix, std::exception_ptr held);
  Kind kind_;
};

}  // namespace vanto
