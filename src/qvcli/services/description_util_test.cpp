// Editing a text in the user's editor: the temporary file, the editor run with the terminal handed
// over, and the text kept on disk whenever editing fails.
#include "qvcli/services/description_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "qv/core/file_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;

// Puts a user layer on top of the defaults. The layer is parsed from a string, so its path is set
// by hand; nothing here opens that file, but errors about the layer's values report it.
StackedConfig user_config(const std::string& text) {
  StackedConfig config = stacked_config_with_defaults();
  ConfigLayer layer = parse_config_layer(ConfigSource::User, text);
  layer.path = "/home/me/.config/qv/config.toml";
  add_config_layer(config, std::move(layer));
  return config;
}

// An editor that runs `script` with the file as $1.
TextEditor script_editor(const fs::path& dir, const std::string& script) {
  // With `sh -c`, the first word after the script becomes `$0`. The extra word `editor` fills that
  // place, so the file path appended by the code under test arrives as `$1`.
  return TextEditor{std::vector<std::string>{"sh", "-c", script, "editor"}, dir};
}

// Covers a plain string, a list of words and a table with an environment. The string must stay
// unsplit: `code --wait` is one value here, not two words.
TEST(EditorFromConfigTest, ReadsUiEditorInEveryForm) {
  EXPECT_EQ(editor_from_config(user_config("ui.editor = 'code --wait'")).editor,
            CommandNameAndArgs(std::string("code --wait")));
  EXPECT_EQ(editor_from_config(user_config("ui.editor = ['code', '--wait']")).editor,
            CommandNameAndArgs(std::vector<std::string>{"code", "--wait"}));
  const TextEditor table =
      editor_from_config(user_config("ui.editor = { env = { A = 'b' }, command = ['ed'] }"));
  EXPECT_EQ(table.editor, CommandNameAndArgs(StructuredCommand{{{"A", "b"}}, {"ed"}}));
  EXPECT_FALSE(table.dir);

  try {
    editor_from_config(user_config("ui.editor = 5"));
    FAIL() << "a number is no command";
  } catch (const ConfigLookupError& e) {
    // The read's own error must come through unconverted, still with its kind and the path of the
    // layer that held the number.
    EXPECT_EQ(e.kind(), ConfigLookupError::Kind::Type);
    EXPECT_EQ(e.source_path(), fs::path("/home/me/.config/qv/config.toml"));
  }
}

