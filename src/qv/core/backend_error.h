// The error of every object-store and backend operation.
//
// `hash` fields hold an object id in lowercase hex, as the producers store it. Variants with a
// source error expose it as their cause; `Other` shows the wrapped error's message and passes its
// cause on, keeping the wrapped error itself for callers that inspect it.
//
// Threading: immutable values.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"

namespace qv {

enum class BackendErrorKind {
  InvalidHashLength,
  InvalidUtf8,
  ObjectNotFound,
  ReadObject,
  ReadAccessDenied,
  ReadFile,
  WriteObject,
  Other,
  Unsupported,
};

class BackendError : public VariantError<BackendErrorKind> {
 public:
  using Kind = BackendErrorKind;

  // "Invalid hash length for object of type {object_type} (expected {expected} bytes, got
  // {actual} bytes): {hash}"
  static BackendError invalid_hash_length(std::size_t expected, std::size_t actual,
                                          std::string object_type, std::string hash);
  // "Invalid UTF-8 for object {hash} of type {object_type}"; the decoding error is the cause.
  static BackendError invalid_utf8(std::string object_type, std::string hash,
                                   std::exception_ptr source);
  // "Object {hash} of type {object_type} not found"
  static BackendError object_not_found(std::string object_type, std::string hash,
                                       std::exception_ptr source);
  // "Error when reading object {hash} of type {object_type}"
  static BackendError read_object(std::string object_type, std::string hash,
                                  std::exception_ptr source);
  // "Access denied to read object {hash} of type {object_type}"
  static BackendError read_access_denied(std::string object_type, std::string hash,
                                         std::exception_ptr source);
  // "Error when reading file content for file {path} with id {id}"
  static BackendError read_file(RepoPath path, FileId id, std::exception_ptr source);
  // "Could not write object of type {object_type}"
  static BackendError write_object(std::string object_type, std::exception_ptr source);
  // The wrapped error's own message.
  static BackendError other(std::exception_ptr wrapped);
  // The text itself.
  static BackendError unsupported(std::string message);

  const std::string& object_type() const { return object_type_; }
  const std::string& hash() const { return hash_; }
  std::size_t expected() const { return expected_; }
  std::size_t actual() const { return actual_; }
  // Set for ReadFile.
  const std::optional<RepoPath>& path() const { return path_; }
  const std::optional<FileId>& file_id() const { return file_id_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static BackendError about_object(Kind kind, std::string message, std::string object_type,
                                   std::string hash, std::exception_ptr source);

  std::string object_type_;
  std::string hash_;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::optional<RepoPath> path_;
  std::optional<FileId> file_id_;
};

}  // namespace qv
