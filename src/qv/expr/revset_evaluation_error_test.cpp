/*
 * Checks the message chain, the backend_error() accessor and the debug prefix for both kinds of
 * evaluation error.
 */
#include "qv/expr/revset_evaluation_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RevsetEvaluationErrorTest, MessagesAndCauses) {
  // The read error has a cause of its own, so the chain must show three messages: the fixed one,
  // the read error's and the cause's.
  auto read =
      BackendError::read_object("commit", "abcd", std::make_exception_ptr(Error("disk on fire")));
  auto backend = RevsetEvaluationError::backend(read);
  EXPECT_EQ(
      error_chain(backend),
      (std::vector<std::string>{"Unexpected error from commit backend",
                                "Error when reading object abcd of type commit", "disk on fire"}));
  ASSERT_NE(backend.backend_error(), nullptr);
  EXPECT_EQ(backend.backend_error()->kind(), BackendError::Kind::ReadObject);
  // Only the variant name and the parenthesis are compared, which leaves the held error's own
  // debug form out of the test.
  EXPECT_EQ(backend.debug_string().substr(0, 8), "Backend(");

  // Other shows the held error exactly, adding no level of its own.
  auto other = RevsetEvaluationError::other(
      std::make_exception_ptr(Error("outer", std::make_exception_ptr(Error("inner")))));
  EXPECT_EQ(error_chain(other), (std::vector<std::string>{"outer", "inner"}));
  // The held error is a plain Error, so the cast to BackendError gives null.
  EXPECT_EQ(other.backend_error(), nullptr);
  EXPECT_EQ(other.debug_string().substr(0, 6), "Other(");
}

}  // namespace
}  // namespace qv
