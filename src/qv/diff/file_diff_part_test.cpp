/*
 * Pins the values prepared for showing one file of a diff: the binary flag, the shortened object
 * hash, the error texts and the path a file came from. The tests share no fixture or state, so
 * they can run in any order. Expected messages are compared as whole strings, so rewording an
 * error breaks them.
 */
#include "qv/diff/file_diff_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/diff/diff_entry_path.h"

namespace qv {
namespace {

TEST(FileDiffPartTest, BinaryProbeLooksAtTheFirst8000Bytes) {
  const auto with_zero_at = [](std::size_t size, std::size_t zero) {
    std::string bytes(size, 'a');
    if (zero < size) bytes[zero] = '\0';
    return bytes;
  };
  struct Case {
    std::string bytes;
    bool binary;
  };
  // The long inputs sit on both sides of the limit: in 9000 bytes, a zero at index 8000 is the
  // first byte outside the probe, while index 7999 is the last one inside.
  const std::vector<Case> cases = {
      {"", false},
      {"text\n", false},
      {std::string("\0", 1), true},
      {with_zero_at(9000, 8000), false},
      {with_zero_at(9000, 7999), true},
      {with_zero_at(8000, 7999), true},
  };
  for (const Case& c : cases) {
    const FileDiffContent content = file_diff_content(c.bytes);
    EXPECT_EQ(content.is_binary, c.binary) << c.bytes.size();
    EXPECT_EQ(content.bytes, c.bytes);
  }
}

TEST(FileDiffPartTest, HashIsCutToTenHexDigits) {
  std::vector<uint8_t> id(20);
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xa0 + i);
  // The id holds a0 to b3; two digits per byte means its first five bytes fill the ten digits. A
  // three-byte id gives six digits without padding.
  EXPECT_EQ(abbreviated_object_hash(id), "a0a1a2a3a4");
  EXPECT_EQ(abbreviated_object_hash(ByteView(id).first(3)), "a0a1a2");
  EXPECT_EQ(abbreviated_object_hash(ByteView()), "");
}

TEST(FileDiffPartTest, ErrorsShowTheirMessagesAndCauses) {
  const auto denied = std::make_exception_ptr(Error("Permission denied"));
  const FileDiffPartError access =
      FileDiffPartError::access_denied(repo_path_from_internal_string("dir/file"), denied);
  EXPECT_EQ(error_chain(access),
            (std::vector<std::string>{"Access denied to dir/file", "Permission denied"}));
  EXPECT_EQ(access.path(), "dir/file");
  EXPECT_EQ(access.kind(), FileDiffPartError::Kind::AccessDenied);

  const FileDiffPartError backend = FileDiffPartError::backend(
      BackendError::read_object("file", "0a1b", std::make_exception_ptr(Error("truncated"))));
  EXPECT_EQ(error_chain(backend),
            (std::vector<std::string>{"Error when reading object 0a1b of type file", "truncated"}));
  EXPECT_EQ(backend.kind(), FileDiffPartError::Kind::Backend);
  // The cast succeeds only if held() exposes the error with its own type, not merely its message.
  EXPECT_NE(dynamic_cast<const BackendError*>(backend.held()), nullptr);
}

TEST(DiffEntryPathTest, SourcePathIsTheCopySourceWhenThereIsOne) {
  const DiffEntryPath plain{repo_path_from_internal_string("a/new"), std::nullopt};
  const DiffEntryPath renamed{
      repo_path_from_internal_string("a/new"),
      CopySource{repo_path_from_internal_string("b/old"), CopyKind::Renamed}};
  EXPECT_EQ(diff_entry_source_path(plain).as_internal_string(), "a/new");
  EXPECT_EQ(diff_entry_source_path(renamed).as_internal_string(), "b/old");
}

}  // namespace
}  // namespace qv
