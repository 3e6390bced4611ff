#include "qv/core/identifier.h"

#include <gtest/gtest.h>

#include "qv/core/unicode_xid_table.h"

#include <algorithm>
#include <sstream>

#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(IdentifierTest, LongestIdentifierAtTheStart) {
  struct Case {
    std::string_view text;
    std::size_t length;
  };
  const Case cases[] = {
      {"main", 4},
      {"a-b.c+d", 7},
      {"1-2.3+4", 7},
      {"feature/x*", 10},
      {"*", 1},
      {"\xc3\xa9", 2},  // a lone non-ASCII letter
      {"a_b", 3},
      {"a-", 1},  // a separator must be followed by another part
      {"a--", 1},
      {"a..b", 1},
      {"a.", 1},
      {"ab cd", 2},
      {"a@b", 1},
      {"a:b", 1},
      {"a\"b", 1},
      {"-a", 0},
      {".a", 0},
      {"", 0},
      {" a", 0},
      {"a\xff", 1},  // invalid UTF-8 ends the identifier
      {"\xff", 0},
      {"\xf0\x9f\x98\x80", 0},  // an emoji is no identifier character
      {"x\xe2\x80\x8d"
       "y",
       5},  // ZERO WIDTH JOINER continues identifiers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identifier_match_length(c.text), c.length) << c.text;
    EXPECT_EQ(is_identifier(c.text), !c.text.empty() && c.length == c.text.size()) << c.text;
  }
}

// Python's str.isidentifier() follows the same property. Its Unicode tables may be older than
// ours, so only characters it knows are compared, minus those whose property changed since.
TEST(IdentifierTest, XidContinueAgreesWithPython) {
  testing::TempDir dir;
  // Runs of characters python knows, each as "first last flag".
  std::string out = testing::run_ok(
      dir.path(), {"python3", "-c",
                   "import unicodedata as u, sys\n"
                   "out, run = [], None\n"
                   "for c in range(0x110000):\n"
                   "  if 0xD800 <= c < 0xE000: continue\n"
                   "  ch = chr(c)\n"
                   "  v = None if u.category(ch) == 'Cn' else int(('a' + ch).isidentifier())\n"
                   "  if run and run[2] == v and run[1] == c - 1:\n"
                   "    run[1] = c\n"
                   "    continue\n"
                   "  if run and run[2] is not None: out.append('%d %d %d' % tuple(run))\n"
                   "  run = [c, c, v]\n"
                   "if run and run[2] is not None: out.append('%d %d %d' % tuple(run))\n"
                   "sys.stdout.write('\\n'.join(out) + '\\n')\n"});
  // Made XID_Continue by later Unicode versions than some pythons know.
  const char32_t changed_later[] = {0x200C, 0x200D, 0x30FB, 0xFF65};
  std::istringstream lines(out);
  long first, last;
  int expected;
  std::size_t compared = 0, mismatches = 0;
  while (lines >> first >> last >> expected) {
    for (long code = first; code <= last; ++code) {
      auto c = static_cast<char32_t>(code);
      if (std::find(std::begin(changed_later), std::end(changed_later), c) !=
          std::end(changed_later)) {
        continue;
      }
      ++compared;
      if (is_xid_continue(c) != (expected == 1) && ++mismatches <= 20) {
        ADD_FAILURE() << "U+" << std::hex << code << " python says " << expected;
      }
    }
  }
  EXPECT_GT(compared, 100000u);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(is_xid_continue(0x200D));
  EXPECT_FALSE(is_xid_continue(0x110000));
}

TEST(IdentifierTest, TableIsSortedAndCoversNewerCharacters) {
  auto ranges = detail::xid_continue_ranges();
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
    }
  }
  EXPECT_LE(ranges.back().last, 0x10FFFFu);
  struct Case {
    char32_t c;
    bool xid;
  };
  const Case cases[] = {
      {0x11DB0, true},   // a Tolong Siki letter, new in Unicode 17.0
      {0x10940, true},   // a Sidetic letter, new in Unicode 17.0
      {0x200C, true},    // ZERO WIDTH NON-JOINER, an identifier character since 15.1
      {0x1F600, false},  // an emoji
      {0xE0100, true},   // a variation selector (the last range)
      {0xE01F0, false}, {U'$', false}, {U'_', true}, {0x0660, true},  // ARABIC-INDIC DIGIT ZERO
  };
  for (const auto& c : cases) EXPECT_EQ(is_xid_continue(c.c), c.xid) << std::hex << static_cast<std::uint32_t>(c.c);
  // A four-byte letter counts as one identifier character.
  EXPECT_TRUE(is_identifier("\xf0\x91\xb6\xb0"));
}

}  // namespace
}  // namespace qv
