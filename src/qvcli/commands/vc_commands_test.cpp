#include "qvcli/commands/vc_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvcli/commands/tree_dump.h"

namespace qv::cli {
namespace vc_commands_test {

const std::filesystem::path kGolden =
    std::filesystem::path(QV_SOURCE_DIR) / "tests/data/vc_command_tree.txt";

std::string listing() {
  return dump_command_tree(declared_command_tree()) + "\n" +
         dump_command_tree(shared_records_tree());
}

// Every declaration of the version-control command line, property by property. A declaration
// change shows as a change of this file; after checking it, rewrite the file by running the
// test with QV_UPDATE_GOLDEN=1 (also the way out of a merge conflict in it).
TEST(VcCommandTree, MatchesTheGoldenListing) {
  std::string actual = listing();
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && *update) {
    std::ofstream(kGolden, std::ios::binary) << actual;
  }
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden << " is missing; run with QV_UPDATE_GOLDEN=1";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "rerun with QV_UPDATE_GOLDEN=1 after checking the change";
}

}  // namespace vc_commands_test
}  // namespace qv::cli