// The content mixes a CRLF line ending with three non-ASCII bytes, so a newline or encoding
// conversion on the way to disk would change it.
TEST(WriteEditorTempFileTest, NewPrivateFileWithTheExactBytes) {
  TempDir temp;
  const TextEditor editor{std::string("true"), temp.path()};
  const fs::path md = write_editor_temp_file(editor, "a\r\nb\xef\xbb\xbf", ".md");
  const fs::path bare = write_editor_temp_file(editor, "", std::nullopt);
  const fs::path again = write_editor_temp_file(editor, "second", ".md");

  EXPECT_EQ(md.parent_path(), temp.path());
  EXPECT_TRUE(std::regex_match(md.filename().string(), std::regex("editor-[A-Za-z0-9]{6}\\.md")));
  EXPECT_TRUE(std::regex_match(bare.filename().string(), std::regex("editor-[A-Za-z0-9]{6}")));
  // Same directory and same suffix, so only the random part can keep the two names apart.
  EXPECT_NE(md, again);
  EXPECT_EQ(read_file(md), "a\r\nb\xef\xbb\xbf");
  EXPECT_EQ(read_file(bare), "");
  EXPECT_EQ(read_file(again), "second");

  struct stat st {};
  ASSERT_EQ(::stat(md.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteEditorTempFileTest, MissingDirectoryIsNamedInTheError) {
  TempDir temp;
  const TextEditor editor{std::string("true"), temp.path() / "missing"};
  try {
    write_editor_temp_file(editor, "x", ".md");
    FAIL() << "no directory to write into";
  } catch (const PathError& e) {
    // The error must name the directory, since no file was created that could be named.
    EXPECT_EQ(e.path(), temp.path() / "missing");
  }
}

TEST(WriteEditorTempFileTest, SystemTemporaryDirectoryWithoutOne) {
  TempDir temp;
  qv::testing::ScopedEnv env;
  // `temp_directory_path` consults `TMPDIR` on POSIX systems, so setting it first steers the
  // fallback into the test's own directory.
  env.set("TMPDIR", temp.path().string());
  const fs::path path = write_editor_temp_file(TextEditor{std::string("true"), {}}, "x", ".md");
  EXPECT_EQ(path.parent_path(), temp.path());
}

// The script exits with 9 unless the name ends in `.md`, which would make the edit throw. It then
// copies what it was given to a `.seen` file before overwriting the original, so the initial
// content can be checked after the temporary file is gone.
TEST(EditTextInEditorTest, ReturnsWhatTheEditorSavedAndRemovesTheFile) {
  TempDir temp;
  const std::string text = edit_text_in_editor(
      script_editor(temp.path(),
                    "case \"$1\" in *.md) ;; *) exit 9;; esac; "
                    "cat \"$1\" > \"$1.seen\"; printf '# kept\\nnew body\\n' > \"$1\""),
      "old body\n", ".md");
  EXPECT_EQ(text, "# kept\nnew body\n");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(temp.path())) left.push_back(entry.path());
  // The only file left is the `.seen` copy, which proves that the edited file was deleted.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read_file(left[0]), "old body\n");

  // Exiting without saving gives the initial text back.
  EXPECT_EQ(edit_text_in_editor(TextEditor{std::string("true"), temp.path()}, "same", ".md"),
            "same");
}

// `$$` stays the main shell's process id inside `$(...)`. Using `/proc/self` there would describe
// `readlink`, whose standard output is the substitution's pipe. The final redirection applies to
// `printf` alone, so the recorded streams are the ones the editor was given.
TEST(EditTextInEditorTest, TheEditorGetsTheTerminalsStreams) {
  TempDir temp;
  const std::string text = edit_text_in_editor(
      script_editor(temp.path(),
                    "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                    "c=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1\""),
      "", std::nullopt);
  // The test's own three descriptors in the same order and format, one target per line; inherited
  // streams must resolve to the same targets.
  std::string ours;
  for (int fd = 0; fd < 3; ++fd) {
    ours += fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() + "\n";
  }
  EXPECT_EQ(text, ours);
}

TEST(EditTextInEditorTest, FailuresKeepTheText) {
  struct Case {
    std::string name;
    TextEditor editor;
    std::string message;
    std::string cause_start;
  };
  TempDir temp;
  // One row for each stage that can fail once the file exists: the editor's exit, its start and
  // the check of the text read back. The exit message shows the whole command, the start message
  // only the program. Octal 377 is the byte 0xFF, which never occurs in valid UTF-8.
  const std::vector<Case> cases = {
      {"exit status", TextEditor{std::vector<std::string>{"false", "--wait"}, temp.path()},
       "Failed to edit file", "Editor 'false --wait' exited with exit status 1"},
      {"missing program",
       TextEditor{std::string("no-such-editor-for-qv --wait"), temp.path()},
       "Failed to edit file", "Failed to run editor 'no-such-editor-for-qv'"},
      {"not UTF-8", script_editor(temp.path(), "printf 'a\\377' > \"$1\""),
       "Failed to edit file", "Cannot access "},
  };
  for (const Case& c : cases) {
    try {
      edit_text_in_editor(c.editor, "precious text", ".md");
      ADD_FAILURE() << c.name << ": editing should fail";
    } catch (const TempTextEditError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      const std::vector<std::string> chain = error_chain(e);
      ASSERT_GE(chain.size(), 2u) << c.name;
      // Only the beginning is compared, because the path after `Cannot access ` has a random part
      // that the table cannot know.
      EXPECT_EQ(chain[1].substr(0, c.cause_start.size()), c.cause_start) << c.name;
      ASSERT_TRUE(e.path()) << c.name;
      EXPECT_TRUE(fs::exists(*e.path())) << c.name;
      // Here the editor has replaced the text, so the original content cannot be expected; the
      // full message with the actual path is checked instead.
      if (c.name == "not UTF-8") {
        EXPECT_EQ(chain[1], "Cannot access " + e.path()->string());
      } else {
        EXPECT_EQ(read_file(*e.path()), "precious text") << c.name;
      }
    }
  }

  try {
    edit_text_in_editor(TextEditor{std::string("true"), temp.path() / "gone"}, "x", ".md");
    FAIL() << "no directory to write into";
  } catch (const TempTextEditError& e) {
    // The failure comes before any file exists, so there is no path to offer, and the cause names
    // the missing directory.
    EXPECT_FALSE(e.path());
    EXPECT_EQ(error_chain(e).at(1), "Cannot access " + (temp.path() / "gone").string());
  }
}

}  // namespace
}  // namespace qv::cli
