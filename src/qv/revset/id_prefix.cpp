/*
 * Resolves hex prefixes to commit and change ids and computes how short a prefix may be, asking a
 * disambiguation set first and the repository second. The set keeps its id pairs in one vector
 * and, for each of the two id types, a sorted array of short keys with positions into it; binary
 * search on the keys narrows the candidates and the full ids decide. `populate_prefix_scope`
 * builds this index on first use and returns a handle for the scoped functions. The handle only
 * points at the index, so it is valid only while the scope's set lives.
 */
#include "qv/revset/id_prefix.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/op/view.h"

namespace qv {

namespace {

// Four bytes are 8 hex digits. Prefixes up to that length are decided by the sorted keys alone;
// longer ones need the full ids.
constexpr std::size_t kKeyLen = 4;

// Takes the leading bytes, so keys sort in the same order as the starts of their ids. An id of
// fewer than 4 bytes fails the assertion.
std::array<std::uint8_t, kKeyLen> key_of(ByteView id) {
  QV_ASSERT(id.size() >= kKeyLen, "key too short");
  std::array<std::uint8_t, kKeyLen> key;
  std::copy_n(id.begin(), kKeyLen, key.begin());
  return key;
}

// The entries sorted by key alone; entries with equal keys in any order.
template <class IdOf>
ShortKeyIndex build_keys(std::size_t count, IdOf id_of) {
  ShortKeyIndex keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The cast loses nothing because the constructor of `DisambiguationSetIndex` limits the number
    // of pairs to 32 bits.
    keys.push_back(ShortKeyEntry{key_of(id_of(i)), static_cast<std::uint32_t>(i)});
  }
  // Arrays of unsigned bytes compare byte by byte, the same order `memcmp` gives. The binary
  // searches below depend on this agreement.
  std::sort(keys.begin(), keys.end(),
            [](const ShortKeyEntry& a, const ShortKeyEntry& b) { return a.key < b.key; });
  return keys;
}

// The first entry whose key, over the first `bytes.size()` bytes (at most 4), is not less than
// `bytes`.
ShortKeyIndex::const_iterator first_not_below(const ShortKeyIndex& keys, ByteView bytes) {
  // With the keys abccffff, abcd0001 and abcd9000, the bytes ab cd lead to abcd0001. Of a longer
  // input only the first 4 bytes take part.
  const std::size_t n = std::min(bytes.size(), kKeyLen);
  return std::partition_point(keys.begin(), keys.end(), [&](const ShortKeyEntry& e) {
    return std::memcmp(e.key.data(), bytes.data(), n) < 0;
  });
}

// `first` must come from `first_not_below` for the same key. Then the equal keys form a run
// starting at `first`, as the binary search requires; if the key is missing, the result is `first`
// itself and the range is empty.
ShortKeyIndex::const_iterator group_end(const ShortKeyIndex& keys,
                                        ShortKeyIndex::const_iterator first,
                                        const std::array<std::uint8_t, kKeyLen>& key) {
  return std::partition_point(first, keys.end(),
                              [&](const ShortKeyEntry& e) { return e.key == key; });
}

bool same_id(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// The position of the one id the prefix names.
template <class IdOf>
PrefixLookupResult<std::uint32_t> resolve_in_keys(const ShortKeyIndex& keys,
                                                  const HexPrefix& prefix, IdOf id_of) {
  const std::vector<std::uint8_t>& bytes = prefix.bytes();
  // An empty prefix fits every id, so it is ambiguous whatever the set holds, even with a single
  // entry or none.
  if (bytes.empty()) return PrefixLookupResult<std::uint32_t>::ambiguous();
  std::optional<std::uint32_t> candidate;
  // True when a second, different id matches.
  auto take = [&](std::uint32_t position) {
    // The same id can stand in several pairs, for instance one change id with two commits. Such
    // repeats are no conflict: the first position is kept, and only a different id makes the
    // prefix ambiguous.
    if (!candidate) {
      candidate = position;
      return false;
    }
    return !same_id(id_of(*candidate), id_of(position));
  };
  auto it = first_not_below(keys, bytes);
  if (bytes.size() <= kKeyLen) {
    // Within 8 digits the keys decide the match, so the matches are one run.
    for (; it != keys.end() && hex_prefix_matches(prefix, id_of(it->position)); ++it) {
      if (take(it->position)) return PrefixLookupResult<std::uint32_t>::ambiguous();
    }
  } else {
    // For a prefix of 10 digits the first 8 pick the group of equal keys, and the last 2 can be
    // tested only against the full ids.
    std::array<std::uint8_t, kKeyLen> key;
    std::copy_n(bytes.begin(), kKeyLen, key.begin());
    // The group is not sorted by full id: every member is tested.
    const auto end = group_end(keys, it, key);
    for (; it != end; ++it) {
      if (!hex_prefix_matches(prefix, id_of(it->position))) continue;
      if (take(it->position)) return PrefixLookupResult<std::uint32_t>::ambiguous();
    }
  }
  if (!candidate) return PrefixLookupResult<std::uint32_t>::absent();
  return PrefixLookupResult<std::uint32_t>::unique(*candidate);
}

// The answer is one digit more than the longest start the id shares with another id of the set. If
// a group member shares 9 digits and the neighbouring keys share 5 and 2, the candidates are 10, 6
// and 3, and the result is 10.
template <class IdOf>
std::optional<std::size_t> shortest_in_keys(const ShortKeyIndex& keys, ByteView id, IdOf id_of) {
  const std::array<std::uint8_t, kKeyLen> key = key_of(id);
  const auto first = first_not_below(keys, key);
  const auto end = group_end(keys, first, key);
  bool in_set = false;
  std::size_t longest = 0;
  bool any_competitor = false;
  auto compete = [&](ByteView other) {
    any_competitor = true;
    longest = std::max(longest, shared_hex_digit_count(id, other) + 1);
  };
  for (auto it = first; it != end; ++it) {
    const ByteView other = id_of(it->position);
    if (same_id(other, id)) {
      in_set = true;
    } else {
      compete(other);
    }
  }
  // Not a member: the caller then takes the repository's length instead.
  if (!in_set) return std::nullopt;
  // Outside the group the keys differ from the id's, so they tell at most 7 digits apart.
  if (first != keys.begin()) compete(std::prev(first)->key);
  // One neighbour on each side is enough, because in sorted order keys further away share no more
  // digits with the id than the nearest one does.
  if (end != keys.end()) compete(end->key);
  // An id with no rival still needs one digit, since `resolve_in_keys` calls the empty prefix
  // ambiguous.
  return any_competitor ? longest : 1;
}

}  // namespace

DisambiguationSetIndex::DisambiguationSetIndex(std::vector<std::pair<CommitId, ChangeId>> pairs)
    : pairs_(std::move(pairs)) {
  // Key entries store positions in 32 bits. They also refer to `pairs_` by position, so that
  // vector must keep its order once the keys are built.
  QV_ASSERT(pairs_.size() <= std::numeric_limits<std::uint32_t>::max(),
            "too many commits in the disambiguation set");
  commit_keys_ = build_keys(pairs_.size(), [&](std::size_t i) { return pairs_[i].first.bytes(); });
  change_keys_ = build_keys(pairs_.size(), [&](std::size_t i) { return pairs_[i].second.bytes(); });
}

PrefixLookupResult<CommitId> DisambiguationSetIndex::resolve_commit_prefix(
    const HexPrefix& prefix) const {
  return resolve_in_keys(commit_keys_, prefix,
                         [&](std::uint32_t i) { return pairs_[i].first.bytes(); })
      .map([&](std::uint32_t i) { return pairs_[i].first; });
}

PrefixLookupResult<ChangeId> DisambiguationSetIndex::resolve_change_prefix(
    const HexPrefix& prefix) const {
  return resolve_in_keys(change_keys_, prefix,
                         [&](std::uint32_t i) { return pairs_[i].second.bytes(); })
      .map([&](std::uint32_t i) { return pairs_[i].second; });
}

std::optional<std::size_t> DisambiguationSetIndex::shortest_commit_prefix_len(
    const CommitId& id) const {
  return shortest_in_keys(commit_keys_, id.bytes(),
                          [&](std::uint32_t i) { return pairs_[i].first.bytes(); });
}

std::optional<std::size_t> DisambiguationSetIndex::shortest_change_prefix_len(
    const ChangeId& id) const {
  return shortest_in_keys(change_keys_, id.bytes(),
                          [&](std::uint32_t i) { return pairs_[i].second.bytes(); });
}

IdPrefixScope::IdPrefixScope(std::shared_ptr<const ExtensionRegistry> registry)
    : registry_(std::move(registry)) {
  // `populate_prefix_scope` dereferences the registry without a check of its own.
  QV_ASSERT(registry_ != nullptr, "a prefix scope needs a registry");
}

// Only stores the expression and builder; the work waits for the first `populate_prefix_scope`. No
// lock is taken, so this must not run while another thread populates the scope, and handles
// obtained earlier should be fetched again afterwards.
void IdPrefixScope::install_disambiguation_set(UserRevsetNodePtr expression,
                                               DisambiguationIndexBuilder builder) {
  auto set = std::make_unique<DisambiguationSet>();
  set->expression = std::move(expression);
  set->builder = std::move(builder);
  set_ = std::move(set);
}

// Builds at most one index per installed set, using the repository of the call that builds it;
// later calls get that index whatever repository they pass. Without a set the handle is empty and
// the scoped functions go straight to the repository.
ScopedPrefixIndex populate_prefix_scope(const IdPrefixScope& scope, const RepoAccess& repository) {
  IdPrefixScope::DisambiguationSet* set = scope.set_.get();
  if (!set) return ScopedPrefixIndex{};
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished index, and takes no lock.
  if (const DisambiguationSetIndex* built = set->built.load(std::memory_order_acquire)) {
    return ScopedPrefixIndex{built};
  }
  // Threads that waited here while another one built find `index` filled, so the check is repeated
  // under the lock.
  std::lock_guard lock(set->build_mutex);
  if (!set->index) {
    // A throwing build leaves the index unbuilt; the next caller builds again.
    set->index = std::make_unique<const DisambiguationSetIndex>(
        set->builder(set->expression, *scope.registry_, repository));
    // Published last, once `index` owns the finished object; an earlier store would let readers
    // without the lock reach an incomplete one.
    set->built.store(set->index.get(), std::memory_order_release);
  }
  return ScopedPrefixIndex{set->index.get()};
}

// The set's answer wins over the repository's. If the set holds only ab12... and the repository
// also ab34..., then `ab` names the first. Ambiguity inside the set is final too; only a prefix
// that the set lacks is looked up in the whole repository.
PrefixLookupResult<CommitId> scoped_resolve_commit_prefix(const ScopedPrefixIndex& index,
                                                          const RepoAccess& repository,
                                                          const HexPrefix& prefix) {
  if (index.index) {
    PrefixLookupResult<CommitId> in_set = index.index->resolve_commit_prefix(prefix);
    if (in_set.is_ambiguous()) return in_set;
    if (in_set.is_unique()) {
      // An id of the set the repository does not hold names nothing, even where the repository
      // holds another id with that prefix.
      if (repository.commit_index().contains_commit(in_set.value())) return in_set;
      return PrefixLookupResult<CommitId>::absent();
    }
  }
  return repository.commit_index().lookup_commit_id_prefix(prefix);
}

PrefixLookupResult<std::vector<ChangeCommit>> scoped_resolve_change_prefix(
    const ScopedPrefixIndex& index, const RepoAccess& repository, const HexPrefix& prefix) {
  using Result = PrefixLookupResult<std::vector<ChangeCommit>>;
  if (index.index) {
    PrefixLookupResult<ChangeId> in_set = index.index->resolve_change_prefix(prefix);
    if (in_set.is_ambiguous()) return Result::ambiguous();
    if (in_set.is_unique()) {
      std::optional<std::vector<ChangeCommit>> commits =
          repository.commits_for_change_id(in_set.value());
      // As with commits, a change id found in the set but unknown to the repository is absent,
      // with no second lookup across the repository.
      if (!commits) return Result::absent();
      return Result::unique(std::move(*commits));
    }
  }
  return repository.lookup_change_id_prefix(prefix);
}

// Skips lengths at which the prefix is also the name of a local tag or bookmark. With length 2,
// the text abcd... and a bookmark `ab`, the result is 3, unless `abc` is taken as well. The full
// text is the last resort and is returned without a name check.
std::size_t lengthen_past_ref_names(const RepoAccess& repository, std::string_view full_text,
                                    std::size_t length) {
  const View& view = repository.current_view();
  for (std::size_t m = length; m < full_text.size(); ++m) {
    const RefName name(full_text.substr(0, m));
    if (view_local_tag(view, name).is_present()) continue;
    if (view_local_bookmark(view, name).is_present()) continue;
    return m;
  }
  return full_text.size();
}

// A length taken from the set may be too short for the repository as a whole, so the prefix should
// be resolved with the same `index`.
std::size_t commit_prefix_min_len(const ScopedPrefixIndex& index, const RepoAccess& repository,
                                  const CommitId& id) {
  std::optional<std::size_t> length;
  if (index.index) length = index.index->shortest_commit_prefix_len(id);
  if (!length) length = repository.commit_index().shortest_unique_prefix_length(id);
  return lengthen_past_ref_names(repository, id.hex(), *length);
}

std::size_t change_prefix_min_len(const ScopedPrefixIndex& index, const RepoAccess& repository,
                                  const ChangeId& id) {
  std::optional<std::size_t> length;
  if (index.index) length = index.index->shortest_change_prefix_len(id);
  if (!length) length = repository.shortest_change_id_prefix_len(id);
  // The length counts digits, and reverse hex writes one letter per digit, so it applies to this
  // text unchanged. Ref names have to be compared with this form, the one in which change prefixes
  // are typed.
  return lengthen_past_ref_names(repository, id.reverse_hex(), *length);
}

}  // namespace qv
