// Errors of the commit index: a query the index cannot answer, and a failure to read or write the
// index through the index store.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

class IndexQueryError : public Error, public DebugForm {
 public:
  enum class Kind { AllHeadsForGcUnsupported, Other };

  // "Cannot collect all heads by index of this type".
  static IndexQueryError all_heads_for_gc_unsupported();
  // Shows the held error's message and passes its cause on.
  static IndexQueryError other(std::exception_ptr err);

  Kind kind() const noexcept { return kind_; }
  // The error held by Other, or nullptr.
  const std::exception* held() const noexcept { return exception_in(held_); }
  std::string debug_string() const override;

 private:
  IndexQueryError(Kind kind, std::string message, std::exception_ptr cause,
                  std::exception_ptr held);
  Kind kind_;
  std::exception_ptr held_;
};

class IndexPersistError : public Error, public DebugForm {
 public:
  enum class Kind { Read, Write };

  // "Failed to read index", with the store's error as the cause.
  static IndexPersistError read(std::exception_ptr err);
  // "Failed to write index", with the store's error as the cause.
  static IndexPersistError write(std::exception_ptr err);

  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const override;

 private:
  IndexPersistError(Kind kind, std::string message, std::exception_ptr cause);
  Kind kind_;
};

}  // namespace qv
