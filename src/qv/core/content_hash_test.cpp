/*
 * Checks the content encoding against an independent tool. Each case holds a digest computed by
 * the hasher and the expected encoding in hex; the encodings are written to files, b2sum hashes
 * them, and its output is compared in the same order. Further tests show that hash containers give
 * the same digest whatever their insertion order or bucket count, and that small differences in a
 * value change it.
 */
#include "qv/core/content_hash.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "qv/core/commit_record.h"
#include "qv/core/term_merge.h"
#include "qv/core/timestamp.h"
#include "qv/core/tree_record.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two lower-case digits per byte, zero-padded, to match the form b2sum prints: 7 becomes "07".
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Spaces are dropped first, so the expected encodings can be grouped by field. Digits are then
// taken in pairs, and an odd one left at the end would be ignored.
std::string unhex(std::string_view text) {
  std::string out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Encodes as variant index 0, the id with its length, one zero byte for the false flag and a zero
// length for the empty copy id.
TreeValue file_value(Bytes id) { return TreeValue::File{FileId(std::move(id)), false, CopyId()}; }

// A ref target is a term merge of optional commit ids.
using RefTarget = TermMerge<std::optional<CommitId>>;

// Holds the digest instead of the value, so that cases of unrelated types fit in one vector.
struct Case {
  std::string name;
  ContentDigest digest;
  std::string encoding_hex;
};

template <class T>
Case make(std::string name, const T& value, std::string encoding_hex) {
  return Case{std::move(name), content_hash_digest(value), std::move(encoding_hex)};
}

// Each value's digest must equal b2sum's digest of the encoding written out by hand, so the encoder
// produced exactly those bytes and the digest is standard BLAKE2b-512.
TEST(ContentHashTest, EncodingsMatchB2sumOfTheExpectedBytes) {
  // Far larger than the hasher's 256-byte buffer, so the text takes the direct path after its
  // length is flushed. The length 100000 is 0x186a0, written low byte first as a08601 and five
  // zero bytes.
  std::string big(100000, 'z');
  std::vector<Case> cases = {
      make("tree",
           Tree::from_sorted_entries({TreeEntry{RepoPathComponent("a"), file_value({1, 2})}}),
           "0100000000000000 010000000000000061 00000000 02000000000000000102 00 "
           "0000000000000000"),
      make("timestamp", Timestamp{1000, -60}, "e803000000000000 c4ffffff"),
      make("resolved ref target", RefTarget::resolved(CommitId(Bytes{0x07})),
           "0100000000000000 01000000 0100000000000000 07"),
      make("absent ref target", RefTarget::resolved(std::nullopt), "0100000000000000 00000000"),
      make("conflicted ref target, terms in stored order",
           RefTarget::from_terms({CommitId(Bytes{0x09}), std::nullopt, CommitId(Bytes{0x08})}),
           "0300000000000000 01000000 0100000000000000 09 00000000 01000000 0100000000000000 08"),
      make("empty list", std::vector<std::string>{}, "0000000000000000"),
      make("empty text", std::string(), "0000000000000000"),
      make("empty map", std::map<std::string, std::string>{}, "0000000000000000"),
      make("absent optional", std::optional<std::string>{}, "00000000"),
      make("absent signature", std::optional<SecureSig>{}, "00000000"),
      make("empty signature", std::optional<SecureSig>{SecureSig{}},
           "01000000 0000000000000000 0000000000000000"),
      make("symlink", TreeValue(TreeValue::Symlink{SymlinkId(Bytes{0xaa})}),
           "01000000 0100000000000000 aa"),
      make("tree value", TreeValue(TreeValue::Tree{TreeId(Bytes{0xaa})}),
           "02000000 0100000000000000 aa"),
      make("bool true", true, "01"),
      make("u32", std::uint32_t{0x01020304}, "04030201"),
      make("i64", std::int64_t{-2}, "feffffffffffffff"),
      make("hash set sorted byte-wise, prefix first",
           std::unordered_set<std::string>{"b", "ab", "a", "\xff"},
           "0400000000000000 010000000000000061 02000000000000006162 010000000000000062 "
           "0100000000000000ff"),
      make("hash map sorted by key",
           std::unordered_map<std::string, std::string>{{"k2", "v"}, {"k1", ""}},
           "0200000000000000 02000000000000006b31 0000000000000000 02000000000000006b32 "
           "010000000000000076"),
      make("sorted map", std::map<std::string, std::int32_t>{{"y", 2}, {"x", 1}},
           "0200000000000000 010000000000000078 01000000 010000000000000079 02000000"),
      make("set", std::set<std::string>{"q"}, "0100000000000000 010000000000000071"),
      make("long text", big, "a086010000000000" + hex(Bytes(big.begin(), big.end()))),
  };

  qv::testing::TempDir dir;
  std::vector<std::string> argv = {"b2sum"};
  // One b2sum run covers every file. It prints a line per argument in argument order, which is
  // what lets the loop below match lines to cases by position.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path file = dir / fmt::format("case{}", i);
    qv::testing::write_file(file, unhex(cases[i].encoding_hex));
    argv.push_back(file.string());
  }
  std::istringstream out(qv::testing::run_ok(dir.path(), argv));
  for (const auto& c : cases) {
    std::string expected, name;
    // Extraction stops at white space, so the file paths must not contain any. ASSERT ends the
    // test if the output runs short, instead of comparing empty strings.
    ASSERT_TRUE(out >> expected >> name);
    EXPECT_EQ(hex(c.digest), expected) << c.name;
  }
}

TEST(ContentHashTest, UnorderedContainersIgnoreInsertionOrder) {
  std::unordered_set<std::string> a, b;
  for (int i = 0; i < 50; ++i) a.insert(fmt::format("head{}", i));
  for (int i = 49; i >= 0; --i) b.insert(fmt::format("head{}", i));
  // More buckets can change the iteration order even for equal contents, so the digest must come
  // from the sorted keys.
  b.rehash(512);
  EXPECT_EQ(content_hash_digest(a), content_hash_digest(b));

  std::unordered_map<std::string, std::string> m1{{"x", "1"}, {"y", "2"}};
  std::unordered_map<std::string, std::string> m2;
  m2.rehash(100);
  m2["y"] = "2";
  m2["x"] = "1";
  EXPECT_EQ(content_hash_digest(m1), content_hash_digest(m2));
  // Changing a value under an unchanged key must show, which proves that values are hashed along
  // with keys.
  m2["x"] = "3";
  EXPECT_NE(content_hash_digest(m1), content_hash_digest(m2));
}

TEST(ContentHashTest, EveryFieldAndVariantMatters) {
  // The offsets differ in sign alone: c4ffffff against 3c000000.
  EXPECT_NE(content_hash_digest(Timestamp{1000, -60}), content_hash_digest(Timestamp{1000, 60}));
  // Absent is four zero bytes; present but empty is a u32 1 followed by a zero length.
  EXPECT_NE(content_hash_digest(std::optional<Bytes>{}),
            content_hash_digest(std::optional<Bytes>{Bytes{}}));
}

}  // namespace
}  // namespace qv
