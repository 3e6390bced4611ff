#include "support/watchman_service.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace qv::testing {
namespace {

// A fixture that skips from SetUp() must not run its body, which would use a half-built fixture
// (a stray write into the current directory, say); gtest runs it after a non-fatal failure.
TEST(MissingForTest, UnderCiTheFailureIsFatal) {
  EXPECT_FATAL_FAILURE(
      {
        ScopedEnv env;
        env.set("CI", "true");
        missing_for_test("frobnicator");
      },
      "frobnicator is missing under CI=true");
}

TEST(MissingForTest, OutsideCiItOnlyGivesTheReason) {
  ScopedEnv env;
  env.unset("CI");
  EXPECT_EQ(missing_for_test("frobnicator"),
            "frobnicator is missing (scripts/bootstrap.sh installs it); skipping");
  EXPECT_FALSE(HasFailure());
}

}  // namespace
}  // namespace qv::testing
