/*
 * Checks what the index errors show to a reader: message, cause chain, kind and debug text. A
 * two-level failure is wrapped in each error to see whether the wrapper adds a sentence of its own
 * or lets the held one through.
 */
#include "qv/index/index_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Carries a cause of its own, so a test can tell the held error's message from the message one
// level further down.
class StoreFailure : public Error {
 public:
  StoreFailure() : Error("Failed to load segment 0a1b", std::make_exception_ptr(Error("EOF"))) {}
};

TEST(IndexErrorTest, QueryErrors) {
  auto unsupported = IndexQueryError::all_heads_for_gc_unsupported();
  EXPECT_EQ(unsupported.message(), "Cannot collect all heads by index of this type");
  EXPECT_EQ(unsupported.cause(), nullptr);
  EXPECT_EQ(unsupported.debug_string(), "AllHeadsForGcUnsupported");

  // Other adds no words: its message is the held error's and its cause is the held error's cause.
  auto other = IndexQueryError::other(std::make_exception_ptr(StoreFailure()));
  EXPECT_EQ(other.kind(), IndexQueryError::Kind::Other);
  EXPECT_EQ(error_chain(other), (std::vector<std::string>{"Failed to load segment 0a1b", "EOF"}));
  EXPECT_NE(dynamic_cast<const StoreFailure*>(other.held()), nullptr);
  // The debug text holds the failure's message but not its cause "EOF", which error_chain does
  // list.
  EXPECT_EQ(other.debug_string(), "Other(Error(\"Failed to load segment 0a1b\"))");

  // A held error without a cause leaves the wrapper without one too.
  auto bare = IndexQueryError::other(std::make_exception_ptr(Error("plain")));
  EXPECT_EQ(bare.message(), "plain");
  EXPECT_EQ(bare.cause(), nullptr);
}

TEST(IndexErrorTest, PersistErrorsShowOnlyTheirSentence) {
  auto failure = std::make_exception_ptr(StoreFailure());
  auto read = IndexPersistError::read(failure);
  auto write = IndexPersistError::write(failure);
  EXPECT_EQ(error_chain(read), (std::vector<std::string>{"Failed to read index",
                                                         "Failed to load segment 0a1b", "EOF"}));
  EXPECT_EQ(write.message(), "Failed to write index");
  EXPECT_NE(dynamic_cast<const StoreFailure*>(write.cause()), nullptr);
  EXPECT_EQ(write.kind(), IndexPersistError::Kind::Write);
}

}  // namespace
}  // namespace qv
