// The error of evaluating a revision set over the commit index: a failure of the commit store, or
// any other error (an id missing from the index, a size check, a failure of another layer).
//
// Threading: immutable value.
#pragma once

#include <exception>
#include <string>

#include "qv/core/backend_error.h"
#include "qv/core/held_error.h"

namespace qv {

enum class RevsetEvaluationErrorKind { Backend, Other };

class RevsetEvaluationError : public VariantError<RevsetEvaluationErrorKind> {
 public:
  using Kind = RevsetEvaluationErrorKind;

  // "Unexpected error from commit backend", with the store's error as the cause.
  static RevsetEvaluationError backend(const BackendError& error);
  // Shows the held error's message and passes its cause on.
  static RevsetEvaluationError other(std::exception_ptr error);

  // The store's error (Backend only), else nullptr.
  const BackendError* backend_error() const { return dynamic_cast<const BackendError*>(held()); }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

}  // namespace qv
