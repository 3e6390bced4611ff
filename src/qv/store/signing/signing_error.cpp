/*
 * Builds the errors of signing and backend setup, and words exit statuses and verdicts for
 * messages. Each factory fixes the kind and the message together; an underlying error is attached
 * as the cause and does not appear in the message. A failed command differs: its message already
 * holds the status and stderr, and both are also kept as fields for callers and for the debug
 * text.
 */
#include "qv/store/signing/signing_error.h"

#include <string.h>

#include <fmt/format.h>

namespace qv {

ExitStatus ExitStatus::of(const ProcessOutput& output) {
  ExitStatus status;
  // An exit code takes precedence, and the signal is copied only without one. So in a status made
  // here, an empty code means that the signal is the one to report.
  if (output.exit_code) {
    status.code = *output.exit_code;
  } else {
    status.signal = output.signal;
  }
  return status;
}

std::string ExitStatus::to_string() const {
  if (code) {
    // The cast keeps the 32 bits and drops the sign: -1073741819 becomes 3221225477, printed as
    // 0xc0000005.
    if (*code < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(*code));
    return fmt::format("exit code: {}", *code);
  }
  // Returns the name without its "SIG" prefix ("KILL" for 9), or null for a number it does not
  // know, in which case only the number is printed.
  const char* name = ::sigabbrev_np(signal);
  if (name) return fmt::format("signal: {} (SIG{})", signal, name);
  return fmt::format("signal: {}", signal);
}

namespace {

std::string command_debug(const ExitStatus& status, const std::string& stderr_text) {
  // Doubled braces are fmt's escape for literal ones; the single pairs are placeholders.
  return fmt::format("Command {{ exit_status: ExitStatus({}), stderr: {} }}", status.to_string(),
                     debug_text(stderr_text));
}

// Everything known about a failed run is in the message of Command, so it has no cause.
std::string command_message(std::string_view what, const ExitStatus& status,
                            std::string_view stderr_text) {
  return fmt::format("{} {}:\n{}", what, status.to_string(), stderr_text);
}

}  // namespace

SigningError SigningError::invalid_signature_format() {
  return SigningError(Kind::InvalidSignatureFormat, "Invalid signature");
}

SigningError SigningError::backend(std::exception_ptr backend_error) {
  return SigningError(Kind::Backend, "Signing error", std::move(backend_error));
}

std::string SigningError::debug_string() const {
  return debug_variant(kind() == Kind::Backend ? "Backend" : "InvalidSignatureFormat");
}

SigningSetupError SigningSetupError::unknown_backend(std::string name) {
  // The message must be built before the name is moved into the field below, or it would end in an
  // empty name.
  SigningSetupError e(Kind::UnknownBackend, "Unknown signing backend configured: " + name);
  e.name_ = std::move(name);
  return e;
}

SigningSetupError SigningSetupError::backend_config(std::exception_ptr config_error) {
  return SigningSetupError(Kind::BackendConfig, "Failed to configure signing backend",
                           std::move(config_error));
}

std::string SigningSetupError::debug_string() const {
  if (kind() == Kind::UnknownBackend) return fmt::format("UnknownBackend({})", debug_text(name_));
  return debug_variant("BackendConfig");
}

GpgProgramError GpgProgramError::command(ExitStatus exit_status, std::string stderr_text) {
  // The message copies stderr_text, so this has to come before the move into stderr_.
  GpgProgramError e(Kind::Command, command_message("GPG failed with", exit_status, stderr_text));
  e.exit_status_ = exit_status;
  e.stderr_ = std::move(stderr_text);
  return e;
}

GpgProgramError GpgProgramError::io(std::exception_ptr io_error) {
  return GpgProgramError(Kind::Io, "Failed to run GPG", std::move(io_error));
}

GpgProgramError GpgProgramError::not_a_signature(std::string_view problem) {
  return GpgProgramError(Kind::NotASignature,
                         fmt::format("GPG exited successfully but {}", problem));
}

std::string GpgProgramError::debug_string() const {
  if (kind() == Kind::Command) return command_debug(exit_status_, stderr_);
  // The problem is not stored separately, so the debug text quotes the whole message, including
  // its "GPG exited successfully but" opening.
  if (kind() == Kind::NotASignature) return fmt::format("NotASignature({})", debug_text(what()));
  return debug_variant("Io");
}

SshProgramError SshProgramError::command(ExitStatus exit_status, std::string stderr_text) {
  SshProgramError e(Kind::Command,
                    command_message("SSH sign failed with", exit_status, stderr_text));
  e.exit_status_ = exit_status;
  e.stderr_ = std::move(stderr_text);
  return e;
}

SshProgramError SshProgramError::bad_result() {
  return SshProgramError(Kind::BadResult, "Failed to parse ssh program response");
}

SshProgramError SshProgramError::io(std::exception_ptr io_error) {
  return SshProgramError(Kind::Io, "Failed to run ssh-keygen", std::move(io_error));
}

SshProgramError SshProgramError::missing_key() {
  return SshProgramError(Kind::MissingKey, "Signing key required");
}

SshProgramError SshProgramError::not_a_signature(std::string_view problem) {
  return SshProgramError(Kind::NotASignature,
                         fmt::format("SSH sign exited successfully but {}", problem));
}

std::string SshProgramError::debug_string() const {
  // Indexed by the kind's numeric value, so the order must follow SshProgramErrorKind.
  // NotASignature has value 4, past the end of these four names, and must be handled before the
  // lookup. A new kind needs a name here or a branch of its own.
  static constexpr std::string_view kNames[] = {"Command", "BadResult", "Io", "MissingKey"};
  if (kind() == Kind::Command) return command_debug(exit_status_, stderr_);
  if (kind() == Kind::NotASignature) return fmt::format("NotASignature({})", debug_text(what()));
  return debug_variant(kNames[static_cast<int>(kind())]);
}

std::string_view to_string(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Good:
      return "good";
    case SignatureStatus::Unknown:
      return "unknown";
    case SignatureStatus::Bad:
      return "bad";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new status is left out of the switch.
  return {};
}

}  // namespace qv
