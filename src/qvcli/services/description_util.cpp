/*
 * Passes a text through an external editor and back. The editing function writes the temporary
 * file, builds a process from the configured command, waits for it and reads the result. Once the
 * file exists, each failure goes through one lambda that attaches the file's path and leaves the
 * file in place; the file is removed only after its content has been read and checked.
 */
#include "qvcli/services/description_util.h"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "qv/core/file_util.h"
#include "qv/core/log.h"
#include "qv/core/process.h"
#include "qv/core/utf8.h"
#include "qvcli/config/config_records.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDescriptionLogTarget = "qv_cli::description_util";

std::string join_words(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

}  // namespace

TextEditor editor_from_config(const StackedConfig& config) {
  return TextEditor{config_get_command(config, "ui.editor"), std::nullopt};
}

fs::path write_editor_temp_file(const TextEditor& editor, std::string_view content,
                                std::optional<std::string_view> suffix) {
  fs::path dir = editor.dir ? *editor.dir : fs::path();
  if (!editor.dir) {
    std::error_code ec;
    dir = fs::temp_directory_path(ec);
    if (ec) throw PathError(dir, IoError(ec));
  }
  // Held in an optional so that creation and writing have separate handlers: the first failure
  // names the directory, the second the file.
  std::optional<TempFile> temp;
  try {
    temp.emplace(TempFile::create_in(dir, 0600, "editor-", suffix.value_or("")));
  } catch (const IoError& e) {
    throw PathError(dir, e);
  }
  try {
    write_all(temp->file(), content);
  } catch (const IoError& e) {
    // The temporary file deletes itself.
    throw PathError(temp->path(), e);
  }
  // `keep()` ends the automatic deletion, so the path stays valid after `temp` is gone.
  return std::move(*temp).keep();
}

// Words are joined without quoting and a table's environment is left out, so the result is for
// display and not for running.
std::string command_display_text(const CommandNameAndArgs& command) {
  if (const auto* text = std::get_if<std::string>(&command)) return *text;
  if (const auto* words = std::get_if<std::vector<std::string>>(&command)) {
    return join_words(*words);
  }
  return join_words(std::get<StructuredCommand>(command).command);
}

EditorRunError EditorRunError::failed_to_run(std::string name, std::exception_ptr source) {
  return EditorRunError(EditorRunErrorKind::FailedToRun,
                        fmt::format("Failed to run editor '{}'", name), std::move(source));
}

EditorRunError EditorRunError::exit_status(std::string command, std::string status) {
  return EditorRunError(EditorRunErrorKind::ExitStatus,
                        fmt::format("Editor '{}' exited with {}", command, status), nullptr);
}

// The base class is initialised before the members, so the message reads `name` before it is moved
// into `name_`.
TempTextEditError::TempTextEditError(std::exception_ptr error, std::optional<std::string> name,
                                     std::optional<fs::path> path)
    : Error(fmt::format("Failed to edit {}", name ? *name : "file"), std::move(error)),
      name_(std::move(name)),
      path_(std::move(path)) {}

std::string edit_text_in_editor(const TextEditor& editor, std::string_view content,
                                std::optional<std::string_view> suffix,
                                std::optional<std::string> name) {
  fs::path path;
  try {
    path = write_editor_temp_file(editor, content, suffix);
  } catch (const PathError&) {
    // No path is given because no file survives a failed write.
    throw TempTextEditError(std::current_exception(), std::move(name), std::nullopt);
  }
  // Captures by reference, so `path` must be set before the first call; `name` is copied into the
  // error.
  const auto fail = [&](std::exception_ptr cause) {
    return TempTextEditError(std::move(cause), name, path);
  };

  ProcessSpec spec = command_from_config(editor.editor);
  // The file goes last, after the configured arguments: `code --wait` runs as `code --wait
  // <path>`.
  spec.argv.push_back(path.string());
  spec.stdin_mode = Stdio::Inherit;
  spec.stdout_mode = Stdio::Inherit;
  spec.stderr_mode = Stdio::Inherit;
  QV_LOG_EVENT(LogLevel::Info, kDescriptionLogTarget, "running editor",
               {"command", join_words(spec.argv)});
  ProcessOutput output;
  try {
    output = run_process(spec);
  } catch (const ProcessError& e) {
    // A system error number is turned into an `IoError` so that the chain shows the system's own
    // message; without one, the process error itself is the cause.
    std::exception_ptr source =
        e.os_error() != 0 ? std::make_exception_ptr(IoError(e.os_error())) : std::current_exception();
    throw fail(std::make_exception_ptr(
        EditorRunError::failed_to_run(configured_command_program(editor.editor), source)));
  }
  // An unsuccessful exit discards the edit from the caller's view, even if the editor saved; the
  // file still holds it.
  if (!output.success()) {
    throw fail(std::make_exception_ptr(
        EditorRunError::exit_status(command_display_text(editor.editor), output.status_text())));
  }

  std::string text;
  try {
    text = read_file_bytes(path);
  } catch (const IoError& e) {
    throw fail(std::make_exception_ptr(PathError(path, e)));
  }
  // Checked before the file is removed, so text that is not valid UTF-8 remains on disk as the
  // editor left it.
  if (!is_valid_utf8(text)) {
    throw fail(std::make_exception_ptr(
        PathError(path, IoError(std::make_error_code(std::errc::illegal_byte_sequence)))));
  }
  ::unlink(path.c_str());
  return text;
}

}  // namespace qv::cli
