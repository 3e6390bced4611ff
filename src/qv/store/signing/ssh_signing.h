// Signing and verifying with OpenSSH's signature tool (`ssh-keygen -Y`), namespace "git".
//
// Signing needs a key: an absolute path after "~/" expansion is the key file; any other text is
// taken as the public key itself and written to a private temporary file ("qv-signing-key-" + six
// characters, removed afterwards) for the program to find the private half in the agent. Runs
// `-Y sign -f <key file> -n git` with the data on standard input; standard output is the
// signature, which must be in the SSH signature armour (SshProgramError::NotASignature otherwise).
//
// Verifying writes the signature to a private temporary file (".qv-ssh-sig-" + six characters).
// With an allowed-signers file, `-Y find-principals` names the signer; with a principal,
// `-Y verify` decides good (key from its output) or bad; without one, `-Y check-novalidate` can
// only say unknown ("Signature OK. Unknown principal") or bad. A verification program that fails
// is a bad signature, not an error.
//
// The check of a signature just made asks for the program's own word that it is good: with an
// allowed-signers file, `-Y verify` against the principal found (none found: not confirmed),
// else `-Y check-novalidate`, each exiting successfully with output starting "Good "git"
// signature". Log events of target "qv_lib::ssh_signing".
//
// Threading: the backend is immutable; each call runs its own processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qv/store/signing/signer.h"

namespace qv {

class ConfigSettings;

struct SshSettings {
  std::string program;
  // Without it no principal is looked up and no signature is good.
  std::optional<std::filesystem::path> allowed_signers;
  // Passed only when verifying against a principal.
  std::optional<std::filesystem::path> revocation_list;
};

class SshBackend final : public SigningBackend {
 public:
  explicit SshBackend(SshSettings settings) : settings_(std::move(settings)) {}
  // `signing.backends.ssh.program`, `.allowed-signers` and `.revocation-list` (paths with "~/"
  // expanded). Throws ConfigLookupError.
  static SshBackend from_settings(const ConfigSettings& settings);

  std::string debug_string() const override;
  std::string_view name() const override { return "ssh"; }
  // Starts with "-----BEGIN SSH SIGNATURE-----".
  bool can_read(std::span<const std::uint8_t> signature) const override;
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data,
                                 const std::optional<std::string>& key) const override;
  SignatureVerification verify(std::span<const std::uint8_t> data,
                               std::span<const std::uint8_t> signature) const override;
  SignatureCheck check_made_signature(std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> signature) const override;

  const SshSettings& settings() const { return settings_; }

 private:
  SshSettings settings_;
};

}  // namespace qv
