/*
 * Builds the two kinds of evaluation error around a held exception and names the kind in the debug
 * form.
 */
#include "qv/expr/revset_evaluation_error.h"

namespace qv {

// The error is copied into an exception object of static type BackendError, the type
// backend_error() casts back to.
RevsetEvaluationError RevsetEvaluationError::backend(const BackendError& error) {
  return RevsetEvaluationError(Kind::Backend, "Unexpected error from commit backend",
                               std::make_exception_ptr(error));
}

RevsetEvaluationError RevsetEvaluationError::other(std::exception_ptr error) {
  return RevsetEvaluationError(Kind::Other, ShowInner{}, error);
}

std::string RevsetEvaluationError::debug_string() const {
  return debug_variant(kind() == Kind::Backend ? "Backend" : "Other");
}

}  // namespace qv
