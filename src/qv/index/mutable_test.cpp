#include "qv/index/mutable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/index/index_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::test_change_id;
using testing::test_commit_id;

CommitId filled_id(std::uint8_t first, std::uint8_t rest = 0) {
  std::vector<std::uint8_t> bytes(20, rest);
  bytes[0] = first;
  return CommitId(bytes);
}
ChangeId filled_change(std::uint8_t first) {
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[0] = first;
  return ChangeId(bytes);
}

std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// A chain of `count` commits test_commit_id(first) .. on top of `previous` (or a root).
void push_chain(MutableCommitIndexSegment& segment, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t i = first; i < first + count; ++i) {
    std::vector<CommitId> parents;
    if (i > 0) parents.push_back(test_commit_id(i - 1));
    segment.push_commit_entry(test_commit_id(i), test_change_id(i), parents);
  }
}

class MutableSegmentTest : public ::testing::Test {
 protected:
  ReadonlySegmentPtr save(MutableCommitIndexSegment segment) {
    return serialize_mutable_segment(std::move(segment), tmp_.path());
  }
  TempDir tmp_;
};

// The segment interface answered by both kinds: commits Z in a parent segment; A, B, C (C a merge
// of A, B and Z) and D (a second commit of A's change) in the segment under test.
TEST_F(MutableSegmentTest, BothKindsAnswerTheSegmentInterfaceAlike) {
  MutableCommitIndexSegment parent_segment(20, 16);
  parent_segment.push_commit_entry(filled_id(0x90), filled_change(0x90), {});
  ReadonlySegmentPtr parent = save(std::move(parent_segment));
  MutableCommitIndexSegment segment(parent);
  const CommitId a = filled_id(0x20), b = filled_id(0x40), c = filled_id(0x41), d = filled_id(0x42),
                 z = filled_id(0x90);
  segment.push_commit_entry(a, filled_change(0x10), std::vector{z});
  segment.push_commit_entry(b, filled_change(0x30), std::vector{z});
  segment.push_commit_entry(c, filled_change(0x31), std::vector{a, b, z});
  segment.push_commit_entry(d, filled_change(0x10), std::vector{c});
  const MutableCommitIndexSegment kept = segment;
  ReadonlySegmentPtr saved = save(std::move(segment));

  auto prefix = [](std::string_view hex) { return *hex_prefix_decode(hex); };
  auto check = [&](const CommitIndexSegment& s) {
    EXPECT_EQ(s.parent_commit_count(), 1u);
    EXPECT_EQ(s.local_commit_count(), 4u);
    EXPECT_EQ(s.local_position_of(z), std::nullopt);
    EXPECT_EQ(s.local_position_of(c), LocalCommitPosition{2});
    // Neighbours: below all, above all, of a stored id (never itself), between two.
    EXPECT_EQ(s.commit_id_neighbors(filled_id(0x01)), (IdNeighbors<CommitId>{std::nullopt, a}));
    EXPECT_EQ(s.commit_id_neighbors(filled_id(0xF0)), (IdNeighbors<CommitId>{d, std::nullopt}));
    EXPECT_EQ(s.commit_id_neighbors(b), (IdNeighbors<CommitId>{a, c}));
    EXPECT_EQ(s.commit_id_neighbors(filled_id(0x40, 1)), (IdNeighbors<CommitId>{b, c}));
    EXPECT_EQ(s.change_id_neighbors(filled_change(0x10)),
              (IdNeighbors<ChangeId>{std::nullopt, filled_change(0x30)}));
    // Prefixes: odd and even, the empty prefix, one longer than the ids.
    EXPECT_EQ(s.resolve_commit_prefix(prefix("4")), IdPrefixMatch<CommitId>::ambiguous());
    EXPECT_EQ(s.resolve_commit_prefix(prefix("41")), IdPrefixMatch<CommitId>::unique(c));
    EXPECT_EQ(s.resolve_commit_prefix(prefix("2")), IdPrefixMatch<CommitId>::unique(a));
    EXPECT_EQ(s.resolve_commit_prefix(prefix("9")), IdPrefixMatch<CommitId>::absent());
    EXPECT_EQ(s.resolve_commit_prefix(prefix("")), IdPrefixMatch<CommitId>::ambiguous());
    EXPECT_EQ(s.resolve_commit_prefix(prefix("42" + std::string(40, '0'))),
              IdPrefixMatch<CommitId>::absent());
    auto change = s.resolve_change_prefix(prefix("1"));
    ASSERT_TRUE(change.is_unique());
    EXPECT_EQ(change.value().first, filled_change(0x10));
    EXPECT_EQ(change.value().second,
              (LocalChangePositions{LocalCommitPosition{0}, LocalCommitPosition{3}}));
    EXPECT_TRUE(s.resolve_change_prefix(prefix("3")).is_ambiguous());
    // Per-position reads; a three-parent merge keeps its parents in order.
    EXPECT_EQ(s.parent_count_at(LocalCommitPosition{2}), 3u);
    EXPECT_EQ(s.parent_positions_at(LocalCommitPosition{2}),
              (ParentPositions{GlobalCommitPosition{1}, GlobalCommitPosition{2},
                               GlobalCommitPosition{0}}));
    EXPECT_EQ(s.generation_at(LocalCommitPosition{2}), 2u);
    EXPECT_EQ(s.generation_at(LocalCommitPosition{3}), 3u);
    EXPECT_EQ(s.commit_id_at(LocalCommitPosition{3}), d);
    EXPECT_EQ(s.change_id_at(LocalCommitPosition{3}), filled_change(0x10));
    EXPECT_EQ(debug_string(CommitIndexEntry(s, GlobalCommitPosition{4})),
              "CommitIndexEntry { pos: GlobalCommitPosition(4), local_pos: LocalCommitPosition(3), "
              "commit_id: \"42" +
                  std::string(38, '0') + "\" }");
  };
  {
    SCOPED_TRACE("mutable");
    check(kept);
  }
  {
    SCOPED_TRACE("read-only");
    check(*saved);
  }

  // A segment with a single id matches the empty prefix uniquely; an empty one matches nothing.
  MutableCommitIndexSegment single(20, 16);
  single.push_commit_entry(a, filled_change(1), {});
  EXPECT_EQ(save(std::move(single))->resolve_commit_prefix(prefix("")),
            IdPrefixMatch<CommitId>::unique(a));
  MutableCommitIndexSegment empty(20, 16);
  EXPECT_EQ(empty.resolve_commit_prefix(prefix("")), IdPrefixMatch<CommitId>::absent());
  EXPECT_TRUE(empty.resolve_change_prefix(prefix("")).is_absent());
  EXPECT_EQ(empty.change_id_neighbors(filled_change(1)), IdNeighbors<ChangeId>{});
}

