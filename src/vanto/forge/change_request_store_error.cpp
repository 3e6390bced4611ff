/*
 * Builds the errors of the change-request store from a kind and a held exception. io, decode and
 * lock go through make, which puts the kind's prefix before the held message and keeps the held
 * exception as the cause. unreadable_file forms the same message but sets a CommandError between
 * the two, carrying the path and the hint.
 */
#include "vanto/forge/change_request_store_error.h"

#include <fmt/format.h>

#include "qvcli/services/command_error.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

std::string_view message_prefix(ChangeRequestStoreErrorKind kind) {
  // Indexed by the enum's value, so the order must stay Io, Decode, Lock; a new kind needs an
  // entry here and in kNames below.
  static constexpr std::string_view kPrefixes[] = {
      "I/O error: ", "failed to decode protobuf: ", "failed to acquire lock: "};
  return kPrefixes[static_cast<int>(kind)];
}

}  // namespace

ChangeRequestStoreError ChangeRequestStoreError::make(Kind kind, std::exception_ptr held) {
  // The text is taken from held before held is moved into the result.
  std::string message = std::string(message_prefix(kind)) + qv::inner_message_of(held).message;
  return ChangeRequestStoreError(kind, std::move(message), std::move(held));
}

ChangeRequestStoreError ChangeRequestStoreError::io(std::exception_ptr io_error) {
  return make(Kind::Io, std::move(io_error));
}

ChangeRequestStoreError ChangeRequestStoreError::decode(std::exception_ptr decode_error) {
  return make(Kind::Decode, std::move(decode_error));
}

ChangeRequestStoreError ChangeRequestStoreError::lock(std::exception_ptr file_lock_error) {
  return make(Kind::Lock, std::move(file_lock_error));
}

ChangeRequestStoreError ChangeRequestStoreError::unreadable_file(Kind kind,
                                                                 const std::filesystem::path& file,
                                                                 std::exception_ptr held) {
  std::string message = std::string(message_prefix(kind)) + qv::inner_message_of(held).message;
  // With an error_code, a failing status check does not throw in place of the error being built;
  // the path then counts as no link.
  std::error_code ec;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec));
  std::string which =
      fmt::format("Could not read the change-request records {}{}", terminal_text(file.native()),
                  link ? ": a symbolic link stands in its place" : "");
  // The records only say which change request is a bookmark's: a sync finds them again, and with
  // --allow-inactive the merged ones too, without which the next submit would open a second change
  // request for a merged bookmark.
  auto where = std::make_exception_ptr(qv::cli::CommandError(
      qv::cli::CommandErrorKind::User, qv::Error(std::move(which), std::move(held)),
      {std::string(kUnreadableRecordsHint)}));
  return ChangeRequestStoreError(kind, std::move(message), std::move(where));
}

std::string ChangeRequestStoreError::debug_string() const {
  static constexpr std::string_view kNames[] = {"Io", "Decode", "Lock"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

}  // namespace vanto
