/*
 * Checks tree order, the mapping of modes to values and the refusal of damaged trees, mostly on
 * entries built byte by byte so that the parser sees input the encoder would not produce.
 */
#include "qv/store/git_tree_object.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::vector<std::uint8_t> id_of(std::uint8_t b) { return std::vector<std::uint8_t>(20, b); }

// Nothing is validated here, so a test can pass a bad mode or name, or an id_len below 20 to cut
// the id short.
std::string raw_entry(std::string_view mode, std::string_view name, std::size_t id_len = 20) {
  std::string out(mode);
  out += ' ';
  out += name;
  out += '\0';
  out += std::string(id_len, '\x11');
  return out;
}

TEST(GitTreeObjectTest, GitOrderPutsADirectoryAfterNamesItPrefixes) {
  // Each neighbour tests one rule: "B" (0x42) precedes "a" (0x61), the tree "a" falls between
  // "a.txt" and "a0", and the submodule "b" sorts like a file, before "b.c".
  std::vector<GitTreeEntry> entries = {
      {"a0", kGitFileMode, id_of(1)},          {"a", kGitTreeMode, id_of(2)},
      {"a.txt", kGitFileMode, id_of(3)},       {"B", kGitFileMode, id_of(4)},
      {"b", kGitSubmoduleEntryMode, id_of(5)}, {"b.c", kGitFileMode, id_of(6)},
  };
  sort_git_tree_entries(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a.txt", "a", "a0", "b", "b.c"}));
  EXPECT_EQ(parse_git_tree(encode_git_tree(entries)), entries);
}

TEST(GitTreeObjectTest, ModesMapToValues) {
  struct Case {
    std::uint32_t mode;
    int kind;  // variant index: File, Symlink, Tree, GitSubmodule
    bool executable;
  };
  // 0100100 shows that the owner-execute bit alone makes a file executable; 0 and 0170000 show
  // that unknown types become submodules.
  const Case cases[] = {
      {0100644, 0, false}, {0100664, 0, false}, {0100755, 0, true},  {0100775, 0, true},
      {0100100, 0, true},  {0120000, 1, false}, {040000, 2, false},  {0140000, 2, false},
      {0160000, 3, false}, {0, 3, false},       {0170000, 3, false},
  };
  for (const Case& c : cases) {
    const TreeValue v = tree_value_from_git_mode(c.mode, id_of(7));
    EXPECT_EQ(static_cast<int>(v.variant().index()), c.kind) << std::oct << c.mode;
    if (const auto* file = v.as_file()) {
      EXPECT_EQ(file->executable, c.executable) << std::oct << c.mode;
      EXPECT_TRUE(file->copy_id.empty());
    }
  }
  EXPECT_EQ(git_tree_entry_mode(TreeValue::File{FileId(id_of(1)), true, CopyId(id_of(2))}),
            0100755u);
  EXPECT_EQ(git_tree_entry_mode(TreeValue::Tree{TreeId(id_of(1))}), 040000u);
}

TEST(GitTreeObjectTest, DamagedTreesAreRefused) {
  // "12345670" is all octal but has eight digits, one over the limit; the last two strings lack
  // the NUL and the space.
  const std::string cases[] = {
      raw_entry("100644", ""),
      raw_entry("100644", "a/b"),
      raw_entry("10064x", "a"),
      raw_entry("", "a"),
      raw_entry("12345670", "a"),
      raw_entry("100644", "a", 19),
      "100644 a",
      "100644",
  };
  for (const std::string& raw : cases) {
    EXPECT_THROW(parse_git_tree(raw), GitObjectFormatError) << raw;
  }
  const std::string first = raw_entry("100644", "a");
  const std::string good = first + raw_entry("40000", "b");
  // Starts at 1 because empty input is a valid tree without entries. The first entry takes 29
  // bytes, so a cut at 29 leaves a whole tree, while each other cut falls inside an entry.
  for (std::size_t n = 1; n < good.size(); ++n) {
    if (n == first.size()) continue;  // exactly the first entry
    EXPECT_THROW(parse_git_tree(good.substr(0, n)), GitObjectFormatError) << n;
  }
  EXPECT_EQ(parse_git_tree(good).size(), 2u);
  // Git accepts a zero-padded mode; so do we.
  EXPECT_EQ(parse_git_tree(raw_entry("040000", "d"))[0].mode, 040000u);
}

}  // namespace
}  // namespace qv
