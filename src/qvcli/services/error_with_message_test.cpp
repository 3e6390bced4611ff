/*
 * Wraps an error that has a cause of its own and checks three views: the message shows the
 * sentence alone, the chain reaches the deepest error, and the debug form names the direct source
 * without that source's cause.
 */
#include "qvcli/services/error_with_message.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

TEST(ErrorWithMessageTest, ShowsOnlyItsMessageAndKeepsTheSourceAsCause) {
  Error source("Cannot access /x", std::make_exception_ptr(Error("No such file or directory")));
  ErrorWithMessage e("Failed to check out the commit", std::make_exception_ptr(source));
  EXPECT_EQ(e.message(), "Failed to check out the commit");
  EXPECT_EQ(error_chain(e),
            (std::vector<std::string>{"Failed to check out the commit", "Cannot access /x",
                                      "No such file or directory"}));
  EXPECT_EQ(e.debug_string(),
            "ErrorWithMessage { message: \"Failed to check out the commit\", source: "
            "Error(\"Cannot access /x\") }");
}

}  // namespace
}  // namespace qv::cli
