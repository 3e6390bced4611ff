/*
 * Checks prefix resolution and shortening at three levels. The set's index is first compared with
 * plain searches over whole ids, on random ids built to collide and on small hand-made sets whose
 * answers can be worked out by eye. The scoped lookups then run against a generated commit chain,
 * where the set's answer and the repository's differ on purpose. The last test counts builder
 * calls to see when a scope builds, retries, shares and drops its index.
 */
#include "qv/revset/id_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/error.h"
#include "qv/op/view.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_lowering.h"
#include "qv/revset/revset_repo_test_util.h"

namespace qv {
namespace {

using testing::ViewRepo;

// The decoded value is dereferenced unchecked, so pass valid hex only. An odd number of digits is
// fine: several tests end a prefix in the middle of a byte.
HexPrefix hex(std::string_view text) { return *hex_prefix_decode(text); }

// Ids whose first bytes come from a tiny alphabet, so many share 4 bytes or more.
std::vector<std::uint8_t> crowded_bytes(std::mt19937& rng, std::size_t len) {
  // Five values in four places give 625 possible keys, so 400 random ids have over a hundred pairs
  // with equal keys. The fifth and sixth bytes come from the same values, which makes some ids
  // agree for 12 digits, past the end of the key.
  static const std::uint8_t kHead[] = {0x00, 0x01, 0x10, 0xab, 0xff};
  std::vector<std::uint8_t> bytes(len);
  for (std::size_t i = 0; i < len; ++i) {
    bytes[i] = i < 6 ? kHead[rng() % std::size(kHead)] : static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

// The reference answer. Taking a std::set means a change id shared by several commits is looked at
// once, as the index must also count it once.
template <class Id>
PrefixLookupResult<Id> brute_resolve(const std::set<Id>& ids, const HexPrefix& prefix) {
  // Every id starts with the empty prefix, so without this case a set of one would answer it with
  // its only id.
  if (prefix.bytes().empty()) return PrefixLookupResult<Id>::ambiguous();
  std::vector<Id> matches;
  for (const Id& id : ids) {
    if (hex_prefix_matches(prefix, id.bytes())) matches.push_back(id);
  }
  if (matches.empty()) return PrefixLookupResult<Id>::absent();
  if (matches.size() > 1) return PrefixLookupResult<Id>::ambiguous();
  return PrefixLookupResult<Id>::unique(matches.front());
}

// One digit more than the longest run shared with another id. For 1212... beside 1313... the
// shared run is 1, so the length is 2. Starting from 1 covers a set without other ids.
template <class Id>
std::size_t brute_shortest(const std::set<Id>& ids, const Id& id) {
  std::size_t longest = 1;
  for (const Id& other : ids) {
    // The id itself must be skipped: it shares all 40 digits of a 20-byte id with itself, which
    // would give 41.
    if (other != id)
      longest = std::max(longest, shared_hex_digit_count(id.bytes(), other.bytes()) + 1);
  }
  return longest;
}

// Prefixes of every length of ids in and out of the set, against a search of every id.
TEST(DisambiguationSetIndexTest, AgreesWithABruteForceSearch) {
  // A fixed seed keeps the sequence the same from run to run, so a failing round can be repeated.
  std::mt19937 rng(26);
  std::vector<std::pair<CommitId, ChangeId>> pairs;
  std::set<CommitId> commits;
  std::set<ChangeId> changes;
  // The first round inserts its pair unconditionally, and the `i > 0` test keeps that round from
  // taking a remainder by an empty list's size.
  for (int i = 0; i < 400; ++i) {
    CommitId commit(crowded_bytes(rng, 20));
    // A quarter of the commits share a change with an earlier commit.
    ChangeId change = (i > 0 && rng() % 4 == 0) ? pairs[rng() % pairs.size()].second
                                                : ChangeId(crowded_bytes(rng, 16));
    // A repeated commit is dropped before its change is recorded. Otherwise `changes` could hold
    // an id that no pair carries, and the reference answers would differ from the index for no
    // fault of its own.
    if (!commits.insert(commit).second) continue;
    changes.insert(change);
    pairs.emplace_back(commit, change);
  }
  const DisambiguationSetIndex index(pairs);
  ASSERT_EQ(index.pairs().size(), pairs.size());

  // Cutting the hex text rather than the bytes reaches odd lengths too. Change ids are also cut in
  // plain hex here, because both the index and the reference compare bytes.
  auto prefix_of = [&](ByteView id, std::size_t digits) {
    return *hex_prefix_decode(hex_encode(id).substr(0, digits));
  };
  for (int round = 0; round < 3000; ++round) {
    // From 0 to 15 digits: the empty prefix, prefixes within the 8 digits of the key, and longer
    // ones for which full ids have to be read.
    const std::size_t digits = rng() % 16;
    // Half the prefixes come from outside the set.
    const bool outside = rng() % 2 == 0;
    const CommitId commit =
        outside ? CommitId(crowded_bytes(rng, 20)) : pairs[rng() % pairs.size()].first;
    const ChangeId change =
        outside ? ChangeId(crowded_bytes(rng, 16)) : pairs[rng() % pairs.size()].second;
    const HexPrefix commit_prefix = prefix_of(commit.bytes(), digits);
    const HexPrefix change_prefix = prefix_of(change.bytes(), digits);
    EXPECT_EQ(index.resolve_commit_prefix(commit_prefix), brute_resolve(commits, commit_prefix))
        << debug_string(commit_prefix);
    EXPECT_EQ(index.resolve_change_prefix(change_prefix), brute_resolve(changes, change_prefix))
        << debug_string(change_prefix);
    // A freshly drawn id may by chance be one of the set's, so the answer "not in the set" is
    // expected only after checking that it is absent.
    if (outside) {
      if (!commits.contains(commit)) {
        EXPECT_EQ(index.shortest_commit_prefix_len(commit), std::nullopt);
      }
      if (!changes.contains(change)) {
        EXPECT_EQ(index.shortest_change_prefix_len(change), std::nullopt);
      }
    } else {
      EXPECT_EQ(index.shortest_commit_prefix_len(commit), brute_shortest(commits, commit));
      EXPECT_EQ(index.shortest_change_prefix_len(change), brute_shortest(changes, change));
    }
  }
}

TEST(DisambiguationSetIndexTest, SmallSets) {
  const CommitId a(std::vector<std::uint8_t>(20, 0x12));
  const ChangeId c(std::vector<std::uint8_t>(16, 0x34));
  const DisambiguationSetIndex one({{a, c}});
  // The empty prefix names nothing in particular, even in a set of one.
  EXPECT_TRUE(one.resolve_commit_prefix(HexPrefix()).is_ambiguous());
  // A single change id is no exception either: the empty prefix stays ambiguous.
  EXPECT_TRUE(one.resolve_change_prefix(HexPrefix()).is_ambiguous());
  // The id reads 1212..., so one digit finds it, while 13 departs from it at the second digit.
  EXPECT_EQ(one.resolve_commit_prefix(hex("1")), PrefixLookupResult<CommitId>::unique(a));
  EXPECT_TRUE(one.resolve_commit_prefix(hex("13")).is_absent());
  EXPECT_EQ(one.shortest_commit_prefix_len(a), 1u);

  // Three commits of one change: the change has no competitor.
  const CommitId b(std::vector<std::uint8_t>(20, 0x13));
  const CommitId d(std::vector<std::uint8_t>(20, 0x99));
  const DisambiguationSetIndex three({{a, c}, {b, c}, {d, c}});
  EXPECT_EQ(three.shortest_change_prefix_len(c), 1u);
  EXPECT_EQ(three.resolve_change_prefix(hex("3")), PrefixLookupResult<ChangeId>::unique(c));
  // The ids read 1212..., 1313... and 9999...: the first two part at the second digit, and the
  // third differs from both at the first.
  EXPECT_EQ(three.shortest_commit_prefix_len(a), 2u);
  EXPECT_EQ(three.shortest_commit_prefix_len(d), 1u);

  // An empty set is valid: a prefix is absent rather than ambiguous, and no id has a length.
  const DisambiguationSetIndex empty({});
  EXPECT_TRUE(empty.resolve_commit_prefix(hex("12")).is_absent());
  EXPECT_EQ(empty.shortest_commit_prefix_len(a), std::nullopt);
}

// Ids equal in their first 8 digits and more: a long prefix finds its id whatever the order of
// the group's entries.
TEST(DisambiguationSetIndexTest, LongPrefixesInsideOneKeyGroup) {
  // Bytes 0 to 3 stay 0x77, so these ids have the same key 77777777 and differ only from the ninth
  // digit on.
  auto id = [](std::uint8_t fifth, std::uint8_t sixth) {
    std::vector<std::uint8_t> bytes(20, 0x77);
    bytes[4] = fifth;
    bytes[5] = sixth;
    return CommitId(bytes);
  };
  std::vector<std::pair<CommitId, ChangeId>> pairs;
  const std::vector<CommitId> ids = {id(0x50, 1), id(0x10, 2), id(0x5f, 3), id(0x10, 4),
                                     id(0xe0, 5)};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    pairs.emplace_back(ids[i],
                       ChangeId(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i))));
  }
  // Each turn moves the first pair to the end, so over five turns every id stands at every
  // position of the input once.
  for (int turn = 0; turn < 5; ++turn) {
    std::rotate(pairs.begin(), pairs.begin() + 1, pairs.end());
    const DisambiguationSetIndex index(pairs);
    // Nine digits end inside the fifth byte. Only 0xe0 starts with e, whereas 5 fits both 0x50 and
    // 0x5f.
    EXPECT_EQ(index.resolve_commit_prefix(hex("77777777e")),
              PrefixLookupResult<CommitId>::unique(ids[4]));
    EXPECT_TRUE(index.resolve_commit_prefix(hex("777777775")).is_ambiguous());
    // The tenth digit separates 0x50 from 0x5f. The two ids with 0x10 are still equal there and
    // need the sixth byte, 02 against 04.
    EXPECT_EQ(index.resolve_commit_prefix(hex("7777777750")),
              PrefixLookupResult<CommitId>::unique(ids[0]));
    EXPECT_TRUE(index.resolve_commit_prefix(hex("7777777710")).is_ambiguous());
    EXPECT_EQ(index.resolve_commit_prefix(hex("777777771004")),
              PrefixLookupResult<CommitId>::unique(ids[3]));
    // The key matches five entries, yet none has 0x20 next: a matching key alone must not count as
    // a match.
    EXPECT_TRUE(index.resolve_commit_prefix(hex("7777777720")).is_absent());
    // The longest shared runs are 8 digits for e0, 11 for 10 02 beside 10 04, and 9 for 5f beside
    // 50, each plus one.
    EXPECT_EQ(index.shortest_commit_prefix_len(ids[4]), 9u);
    EXPECT_EQ(index.shortest_commit_prefix_len(ids[1]), 12u);
    EXPECT_EQ(index.shortest_commit_prefix_len(ids[2]), 10u);
  }
}

TEST(DisambiguationSetIndexDeathTest, ShortIdIsABrokenInvariant) {
  // Three bytes cannot fill a 4-byte key. The constructor has to stop the program, which
  // EXPECT_DEATH observes in a child process by the message on stderr.
  const CommitId shortid(std::vector<std::uint8_t>{1, 2, 3});
  const ChangeId change(std::vector<std::uint8_t>(16, 1));
  EXPECT_DEATH(DisambiguationSetIndex({{shortid, change}}), "key too short");
}

// ---- scoped lookups against a repository ----

struct ScopedFixture {
  // Declared before `access`, which is built from it, so that it is destroyed after it.
  std::unique_ptr<testing::TestRepo> repo;
  std::unique_ptr<ViewRepo> access;

