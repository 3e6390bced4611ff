#include "qv/core/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qv/core/hex_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Lossy decoding is checked against python's, which replaces the same maximal invalid subparts.
TEST(Utf8Test, LossyDecodingAgreesWithPython) {
  std::mt19937 rng(3);
  const std::uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xA0, 0xED, 0x9F, 0xEF, 0xF0, 0x90,
                                      0xF4, 0x8F, 0xF5, 0xFF, 0xE2, 0x82, 0xAC};
  std::vector<std::string> inputs = {
      "", "plain", "\xc3\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xf0\x9f\x98"};
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 8, '\0');
    for (auto& ch : s) ch = static_cast<char>(interesting[rng() % std::size(interesting)]);
    inputs.push_back(s);
  }
  std::string script_input;
  for (const auto& s : inputs) script_input += hex_encode(as_byte_view(s)) + "\n";
  testing::TempDir dir;
  std::string out = testing::run_ok(dir.path(),
                                    {"python3", "-c",
                                     "import sys\n"
                                     "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                     "  b = bytes.fromhex(line)\n"
                                     "  d = b.decode('utf-8', 'replace')\n"
                                     "  print('x' + d.encode('utf-8').hex())\n"},
                                    script_input);
  std::istringstream lines(out);
  for (const auto& s : inputs) {
    std::string expected_hex;
    lines >> expected_hex;
    ASSERT_TRUE(expected_hex.starts_with("x"));
    expected_hex.erase(0, 1);
    EXPECT_EQ(hex_encode(as_byte_view(utf8_lossy(s))), expected_hex) << hex_encode(as_byte_view(s));
  }
}

}  // namespace
}  // namespace qv
