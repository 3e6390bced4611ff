// Texts the user edits by hand in their own editor (`ui.editor`): the text goes into a new file
// "editor-<six random letters and digits><suffix>" in the system's temporary directory (or the
// editor record's own directory), the editor runs on it with the terminal handed over, and the
// file is read back.
//
// The file is created exclusively with mode 0600 (a name already taken is retried with other
// letters, a bounded number of times), so that no other user can read the text or plant a file or
// link of that name first. When the editor cannot run or fails, or the file cannot be read back,
// the file stays on disk and the error names it, so that the user's text is never lost.
//
// Threading: stateless functions; the editor run blocks the calling thread until it exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/config/stacked_config.h"
#include "qv/core/error.h"
#include "qvcli/cli/command_name_and_args.h"

namespace qv::cli {

struct TextEditor {
  CommandNameAndArgs editor;
  // Where the temporary files go; absent means the system's temporary directory.
  std::optional<std::filesystem::path> dir;
};

// `ui.editor` as a configured command, with no directory. Throws the ConfigLookupError of the
// read unchanged.
TextEditor editor_from_config(const StackedConfig& config);

// Writes `content` byte for byte into a new file and keeps it; returns its path, which the caller
// now owns. Throws PathError: naming the directory when no file could be created there, naming
// the file when it could not be written (it is deleted then).
std::filesystem::path write_editor_temp_file(const TextEditor& editor, std::string_view content,
                                             std::optional<std::string_view> suffix);

// The editor command as shown in messages: a string as written, the words of a list or of a
// table's command joined by spaces.
std::string command_display_text(const CommandNameAndArgs& command);

enum class EditorRunErrorKind { FailedToRun, ExitStatus };

// The editor could not be started ("Failed to run editor '<program>'", caused by the system's
// error) or ended unsuccessfully ("Editor '<command>' exited with <status>").
class EditorRunError : public Error {
 public:
  static EditorRunError failed_to_run(std::string name, std::exception_ptr source);
  static EditorRunError exit_status(std::string command, std::string status);

  EditorRunErrorKind kind() const { return kind_; }

 private:
  EditorRunError(EditorRunErrorKind kind, std::string message, std::exception_ptr cause)
      : Error(std::move(message), std::move(cause)), kind_(kind) {}

  EditorRunErrorKind kind_;
};

// Editing failed: "Failed to edit <name>" ("Failed to edit file" without a name), caused by a
// PathError or an EditorRunError. `path` is the temporary file, left on disk with the text, when
// the failure came after it was written.
class TempTextEditError : public Error {
 public:
  TempTextEditError(std::exception_ptr error, std::optional<std::string> name,
                    std::optional<std::filesystem::path> path);

  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::string> name_;
  std::optional<std::filesystem::path> path_;
};

// Writes `content` to a temporary file, runs the editor on it with the terminal's standard
// streams and waits, then reads the file back (it must be UTF-8) and deletes it. Returns the text
// exactly as read. Throws TempTextEditError.
std::string edit_text_in_editor(const TextEditor& editor, std::string_view content,
                                std::optional<std::string_view> suffix,
                                std::optional<std::string> name = std::nullopt);

}  // namespace qv::cli