  // A chain of `n` commits; commit i has change i % changes. The view's only head is `head`.
  ScopedFixture(std::uint32_t n, std::uint32_t changes, std::uint32_t head) {
    testing::TestGraph graph(n);
    std::vector<testing::TestCommitFields> fields(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i > 0) graph[i] = {i - 1};
      fields[i].change = i % changes;
    }
    repo = testing::make_test_repo(graph, fields);
    View view;
    // Commits after `head` in the chain are not its ancestors and so are hidden: with n = 6 and
    // head = 4 that is commit 5.
    view.head_ids = {repo->ids[head]};
    access = std::make_unique<ViewRepo>(*repo, std::move(view));
  }
  const std::vector<CommitId>& ids() const { return repo->ids; }
};

// Two commits whose ids share the most leading digits, and how many they share.
std::tuple<std::size_t, std::size_t, std::size_t> closest_pair(const std::vector<CommitId>& ids) {
  // Sorting positions instead of ids lets the result name commits by their index. Ids with a
  // common beginning end up side by side, so comparing neighbours is enough to find the longest
  // shared run.
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return ids[a] < ids[b]; });
  std::tuple<std::size_t, std::size_t, std::size_t> best{0, 0, 0};
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::size_t shared =
        shared_hex_digit_count(ids[order[i - 1]].bytes(), ids[order[i]].bytes());
    // The strict comparison keeps the first of equally close pairs. If no neighbours share a
    // digit, the result stays {0, 0, 0}.
    if (shared > std::get<2>(best)) best = {order[i - 1], order[i], shared};
  }
  return best;
}

