// Errors of the commit index: a query the index cannot answer, and a failure to read or write the
// index through the index store.
//
// Threading: immutable values.
#pragma once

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

}  // namespace qv
