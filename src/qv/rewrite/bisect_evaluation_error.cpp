/*
 * Builds the error for a failed revset evaluation, with a fixed message and the original exception
 * kept as the cause, which the debug form prints inside its own wrapper.
 */
#include "qv/rewrite/bisect_evaluation_error.h"

#include <fmt/format.h>

namespace qv {

BisectEvaluationError::BisectEvaluationError(std::exception_ptr cause)
    : Error("Failed to evaluate a revset involved in bisection", std::move(cause)) {}

BisectEvaluationError BisectEvaluationError::revset_evaluation_error(
    std::exception_ptr evaluation_error) {
  return BisectEvaluationError(std::move(evaluation_error));
}

std::string BisectEvaluationError::debug_string() const {
  return fmt::format("RevsetEvaluationError({})", debug_of(cause_exception()));
}

}  // namespace qv
