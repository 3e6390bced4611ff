// The nesting budget when the nesting comes from the schema itself rather than from skipped
// groups.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv/proto/message.h"

namespace qv::proto {
namespace {

// A message nested in itself, to any depth the input asks for.
struct Chain {
  std::vector<Chain> next;

  static constexpr auto kSchema =
      proto::schema("Level", proto::field<proto::Message<Chain>>(1, "next", &Chain::next));
};

// A chain of distinct message types, for the debug form of singular and empty messages.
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

size_t depth_of(const Chain& chain) {
  size_t depth = 0;
  for (const Chain* c = &chain; !c->next.empty(); c = &c->next.front()) {
    EXPECT_EQ(c->next.size(), 1u);
    ++depth;
  }
  return depth;
}

TEST(RecursionTest, KnownMessagesSpendOneLevelEach) {
  const std::string hundred = nested(100);
  const Chain decoded = decode<Chain>(hundred);
  EXPECT_EQ(depth_of(decoded), 100u);
  EXPECT_EQ(encode(decoded), hundred);
  try {
    (void)decode<Chain>(nested(101));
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
