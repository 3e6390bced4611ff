/*
 * Exercises the edit round trip with real child processes, one that changes the file and one that
 * fails. Each test configures its editor through a user configuration layer and a private
 * temporary directory, so files left behind can be inspected.
 */
#include "vanto/cli/change_request_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "support/temp_dir.h"

namespace vanto {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;

// `ui_editor` is pasted in as a raw configuration value, so the caller supplies its quotes or
// brackets.
qv::cli::TextEditor editor(const std::string& ui_editor, const fs::path& dir) {
  qv::StackedConfig config = qv::stacked_config_with_defaults();
  qv::add_config_layer(config, qv::parse_config_layer(qv::ConfigSource::User,
                                                      "ui.editor = " + ui_editor + "\n"));
  qv::cli::TextEditor configured = qv::cli::editor_from_config(config);
  configured.dir = dir;
  return configured;
}

TEST(ChangeRequestBodyTest, TheEditedFileComesBackAsSaved) {
  TempDir temp;
  const fs::path seen = temp / "seen";
  // The script appends a line that looks like a comment and records which file it edited.
  const std::string script = "['sh', '-c', 'printf \"# kept\\n\" >> \"$1\"; echo \"$1\" > " +
                             seen.string() + "', 'editor']";
  // sh takes the trailing word `editor` as $0, so the file name added after it arrives as $1.
  EXPECT_EQ(edit_change_request_body(editor(script, temp.path()), "Body\n\n", ".md"),
            "Body\n\n# kept\n");
  // echo ends the recorded path with a newline, which has to go before the comparison.
  const fs::path edited = read_file(seen).substr(0, read_file(seen).size() - 1);
  EXPECT_EQ(edited.parent_path(), temp.path());
  EXPECT_TRUE(edited.filename().string().starts_with("editor-"));
  EXPECT_EQ(edited.extension(), ".md");
  EXPECT_FALSE(fs::exists(edited));
}

TEST(ChangeRequestBodyTest, AFailingEditorKeepsTheText) {
  TempDir temp;
  try {
    edit_change_request_body(editor("'false'", temp.path()), "precious", ".md");
    FAIL() << "expected an error";
  } catch (const qv::cli::TempTextEditError& e) {
    EXPECT_EQ(qv::format_error_chain(e, " | "),
              "Failed to edit file | Editor 'false' exited with exit status 1");
    // Stops the test here when there is no path, since the next line dereferences it.
    ASSERT_TRUE(e.path());
    EXPECT_EQ(read_file(*e.path()), "precious");
  }
}

}  // namespace
}  // namespace vanto
