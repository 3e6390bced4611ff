/*
 * Checks `undo` and `redo` in parsing, help and shell completion, and then the list of default
 * values behind `--what`. The parsing, help and completion tests share one command tree. The
 * thread through them is that the hidden `--what` still works when typed but is shown only in
 * narrow cases.
 */
#include <gtest/gtest.h>

#include "qvcli/cli/cli_help.h"
#include "qvcli/commands/parse_table_test_support.h"
#include "qvcli/commands/restore_what_defaults.h"
#include "qvcli/commands/vc_commands.h"

namespace qv::cli {
namespace undo_redo_test {

using testing::candidate_lines;
using testing::expect_outcomes;
using testing::ParseCase;

const Command& tree() {
  static const Command root = declared_command_tree().build();
  return root;
}

TEST(UndoRedo, ParseTable) {
  const ParseCase cases[] = {
      {{"undo"}, "undo|operation=\"@\"(default);what=RestoreWhat#0,RestoreWhat#1(default);"},
      {{"undo", "x", "--what", "remote-tracking"}, "undo|operation=\"x\";what=RestoreWhat#1;"},
      // --what is hidden, not refused.
      {{"undo", "--what", "repo"}, "undo|operation=\"@\"(default);what=RestoreWhat#0;"},
      {{"undo", "--what", "local"},
       "error: invalid value 'local' for '--what <WHAT>'\n\n  [possible values: repo, "
       "remote-tracking]"},
      {{"undo", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"redo"}, "redo|"},
      {{"redo", "x"}, "error: unexpected argument 'x' found"},
  };
  expect_outcomes(tree(), cases);
}

TEST(Undo, HelpListsTheDeprecatedOperationButNotWhat) {
  std::string help = render_help(*tree().find_subcommand("undo"), false).render(false);
  EXPECT_NE(help.find("[OPERATION]  (deprecated, use `qv op revert <operation>`)"),
            std::string::npos)
      << help;
  EXPECT_EQ(help.find("--what"), std::string::npos) << help;
}

// Unlike the rows of the parse table, `words` begins with the program name, and its last entry is
// the word being completed.
std::vector<std::string> completed(const std::vector<std::string>& words) {
  return candidate_lines(tree(), words);
}

TEST(Undo, CompletesTheHiddenWhatOnlyWhenNothingVisibleMatches) {
  EXPECT_EQ(completed({"qv", "undo", "--w"}),
            (std::vector<std::string>{"--what - (deprecated, use `qv op revert --what`)"}));
  // `--` also matches the visible `--help`, so the hidden option is held back; `--w` above matches
  // nothing visible and brings it out.
  EXPECT_EQ(completed({"qv", "undo", "--"}), (std::vector<std::string>{"--help - Print help"}));
  EXPECT_EQ(completed({"qv", "undo", "--what", ""}),
            (std::vector<std::string>{
                "repo - The qv repo state and local bookmarks",
                "remote-tracking - The remote-tracking bookmarks. Do not restore these if you'd "
                "like to push after the undo"}));
}

// The declarations' default texts point into the list, so it must be one list for good.
TEST(RestoreWhatDefaults, OneListOfEveryValueInOrder) {
  const std::vector<std::string>& names = restore_what_default_names();
  EXPECT_EQ(names, (std::vector<std::string>{"repo", "remote-tracking"}));
  // Compares addresses, not contents: two calls must return the same list object.
  EXPECT_EQ(&restore_what_default_names(), &names);
  std::vector<std::string_view> views = restore_what_defaults();
  // ASSERT stops the test here on a wrong size, before the views are indexed.
  ASSERT_EQ(views.size(), 2u);
  // Equal data pointers show that the view points into the list itself and not into a copy with
  // the same text.
  EXPECT_EQ(views[0].data(), names[0].data());
}

}  // namespace undo_redo_test
}  // namespace qv::cli
