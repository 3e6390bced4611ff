/*
 * Checks that both factories give their fixed message, keep the table store's error as the cause
 * and report the right kind.
 */
#include "qv/store/extra_metadata_error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ExtraMetadataErrorTest, FixedSentenceWithTheTableStoreErrorAsCause) {
  auto table = std::make_exception_ptr(Error("Failed to lock table store"));
  auto read = ExtraMetadataError::read_metadata(table);
  auto write = ExtraMetadataError::write_metadata(table);
  // error_chain lists the outermost message first, then its cause.
  EXPECT_EQ(error_chain(read), (std::vector<std::string>{"Failed to read non-git metadata",
                                                         "Failed to lock table store"}));
  EXPECT_EQ(error_chain(write), (std::vector<std::string>{"Failed to write non-git metadata",
                                                          "Failed to lock table store"}));
  EXPECT_EQ(read.kind(), ExtraMetadataError::Kind::ReadMetadata);
  // The debug form wraps the cause's own debug form in the kind's name, leaving out the fixed
  // sentence.
  EXPECT_EQ(write.debug_string(), "WriteMetadata(Error(\"Failed to lock table store\"))");
}

}  // namespace
}  // namespace qv
