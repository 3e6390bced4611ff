#include "qv/core/heap_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qv {
namespace {

// The benchmark scripts cannot call heap_settings_glibc_tunables(): bench/peer_heap.sh writes the
// same value out, and must keep giving git the settings our main() makes.
TEST(HeapSettingsTest, TheBenchmarkScriptsGivePeersTheSameSettings) {
  std::ifstream script(std::string(QV_SOURCE_DIR) + "/bench/peer_heap.sh");
  ASSERT_TRUE(script.is_open());
  const std::string prefix = "export GLIBC_TUNABLES=";
  std::string value;
  for (std::string line; std::getline(script, line);) {
    if (line.starts_with(prefix)) value = line.substr(prefix.size());
  }
  EXPECT_EQ(value, heap_settings_glibc_tunables());
}

}  // namespace
}  // namespace qv
