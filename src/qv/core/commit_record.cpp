/*
 * Feeds commit records and their signatures to the content hasher, field by field.
 */
#include "qv/core/commit_record.h"

#include "qv/core/content_hash.h"

namespace qv {

void hash_content(ContentHasher& h, const Signature& signature) {
  hash_fields(h, signature.name, signature.email, signature.timestamp);
}

void hash_content(ContentHasher& h, const SecureSig& sig) { hash_fields(h, sig.data, sig.sig); }

void hash_content(ContentHasher& h, const Commit& commit) {
  // The order of these arguments is the encoding: moving, adding or dropping one changes the
  // digest of existing commits.
  hash_fields(h, commit.parents, commit.predecessors, commit.root_tree, commit.conflict_labels,
              commit.change_id, commit.description, commit.author, commit.committer,
              commit.secure_sig);
}

}  // namespace qv
