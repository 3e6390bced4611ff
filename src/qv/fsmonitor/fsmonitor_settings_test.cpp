// The monitor settings read from layered configuration, with the errors of each malformed case.
#include "qv/fsmonitor/fsmonitor_settings.h"

#include <gtest/gtest.h>

#include "qv/config/config_layer.h"
#include "support/temp_dir.h"

namespace qv::fsmonitor {
namespace {

StackedConfig with_file(const std::filesystem::path& file, const std::string& text) {
  testing::write_file(file, text);
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, load_config_layer_from_file(ConfigSource::User, file));
  return stack;
}

// "kind" for a result, else the error's debug form and the message of its cause.
std::string outcome(const StackedConfig& stack) {
  try {
    const FsmonitorKind kind = fsmonitor_settings_from_config(stack);
    if (const auto* w = std::get_if<WatchmanConfig>(&kind)) return w->debug_string();
    if (std::holds_alternative<NoFsmonitor>(kind)) return "None";
    return "Test";
  } catch (const ConfigLookupError& e) {
    const std::exception* cause = e.cause();
    return e.debug_string() + " / " + e.what() + ": " + (cause ? cause->what() : "no cause");
  }
}

TEST(FsmonitorSettingsTest, ReadsTheBackendAndTheTriggerSetting) {
  testing::TempDir dir;
  const std::string file = (dir / "config.toml").string();
  const auto type_error = [&](std::string_view key, std::string_view inner, bool from_file) {
    return "Type { name: \"" + std::string(key) + "\", error: Error(" + debug_text(inner) +
           "), source_path: " + (from_file ? "Some(\"" + file + "\")" : std::string("None")) +
           " } / Invalid type or value for " + std::string(key) + ": " + std::string(inner);
  };
  const struct {
    std::string toml;
    std::string expected;
  } cases[] = {
      {"", "None"},
      {"fsmonitor.backend = 'watchman'", "WatchmanConfig { register_trigger: false }"},
      {"fsmonitor.backend = 'watchman'\nfsmonitor.watchman.register-snapshot-trigger = true",
       "WatchmanConfig { register_trigger: true }"},
      {"fsmonitor.backend = 'none'\nfsmonitor.watchman.register-snapshot-trigger = 'yes'", "None"},
      // The configuration names no file for the errors made here, even when the value came from
      // one.
      {"fsmonitor.backend = 'Watchman'",
       type_error("fsmonitor.backend", "Unknown fsmonitor kind: Watchman", false)},
      {"fsmonitor.backend = ' watchman'",
       type_error("fsmonitor.backend", "Unknown fsmonitor kind:  watchman", false)},
      {"fsmonitor.backend = ''",
       type_error("fsmonitor.backend", "Unknown fsmonitor kind: ", false)},
      {"fsmonitor.backend = 'test'",
       type_error("fsmonitor.backend", "Cannot use test fsmonitor in real repository", false)},
      // Reads that fail are handed on unchanged, with the file that held the value.
      {"fsmonitor.backend = 'watchman'\nfsmonitor.watchman.register-snapshot-trigger = 'yes'",
       type_error("fsmonitor.watchman.register-snapshot-trigger",
                  "invalid type: string \"yes\", expected a boolean", true)},
      {"fsmonitor.backend = 1",
       type_error("fsmonitor.backend", "invalid type: integer `1`, expected a string", true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(with_file(file, c.toml)), c.expected) << c.toml;
  }
  // A configuration without the built-in defaults has no backend at all.
  EXPECT_EQ(
      outcome(StackedConfig()),
      "NotFound { name: \"fsmonitor.backend\" } / Value not found for fsmonitor.backend: no cause");
}

}  // namespace
}  // namespace qv::fsmonitor
