/*
 * Builds the errors for setting up, loading and garbage collecting the Git-backed store. Each
 * factory fixes the kind and pairs it with either a fixed sentence or the ShowInner tag, which
 * lets the held error speak for itself. The debug_string methods later turn the stored kind back
 * into a variant name, so the name tables here depend on the order of the enums in the header.
 */
#include "qv/store/git_backend_error.h"

#include <fmt/format.h>

namespace qv {

GitBackendInitError GitBackendInitError::init_repository(std::exception_ptr git_error) {
  return GitBackendInitError(Kind::InitRepository, "Failed to initialize git repository",
                             std::move(git_error));
}

GitBackendInitError GitBackendInitError::open_repository(std::exception_ptr git_error) {
  return GitBackendInitError(Kind::OpenRepository, "Failed to open git repository",
                             std::move(git_error));
}

GitBackendInitError GitBackendInitError::encode_repository_path(
    std::exception_ptr bad_path_encoding) {
  return GitBackendInitError(Kind::EncodeRepositoryPath, "Failed to encode git repository path",
                             std::move(bad_path_encoding));
}

GitBackendInitError GitBackendInitError::config(std::exception_ptr config_error) {
  return GitBackendInitError(Kind::Config, ShowInner{}, config_error);
}

GitBackendInitError GitBackendInitError::path(std::exception_ptr path_error) {
  return GitBackendInitError(Kind::Path, ShowInner{}, path_error);
}

std::string GitBackendInitError::debug_string() const {
  // Indexed by the numeric value of the kind, so the names must follow the order of
  // GitBackendInitErrorKind: Config is 3 and picks the fourth entry. A new kind needs its name at
  // the same position, or the lookup gives a wrong name or reads past the end.
  static constexpr const char* kNames[] = {"InitRepository", "OpenRepository",
                                           "EncodeRepositoryPath", "Config", "Path"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

GitBackendLoadError GitBackendLoadError::open_repository(std::exception_ptr git_error) {
  return GitBackendLoadError(Kind::OpenRepository, "Failed to open git repository",
                             std::move(git_error));
}

GitBackendLoadError GitBackendLoadError::decode_repository_path(
    std::exception_ptr bad_path_encoding) {
  return GitBackendLoadError(Kind::DecodeRepositoryPath, "Failed to decode git repository path",
                             std::move(bad_path_encoding));
}

GitBackendLoadError GitBackendLoadError::config(std::exception_ptr config_error) {
  return GitBackendLoadError(Kind::Config, ShowInner{}, config_error);
}

GitBackendLoadError GitBackendLoadError::path(std::exception_ptr path_error) {
  return GitBackendLoadError(Kind::Path, ShowInner{}, path_error);
}

std::string GitBackendLoadError::debug_string() const {
  // Follows GitBackendLoadErrorKind, whose numbering differs from the set-up errors: Config is 2
  // here, not 3, so the two tables cannot be shared.
  static constexpr const char* kNames[] = {"OpenRepository", "DecodeRepositoryPath", "Config",
                                           "Path"};
  return debug_variant(kNames[static_cast<int>(kind())]);
}

GitGcError GitGcError::gc_command(std::exception_ptr io_error) {
  return GitGcError(Kind::GcCommand, "Failed to run git gc command", std::move(io_error));
}

// Has no cause to hold, because the command did run and only its exit status tells of the failure.
GitGcError GitGcError::gc_command_error_status(ExitStatus status) {
  GitGcError e(Kind::GcCommandErrorStatus,
               fmt::format("git gc command exited with an error: {}", status.to_string()));
  // The constructor call takes just the kind and the message, so the status is stored afterwards
  // for status() and debug_string().
  e.status_ = status;
  return e;
}

std::string GitGcError::debug_string() const {
  // Only the other kind has a meaningful status_, so this one returns before it is read. A third
  // kind would fall through to the status form unless given its own branch.
  if (kind() == Kind::GcCommand) return debug_variant("GcCommand");
  return fmt::format("GcCommandErrorStatus({})", debug_text(status_.to_string()));
}

}  // namespace qv
