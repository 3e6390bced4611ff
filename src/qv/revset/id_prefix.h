// Resolving and shortening commit-id and change-id prefixes, optionally narrowed by a
// disambiguation set: a configured revision set whose commits are preferred. A prefix is first
// resolved among the set's commits; an id of the set is shortened against the set's other ids
// only. Ids outside the set, and prefixes that match nothing in it, fall back to the repository.
//
// The set's index keeps, per commit and per id kind, the first 4 bytes of the id and a 32-bit
// position into the list of (commit id, change id) pairs; entries are sorted by those 4 bytes
// alone, so entries with equal keys stand in no particular order and full ids are read only where
// the keys cannot decide.
//
// The index is built from the set's expression by a builder installed with the set
// (disambiguation_index.h installs the revset one), on the first `populate_prefix_scope` that
// needs it, and then kept for the scope's lifetime: it reflects the repository of that first
// call. A failed build keeps nothing, so the next call builds again.
//
// Failures: `populate_prefix_scope` throws DisambiguationLoadError; the lookups pass on the
// repository's and index's errors (IndexQueryError) unchanged. Broken invariants stop the program:
// an id shorter than 4 bytes ("key too short"), more than 2^32 commits in a set.
//
// Threading: a scope may be shared between threads. Concurrent first callers wait while one of
// them builds; lookups only read the built index.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/core/prefix_lookup.h"
#include "qv/expr/revset_node.h"
#include "qv/index/change_id_lookup.h"
#include "qv/revset/repo_access.h"

namespace qv {

class ExtensionRegistry;

struct ShortKeyEntry {
  // The id's first 4 bytes; their byte order is their numeric order.
  std::array<std::uint8_t, 4> key;
  // Into the set's pairs.
  std::uint32_t position;
};

// Entries sorted by key alone; the full id of an entry is read through the set's pairs.
using ShortKeyIndex = std::vector<ShortKeyEntry>;

class DisambiguationSetIndex {
 public:
  // Indexes the pairs in the given order. Stops the program on an id shorter than 4 bytes or more
  // than 2^32 pairs.
  explicit DisambiguationSetIndex(std::vector<std::pair<CommitId, ChangeId>> pairs);

  const std::vector<std::pair<CommitId, ChangeId>>& pairs() const { return pairs_; }
  const ShortKeyIndex& commit_keys() const { return commit_keys_; }
  const ShortKeyIndex& change_keys() const { return change_keys_; }

  // The one id of the set that the prefix names; the empty prefix is ambiguous. Several entries
  // of one change id name it once.
  PrefixLookupResult<CommitId> resolve_commit_prefix(const HexPrefix& prefix) const;
  PrefixLookupResult<ChangeId> resolve_change_prefix(const HexPrefix& prefix) const;

  // Hex digits that tell the id from the set's other ids (1 without any other); nothing when the
  // id is not in the set.
  std::optional<std::size_t> shortest_commit_prefix_len(const CommitId& id) const;
  std::optional<std::size_t> shortest_change_prefix_len(const ChangeId& id) const;

 private:
  std::vector<std::pair<CommitId, ChangeId>> pairs_;
  ShortKeyIndex commit_keys_;
  ShortKeyIndex change_keys_;
};

// Builds the index of a set's expression for a repository. Throws DisambiguationLoadError.
using DisambiguationIndexBuilder = std::function<DisambiguationSetIndex(
    const UserRevsetNodePtr& expression, const ExtensionRegistry& registry,
    const RepoAccess& repository)>;

class IdPrefixScope;

// A populated scope: its built index, or none when it has no set. Borrows the scope.
struct ScopedPrefixIndex {
  const DisambiguationSetIndex* index = nullptr;
};

// Builds the scope's index on first need (for `repository`). Throws DisambiguationLoadError.
ScopedPrefixIndex populate_prefix_scope(const IdPrefixScope& scope, const RepoAccess& repository);

class IdPrefixScope {
 public:
  // A scope without a set answers everything from the repository.
  explicit IdPrefixScope(std::shared_ptr<const ExtensionRegistry> registry);
  IdPrefixScope(IdPrefixScope&&) noexcept = default;
  IdPrefixScope& operator=(IdPrefixScope&&) noexcept = default;

  const std::shared_ptr<const ExtensionRegistry>& registry() const { return registry_; }
  bool has_disambiguation_set() const { return set_ != nullptr; }

  // Replaces the set (dropping an index built before) with `expression`, indexed by `builder`.
  void install_disambiguation_set(UserRevsetNodePtr expression, DisambiguationIndexBuilder builder);

 private:
  friend ScopedPrefixIndex populate_prefix_scope(const IdPrefixScope& scope,
                                                 const RepoAccess& repository);

  struct DisambiguationSet {
    UserRevsetNodePtr expression;
    DisambiguationIndexBuilder builder;
    // Held while building, so that concurrent first users wait.
    std::mutex build_mutex;
    std::unique_ptr<const DisambiguationSetIndex> index;
    // `index` once built; read without the mutex.
    std::atomic<const DisambiguationSetIndex*> built{nullptr};
  };

  std::shared_ptr<const ExtensionRegistry> registry_;
  std::unique_ptr<DisambiguationSet> set_;
};

// A prefix resolved in the set first: one id of the set counts only when the repository's index
// holds it, two are ambiguous whatever the repository holds, none falls back to the repository.
PrefixLookupResult<CommitId> scoped_resolve_commit_prefix(const ScopedPrefixIndex& index,
                                                          const RepoAccess& repository,
                                                          const HexPrefix& prefix);
// The commits the repository reports for the one change the prefix names, hidden ones flagged.
PrefixLookupResult<std::vector<ChangeCommit>> scoped_resolve_change_prefix(
    const ScopedPrefixIndex& index, const RepoAccess& repository, const HexPrefix& prefix);

// Digits to print of an id: the shortest unique prefix (within the set for ids of the set, else
// within the repository), lengthened until it is not the name of a local tag or bookmark.
std::size_t commit_prefix_min_len(const ScopedPrefixIndex& index, const RepoAccess& repository,
                                  const CommitId& id);
std::size_t change_prefix_min_len(const ScopedPrefixIndex& index, const RepoAccess& repository,
                                  const ChangeId& id);

// The first m from `length` on (below the text's length) for which the first m characters of
// `full_text` name no present local tag or bookmark of the repository's view; else the text's
// length.
std::size_t lengthen_past_ref_names(const RepoAccess& repository, std::string_view full_text,
                                    std::size_t length);

}  // namespace qv