// Ordered queries between additions see every id added so far, in byte order: ids drawn from a
// small alphabet so that prefixes and neighbours often share digits.
TEST_F(MutableSegmentTest, OrderedQueriesFollowAdditions) {
  MutableCommitIndexSegment segment(20, 16);
  std::set<std::vector<std::uint8_t>> added;
  std::mt19937 rng(11);
  auto random_id = [&] {
    std::vector<std::uint8_t> bytes(20, 0);
    bytes[0] = static_cast<std::uint8_t>(0x10 * (rng() % 4) + rng() % 3);
    bytes[1] = static_cast<std::uint8_t>(rng() % 3);
    bytes[19] = static_cast<std::uint8_t>(rng());
    return bytes;
  };
  for (int round = 0; round < 300; ++round) {
    for (int k = rng() % 4; k > 0; --k) {
      std::vector<std::uint8_t> bytes = random_id();
      segment.push_commit_entry(CommitId(bytes), test_change_id(rng() % 50), {});
      added.insert(bytes);
    }
    const std::vector<std::uint8_t> probe = random_id();
    IdNeighbors<CommitId> want;
    auto it = added.lower_bound(probe);
    if (it != added.begin()) want.previous = CommitId(*std::prev(it));
    auto above = added.upper_bound(probe);
    if (above != added.end()) want.next = CommitId(*above);
    ASSERT_EQ(segment.commit_id_neighbors(CommitId(probe)), want) << round;
    const HexPrefix prefix(std::vector<std::uint8_t>(probe.begin(), probe.begin() + 2), false);
    std::vector<CommitId> matching;
    for (const auto& bytes : added) {
      if (hex_prefix_matches(prefix, bytes)) matching.emplace_back(bytes);
    }
    const IdPrefixMatch<CommitId> got = segment.resolve_commit_prefix(prefix);
    if (matching.empty()) {
      EXPECT_TRUE(got.is_absent());
    } else if (matching.size() == 1) {
      EXPECT_EQ(got, IdPrefixMatch<CommitId>::unique(matching[0]));
    } else {
      EXPECT_TRUE(got.is_ambiguous());
    }
  }
  // A copy keeps answering alike after the original grows.
  const MutableCommitIndexSegment copy = segment;
  segment.push_commit_entry(filled_id(0xFF), test_change_id(1), {});
  EXPECT_EQ(copy.commit_id_neighbors(filled_id(0xFE)).next, std::nullopt);
  EXPECT_EQ(segment.commit_id_neighbors(filled_id(0xFE)).next, filled_id(0xFF));
}

