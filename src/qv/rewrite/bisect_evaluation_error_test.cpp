/*
 * Checks that the bisection error comes first in the error chain with its fixed sentence, followed
 * by the message of its cause, and that the debug form contains the debug form of the cause.
 */
#include "qv/rewrite/bisect_evaluation_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BisectEvaluationErrorTest, FixedSentenceWithTheEvaluationErrorAsCause) {
  auto e = BisectEvaluationError::revset_evaluation_error(
      std::make_exception_ptr(Error("Unexpected error from commit backend")));
  EXPECT_EQ(error_chain(e),
            (std::vector<std::string>{"Failed to evaluate a revset involved in bisection",
                                      "Unexpected error from commit backend"}));
  EXPECT_EQ(e.debug_string(),
            "RevsetEvaluationError(Error(\"Unexpected error from commit backend\"))");
}

}  // namespace
}  // namespace qv
