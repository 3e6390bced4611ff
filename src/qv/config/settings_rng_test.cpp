// The id generator against published ChaCha20 keystreams and against openssl's ChaCha20.
#include "qv/config/settings_rng.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/hex_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

ChaCha20Key key_from_hex(std::string_view hex) {
  const auto bytes = full_hex_decode(hex);
  EXPECT_TRUE(bytes && bytes->size() == 32);
  ChaCha20Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string words_hex(ChaCha20Generator& gen, size_t count) {
  std::vector<std::uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    const std::uint32_t w = gen.next_u32();
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  return hex_encode(bytes);
}

// The keystream of `key` from block 0 with a zero nonce, as computed by openssl.
std::string openssl_keystream(const ChaCha20Key& key, size_t length) {
  return qv::testing::run_ok(
      ".", {"openssl", "enc", "-chacha20", "-K", hex_encode(key), "-iv", std::string(32, '0')},
      std::string(length, '\0'));
}

TEST(ChaCha20GeneratorTest, PublishedKeystreamBlocks) {
  // Keystream test vectors of the ChaCha20 block function (20 rounds, zero nonce): the block at
  // position 16 * counter of the generator's word sequence.
  struct Case {
    std::string key;
    size_t block;
    std::string keystream;
  };
  const std::string zero(64, '0');
  const std::vector<Case> cases = {
      {zero, 0,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {zero, 1,
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
      {std::string(63, '0') + "1", 1,
       "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
       "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
      {"00ff" + std::string(60, '0'), 2,
       "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca"
       "13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " block " + std::to_string(c.block));
    ChaCha20Generator gen(key_from_hex(c.key));
    words_hex(gen, 16 * c.block);
    EXPECT_EQ(words_hex(gen, 16), c.keystream);
  }
}

TEST(ChaCha20GeneratorTest, SeedExpansion) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "ecf273f981b5cd4587f0467306ad6cadd0d0a3e33317e767f29bea72d78a7dfe"},
      {42, "a48fa17b58323d0aeab8a1cc690114b82b8cc87518b4f7548d446ea1e4df20f2"},
      {~std::uint64_t{0}, "2f4792e3d610281035542d952cf95e439ae9347b03ddc537637ac7b04320613e"},
  };
  for (const auto& [seed, key] : cases) {
    EXPECT_EQ(hex_encode(chacha20_key_from_seed(seed)), key) << seed;
  }
}

TEST(SettingsRngTest, SeededChangeIdsAreLowBytesOfTheKeystreamAcrossRefills) {
  // Five 16-byte ids: the first four come from the first four blocks, the fifth from the next
  // refill (block 4). Each byte is the low byte of one little-endian word.
  const std::uint64_t seed = 0;
  const std::string stream = openssl_keystream(chacha20_key_from_seed(seed), 5 * 64);
  ASSERT_EQ(stream.size(), 5 * 64u);
  const auto rng = SettingsRng::from_seed(seed);
  for (size_t id = 0; id < 5; ++id) {
    std::vector<std::uint8_t> expected;
    for (size_t i = 0; i < 16; ++i) {
      expected.push_back(static_cast<std::uint8_t>(stream[64 * id + 4 * i]));
    }
    EXPECT_EQ(rng->new_change_id(16).hex(), hex_encode(expected)) << "id " << id;
  }
  // Same seed, same draws, same ids; seed 0 is a seed, not "no seed".
  const auto again = SettingsRng::from_seed(0);
  const auto first = again->new_change_id(16);
  EXPECT_EQ(first, SettingsRng::from_seed(0)->new_change_id(16));
  EXPECT_NE(first, SettingsRng::from_seed(std::nullopt)->new_change_id(16));
  EXPECT_NE(SettingsRng::from_seed(std::nullopt)->new_change_id(16),
            SettingsRng::from_seed(std::nullopt)->new_change_id(16));
}

TEST(SettingsRngTest, ConcurrentDrawsTakeDisjointRunsOfWholeIds) {
  const auto rng = SettingsRng::from_seed(7);
  std::vector<ChangeId> expected;
  {
    const auto serial = SettingsRng::from_seed(7);
    for (int i = 0; i < 400; ++i) expected.push_back(serial->new_change_id(16));
  }
  std::vector<std::vector<ChangeId>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& out : drawn) {
    threads.emplace_back([&rng, &out] {
      for (int i = 0; i < 100; ++i) out.push_back(rng->new_change_id(16));
    });
  }
  for (auto& t : threads) t.join();
  std::multiset<ChangeId> got;
  for (const auto& out : drawn) got.insert(out.begin(), out.end());
  EXPECT_EQ(got, std::multiset<ChangeId>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace qv