TEST_F(MutableSegmentTest, CommitsAreAddedOnceWithPositionsAndGenerations) {
  MutableCommitIndexSegment base_segment(20, 16);
  push_chain(base_segment, 0, 4);  // generations 0..3
  ReadonlySegmentPtr base = save(std::move(base_segment));
  MutableCommitIndexSegment segment(base);
  push_chain(segment, 4, 4);  // generations 4..7
  // Already indexed, in a parent segment or in this one: nothing changes.
  segment.push_commit_entry(test_commit_id(2), test_change_id(99), {});
  segment.push_commit_entry(test_commit_id(5), test_change_id(99), {});
  EXPECT_EQ(segment.local_commit_count(), 4u);
  EXPECT_TRUE(segment.resolve_change_prefix(hex_prefix_from_id_bytes(test_change_id(99).bytes()))
                  .is_absent());
  // A merge of parents with generations 3 (in the base) and 7 (here) gets 8; positions are
  // local + the holding segment's parent_commit_count.
  segment.push_commit_entry(test_commit_id(100), test_change_id(100),
                            std::vector{test_commit_id(3), test_commit_id(7)});
  EXPECT_EQ(segment.generation_at(LocalCommitPosition{4}), 8u);
  EXPECT_EQ(segment.parent_positions_at(LocalCommitPosition{4}),
            (ParentPositions{GlobalCommitPosition{3}, GlobalCommitPosition{7}}));
  segment.push_commit_entry(test_commit_id(101), test_change_id(101), {});
  EXPECT_EQ(segment.generation_at(LocalCommitPosition{5}), 0u);

  // Copying a segment's commits skips those already there.
  MutableCommitIndexSegment copy(base);
  copy.push_commit_entry(test_commit_id(4), test_change_id(4), std::vector{test_commit_id(3)});
  copy_segment_commits(copy, segment);
  EXPECT_EQ(copy.local_commit_count(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const LocalCommitPosition local{i};
    EXPECT_EQ(copy.commit_id_at(local), segment.commit_id_at(local));
    EXPECT_EQ(copy.parent_positions_at(local), segment.parent_positions_at(local));
    EXPECT_EQ(copy.generation_at(local), segment.generation_at(local));
  }
}

TEST_F(MutableSegmentTest, SavingAbsorbsSmallParents) {
  MutableCommitIndexSegment first(20, 16);
  push_chain(first, 0, 1000);
  ReadonlySegmentPtr s1000 = save(std::move(first));
  MutableCommitIndexSegment second(s1000);
  push_chain(second, 1000, 300);
  ReadonlySegmentPtr s300 = save(std::move(second));

  // 2*200 >= 300, so the 300 go in; 2*500 >= 1000, so the base goes in too.
  MutableCommitIndexSegment top(s300);
  push_chain(top, 1300, 200);
  ReadonlySegmentPtr all = save(absorb_parent_segments(std::move(top)));
  EXPECT_EQ(all->parent_file(), nullptr);
  EXPECT_EQ(all->local_commit_count(), 1500u);
  for (std::uint32_t i : {0u, 999u, 1000u, 1499u}) {
    EXPECT_EQ(all->commit_id_at(LocalCommitPosition{i}), test_commit_id(i));
    EXPECT_EQ(all->generation_at(LocalCommitPosition{i}), i);
  }

  // 2*10 < 1000: nothing is absorbed and the new file names the base as parent.
  MutableCommitIndexSegment small(s1000);
  push_chain(small, 1000, 10);
  ReadonlySegmentPtr on_base = save(absorb_parent_segments(std::move(small)));
  EXPECT_EQ(on_base->parent_file(), s1000);
  EXPECT_EQ(on_base->local_commit_count(), 10u);
}

TEST_F(MutableSegmentTest, SavingIsContentAddressed) {
  MutableCommitIndexSegment base_segment(20, 16);
  push_chain(base_segment, 0, 3);
  ReadonlySegmentPtr base = save(std::move(base_segment));
  const std::size_t files = files_in(tmp_.path());

  // Nothing added on a parent: the parent itself, no file.
  EXPECT_EQ(save(MutableCommitIndexSegment(base)), base);
  EXPECT_EQ(files_in(tmp_.path()), files);

  // The same commits added in the same order on the same parent give the same file.
  auto build = [&] {
    MutableCommitIndexSegment segment(base);
    push_chain(segment, 3, 5);
    return segment;
  };
  ReadonlySegmentPtr once = save(build());
  ReadonlySegmentPtr twice = save(build());
  EXPECT_EQ(once->id(), twice->id());
  EXPECT_EQ(files_in(tmp_.path()), files + 1);

  // A directory that cannot take the file: the error names it.
  try {
    serialize_mutable_segment(build(), tmp_.path() / "missing");
    ADD_FAILURE() << "saving into a missing directory succeeded";
  } catch (const PathError& e) {
    EXPECT_EQ(e.path(), tmp_.path() / "missing");
  }
}

TEST(MutableSegmentDeathTest, BrokenContractsStopTheProgram) {
  EXPECT_DEATH(
      {
        MutableCommitIndexSegment segment(20, 16);
        segment.push_commit_entry(test_commit_id(1), test_change_id(1),
                                  std::vector{test_commit_id(0)});
      },
      "parent commit is not indexed");
  EXPECT_DEATH(
      {
        MutableCommitIndexSegment segment(20, 16);
        segment.push_commit_entry(CommitId(std::vector<std::uint8_t>(5, 1)), test_change_id(1), {});
      },
      "commit id length must match the index");
  EXPECT_DEATH(
      {
        MutableCommitIndexSegment segment(20, 16);
        (void)segment.generation_at(LocalCommitPosition{0});
      },
      "commit index position out of bounds");
}

}  // namespace
}  // namespace qv