// The result only points to `index`, which must outlive it.
ScopedPrefixIndex scoped(const DisambiguationSetIndex& index) { return ScopedPrefixIndex{&index}; }

TEST(ScopedPrefixTest, CommitPrefixes) {
  ScopedFixture f(300, 300, 299);
  const auto& ids = f.ids();
  const auto [a, b, shared] = closest_pair(ids);
  // 300 ids over 256 possible two-digit beginnings force two of them to share at least 2 digits.
  ASSERT_GE(shared, 2u);
  const HexPrefix both = hex(ids[a].hex().substr(0, shared));
  const ChangeId any_change = testing::test_change_id(0);

  // Ambiguous in the repository, unique in the set.
  const DisambiguationSetIndex set_a({{ids[a], any_change}, {ids[7], any_change}});
  EXPECT_TRUE(scoped_resolve_commit_prefix({}, *f.access, both).is_ambiguous());
  EXPECT_EQ(scoped_resolve_commit_prefix(scoped(set_a), *f.access, both),
            PrefixLookupResult<CommitId>::unique(ids[a]));

  // The set's one match is not in the repository: nothing, although the repository has a match.
  std::vector<std::uint8_t> stranger = ids[b].byte_vector();
  // Flipping the lowest bit changes only the last hex digit, so the 30-digit prefix below fits
  // both this id and `ids[b]`.
  stranger.back() ^= 1;
  const DisambiguationSetIndex set_stranger({{CommitId(stranger), any_change}});
  const HexPrefix long_prefix = hex(ids[b].hex().substr(0, 30));
  EXPECT_EQ(scoped_resolve_commit_prefix({}, *f.access, long_prefix),
            PrefixLookupResult<CommitId>::unique(ids[b]));
  EXPECT_TRUE(
      scoped_resolve_commit_prefix(scoped(set_stranger), *f.access, long_prefix).is_absent());

  // Two ids of the set match: ambiguous, whatever the repository holds.
  const DisambiguationSetIndex set_two({{ids[b], any_change}, {CommitId(stranger), any_change}});
  EXPECT_TRUE(scoped_resolve_commit_prefix(scoped(set_two), *f.access, long_prefix).is_ambiguous());

  // No match in the set: the repository answers.
  const HexPrefix other = hex(ids[9].hex().substr(0, 12));
  EXPECT_EQ(scoped_resolve_commit_prefix(scoped(set_a), *f.access, other),
            PrefixLookupResult<CommitId>::unique(ids[9]));
}

