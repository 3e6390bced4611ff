// The target of a bookmark, tag or Git ref, and a remote ref with its tracking state.
//
// A target is a term merge of optional commit ids: one absent term for no target, one id for a
// normal target, more terms for a conflict left by concurrent operations.
//
// Threading: values; the shared absent values are made once and only read afterwards.
#pragma once

#include <optional>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/term_merge.h"

namespace qv {

class RefTarget {
 public:
  using Merge = TermMerge<std::optional<CommitId>>;

  static RefTarget absent() { return RefTarget(Merge::resolved(std::nullopt)); }
  static RefTarget normal(CommitId id) { return RefTarget(Merge::resolved(std::move(id))); }
  static RefTarget from_merge(Merge merge) { return RefTarget(std::move(merge)); }

  const Merge& as_merge() const { return merge_; }
  bool is_absent() const { return merge_is_absent(merge_); }
  bool is_present() const { return !is_absent(); }
  bool has_conflict() const { return !merge_.is_resolved(); }

  friend bool operator==(const RefTarget&, const RefTarget&) = default;

 private:
  explicit RefTarget(Merge merge) : merge_(std::move(merge)) {}

  Merge merge_;
};

enum class RemoteRefState { New, Tracked };

struct RemoteRef {
  RefTarget target;
  RemoteRefState state;

  friend bool operator==(const RemoteRef&, const RemoteRef&) = default;
};

// The commit a resolved, present target points at; nullptr otherwise.
const CommitId* ref_target_single_id(const RefTarget& target);

// The one absent target and the one absent remote ref (state New) of the process.
const RefTarget& absent_ref_target_shared();
const RemoteRef& absent_remote_ref_shared();

// The remote ref's target when it is tracked, else the absent target.
const RefTarget& remote_ref_tracked_target(const RemoteRef& remote_ref);

// The commit ids of every term, removed terms included, absent terms skipped; they point into
// `target`.
std::vector<const CommitId*> ref_target_term_ids(const RefTarget& target);

// Content hashing (content_hash.h): a target is its term list, each term an optional id; a remote
// ref is its target, then its state as a 32-bit number (New 0, Tracked 1).
class ContentHasher;
void hash_content(ContentHasher& h, const RefTarget& target);
void hash_content(ContentHasher& h, RemoteRefState state);
void hash_content(ContentHasher& h, const RemoteRef& remote_ref);

}  // namespace qv
