// The error of bisection: a revision set it needed could not be evaluated. The evaluation error is
// the cause.
//
// Threading: immutable values.
#pragma once

#include <exception>
#include <string>

#include "qv/core/error.h"
#include "qv/core/held_error.h"

namespace qv {

class BisectEvaluationError : public Error, public DebugForm {
 public:
  // "Failed to evaluate a revset involved in bisection".
  static BisectEvaluationError revset_evaluation_error(std::exception_ptr evaluation_error);

  std::string debug_string() const override;

 private:
  explicit BisectEvaluationError(std::exception_ptr cause);
};

}  // namespace qv
