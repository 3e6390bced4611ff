#include "qv/op/ref_target.h"

namespace qv {

const CommitId* ref_target_single_id(const RefTarget& target) {
  return merge_single_present_term(target.as_merge());
}

const RefTarget& absent_ref_target_shared() {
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

}  // namespace qv
