// The stored commit record and the signatures in it.
//
// A Commit is immutable once written and shared by reference count among all holders
// (std::shared_ptr<const Commit>). Its tree is a term merge of tree ids: one term when resolved,
// an odd number when conflicted, with conflict labels parallel to the terms (or the single empty
// label when there are none).
//
// Threading: values; shared records are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/object_id.h"
#include "qv/core/term_merge.h"
#include "qv/core/timestamp.h"

namespace qv {

// An author or committer.
struct Signature {
  std::string name;
  std::string email;
  Timestamp timestamp;

  friend bool operator==(const Signature&, const Signature&) = default;
};

// A cryptographic signature over a commit.
struct SecureSig {
  // The exact bytes that were signed.
  std::vector<std::uint8_t> data;
  // The signature over them.
  std::vector<std::uint8_t> sig;

  friend bool operator==(const SecureSig&, const SecureSig&) = default;
};

struct Commit {
  // First parent first; the root commit has none.
  std::vector<CommitId> parents;
  // The commits this one rewrote.
  std::vector<CommitId> predecessors;
  TermMerge<TreeId> root_tree = TermMerge<TreeId>::resolved(TreeId());
  TermLabels conflict_labels = TermLabels::resolved(std::string());
  ChangeId change_id;
  std::string description;
  Signature author;
  Signature committer;
  std::optional<SecureSig> secure_sig;

  friend bool operator==(const Commit&, const Commit&) = default;
};

class ContentHasher;
// Content hashing (content_hash.h): the fields in declaration order.
void hash_content(ContentHasher& h, const Signature& signature);
void hash_content(ContentHasher& h, const SecureSig& sig);
void hash_content(ContentHasher& h, const Commit& commit);

}  // namespace qv
