#include <gtest/gtest.h>

#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace fix_test {

using testing::parse_outcome;

struct Case {
  std::vector<std::string> words;
  std::string outcome;
};

TEST(FixArgs, ParseTable) {
  const Case cases[] = {
      // The `revsets.fix` fallback is the command's.
      {{"fix"}, "fix|"},
      {{"fix", "-s", "a", "--source", "b"}, "fix|source=\"a\",\"b\";"},
      // The flag takes no value: the next word is a path.
      {{"fix", "--include-unchanged-files", "p"}, "fix|include_unchanged_files=true;paths=\"p\";"},
      {{"fix", "p", "-s", "a", "q"}, "fix|paths=\"p\",\"q\";source=\"a\";"},
      {{"fix", "-s", ""},
       "error: a value is required for '--source <REVSETS>' but none was supplied"},
      {{"fix", "p\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  Command root = declared_command_tree().build();
  for (const Case& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

}  // namespace fix_test
}  // namespace qv::cli
