// The git settings read from layered configuration.
#include "qv/git/git_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qv/config/config_layer.h"

namespace qv {
namespace {

// Stacks the parsed user text on top of the built-in layer, or on an empty stack when
// `with_defaults` is false, so a test can tell a default from a value that is absent everywhere.
ConfigSettings settings_with_user(std::string_view user_text, bool with_defaults = true) {
  StackedConfig stack = with_defaults ? stacked_config_with_defaults() : StackedConfig();
  add_config_layer(stack, parse_config_layer(ConfigSource::User, user_text));
  return settings_from_config(std::move(stack));
}

// Catches ConfigLookupError alone; an exception of another type escapes and fails the test instead
// of being compared as text.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConfigLookupError& e) {
    return e.message();
  }
  return "no error";
}

TEST(GitSettingsTest, DefaultsComeFromTheBuiltInLayer) {
  const GitConfigSettings settings = load_git_config_settings(settings_with_user(""));
  // The initializer is positional: bookmark, abandon, path, change-id header.
  EXPECT_EQ(settings, (GitConfigSettings{false, true, "git", true}));
  const GitProcessOptions options = git_process_options_from_settings(settings);
  EXPECT_EQ(options.executable_path, "git");
  EXPECT_TRUE(options.environment.empty());
  EXPECT_EQ(load_git_process_options(settings_with_user("")).executable_path, "git");
}

TEST(GitSettingsTest, UserValues) {
  const auto user = settings_with_user(R"(
[git]
auto-local-bookmark = true
abandon-unreachable-commits = false
executable-path = "/opt/git/bin/git"
write-change-id-header = false
)");
  // All four values differ from the defaults, so a loader that ignored the user layer for one key
  // would fail here.
  EXPECT_EQ(load_git_config_settings(user),
            (GitConfigSettings{true, false, "/opt/git/bin/git", false}));
  EXPECT_EQ(load_git_process_options(user).executable_path, "/opt/git/bin/git");
}

TEST(GitSettingsTest, TheFirstBadKeyIsReported) {
  const auto both_bad = settings_with_user(R"(
git.auto-local-bookmark = "yes"
git.executable-path = 3
)");
  // Both keys are bad, yet the bookmark key is read first and its error ends the load.
  EXPECT_EQ(failure([&] { load_git_config_settings(both_bad); }),
            "Invalid type or value for git.auto-local-bookmark");
  // This loader never looks at the bookmark key, so the same configuration yields the path's
  // error.
  EXPECT_EQ(failure([&] { load_git_process_options(both_bad); }),
            "Invalid type or value for git.executable-path");
  // Only the executable path matters to the process options.
  const auto bad_bool = settings_with_user("git.write-change-id-header = 1");
  EXPECT_EQ(failure([&] { load_git_config_settings(bad_bool); }),
            "Invalid type or value for git.write-change-id-header");
  EXPECT_EQ(load_git_process_options(bad_bool).executable_path, "git");
  // Without the built-in layer a key is missing, not silently defaulted.
  const auto no_defaults = settings_with_user(R"(
user.name = "U"
user.email = "u@example.com"
operation.hostname = "h"
operation.username = "o"
signing.behavior = "keep"
git.auto-local-bookmark = true
)",
                                              false);
  // The bookmark key is present, so the second read is the first to fail. The initializers in
  // GitConfigSettings do not stand in for an absent key.
  EXPECT_EQ(failure([&] { load_git_config_settings(no_defaults); }),
            "Value not found for git.abandon-unreachable-commits");
}

}  // namespace
}  // namespace qv
