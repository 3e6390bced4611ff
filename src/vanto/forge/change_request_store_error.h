// The error of the change-request store when it loads or saves its file: reading or writing failed
// (Io), the file's content did not decode (Decode), or the store's lock could not be taken (Lock).
// Each message carries the held error's message, and the held error is also the cause; when the
// store file itself cannot be read, a cause between them says which file it is, with the way out
// as its hint.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv/core/held_error.h"

namespace vanto {

enum class ChangeRequestStoreErrorKind { Io, Decode, Lock };

inline constexpr std::string_view kUnreadableRecordsHint =
    "Move the file aside, then run `qv-vanto stack sync --allow-inactive`, which finds the change "
    "requests of the stack again, the merged ones too";

class ChangeRequestStoreError : public qv::VariantError<ChangeRequestStoreErrorKind> {
 public:
  using Kind = ChangeRequestStoreErrorKind;

  // "I/O error: {message of the I/O error}".
  static ChangeRequestStoreError io(std::exception_ptr io_error);
  // "failed to decode protobuf: {message of the decoding error}".
  static ChangeRequestStoreError decode(std::exception_ptr decode_error);
  // "failed to acquire lock: {message of the FileLockError}".
  static ChangeRequestStoreError lock(std::exception_ptr file_lock_error);
  // io() and decode() for the store file `file`, which could not be read or decoded (or which a
  // symbolic link stands in place of). Their cause, a qv::cli::CommandError, names the file, "Could
  // not read the change-request records {file}" (followed by ": a symbolic link stands in its
  // place" for a link), is caused by the held error, and carries the way out as its hint,
  // kUnreadableRecordsHint.
  static ChangeRequestStoreError unreadable_file(Kind kind, const std::filesystem::path& file,
                                                 std::exception_ptr held);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static ChangeRequestStoreError make(Kind kind, std::exception_ptr held);
};

}  // namespace vanto
