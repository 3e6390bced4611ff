// Errors of commit signing and signature verification, and the verdict of a verification.
//
// The signer chooses a backend from the `signing` settings and runs gpg, gpgsm or ssh-keygen.
// Choosing and configuring the backend fails with SigningSetupError; a signing or verification call
// fails with SigningError, whose Backend variant carries the backend's own error (GpgProgramError
// for gpg and gpgsm, SshProgramError for ssh-keygen) as its cause. The program names in the
// messages are fixed words: a configured replacement program does not change them.
//
// Threading: immutable values.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/process.h"

namespace qv {

// How a child process ended, worded for messages: "exit code: 2", an exit code that is negative as
// a signed 32-bit number in hexadecimal ("exit code: 0xc0000005"), or "signal: 9 (SIGKILL)".
struct ExitStatus {
  std::optional<std::int32_t> code;
  int signal = 0;

  static ExitStatus of(const ProcessOutput& output);
  std::string to_string() const;
  bool operator==(const ExitStatus&) const = default;
};

enum class SigningErrorKind { InvalidSignatureFormat, Backend };

class SigningError : public VariantError<SigningErrorKind> {
 public:
  using Kind = SigningErrorKind;

  // "Invalid signature".
  static SigningError invalid_signature_format();
  // "Signing error", with the backend's error as the cause.
  static SigningError backend(std::exception_ptr backend_error);

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
};

enum class SigningSetupErrorKind { UnknownBackend, BackendConfig };

class SigningSetupError : public VariantError<SigningSetupErrorKind> {
 public:
  using Kind = SigningSetupErrorKind;

  // "Unknown signing backend configured: {name}", the name as configured.
  static SigningSetupError unknown_backend(std::string name);
  // "Failed to configure signing backend", with the configuration error as the cause.
  static SigningSetupError backend_config(std::exception_ptr config_error);

  // The configured name (UnknownBackend).
  const std::string& backend_name() const noexcept { return name_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  std::string name_;
};

// The error of running gpg or gpgsm.
enum class GpgProgramErrorKind { Command, Io, NotASignature };

class GpgProgramError : public VariantError<GpgProgramErrorKind> {
 public:
  using Kind = GpgProgramErrorKind;

  // "GPG failed with {exit status}:\n{stderr}".
  static GpgProgramError command(ExitStatus exit_status, std::string stderr_text);
  // "Failed to run GPG", with the I/O error as the cause.
  static GpgProgramError io(std::exception_ptr io_error);
  // "GPG exited successfully but {problem}": signing printed no signature in the backend's
  // armour (detail::signature_output_problem).
  static GpgProgramError not_a_signature(std::string_view problem);

  // The fields of Command.
  const ExitStatus& exit_status() const noexcept { return exit_status_; }
  const std::string& stderr_text() const noexcept { return stderr_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  ExitStatus exit_status_;
  std::string stderr_;
};

// The error of running ssh-keygen.
enum class SshProgramErrorKind { Command, BadResult, Io, MissingKey, NotASignature };

class SshProgramError : public VariantError<SshProgramErrorKind> {
 public:
  using Kind = SshProgramErrorKind;

  // "SSH sign failed with {exit status}:\n{stderr}".
  static SshProgramError command(ExitStatus exit_status, std::string stderr_text);
  // "Failed to parse ssh program response".
  static SshProgramError bad_result();
  // "Failed to run ssh-keygen", with the I/O error as the cause.
  static SshProgramError io(std::exception_ptr io_error);
  // "Signing key required".
  static SshProgramError missing_key();
  // "SSH sign exited successfully but {problem}", as for GPG.
  static SshProgramError not_a_signature(std::string_view problem);

  // The fields of Command.
  const ExitStatus& exit_status() const noexcept { return exit_status_; }
  const std::string& stderr_text() const noexcept { return stderr_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  ExitStatus exit_status_;
  std::string stderr_;
};

// The verdict of verifying one signature.
enum class SignatureStatus { Good, Unknown, Bad };

// "good", "unknown" or "bad".
std::string_view to_string(SignatureStatus status);

}  // namespace qv
