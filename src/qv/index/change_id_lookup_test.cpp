/*
 * Checks change lookups on a small commit graph with rewritten and abandoned changes. The fixture
 * holds the graph, fixture_index turns it into an index cut into the segments a test asks for, and
 * the tests compare resolved commits, their order and hidden flags with hand-written lists. They
 * also watch how far reachability was marked, share one lookup between threads and expect an
 * unindexed head to stop the program.
 */
#include "qv/index/change_id_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "qv/index/index_test_util.h"

namespace qv {
namespace {

using testing::TempDir;

// All bytes after the first two are the same, so two such ids differ within their first four hex
// digits or not at all.
ChangeId change_with(std::uint8_t b0, std::uint8_t b1) {
  std::vector<std::uint8_t> bytes(16, 0x55);
  bytes[0] = b0;
  bytes[1] = b1;
  return ChangeId(bytes);
}

// 0..99 a chain; 100 (change X, old) on 99; 101..119 a chain on 99 with 110 (change X, new);
// 120 (change W) on 10; 121 (change Z, also at 30) on 11. The head is 119, so 100, 120 and 121
// are hidden.
struct LookupFixture {
  static constexpr std::uint64_t kX = 1000, kW = 1001, kZ = 1002;
  testing::TestGraph graph = testing::TestGraph(122);
  std::vector<CommitId> ids;
  std::vector<std::uint64_t> changes;

  LookupFixture() {
    for (std::uint32_t i = 1; i < 120; ++i) graph[i] = {i - 1};
    // Replaces the parent 100 set by the loop, so the chain passes from 99 to 101 and leaves
    // commit 100 off the path to the head.
    graph[101] = {99};
    graph[120] = {10};
    graph[121] = {11};
    for (std::uint32_t i = 0; i < 122; ++i) {
      ids.push_back(testing::test_commit_id(i));
      changes.push_back(i);
    }
    // Elsewhere the change number equals the commit number, below 122, so the constants from 1000
    // up cannot collide with them.
    changes[100] = changes[110] = kX;
    changes[120] = kW;
    changes[30] = changes[121] = kZ;
  }
};

// The index's change ids: a few crafted ones, the others made up.
ChangeId change_of(std::uint64_t n) {
  if (n == LookupFixture::kX) return change_with(0xA1, 0x11);
  if (n == LookupFixture::kW) return change_with(0xA1, 0x12);
  if (n == LookupFixture::kZ) return change_with(0xB7, 0x77);
  return testing::test_change_id(n);
}

// Adds the commits in order and closes a segment at each entry of `segment_ends`; the rest stay in
// the mutable segment on top. Ends {60, 101} give commits 0 to 59, 60 to 100 and 101 to 121, and
// an empty list gives one mutable segment.
CompositeIndex fixture_index(const std::filesystem::path& dir, const LookupFixture& f,
                             const std::vector<std::size_t>& segment_ends) {
  CompositeIndex index = new_empty_mutable_index(20, 16);
  std::size_t done = 0;
  // `done` is captured by reference, so each call goes on where the last one stopped. Parents have
  // lower numbers than their children and are therefore indexed first.
  auto add = [&](std::size_t end) {
    for (; done < end; ++done) {
      std::vector<CommitId> parents;
      for (std::uint32_t p : f.graph[done]) parents.push_back(f.ids[p]);
      index.index_add_commit_entry(f.ids[done], change_of(f.changes[done]), parents);
    }
  };
  for (std::size_t end : segment_ends) {
    add(end);
    // Takes the index apart, writes its mutable segment to `dir`, and puts a new mutable segment
    // on the read-only result. The changed-path part is carried over.
    auto [segment, paths] = mutable_segment_of_index(std::move(index));
    index = mutable_index_on_readonly(CompositeIndex(
        CommitSegments(serialize_mutable_segment(std::move(segment), dir)), std::move(paths)));
  }
  add(f.graph.size());
  return index;
}

std::vector<ChangeCommit> commits(const LookupFixture& f,
                                  std::vector<std::pair<std::uint32_t, bool>> list) {
  std::vector<ChangeCommit> out;
  for (auto [i, hidden] : list) out.push_back({f.ids[i], hidden});
  return out;
}

TEST(ChangeIdLookupTest, ResolvesChangesWithHiddenFlagsInIndexOrder) {
  const LookupFixture f;
  struct Case {
    const char* label;
    std::vector<std::size_t> segment_ends;
    std::vector<std::pair<std::uint32_t, bool>> x, z;
  };
  const std::vector<Case> cases = {
      // Newest segment first; the rewritten commit (110) comes before the old one (100).
      {"two segments", {101}, {{110, false}, {100, true}}, {{121, true}, {30, false}}},
      // One segment: ascending, the old one first.
      {"one segment", {}, {{100, true}, {110, false}}, {{30, false}, {121, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const CompositeIndex index = fixture_index(dir.path(), f, c.segment_ends);
    const std::vector<CommitId> heads = {f.ids[119]};
    auto lookup = std::make_unique<IndexChangeIdLookup>(index, heads);
    auto resolve = [&](std::string_view hex) {
      return lookup->resolve_change_prefix(*hex_prefix_decode(hex));
    };
    // 122 commits need two words. Head 119 lies in word 2 - 1 - 1 = 0, so no word is final yet.
    EXPECT_EQ(lookup->next_bitset_pos_to_visit(), 0u);
    // Two changes in different words, asked before any visit: both flags are right.
    EXPECT_EQ(resolve("b777"), IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, c.z)));
    // The older commit of Z is at position 30, in word 1, so both words had to be visited.
    EXPECT_EQ(lookup->next_bitset_pos_to_visit(), 2u);
    // A recent change afterwards needs no more visiting.
    EXPECT_EQ(resolve("a111"), IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, c.x)));
    // Positions 100 and 110 both lie in word 0, which the first query made final.
    EXPECT_EQ(lookup->next_bitset_pos_to_visit(), 2u);
    // A change with hidden commits only, and a prefix of it and of a visible change.
    EXPECT_EQ(resolve("a112"),
              IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, {{120, true}})));
    // X has visible commits and W has none, but a hidden change still makes the prefix ambiguous.
    EXPECT_TRUE(resolve("a11").is_ambiguous());
    EXPECT_TRUE(resolve("a113").is_absent());
    // The only commit of a change is a head.
    EXPECT_EQ(lookup->resolve_change_prefix(hex_prefix_from_id_bytes(change_of(119).bytes())),
              IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, {{119, false}})));
    // Hidden neighbours count for the shortest prefix.
    EXPECT_EQ(lookup->shortest_unique_change_prefix_length(change_of(LookupFixture::kX)), 4u);
    EXPECT_EQ(lookup->shortest_unique_change_prefix_length(change_of(LookupFixture::kW)), 4u);
  }
}

