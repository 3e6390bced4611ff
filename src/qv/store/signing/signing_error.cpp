#include "qv/store/signing/signing_error.h"

#include <string.h>

#include <fmt/format.h>

namespace qv {

ExitStatus ExitStatus::of(const ProcessOutput& output) {
  ExitStatus status;
  if (output.exit_code) {
    status.code = *output.exit_code;
  } else {
    status.signal = output.signal;
  }
  return status;
}

std::string ExitStatus::to_string() const {
  if (code) {
    if (*code < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(*code));
    return fmt::format("exit code: {}", *code);
  }
  const char* name = ::sigabbrev_np(signal);
  if (name) return fmt::format("signal: {} (SIG{})", signal, name);
  return fmt::format("signal: {}", signal);
}

namespace {

std::string command_debug(const ExitStatus& status, const std::string& stderr_text) {
  return fmt::format("Command {{ exit_status: ExitStatus({}), stderr: {} }}", status.to_string(),
                     debug_text(stderr_text));
}

}  // namespace

SigningError::SigningError(Kind kind, std::string message, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), kind_(kind) {}

SigningError SigningError::invalid_signature_format() {
  return SigningError(Kind::InvalidSignatureFormat, "Invalid signature", nullptr);
}

SigningError SigningError::backend(std::exception_ptr backend_error) {
  return SigningError(Kind::Backend, "Signing error", std::move(backend_error));
}

std::string SigningError::debug_string() const {
  if (kind_ == Kind::InvalidSignatureFormat) return "InvalidSignatureFormat";
  return fmt::format("Backend({})", debug_of(cause_exception()));
}

SigningSetupError::SigningSetupError(Kind kind, std::string message, std::string name,
                                     std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)), kind_(kind), name_(std::move(name)) {}

SigningSetupError SigningSetupError::unknown_backend(std::string name) {
  std::string message = "Unknown signing backend configured: " + name;
  return SigningSetupError(Kind::UnknownBackend, std::move(message), std::move(name), nullptr);
}

SigningSetupError SigningSetupError::backend_config(std::exception_ptr config_error) {
  return SigningSetupError(Kind::BackendConfig, "Failed to configure signing backend", {},
                           std::move(config_error));
}

std::string SigningSetupError::debug_string() const {
  if (kind_ == Kind::UnknownBackend) return fmt::format("UnknownBackend({})", debug_text(name_));
  return fmt::format("BackendConfig({})", debug_of(cause_exception()));
}

GpgProgramError::GpgProgramError(Kind kind, std::string message, ExitStatus status,
                                 std::string stderr_text, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)),
      kind_(kind),
      exit_status_(status),
      stderr_(std::move(stderr_text)) {}

GpgProgramError GpgProgramError::command(ExitStatus exit_status, std::string stderr_text) {
  std::string message =
      fmt::format("GPG failed with {}:\n{}", exit_status.to_string(), stderr_text);
  return GpgProgramError(Kind::Command, std::move(message), exit_status, std::move(stderr_text),
                         nullptr);
}

GpgProgramError GpgProgramError::io(std::exception_ptr io_error) {
  return GpgProgramError(Kind::Io, "Failed to run GPG", {}, {}, std::move(io_error));
}

std::string GpgProgramError::debug_string() const {
  if (kind_ == Kind::Command) return command_debug(exit_status_, stderr_);
  return fmt::format("Io({})", debug_of(cause_exception()));
}

SshProgramError::SshProgramError(Kind kind, std::string message, ExitStatus status,
                                 std::string stderr_text, std::exception_ptr cause)
    : Error(std::move(message), std::move(cause)),
      kind_(kind),
      exit_status_(status),
      stderr_(std::move(stderr_text)) {}

SshProgramError SshProgramError::command(ExitStatus exit_status, std::string stderr_text) {
  std::string message =
      fmt::format("SSH sign failed with {}:\n{}", exit_status.to_string(), stderr_text);
  return SshProgramError(Kind::Command, std::move(message), exit_status, std::move(stderr_text),
                         nullptr);
}

SshProgramError SshProgramError::bad_result() {
  return SshProgramError(Kind::BadResult, "Failed to parse ssh program response", {}, {}, nullptr);
}

SshProgramError SshProgramError::io(std::exception_ptr io_error) {
  return SshProgramError(Kind::Io, "Failed to run ssh-keygen", {}, {}, std::move(io_error));
}

SshProgramError SshProgramError::missing_key() {
  return SshProgramError(Kind::MissingKey, "Signing key required", {}, {}, nullptr);
}

std::string SshProgramError::debug_string() const {
  switch (kind_) {
    case Kind::Command:
      return command_debug(exit_status_, stderr_);
    case Kind::BadResult:
      return "BadResult";
    case Kind::Io:
      return fmt::format("Io({})", debug_of(cause_exception()));
    case Kind::MissingKey:
      return "MissingKey";
  }
  return {};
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
  return {};
}

}  // namespace qv
