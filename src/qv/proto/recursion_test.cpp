// The nesting budget when the nesting comes from the schema itself rather than from skipped
// groups.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv/proto/message.h"

namespace qv::proto {
namespace {

// A chain of messages, each level a distinct type, deep enough to exhaust the budget.
template <int N>
struct Level {
  std::optional<Level<N - 1>> next;

  static constexpr auto kSchema =
      proto::schema("Level", proto::field<proto::Message<Level<N - 1>>>(1, "next", &Level::next));
};

template <>
struct Level<0> {
  static constexpr auto kSchema = proto::schema("Level");
};

// `depth` messages nested in field 1 of one another, below the top-level message.
std::string nested(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) {
    std::string outer = "\x0a";
    size_t n = bytes.size();
    while (n >= 0x80) {
      outer += static_cast<char>((n & 0x7f) | 0x80);
      n >>= 7;
    }
    outer += static_cast<char>(n);
    bytes = outer + bytes;
  }
  return bytes;
}

TEST(RecursionTest, KnownMessagesSpendOneLevelEach) {
  const std::string hundred = nested(100);
  EXPECT_EQ(encode(decode<Level<100>>(hundred)), hundred);
  try {
    (void)decode<Level<101>>(nested(101));
    FAIL() << "no error";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.description(), "recursion limit reached");
    EXPECT_EQ(e.path(),
              std::vector<DecodeError::PathEntry>(101, DecodeError::PathEntry{"Level", "next"}));
  }
  EXPECT_EQ(debug_string(decode<Level<2>>(nested(2))), "Level { next: Level { next: Level {} } }");
}

}  // namespace
}  // namespace qv::proto