// X needs nothing below position 100, so only word 0, which holds positions 64 and up, is marked.
// Z reaches down to position 30 and adds word 1.
TEST(ChangeIdLookupTest, VisitsOnlyAsDeepAsAsked) {
  const LookupFixture f;
  TempDir dir;
  const CompositeIndex index = fixture_index(dir.path(), f, {101});
  const std::vector<CommitId> heads = {f.ids[119]};
  IndexChangeIdLookup lookup(index, heads);
  (void)lookup.resolve_change_prefix(*hex_prefix_decode("a111"));
  EXPECT_EQ(lookup.next_bitset_pos_to_visit(), 1u);
  (void)lookup.resolve_change_prefix(*hex_prefix_decode("b777"));
  EXPECT_EQ(lookup.next_bitset_pos_to_visit(), 2u);
}

TEST(ChangeIdLookupTest, OwningLookupOutlivesItsSourceAndServesThreads) {
  const LookupFixture f;
  TempDir dir;
  std::unique_ptr<ChangeIdLookup> lookup;
  {
    const CompositeIndex index = fixture_index(dir.path(), f, {60, 101});
    const std::vector<CommitId> heads = {f.ids[119], f.ids[121]};
    // The explicit copy picks the owning overload. The source index and the heads end with this
    // block, while the directory with the segment files lives on until the test ends.
    lookup = build_change_id_lookup(CompositeIndex(index), heads);
  }
  const auto want_x =
      IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, {{110, false}, {100, true}}));
  // Commit 121 is a head here, so it is visible, unlike in the other tests.
  const auto want_z =
      IdPrefixMatch<std::vector<ChangeCommit>>::unique(commits(f, {{121, false}, {30, false}}));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after the joins, so they need no
  // lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads with odd and even numbers start with different changes, so shallow and deep
        // visits can meet on the shared set.
        const bool x_first = (i + t) % 2 == 0;
        if (lookup->resolve_change_prefix(*hex_prefix_decode(x_first ? "a111" : "b777")) !=
            (x_first ? want_x : want_z)) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));

  // A single change id needs no digit.
  TempDir dir2;
  CompositeIndex single = new_empty_mutable_index(20, 16);
  single.index_add_commit_entry(f.ids[0], change_of(7), {});
  // The named index picks the borrowing overload, and it outlives the temporary lookup.
  EXPECT_EQ(build_change_id_lookup(single, {})->shortest_unique_change_prefix_length(change_of(7)),
            0u);
}

// The index is empty, so the head has no position. The program stops during construction, before
// any query.
TEST(ChangeIdLookupDeathTest, HeadsMustBeIndexed) {
  CompositeIndex index = new_empty_mutable_index(20, 16);
  const std::vector<CommitId> heads = {testing::test_commit_id(3)};
  EXPECT_DEATH((void)build_change_id_lookup(index, heads), "is not indexed");
}

}  // namespace
}  // namespace qv
