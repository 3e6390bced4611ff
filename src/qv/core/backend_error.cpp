/*
 * Builds backend errors and renders their debug text. The factories for object errors format the
 * message from the type and hash, then hand both to about_object, which constructs the error and
 * stores the fields. read_file does the same work itself because it carries a path and file id,
 * while other and unsupported store no extra fields. debug_string later switches on the kind and
 * reads back the fields which that kind's factory filled in.
 */
#include "qv/core/backend_error.h"

#include <fmt/format.h>

namespace qv {

BackendError BackendError::invalid_hash_length(std::size_t expected, std::size_t actual,
                                               std::string object_type, std::string hash) {
  // Formatted in its own statement because the call below moves from object_type and hash. Lengths
  // 20 and 3 give "(expected 20 bytes, got 3 bytes)".
  auto message =
      fmt::format("Invalid hash length for object of type {} (expected {} bytes, got {} bytes): {}",
                  object_type, expected, actual, hash);
  // The null source means this kind carries no cause; the two lengths are set afterwards, since
  // about_object does not take them.
  BackendError e = about_object(Kind::InvalidHashLength, std::move(message), std::move(object_type),
                                std::move(hash), nullptr);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

// Leaves the lengths at 0 and the path and file id empty, so a kind that needs them must set them
// on the returned error.
BackendError BackendError::about_object(Kind kind, std::string message, std::string object_type,
                                        std::string hash, std::exception_ptr source) {
  BackendError e(kind, std::move(message), std::move(source));
  e.object_type_ = std::move(object_type);
  e.hash_ = std::move(hash);
  return e;
}

BackendError BackendError::invalid_utf8(std::string object_type, std::string hash,
                                        std::exception_ptr source) {
  auto message = fmt::format("Invalid UTF-8 for object {} of type {}", hash, object_type);
  return about_object(Kind::InvalidUtf8, std::move(message), std::move(object_type),
                      std::move(hash), std::move(source));
}

BackendError BackendError::object_not_found(std::string object_type, std::string hash,
                                            std::exception_ptr source) {
  auto message = fmt::format("Object {} of type {} not found", hash, object_type);
  return about_object(Kind::ObjectNotFound, std::move(message), std::move(object_type),
                      std::move(hash), std::move(source));
}

BackendError BackendError::read_object(std::string object_type, std::string hash,
                                       std::exception_ptr source) {
  auto message = fmt::format("Error when reading object {} of type {}", hash, object_type);
  return about_object(Kind::ReadObject, std::move(message), std::move(object_type), std::move(hash),
                      std::move(source));
}

BackendError BackendError::read_access_denied(std::string object_type, std::string hash,
                                              std::exception_ptr source) {
  auto message = fmt::format("Access denied to read object {} of type {}", hash, object_type);
  return about_object(Kind::ReadAccessDenied, std::move(message), std::move(object_type),
                      std::move(hash), std::move(source));
}

BackendError BackendError::read_file(RepoPath path, FileId id, std::exception_ptr source) {
  // The message reads path and id here, so they may be moved into the fields only after this
  // construction.
  BackendError e(Kind::ReadFile,
                 fmt::format("Error when reading file content for file {} with id {}",
                             path.as_internal_string(), id),
                 std::move(source));
  e.path_ = std::move(path);
  e.file_id_ = std::move(id);
  return e;
}

BackendError BackendError::write_object(std::string object_type, std::exception_ptr source) {
  auto message = fmt::format("Could not write object of type {}", object_type);
  // No hash is passed, so hash() is empty for this kind.
  return about_object(Kind::WriteObject, std::move(message), std::move(object_type), {},
                      std::move(source));
}

BackendError BackendError::other(std::exception_ptr wrapped) {
  return BackendError(Kind::Other, ShowInner{}, wrapped);
}

BackendError BackendError::unsupported(std::string message) {
  return BackendError(Kind::Unsupported, std::move(message));
}

std::string BackendError::debug_string() const {
  std::string source = debug_of(held_exception());
  switch (kind()) {
    case Kind::InvalidHashLength:
      return fmt::format(
          "InvalidHashLength {{ expected: {}, actual: {}, object_type: {}, hash: {} }}", expected_,
          actual_, debug_text(object_type_), debug_text(hash_));
    case Kind::InvalidUtf8:
    case Kind::ObjectNotFound:
    case Kind::ReadObject:
    case Kind::ReadAccessDenied: {
      // Must list the names in enum order, and the four kinds must stay adjacent in the enum,
      // because the index is the distance from InvalidUtf8. ReadObject is 3 and InvalidUtf8 is 1,
      // so index 2 picks "ReadObject".
      static constexpr const char* kNames[] = {"InvalidUtf8", "ObjectNotFound", "ReadObject",
                                               "ReadAccessDenied"};
      const char* name = kNames[static_cast<int>(kind()) - static_cast<int>(Kind::InvalidUtf8)];
      return fmt::format("{} {{ object_type: {}, hash: {}, source: {} }}", name,
                         debug_text(object_type_), debug_text(hash_), source);
    }
    case Kind::ReadFile:
      // Both optionals are dereferenced unchecked, relying on read_file having filled them. The
      // qv:: prefix is needed because the member debug_string hides the free functions of that
      // name.
      return fmt::format("ReadFile {{ path: {}, id: {}, source: {} }}", qv::debug_string(*path_),
                         qv::debug_string(*file_id_), source);
    case Kind::WriteObject:
      return fmt::format("WriteObject {{ object_type: {}, source: {} }}", debug_text(object_type_),
                         source);
    case Kind::Other:
      return debug_variant("Other");
    case Kind::Unsupported:
      return fmt::format("Unsupported({})", debug_text(message()));
  }
  // Each enumerator returns above, so only a kind value outside the enum gets here.
  return {};
}

}  // namespace qv
