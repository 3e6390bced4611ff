#include "qvcli/commands/vc_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The short text and, where the first paragraph of the long one differs from it, where.
void collect_drifted_long_texts(const Command& command, const std::string& path,
                                std::vector<std::string>& out) {
  auto check = [&](const std::string& what, const std::string& short_text,
                   const std::string& long_text) {
    if (long_text.empty()) return;
    std::string first = long_text.substr(0, long_text.find("\n\n"));
    if (first != short_text && first != short_text + ".") {
      out.push_back(what + ": \"" + short_text + "\" / \"" + first + "\"");
    }
  };
  check(path, command.get_about(), command.get_long_about());
  for (const Arg& arg : command.args()) {
    check(path + " " + arg.id(), arg.get_help(), arg.get_long_help());
  }
  for (const Command& sub : command.subcommands()) {
    collect_drifted_long_texts(sub, path + " " + sub.name(), out);
  }
}

// A long help or long about opens with its short text, whatever set either of them: a row's
// about over a record's, a long help written whole.
TEST(VcCommandTree, LongTextsOpenWithTheShortOnes) {
  std::vector<std::string> drifted;
  collect_drifted_long_texts(declared_command_tree(), "qv", drifted);
  collect_drifted_long_texts(shared_records_tree(), "records", drifted);
  EXPECT_EQ(drifted, std::vector<std::string>{});
}

}  // namespace vc_commands_test
}  // namespace qv::cli
