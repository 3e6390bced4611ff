/*
 * Tests the labels that name a commit and the byte encoding behind its content hash. Labels are
 * compared with literal strings, while the encoding is written out in hex, hashed directly and
 * compared with the digest of the record. A last group covers equality and the odd term count of
 * TermMerge.
 */
#include "qv/core/commit.h"

#include <gtest/gtest.h>

#include "qv/core/content_hash.h"

namespace qv {
namespace {

// Dereferences the decode result unchecked, so callers must pass complete, valid hex.
std::vector<std::uint8_t> bytes_of(std::string_view hex) { return *full_hex_decode(hex); }

// The change id starts with 01234567, which in reverse hex (0 is z, 1 is y) reads "zyxwvuts" in
// the labels.
Commit commit_with_description(std::string description) {
  Commit c;
  c.change_id = object_id_from_hex<ChangeId>("0123456789abcdef0123456789abcdef");
  c.description = std::move(description);
  return c;
}

const CommitId kId = object_id_from_hex<CommitId>("fedcba9876543210fedcba9876543210fedcba98");

TEST(CommitTest, Labels) {
  EXPECT_EQ(format_commit_ids_label(kId, commit_with_description("")), "zyxwvuts fedcba98");
  struct Case {
    std::string description;
    std::string label;
  };
  // An empty description gives no quotes, whereas "\n" has an empty first line and gives an empty
  // pair. Control characters are dropped, not replaced, so a tab joins two words. U+00A0 is white
  // space but no control character: it is trimmed at the ends and kept in the middle. Literals are
  // split after hex escapes so that a following letter is not read as another hex digit.
  const Case cases[] = {
      {"", "zyxwvuts fedcba98"},
      {"\n", "zyxwvuts fedcba98 \"\""},
      {"\nsecond line", "zyxwvuts fedcba98 \"\""},
      {"subject", "zyxwvuts fedcba98 \"subject\""},
      {"subject\n\nbody", "zyxwvuts fedcba98 \"subject\""},
      {"  two\twords  \nbody", "zyxwvuts fedcba98 \"twowords\""},
      {"subject\r\nbody", "zyxwvuts fedcba98 \"subject\""},
      {"a\x01"
       "b\x7f"
       "c\xc2\x85"
       "d\xc2\x9f"
       "e\xc2\xa0"
       "f",
       "zyxwvuts fedcba98 \"abcde\xc2\xa0"
       "f\""},
      {"\xc2\xa0\xe3\x80\x80 x \xe2\x80\xa9\xc2\x85", "zyxwvuts fedcba98 \"x\""},
      {" \t \n", "zyxwvuts fedcba98 \"\""},
      {"bad \xff byte", "zyxwvuts fedcba98 \"bad \xff byte\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_commit_label(kId, commit_with_description(c.description)), c.label)
        << c.description;
  }
  // The store may be null here because the label functions read just the id and the record.
  StoreCommit handle{kId, nullptr, std::make_shared<Commit>(commit_with_description("x\ny"))};
  EXPECT_EQ(format_commit_label(handle), "zyxwvuts fedcba98 \"x\"");
  EXPECT_EQ(format_commit_ids_label(handle), "zyxwvuts fedcba98");
}

// The commit's encoding for content hashing, written out field by field.
TEST(CommitTest, ContentHashEncodesFieldsInOrder) {
  Commit c;
  c.parents = {CommitId(bytes_of("01"))};
  c.predecessors = {};
  c.root_tree = TermMerge<TreeId>::from_terms(
      {TreeId(bytes_of("aa")), TreeId(bytes_of("bb")), TreeId(bytes_of("cc"))});
  c.conflict_labels = TermLabels::from_terms({"l", "", "r"});
  c.change_id = ChangeId(bytes_of("0f"));
  c.description = "d";
  // The time 1000 becomes e803 and six zero bytes; the offset -60 is a 4-byte two's complement
  // integer, c4ffffff.
  c.author = {"n", "e", {1000, -60}};
  c.committer = {"", "", {0, 0}};
  c.secure_sig = SecureSig{{}, bytes_of("ff")};

  const char* expected_hex =
      "0100000000000000"
      "0100000000000000"
      "01"                // parents
      "0000000000000000"  // predecessors
      "0300000000000000"
      "0100000000000000"
      "aa"
      "0100000000000000"
      "bb"
      "0100000000000000"
      "cc"
      "0300000000000000"
      "0100000000000000"
      "6c"
      "0000000000000000"
      "0100000000000000"
      "72"
      "0100000000000000"
      "0f"  // change id
      "0100000000000000"
      "64"  // description
      "0100000000000000"
      "6e"
      "0100000000000000"
      "65"
      "e803000000000000"
      "c4ffffff"  // author
      "0000000000000000"
      "0000000000000000"
      "0000000000000000"
      "00000000"  // committer
      "01000000"
      "0000000000000000"
      "0100000000000000"
      "ff";  // signature
  ContentHasher h;
  // The bytes skip the record encoder, so a wrong width, order or length prefix there makes the
  // digests differ.
  h.update(bytes_of(expected_hex));
  EXPECT_EQ(content_hash_digest(c), h.finish());

  Commit unsigned_commit = c;
  unsigned_commit.secure_sig.reset();
  Commit empty_sig = c;
  empty_sig.secure_sig = SecureSig{};
  // An absent signature encodes as a u32 0, an empty one as a u32 1 and two zero lengths.
  EXPECT_NE(content_hash_digest(unsigned_commit), content_hash_digest(empty_sig));
  Commit other_offset = c;
  other_offset.author.timestamp.tz_offset = 0;
  EXPECT_NE(content_hash_digest(other_offset), content_hash_digest(c));
}

TEST(TermMergeTest, ComparesTermCountsThenTerms) {
  auto a = TreeId(bytes_of("aa")), b = TreeId(bytes_of("bb"));
  EXPECT_EQ(TermMerge<TreeId>::resolved(a), TermMerge<TreeId>::from_terms({a}));
  EXPECT_NE(TermMerge<TreeId>::resolved(a), TermMerge<TreeId>::from_terms({a, b, a}));
  // Same term count, different middle term: equality has to look past the counts.
  EXPECT_NE(TermMerge<TreeId>::from_terms({a, b, a}), TermMerge<TreeId>::from_terms({a, a, a}));
  EXPECT_TRUE(TermMerge<TreeId>::resolved(a).is_resolved());
  EXPECT_EQ(TermMerge<TreeId>::from_terms({a, b, a}).as_resolved(), nullptr);
  // An even count aborts the process, and zero terms count as even.
  EXPECT_DEATH(TermMerge<TreeId>::from_terms({a, b}), "must have an odd number of terms");
  EXPECT_DEATH(TermMerge<TreeId>::from_terms({}), "must have an odd number of terms");
}

}  // namespace
}  // namespace qv
