// Commit signing: the interface of the signing programs' backends, the verdict of a verification,
// and the store's signer, which signs with the configured backend and verifies with whichever
// backend recognises a signature.
//
// The signer is built once from the settings when a repository's store is loaded and lives as long
// as the store. It holds:
// - the main backend (absent when `signing.backend` is "none"), used for signing and tried first
//   when verifying;
// - the other known backends in the order gpg, gpgsm, ssh, tried after it;
// - a cache of up to 100 verifications by commit id (least recently used dropped first). Only
//   definite answers are kept: Good or Bad from a backend, or the plain "unknown" when no backend
//   could decide. Errors and a backend's own Unknown are not cached, since a key imported later may
//   change them.
// Whether a commit is signed at all is decided by the store's commit write from the signing
// behaviour; the signer never reads it.
//
// Threading: the signer is shared by every thread. Backends are immutable and each call starts its
// own process; the cache has one lock, never held while a program runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/store/lru_cache.h"
#include "qv/store/signing/signing_error.h"

namespace qv {

class ConfigSettings;

struct SignatureVerification {
  // The key identity the backend reported.
  std::optional<std::string> key;
  // A human-readable signer.
  std::optional<std::string> display;
  SignatureStatus status = SignatureStatus::Unknown;

  // No key, no display, Unknown.
  static SignatureVerification unknown() { return {}; }
  friend bool operator==(const SignatureVerification&, const SignatureVerification&) = default;
};

// The answer of the backend that made a signature, asked whether it verifies.
struct SignatureCheck {
  // Whether the backend confirmed it: good, over exactly the data.
  bool confirmed = false;
  // Why not, with what the program said; empty when confirmed.
  std::string answer;
};

class SigningBackend {
 public:
  virtual ~SigningBackend() = default;

  // The type name and its settings, for diagnostics.
  virtual std::string debug_string() const = 0;
  // "gpg", "gpgsm" or "ssh": the value of `signing.backend` that selects it.
  virtual std::string_view name() const = 0;
  // Whether the signature is in this backend's format: a prefix test, nothing is run.
  virtual bool can_read(std::span<const std::uint8_t> signature) const = 0;
  // Throws SigningError.
  virtual std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data,
                                         const std::optional<std::string>& key) const = 0;
  // Throws SigningError; InvalidSignatureFormat means "not mine", and the next backend may try.
  virtual SignatureVerification verify(std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> signature) const = 0;
  // Whether a signature this backend has just made verifies over `data`, by the strictest check
  // the backend's settings allow: the check a commit must pass before it counts as signed. Not
  // cached, and no other backend is asked. This one takes a Good verification as confirmed.
  // Throws SigningError when the program cannot be run or its answer cannot be read.
  virtual SignatureCheck check_made_signature(std::span<const std::uint8_t> data,
                                              std::span<const std::uint8_t> signature) const;
};

class CommitSigner {
 public:
  static constexpr std::size_t kCacheCapacity = 100;

  // `main` may be null (signing switched off); `others` are tried after it, in order.
  CommitSigner(std::unique_ptr<SigningBackend> main,
               std::vector<std::unique_ptr<SigningBackend>> others);

  bool can_sign() const { return main_ != nullptr; }
  // `signer_sign`: signs with the main backend, passing `key` on unchanged. Calling it when
  // can_sign() is false stops the program. Throws SigningError.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data,
                                 const std::optional<std::string>& key) const;
  // `signer_verify_cached`: the verification of a commit's signature, from the cache or from the
  // first backend that gives a definite answer. Throws the SigningError of a backend that failed.
  SignatureVerification verify_cached(const CommitId& commit_id, std::span<const std::uint8_t> data,
                                      std::span<const std::uint8_t> signature) const;

  const SigningBackend* main_backend() const { return main_.get(); }
  const std::vector<std::unique_ptr<SigningBackend>>& backends() const { return others_; }

 private:
  std::unique_ptr<SigningBackend> main_;
  std::vector<std::unique_ptr<SigningBackend>> others_;
  mutable std::mutex cache_mutex_;
  mutable LruCache<CommitId, SignatureVerification> cache_{kCacheCapacity};
};

// Builds the signer from the settings: the gpg, gpgsm and ssh backends from their
// `signing.backends.*` keys, in that order, and the main backend named by `signing.backend`
// ("none" for no signing; otherwise the exact, case-sensitive name of one of them). Throws
// SigningSetupError: BackendConfig when a key cannot be read, UnknownBackend for another name.
std::unique_ptr<CommitSigner> signer_from_settings(const ConfigSettings& settings);

}  // namespace qv
