// Errors of the commit index: a query the index cannot answer, a failure to read or write the
// index through the index store, and a segment file that cannot be loaded.
//
// Threading: immutable values.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "qv/core/held_error.h"

namespace qv {

enum class IndexQueryErrorKind { AllHeadsForGcUnsupported, Other };

class IndexQueryError : public VariantError<IndexQueryErrorKind> {
 public:
  using Kind = IndexQueryErrorKind;

  // "Cannot collect all heads by index of this type".
  static IndexQueryError all_heads_for_gc_unsupported();
  // Shows the held error's message and passes its cause on.
  static IndexQueryError other(std::exception_ptr err);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class IndexPersistErrorKind { Read, Write };

class IndexPersistError : public VariantError<IndexPersistErrorKind> {
 public:
  using Kind = IndexPersistErrorKind;

  // "Failed to read index", with the store's error as the cause.
  static IndexPersistError read(std::exception_ptr err);
  // "Failed to write index", with the store's error as the cause.
  static IndexPersistError write(std::exception_ptr err);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class SegmentLoadErrorKind { UnexpectedVersion, Other };

// A commit or changed-path segment file that cannot be loaded. `kind_text` is "commit" or
// "changed-path".
class SegmentLoadError : public VariantError<SegmentLoadErrorKind> {
 public:
  using Kind = SegmentLoadErrorKind;

  // "Unexpected {kind} index version".
  static SegmentLoadError unexpected_version(std::string kind_text, std::uint32_t found_version,
                                             std::uint32_t expected_version);
  // "Failed to load {kind} index file '{name}'", with the I/O or data error as the cause.
  static SegmentLoadError other(std::string kind_text, std::string name, std::exception_ptr error);

  const std::string& kind_text() const noexcept { return kind_text_; }
  // UnexpectedVersion only.
  std::uint32_t found_version() const noexcept { return found_version_; }
  std::uint32_t expected_version() const noexcept { return expected_version_; }
  // Other only: the lowercase hex id of the file that failed.
  const std::string& name() const noexcept { return name_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::string kind_text_;
  std::string name_;
  std::uint32_t found_version_ = 0;
  std::uint32_t expected_version_ = 0;
};

enum class IndexDataErrorKind { InvalidData, UnexpectedEof };

// The cause of a SegmentLoadError when the bytes of a file, not the system, are at fault: a file
// that ends early ("failed to fill whole buffer") or whose contents break the format.
class IndexDataError : public Error, public DebugForm {
 public:
  using Kind = IndexDataErrorKind;

  static IndexDataError invalid_data(std::string message);
  static IndexDataError unexpected_eof();

  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const override;

 private:
  IndexDataError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind_;
};

// Whether `error` says that the stored index is missing or damaged (a wrong version; a file that
// does not exist, ends early or breaks the format) rather than unreadable for another reason.
bool is_index_damage_error(const SegmentLoadError& error);

}  // namespace qv
