// Start-up's output handle, built from the built-in layers that set `ui` and `colors` only, must be
// the handle env_init_ui builds from all of them, and fail where it fails, for the same user
// configuration and pre-scanned options.
#include "vanto/cli/env_init.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qvcli/output/formatter.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vanto {
namespace {

// One user file and the two pre-scanned options. A `color` of nullopt means the option was not
// given, so the file's ui.color still counts.
struct Case {
  const char* name;
  const char* user_config;
  bool no_pager;
  std::optional<std::string> color;
};

// Both builders read the user configuration through QV_CONFIG, so one call of use_user_config sets
// the same input for the two.
class StartupUiTest : public ::testing::Test {
 protected:
  void use_user_config(const std::string& text) {
    // The same path is used for each case: opening the stream truncates the file, so nothing of
    // the case before remains. The unnamed stream closes at the end of its statement, before a
    // builder reads the file.
    const std::filesystem::path file = dir_ / "config.toml";
    std::ofstream(file) << text;
    env_.set("QV_CONFIG", file.string());
  }

  qv::testing::TempDir dir_;
  qv::testing::ScopedEnv env_;
};

TEST_F(StartupUiTest, SameHandleAsFromTheWholeConfiguration) {
  const std::vector<Case> cases = {
      {"defaults", "", false, std::nullopt},
      {"colours always, a user rule and an external pager",
       "colors.'error heading' = 'green'\nui.pager = 'more'\n", false, "always"},
      {"debug colours, quiet, no progress, no pager",
       "ui.quiet = true\nui.progress-indicator = false\n", true, "debug"},
      {"colours and the built-in pager set by the user",
       "ui.color = 'always'\nui.pager = ':builtin'\nui.streampager.show-ruler = false\n", false,
       std::nullopt},
      {"colours never", "", false, "never"},
  };
  // The two handles come from different sets of layers, so the styles found for label stacks are
  // compared. The first stack meets the `error heading` rule that the second case sets.
  const std::vector<std::vector<std::string>> labels = {
      {"error", "heading"}, {"commit_id"}, {"working_copy", "commit_id"}, {"no such label"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_user_config(c.user_config);
    const qv::cli::Ui whole = env_init_ui(c.no_pager, c.color).ui;
    const qv::cli::Ui startup = env_init_output_ui(c.no_pager, c.color);
    const qv::cli::FormatterFactory& expected = whole.formatter_factory();
    const qv::cli::FormatterFactory& got = startup.formatter_factory();
    // This must stop the test on a difference: the check below looks only at the expected kind and
    // then dereferences the rules of both factories.
    ASSERT_EQ(got.kind(), expected.kind());
    EXPECT_EQ(got.debug(), expected.debug());
    if (expected.kind() == qv::cli::FormatterFactory::Kind::Color) {
      for (const std::vector<std::string>& stack : labels) {
        EXPECT_EQ(qv::cli::style_for_labels(*got.rules(), stack),
                  qv::cli::style_for_labels(*expected.rules(), stack))
            << stack.front();
      }
    }
    EXPECT_EQ(startup.pager_settings(), whole.pager_settings());
    EXPECT_EQ(startup.quiet(), whole.quiet());
    EXPECT_EQ(startup.use_progress_indicator(), whole.use_progress_indicator());
  }
}

TEST_F(StartupUiTest, FailsWithTheSameMessage) {
  const std::vector<Case> cases = {
      {"user file not TOML", "ui.color = \n", false, std::nullopt},
      {"unknown colour choice", "", false, "sometimes"},
      {"unknown pagination", "ui.paginate = 'sometimes'\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_user_config(c.user_config);
    // The message of the full builder is the yardstick for the second one, so no error text is
    // written into the cases.
    std::string expected;
    try {
      env_init_ui(c.no_pager, c.color);
      // Recording a failure does not throw, so the handler below is not entered by it and the
      // second builder is still tried.
      ADD_FAILURE() << "the whole configuration was accepted";
    } catch (const std::exception& error) {
      expected = error.what();
    }
    try {
      env_init_output_ui(c.no_pager, c.color);
      ADD_FAILURE() << "start-up's configuration was accepted";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
}

}  // namespace
}  // namespace vanto
