// Signing and verifying with GnuPG: `GpgBackend` runs the OpenPGP program (`gpg`),
// `GpgsmBackend` the S/MIME program (`gpgsm`). They share their settings, their signing, their
// process handling and the reading of the program's machine-readable status lines.
//
// Signing runs `<program> <extra args> -abu <key>` (the given key, else the user's e-mail address)
// with the data on standard input; standard output is the signature, which must be in the
// program's armour (GpgProgramError::NotASignature otherwise, also for empty output). Verifying
// writes the signature to a private temporary file (".qv-gpg-sig-tmp-" / ".qv-gpgsm-sig-tmp-" + six
// characters, in the system's temporary directory, removed afterwards) and runs
//   gpg:   --keyid-format=long --status-fd=1 --verify <file> -
//   gpgsm: --status-fd=1 --verify <file> -
// with the data on standard input; the verdict comes from the first status line that names one
// (parse_gpg_status), never from the exit status. The check of a signature just made runs the same
// command and asks more of its status lines (gpg_status_confirms). Log events of target
// "qv_lib::gpg_signing".
//
// Threading: backends are immutable; each call runs its own process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/store/signing/signer.h"
#include "qv/store/signing/signing_program.h"

namespace qv {

class ConfigSettings;

struct GpgSettings {
  std::string program;
  // Whether a signature made with an expired key counts as good.
  bool allow_expired_keys = false;
  // Placed before the arguments of every run; empty when read from settings.
  std::vector<std::string> extra_args;
  // The key used when the caller gives none.
  std::string default_key;
};

// What tells the two programs apart.
struct GnupgFlavor {
  std::string_view type_name;
  std::string_view name;
  // The armour of the signatures the program makes; signing fails on output of any other form.
  detail::SignatureArmor armor;
  std::string_view temp_prefix;
  std::vector<std::string_view> verify_args;
};

// The operations both programs share.
class GnupgBackend : public SigningBackend {
 public:
  std::string debug_string() const override;
  std::string_view name() const override { return flavor_->name; }
  bool can_read(std::span<const std::uint8_t> signature) const override;
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data,
                                 const std::optional<std::string>& key) const override;
  SignatureVerification verify(std::span<const std::uint8_t> data,
                               std::span<const std::uint8_t> signature) const override;
  // The verification run with standard error kept; confirmed when its status lines confirm the
  // signature (gpg_status_confirms) and the program read all the data.
  SignatureCheck check_made_signature(std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> signature) const override;

  const GpgSettings& settings() const { return settings_; }

 protected:
  GnupgBackend(const GnupgFlavor& flavor, GpgSettings settings)
      : flavor_(&flavor), settings_(std::move(settings)) {}
  // `signing.backends.<name>.program` and `.allow-expired-keys`, the user's e-mail as the default
  // key. Throws ConfigLookupError.
  static GpgSettings settings_from(const ConfigSettings& settings, std::string_view name);

 private:
  const GnupgFlavor* flavor_;
  GpgSettings settings_;
};

// "gpg": reads signatures starting with "-----BEGIN PGP SIGNATURE-----".
class GpgBackend final : public GnupgBackend {
 public:
  explicit GpgBackend(GpgSettings settings);
  static GpgBackend from_settings(const ConfigSettings& settings);
};

// "gpgsm": reads signatures starting with "-----BEGIN SIGNED MESSAGE-----".
class GpgsmBackend final : public GnupgBackend {
 public:
  explicit GpgsmBackend(GpgSettings settings);
  static GpgsmBackend from_settings(const ConfigSettings& settings);
};

// The verdict of the first status line ("[GNUPG:] " followed by a keyword) that gives one:
// GOODSIG good, EXPKEYSIG good only with `allow_expired_keys` (else bad), NO_PUBKEY unknown,
// BADSIG bad, each with the second part as key and the rest as display; "ERROR verify.findkey"
// the plain unknown. Throws SigningError::InvalidSignatureFormat when no line gives one.
SignatureVerification parse_gpg_status(std::string_view output, bool allow_expired_keys);

// Whether the status lines confirm one good signature: of the lines that end the check of a
// signature (GOODSIG, EXPSIG, EXPKEYSIG, REVKEYSIG, BADSIG, ERRSIG) there is exactly one, it is
// GOODSIG (or EXPKEYSIG with `allow_expired_keys`), and a VALIDSIG line names the key. Stricter
// than parse_gpg_status, which reads the first verdict of any signature.
bool gpg_status_confirms(std::string_view output, bool allow_expired_keys);

}  // namespace qv
