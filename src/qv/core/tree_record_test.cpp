/*
 * Tests the order, lookup, equality and hash layout of directory records. Small helpers turn hex
 * strings into ids and build entries, so that a case states only names and bytes. The hash tests
 * feed the expected byte layout by hand to a ContentHasher and compare its digest with the one
 * computed from the record or value.
 */
#include "qv/core/tree_record.h"

#include <gtest/gtest.h>

#include "qv/core/content_hash.h"

namespace qv {
namespace tree_record_test {

std::vector<std::uint8_t> bytes_of(std::string_view hex) { return *full_hex_decode(hex); }

TreeEntry entry(std::string name, TreeValue value) {
  return {RepoPathComponent(std::move(name)), std::move(value)};
}

TreeValue file(std::string_view hex, bool executable = false) {
  return TreeValue::File{FileId(bytes_of(hex)), executable, CopyId()};
}

TEST(TreeRecordTest, EntriesSortByBytesAndLookUpByName) {
  // Given out of order. Byte order puts "A" (0x41) before "a" (0x61), a name before its own
  // extensions, and the name with lead byte 0xC3 last, which holds only if bytes compare as
  // unsigned.
  auto tree = Tree::from_entries({entry("b", file("02")), entry("a-b", file("03")),
                                  entry("\xc3\xa9", file("04")), entry("a", file("01")),
                                  entry("A", file("06"))});
  ASSERT_TRUE(tree);
  std::vector<std::string_view> names;
  for (const auto& e : tree->entries()) names.push_back(e.name.as_string());
  EXPECT_EQ(names, (std::vector<std::string_view>{"A", "a", "a-b", "b", "\xc3\xa9"}));

  EXPECT_EQ(*tree_entry_by_name(*tree, "a-b"), file("03"));
  EXPECT_EQ(*tree_entry_by_name(*tree, "\xc3\xa9"), file("04"));
  // Absent names for each kind of gap: "" and "0" sort before the first entry, "a-", "ab" and "c"
  // fall between two entries, and "\xff" runs past the last.
  for (std::string_view absent : {"", "0", "a-", "ab", "c", "\xff"}) {
    EXPECT_EQ(tree_entry_by_name(*tree, absent), nullptr) << absent;
  }
  EXPECT_EQ(tree_entry_by_name(Tree(), "a"), nullptr);

  EXPECT_FALSE(Tree::from_entries({entry("a", file("01")), entry("a", file("02"))}));
  EXPECT_DEATH(Tree::from_sorted_entries({entry("b", file("01")), entry("a", file("02"))}),
               "sorted");
}

TEST(TreeRecordTest, ValueEquality) {
  EXPECT_EQ(file("01"), file("01"));
  EXPECT_NE(file("01"), file("01", true));
  // A copy id of one zero byte is not equal to a default one.
  EXPECT_NE(file("01"),
            TreeValue(TreeValue::File{FileId(bytes_of("01")), false, CopyId(bytes_of("00"))}));
  EXPECT_NE(TreeValue(TreeValue::Symlink{SymlinkId(bytes_of("01"))}),
            TreeValue(TreeValue::Tree{TreeId(bytes_of("01"))}));
  std::vector<std::optional<TreeValue>> a = {std::nullopt, file("01")};
  std::vector<std::optional<TreeValue>> b = {std::nullopt, file("01")};
  EXPECT_EQ(a, b);
  b[0] = file("01");
  EXPECT_NE(a, b);
}

TEST(TreeRecordTest, ContentHashOfTheDocumentedTree) {
  auto tree = Tree::from_sorted_entries({entry("a", file("0102"))});
  ContentHasher h;
  // Lengths and counts are eight bytes, little-endian: one entry, a name of one byte (0x61),
  // variant 0 in four bytes, an id of two bytes, the executable flag, and a copy id of length 0.
  h.update(
      bytes_of("0100000000000000"
               "010000000000000061"
               "00000000"
               "02000000000000000102"
               "00"
               "0000000000000000"));
  EXPECT_EQ(content_hash_digest(tree), h.finish());

  auto digest_of = [](const TreeValue& v) { return content_hash_digest(v); };
  // The id bytes are the same, so only the variant number tells the two apart.
  EXPECT_NE(digest_of(TreeValue::Symlink{SymlinkId(bytes_of("01"))}),
            digest_of(TreeValue::Tree{TreeId(bytes_of("01"))}));
  ContentHasher submodule;
  submodule.update(
      bytes_of("03000000"
               "0100000000000000"
               "01"));
  EXPECT_EQ(digest_of(TreeValue::GitSubmodule{CommitId(bytes_of("01"))}), submodule.finish());
}

}  // namespace tree_record_test
}  // namespace qv
