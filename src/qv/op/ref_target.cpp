/*
 * Reads commit ids and tracked targets out of refs and feeds refs to the content hasher, handing
 * back pointers and references into the caller's values or into shared absent values.
 */
#include "qv/op/ref_target.h"

#include "qv/core/content_hash.h"

namespace qv {

const CommitId* ref_target_single_id(const RefTarget& target) {
  return merge_single_present_term(target.as_merge());
}

const RefTarget& absent_ref_target_shared() {
  // Allocated once and never freed, so references to it stay valid even while other static objects
  // are being destroyed.
  static const RefTarget* const absent = new RefTarget(RefTarget::absent());
  return *absent;
}

const RemoteRef& absent_remote_ref_shared() {
  static const RemoteRef* const absent = new RemoteRef{RefTarget::absent(), RemoteRefState::New};
  return *absent;
}

const RefTarget& remote_ref_tracked_target(const RemoteRef& remote_ref) {
  if (remote_ref.state == RemoteRefState::Tracked) return remote_ref.target;
  return absent_ref_target_shared();
}

std::vector<const CommitId*> ref_target_term_ids(const RefTarget& target) {
  std::vector<const CommitId*> ids;
  ids.reserve(target.as_merge().num_terms());
  for (const std::optional<CommitId>& term : target.as_merge().terms()) {
    // The pointer refers to the id inside the term, so it must not outlive `target`.
    if (term) ids.push_back(&*term);
  }
  return ids;
}

void hash_content(ContentHasher& h, const RefTarget& target) { hash_content(h, target.as_merge()); }

void hash_content(ContentHasher& h, RemoteRefState state) {
  // The number is spelled out, so reordering the enumerators cannot change existing hashes.
  hash_content(h, static_cast<std::uint32_t>(state == RemoteRefState::Tracked ? 1 : 0));
}

void hash_content(ContentHasher& h, const RemoteRef& remote_ref) {
  hash_fields(h, remote_ref.target, remote_ref.state);
}

}  // namespace qv