TEST(ScopedPrefixTest, ChangePrefixes) {
  // Six commits, changes 0, 1, 2 twice each; the head is commit 4, so commit 5 is hidden.
  ScopedFixture f(6, 3, 4);
  const auto& ids = f.ids();
  const ChangeId change2 = testing::test_change_id(2);
  const ChangeId change1 = testing::test_change_id(1);
  const HexPrefix prefix2 = *reverse_hex_prefix_decode(change2.reverse_hex().substr(0, 6));
  // The set lists one of the change's two commits. Both must still come back, since the set only
  // picks the change and the repository supplies its commits.
  const DisambiguationSetIndex set({{ids[2], change2}});
  const auto result = scoped_resolve_change_prefix(scoped(set), *f.access, prefix2);
  ASSERT_TRUE(result.is_unique());
  auto by_id = [](const ChangeCommit& x, const ChangeCommit& y) {
    return x.commit_id < y.commit_id;
  };
  std::vector<ChangeCommit> got = result.value();
  // Commits 2 and 5 have change 2 (5 % 3 = 2), and 5 lies above the head. Both lists are sorted
  // because the order of commits is not what is tested.
  std::vector<ChangeCommit> want = {{ids[2], false}, {ids[5], true}};
  std::sort(got.begin(), got.end(), by_id);
  std::sort(want.begin(), want.end(), by_id);
  EXPECT_EQ(got, want);
  EXPECT_EQ(result, f.access->lookup_change_id_prefix(prefix2));

  // A change of the set that the repository does not know names nothing.
  const ChangeId unknown(std::vector<std::uint8_t>(16, 0xee));
  const DisambiguationSetIndex set_unknown({{ids[0], unknown}});
  EXPECT_TRUE(
      scoped_resolve_change_prefix(scoped(set_unknown), *f.access,
                                   *reverse_hex_prefix_decode(unknown.reverse_hex().substr(0, 4)))
          .is_absent());
  // Nothing in the set: the repository answers.
  const HexPrefix prefix1 = *reverse_hex_prefix_decode(change1.reverse_hex());
  EXPECT_EQ(scoped_resolve_change_prefix(scoped(set), *f.access, prefix1),
            f.access->lookup_change_id_prefix(prefix1));
}

