/*
 * Builds command errors from other failures. Every conversion ends in the private constructor,
 * which stores the held exception whole and gives the base class that exception's message and
 * cause. Configuration conversions share one helper that adds the file hint, and they differ only
 * in which error kinds pass a path to it.
 */
#include "qvcli/services/command_error.h"

#include "qv/core/held_error.h"
#include "qvcli/services/error_with_message.h"

namespace qv::cli {

namespace {

// The assertion runs first because `error()` later dereferences the held exception without a
// check.
InnerMessage shown_message(const std::exception_ptr& error) {
  QV_ASSERT(exception_in(error) != nullptr, "a command error must hold an error");
  return inner_message_of(error);
}

CommandError config_error(std::exception_ptr error,
                          const std::optional<std::filesystem::path>& file) {
  std::vector<ErrorHint> hints;
  if (file) hints.emplace_back(config_file_hint(*file));
  return CommandError(CommandErrorKind::Config, std::move(error), std::move(hints));
}

}  // namespace

// `error` is copied, not moved, into the delegated call: the order in which arguments are
// evaluated is unspecified, so a move could empty it before `shown_message` reads it.
CommandError::CommandError(CommandErrorKind kind, std::exception_ptr error,
                           std::vector<ErrorHint> hints)
    : CommandError(kind, shown_message(error), error, std::move(hints)) {}

CommandError::CommandError(CommandErrorKind kind, InnerMessage shown, std::exception_ptr error,
                           std::vector<ErrorHint> hints)
    : Error(std::move(shown.message), std::move(shown.cause)),
      kind_(kind),
      error_(std::move(error)),
      hints_(std::move(hints)) {}

CommandError command_error_from_io_error(const IoError& error) {
  const CommandErrorKind kind = error.code() == std::errc::broken_pipe
                                    ? CommandErrorKind::BrokenPipe
                                    : CommandErrorKind::User;
  return CommandError(kind, error);
}

CommandError command_error_with_message(CommandErrorKind kind, std::string message,
                                        std::exception_ptr cause) {
  return CommandError(kind, ErrorWithMessage(std::move(message), std::move(cause)));
}

std::string config_file_hint(const std::filesystem::path& path) {
  return "Check the config file: " + path.string();
}

CommandError config_get_error_to_command_error(const ConfigLookupError& error) {
  std::optional<std::filesystem::path> file;
  // Other kinds, such as a key that was not found, get no hint even if they carry a path.
  if (error.kind() == ConfigLookupError::Kind::Type) file = error.source_path();
  return config_error(std::make_exception_ptr(error), file);
}

CommandError config_load_error_to_command_error(const ConfigLayerLoadError& error) {
  std::optional<std::filesystem::path> file;
  // Only a parse failure can be cured by editing the file, so an unreadable file gets no hint.
  if (error.kind() == ConfigLayerLoadError::Kind::Parse) file = error.source_path();
  return config_error(std::make_exception_ptr(error), file);
}

CommandError secure_config_error_to_command_error(std::exception_ptr error) {
  return command_error_with_message(CommandErrorKind::Internal,
                                    "Failed to determine the secure config for a repo",
                                    std::move(error));
}

}  // namespace qv::cli
