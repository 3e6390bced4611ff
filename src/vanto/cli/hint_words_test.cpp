// The names of a pasted Quarvel command, read by bash: each is one argument, as the command reads
// it (a glob pattern that matches the name alone, a revision that is the bookmark), and nothing in
// a name runs.
#include "vanto/cli/hint_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/process.h"

namespace vanto {
namespace {

// The arguments `qv` gets from `command`, pasted into bash.
std::string qv_arguments(const std::string& command) {
  const qv::ProcessOutput out =
      qv::run_process({.argv = {"bash", "-c", "qv() { printf '%s\\0' \"$@\"; }; " + command}});
  EXPECT_TRUE(out.success()) << command << ": " << out.stderr_data;
  return out.stdout_data;
}

TEST(HintWordsTest, NamesReachTheCommandAsOneArgumentEach) {
  struct Case {
    std::string name;
    std::string pattern;   // as `qv bookmark track` gets it
    std::string revision;  // as `qv new` gets it
  };
  const std::vector<Case> cases = {
      {"stack-1", "stack-1", "stack-1"},
      {"feature/x_y.z", "feature/x_y.z", "feature/x_y.z"},
      {"fix;touch${IFS}/tmp/x", "exact:fix;touch${IFS}/tmp/x", "\"fix;touch${IFS}/tmp/x\""},
      {"wip*", "exact:wip*", "wip*"},
      {"it's", "exact:it's", "\"it's\""},
      {"glob:x", "exact:glob:x", "\"glob:x\""},
      {"-lead", "exact:-lead", "\"-lead\""},
  };
  for (const Case& c : cases) {
    const std::string track =
        "qv bookmark track " + pattern_word(c.name) + " --remote=" + pattern_word("origin");
    EXPECT_EQ(qv_arguments(track), std::string("bookmark\0track\0", 15) + c.pattern + '\0' +
                                       std::string("--remote=origin\0", 16))
        << track;
    const std::string revision = "qv new " + revision_word(c.name);
    EXPECT_EQ(qv_arguments(revision), std::string("new\0", 4) + c.revision + '\0') << revision;
  }
}

}  // namespace
}  // namespace vanto
