/*
 * Builds the list of signing backends from the settings, signs with the chosen one and verifies
 * with the first that gives a verdict. Verification asks the cache, then the main backend, then
 * the others in order, and stores what it found. The main backend is moved out of the list, so one
 * verification does not ask it twice. InvalidSignatureFormat is the one SigningError kind that is
 * handled here; other kinds reach the caller.
 */
#include "qv/store/signing/signer.h"

#include <algorithm>

#include <fmt/format.h>

#include "qv/config/settings.h"
#include "qv/store/signing/gpg_signing.h"
#include "qv/store/signing/ssh_signing.h"

namespace qv {

SignatureCheck SigningBackend::check_made_signature(std::span<const std::uint8_t> data,
                                                    std::span<const std::uint8_t> signature) const {
  SignatureStatus status = SignatureStatus::Unknown;
  try {
    status = verify(data, signature).status;
  } catch (const SigningError& e) {
    // Only a format error counts as an answer, an unconfirmed one. Other kinds go on to the
    // caller, so a failed run is not mistaken for a rejected signature.
    if (e.kind() != SigningError::Kind::InvalidSignatureFormat) throw;
    return {false, fmt::format("{} did not read the signature: {}", name(), e.what())};
  }
  if (status == SignatureStatus::Good) return {true, {}};
  return {false, fmt::format("{} found the signature {}", name(), to_string(status))};
}

CommitSigner::CommitSigner(std::unique_ptr<SigningBackend> main,
                           std::vector<std::unique_ptr<SigningBackend>> others)
    : main_(std::move(main)), others_(std::move(others)) {}

std::vector<std::uint8_t> CommitSigner::sign(std::span<const std::uint8_t> data,
                                             const std::optional<std::string>& key) const {
  QV_ASSERT(main_ != nullptr, "tried to sign without checking can_sign first");
  return main_->sign(data, key);
}

SignatureVerification CommitSigner::verify_cached(const CommitId& commit_id,
                                                  std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> signature) const {
  {
    // The lock covers only the lookup. Two threads that miss on the same commit may therefore both
    // run the backends.
    std::lock_guard lock(cache_mutex_);
    if (auto hit = cache_.get(commit_id)) return *hit;
  }
  std::vector<const SigningBackend*> order;
  if (main_) order.push_back(main_.get());
  for (const auto& b : others_) order.push_back(b.get());

  SignatureVerification result = SignatureVerification::unknown();
  for (const SigningBackend* backend : order) {
    if (!backend->can_read(signature)) continue;
    try {
      SignatureVerification v = backend->verify(data, signature);
      // This drops the backend's key and display too, so callers get either a definite verdict or
      // the plain unknown.
      if (v.status == SignatureStatus::Unknown) continue;
      result = std::move(v);
      break;
    } catch (const SigningError& e) {
      if (e.kind() == SigningError::Kind::InvalidSignatureFormat) continue;
      throw;
    }
  }
  std::lock_guard lock(cache_mutex_);
  cache_.insert(commit_id, result);
  return result;
}

std::unique_ptr<CommitSigner> signer_from_settings(const ConfigSettings& settings) {
  std::vector<std::unique_ptr<SigningBackend>> backends;
  std::string configured;
  try {
    // All three are built before the choice is made, so a mistyped key of an unselected backend
    // fails as well, even with "none".
    backends.push_back(std::make_unique<GpgBackend>(GpgBackend::from_settings(settings)));
    backends.push_back(std::make_unique<GpgsmBackend>(GpgsmBackend::from_settings(settings)));
    backends.push_back(std::make_unique<SshBackend>(SshBackend::from_settings(settings)));
    configured = config_get_string(settings.config(), "signing.backend");
  } catch (const ConfigLookupError&) {
    throw SigningSetupError::backend_config(std::current_exception());
  }
  std::unique_ptr<SigningBackend> main;
  if (configured != "none") {
    auto it = std::find_if(backends.begin(), backends.end(),
                           [&](const auto& b) { return b->name() == configured; });
    if (it == backends.end()) throw SigningSetupError::unknown_backend(configured);
    // The move leaves a null slot, which must be erased because verify_cached dereferences every
    // entry. With "gpgsm" chosen, gpg and ssh remain, in that order.
    main = std::move(*it);
    backends.erase(it);
  }
  return std::make_unique<CommitSigner>(std::move(main), std::move(backends));
}

}  // namespace qv