TEST(ScopedPrefixTest, PrintedLengthsStepPastRefNames) {
  ScopedFixture f(40, 40, 39);
  const auto& ids = f.ids();
  const CommitId& id = ids[3];
  const ChangeId change = testing::test_change_id(3);
  const DisambiguationSetIndex set({{id, change}});
  View& view = f.access->view();
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, id), 1u);
  EXPECT_EQ(change_prefix_min_len(scoped(set), *f.access, change), 1u);

  const std::string text = id.hex();
  // The set alone needs one digit, but that digit is now a bookmark's name, so two are printed.
  view_set_local_bookmark(view, RefName(text.substr(0, 1)), RefTarget::normal(ids[0]));
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, id), 2u);
  // An absent target does not count; tags count like bookmarks.
  view_set_local_tag(view, RefName(text.substr(0, 2)), RefTarget::normal(ids[1]));
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, id), 3u);
  // With each proper prefix taken as a name, only the full text remains.
  for (std::size_t m = 1; m < text.size(); ++m) {
    view_set_local_bookmark(view, RefName(text.substr(0, m)), RefTarget::normal(ids[0]));
  }
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, id), text.size());

  // Outside the set: the repository's length, lengthened the same way.
  const CommitId& outside = ids[20];
  const std::size_t repo_len = f.repo->idx().shortest_unique_prefix_length(outside);
  // The bookmarks set so far are prefixes of another commit's id. A prefix unique to `outside`
  // cannot equal one of them, so its length is unchanged.
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, outside), repo_len);
  view_set_local_bookmark(view, RefName(outside.hex().substr(0, repo_len)),
                          RefTarget::normal(ids[0]));
  EXPECT_EQ(commit_prefix_min_len(scoped(set), *f.access, outside), repo_len + 1);
  const ChangeId outside_change = testing::test_change_id(20);
  EXPECT_EQ(change_prefix_min_len(scoped(set), *f.access, outside_change),
            f.access->shortest_change_id_prefix_len(outside_change));
}

TEST(IdPrefixScopeTest, BuildsOnceAndRetriesAfterAFailure) {
  ScopedFixture f(5, 5, 4);
  IdPrefixScope plain(std::make_shared<ExtensionRegistry>());
  EXPECT_EQ(populate_prefix_scope(plain, *f.access).index, nullptr);

  // The builder runs on whichever thread comes first, so the counters it touches are atomic.
  std::atomic<int> builds = 0;
  std::atomic<bool> fail = true;
  IdPrefixScope scope(std::make_shared<ExtensionRegistry>());
  scope.install_disambiguation_set(
      new_none_node<UserRevsetState>(),
      [&](const UserRevsetNodePtr&, const ExtensionRegistry&, const RepoAccess&) {
        ++builds;
        if (fail) {
          throw DisambiguationLoadError::resolution(SymbolResolutionError::empty_string());
        }
        return DisambiguationSetIndex({{f.ids()[1], testing::test_change_id(1)}});
      });
  // A failure is not remembered: each of the two calls runs the builder again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(populate_prefix_scope(scope, *f.access), DisambiguationLoadError);
  }
  EXPECT_EQ(builds, 2);
  fail = false;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and nothing is reallocated
  // under them.
  std::vector<const DisambiguationSetIndex*> seen(8);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] { seen[t] = populate_prefix_scope(scope, *f.access).index; });
  }
  for (auto& thread : threads) thread.join();
  // Eight concurrent callers add a single build to the two failed ones, and they get the same
  // index object.
  EXPECT_EQ(builds, 3);
  for (const auto* index : seen) EXPECT_EQ(index, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0]->pairs().size(), 1u);

  // A new set drops the built index.
  scope.install_disambiguation_set(
      new_none_node<UserRevsetState>(),
      [&](const UserRevsetNodePtr&, const ExtensionRegistry&, const RepoAccess&) {
        ++builds;
        return DisambiguationSetIndex({});
      });
  // The pointers in `seen` belong to the dropped index and must not be followed from here on.
  EXPECT_EQ(populate_prefix_scope(scope, *f.access).index->pairs().size(), 0u);
  EXPECT_EQ(builds, 4);
}

}  // namespace
}  // namespace qv
