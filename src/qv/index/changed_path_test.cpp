/*
 * Checks the changed-path index from the bytes of a saved segment up to lookups by position. Test
 * composites record paths into a mutable segment, save it as a file in a temporary directory, and
 * are then queried or folded. Recording needs a fresh mutable segment after a save, because saving
 * drops it. Two helpers turn strings into repository paths and lookup results back into strings,
 * so expectations read as plain text. The last test feeds altered bytes straight to the parser and
 * reads back whatever it accepts.
 */
#include "qv/index/changed_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/index/index_error.h"
#include "qv/index/index_test_util.h"
#include "qv/index/segment_bytes.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Pos = GlobalCommitPosition;
using testing::le32;
using testing::read_file;
using testing::run_ok;
using testing::TempDir;
using testing::write_file;

std::vector<RepoPath> paths(std::vector<std::string> texts) {
  std::vector<RepoPath> out;
  for (std::string& t : texts) out.push_back(repo_path_from_internal_string(std::move(t)));
  return out;
}

// Keeps "not recorded" (nullopt) apart from "recorded without paths" (an empty vector). The texts
// are copied because the views are valid only while the iterator exists.
std::optional<std::vector<std::string>> texts(std::optional<ChangedPathsIter> it) {
  if (!it) return std::nullopt;
  std::vector<std::string> out;
  // The bound exposes a remaining count that wrapped below zero, which as an unsigned value would
  // be huge.
  EXPECT_LE(it->remaining(), 1000u);
  while (std::optional<RepoPathView> p = it->next()) out.emplace_back(p->as_internal_string());
  EXPECT_EQ(it->remaining(), 0u);
  return out;
}

// A composite starting at `start` whose read-only segments hold `counts` commits each (commit i
// of the whole run records the one path "p<i>"), plus a mutable segment of `mutable_count`.
CompositeChangedPathIndex with_segments(const fs::path& dir, std::uint32_t start,
                                        const std::vector<std::uint32_t>& counts,
                                        std::uint32_t mutable_count) {
  CompositeChangedPathIndex index = changed_path_index_starting_at(Pos{start});
  // Runs on across segments, so a path's text gives its commit's offset from the start: with start
  // 10 and counts {4, 2}, position 14 is the second segment's first commit and holds p4.
  std::uint32_t i = 0;
  for (std::uint32_t count : counts) {
    index.ensure_mutable_changed_path_segment();
    for (std::uint32_t k = 0; k < count; ++k, ++i) {
      index.changed_path_add_commit(paths({"p" + std::to_string(i)}));
    }
    // Drops the mutable segment, which is why each round begins by ensuring a new one.
    index.save_changed_path_segment(dir);
  }
  // Present even when mutable_count is 0. A caller that wants to append to the result must save
  // once more to remove it.
  index.ensure_mutable_changed_path_segment();
  for (std::uint32_t k = 0; k < mutable_count; ++k, ++i) {
    index.changed_path_add_commit(paths({"p" + std::to_string(i)}));
  }
  return index;
}

std::vector<std::uint32_t> segment_counts(const CompositeChangedPathIndex& index) {
  std::vector<std::uint32_t> out;
  for (const auto& s : index.readonly_segments()) out.push_back(s->local_commit_count());
  return out;
}

TEST(ChangedPathIndexTest, SavedFileHasTheDocumentedBytesAndName) {
  TempDir dir;
  CompositeChangedPathIndex index = changed_path_index_starting_at(Pos{0});
  index.ensure_mutable_changed_path_segment();
  index.changed_path_add_commit(paths({"a/b", "a-b"}));
  index.changed_path_add_commit(paths({"a-b"}));
  index.save_changed_path_segment(dir.path());
  ASSERT_EQ(index.readonly_segments().size(), 1u);
  EXPECT_FALSE(index.mutable_segment().has_value());
  const std::string name = index.readonly_segments()[0]->id().hex();
  const std::string bytes = read_file(dir.path() / name);
  // n = 2, e = 3, p = 2, s = 6; a/b sorts before a-b.
  EXPECT_EQ(bytes, le32(0) + le32(2) + le32(3) + le32(2) + le32(6) + le32(0) + le32(2) + le32(3) +
                       le32(0) + le32(1) + le32(1) + le32(0) + le32(3) + le32(6) + "a/ba-b");
  // 20 header bytes, (2+3+2)*4 = 28 for the tables, 8 for the two closing offsets and 6 of text.
  EXPECT_EQ(bytes.size(), 62u);
  // The external tool computes BLAKE2b-512 independently of the index's own digest code; its
  // output line starts with the hex digest, followed by a space.
  const std::string b2sum = run_ok(dir.path(), {"b2sum", name});
  EXPECT_EQ(b2sum.substr(0, b2sum.find(' ')), name);
  EXPECT_EQ(texts(index.changed_paths_at_position(Pos{0})),
            (std::vector<std::string>{"a/b", "a-b"}));

  // The same content again: the same name, the file kept.
  CompositeChangedPathIndex again = changed_path_index_starting_at(Pos{5});
  // The start differs (5 instead of 0), yet the name must match, because positions belong to the
  // composite and are not written to the file.
  again.ensure_mutable_changed_path_segment();
  again.changed_path_add_commit(paths({"a/b", "a-b"}));
  again.changed_path_add_commit(paths({"a-b"}));
  again.save_changed_path_segment(dir.path());
  EXPECT_EQ(again.readonly_segments()[0]->id().hex(), name);

  // Nothing recorded: no file, no segment.
  CompositeChangedPathIndex empty = changed_path_index_starting_at(Pos{0});
  empty.ensure_mutable_changed_path_segment();
  empty.save_changed_path_segment(dir.path());
  EXPECT_TRUE(empty.readonly_segments().empty());
  // One file after three saves: the second produced the same name and the third had no commits to
  // write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

  // Loading it back from the directory by its ids.
  const std::vector<ChangedPathIndexSegmentId> ids = index.readonly_segment_ids();
  // The same file serves a composite starting at 7, so position 8 is its local commit 1, the one
  // that recorded only a-b.
  CompositeChangedPathIndex loaded = load_changed_path_index(dir.path(), Pos{7}, ids);
  EXPECT_EQ(loaded.num_commits(), 2u);
  EXPECT_EQ(texts(loaded.changed_paths_at_position(Pos{8})), std::vector<std::string>{"a-b"});
  const ChangedPathIndexStats stats = loaded.changed_path_index_stats();
  EXPECT_EQ(stats.commit_range, std::pair(Pos{7}, Pos{9}));
  // Two commits, three path entries, but two distinct paths, since a-b occurs in both commits.
  EXPECT_EQ(stats.levels, (std::vector<ChangedPathIndexLevelStats>{{2, 3, 2, name}}));
}

TEST(ChangedPathIndexTest, LookupsCoverExactlyTheRecordedRun) {
  TempDir dir;
  EXPECT_EQ(texts(CompositeChangedPathIndex().changed_paths_at_position(Pos{0})), std::nullopt);
  // Positions 10-13 fall in the first segment, 14-15 in the second and 16-18 in the mutable one,
  // so the loop below crosses both boundaries.
  CompositeChangedPathIndex index = with_segments(dir.path(), 10, {4, 2}, 3);
  EXPECT_EQ(index.num_commits(), 9u);
  EXPECT_EQ(index.next_changed_path_position(), Pos{19});
  EXPECT_EQ(texts(index.changed_paths_at_position(Pos{9})), std::nullopt);
  for (std::uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(texts(index.changed_paths_at_position(Pos{10 + i})),
              std::vector<std::string>{"p" + std::to_string(i)});
  }
  EXPECT_EQ(texts(index.changed_paths_at_position(Pos{19})), std::nullopt);
  // Position 19 was uncovered a moment ago; recording an empty list makes it covered, and the
  // answer changes from nullopt to an empty list.
  index.changed_path_add_commit({});
  EXPECT_EQ(texts(index.changed_paths_at_position(Pos{19})), std::vector<std::string>{});
  EXPECT_EQ(debug_string(CompositeChangedPathIndex()),
            "CompositeChangedPathIndex { start_commit_pos: None, num_commits: 0, "
            "readonly_segments: [], mutable_segment: None }");
  CompositeChangedPathIndex none;
  // Without a start position there is nowhere to place commits, so no mutable segment is added.
  none.ensure_mutable_changed_path_segment();
  EXPECT_FALSE(none.mutable_segment().has_value());
  EXPECT_EQ(none.next_changed_path_position(), std::nullopt);
}

TEST(ChangedPathIndexTest, AbsorbingAndAppending) {
  TempDir dir;
  // `left` lists the commit counts of the read-only segments that remain, oldest first.
  struct Case {
    std::vector<std::uint32_t> readonly;
    std::uint32_t mutable_count;
    std::vector<std::uint32_t> left;
    std::uint32_t mutable_after;
  };
  // The limit grows with each fold. In the first case 1 <= 2*2 gives 3, 3 <= 2*3 gives 6, and 8 <=
  // 2*6 gives 14. In the second, 1 <= 2*1 gives 2, but 100 > 2*2 stops. In the third, 5 > 2*0
  // folds nothing.
  const std::vector<Case> cases = {
      {{8, 3, 1}, 2, {}, 14},
      {{100, 1}, 1, {100}, 2},
      {{5}, 0, {5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.readonly));
    CompositeChangedPathIndex index = with_segments(dir.path(), 3, c.readonly, c.mutable_count);
    const std::uint32_t total = index.num_commits();
    index.absorb_changed_path_segments();
    EXPECT_EQ(segment_counts(index), c.left);
    EXPECT_EQ(index.mutable_segment()->local_commit_count(), c.mutable_after);
    EXPECT_EQ(index.num_commits(), total);
    // Segments are folded newest first, so their commits must go in front of those already
    // gathered; otherwise paths would move to other positions.
    for (std::uint32_t i = 0; i < total; ++i) {
      EXPECT_EQ(texts(index.changed_paths_at_position(Pos{3 + i})),
                std::vector<std::string>{"p" + std::to_string(i)});
    }
  }

  // An empty mutable segment absorbs a newest read-only segment only when it has no commits.
  const std::string empty_file =
      le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  // Built by hand because saving an empty mutable segment writes no file. The seven words are the
  // five header words plus the single closing offset of the commit table and of the path table.
  const ChangedPathIndexSegmentId empty_id(segment_digest(empty_file));
  write_file(dir.path() / empty_id.hex(), empty_file);
  CompositeChangedPathIndex five = with_segments(dir.path(), 0, {5}, 0);
  const std::vector<ChangedPathIndexSegmentId> ids = {five.readonly_segment_ids()[0], empty_id};
  CompositeChangedPathIndex with_empty = load_changed_path_index(dir.path(), Pos{0}, ids);
  EXPECT_EQ(segment_counts(with_empty), (std::vector<std::uint32_t>{5, 0}));
  with_empty.ensure_mutable_changed_path_segment();
  // The empty segment passes as 0 <= 2*0 and leaves the count at 0, so the segment of 5 stays.
  with_empty.absorb_changed_path_segments();
  EXPECT_EQ(segment_counts(with_empty), std::vector<std::uint32_t>{5});
  EXPECT_EQ(with_empty.mutable_segment()->local_commit_count(), 0u);

  // Appending a run that starts where this one ends.
  CompositeChangedPathIndex front = with_segments(dir.path(), 0, {3}, 0);
  // Nothing is written here; the save only removes the empty mutable segment, which appending does
  // not allow.
  front.save_changed_path_segment(dir.path());
  CompositeChangedPathIndex back = with_segments(dir.path(), 3, {2}, 1);
  front.append_changed_path_segments(back);
  EXPECT_EQ(front.num_commits(), 6u);
  // Position 5 is offset 2 in the appended run, its mutable commit. The numbering of that run
  // began again at p0, hence p2.
  EXPECT_EQ(texts(front.changed_paths_at_position(Pos{5})), std::vector<std::string>{"p2"});
  CompositeChangedPathIndex unchanged = with_segments(dir.path(), 0, {3}, 0);
  unchanged.save_changed_path_segment(dir.path());
  unchanged.append_changed_path_segments(CompositeChangedPathIndex());
  EXPECT_EQ(unchanged.num_commits(), 3u);
  EXPECT_DEATH(
      {
        CompositeChangedPathIndex gap = with_segments(dir.path(), 0, {3}, 0);
        gap.save_changed_path_segment(dir.path());
        gap.append_changed_path_segments(with_segments(dir.path(), 4, {}, 1));
      },
      "must start where these end");
  EXPECT_DEATH(CompositeChangedPathIndex().changed_path_add_commit({}), "should have mutable");
}

TEST(ChangedPathIndexTest, DamagedFilesAreErrorsNeverBadReads) {
  TempDir dir;
  CompositeChangedPathIndex index = changed_path_index_starting_at(Pos{0});
  index.ensure_mutable_changed_path_segment();
  index.changed_path_add_commit(paths({"dir/file", "a-b"}));
  // A commit without paths repeats its offset in the commit table, which here reads 0, 2, 2, 5.
  index.changed_path_add_commit({});
  index.changed_path_add_commit(paths({"a-b", "z", "dir/file"}));
  index.save_changed_path_segment(dir.path());
  const std::string good = read_file(dir.path() / index.readonly_segments()[0]->id().hex());

  // The id is the digest of the altered bytes themselves, so a failure comes from the format
  // checks and not from a mismatched name.
  auto load = [&](const std::string& bytes) {
    return parse_changed_path_segment(SegmentBuffer(bytes),
                                      ChangedPathIndexSegmentId(segment_digest(bytes)));
  };
  // Also walks the paths of each commit in a file that parses, so that an accepted change which
  // led lookups astray would show up here. Gives nullopt when nothing was thrown.
  auto failure = [&](const std::string& bytes) -> std::optional<SegmentLoadError> {
    try {
      ReadonlyChangedPathSegmentPtr s = load(bytes);
      for (std::uint32_t i = 0; i < s->local_commit_count(); ++i) {
        (void)texts(segment_changed_paths_at(s, i));
      }
    } catch (const SegmentLoadError& e) {
      return e;
    }
    return std::nullopt;
  };
  std::string version1 = good;
  store_le32(version1, 0, 1);
  std::optional<SegmentLoadError> e = failure(version1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Unexpected changed-path index version");
  EXPECT_EQ(e->found_version(), 1u);
  EXPECT_EQ(e->expected_version(), 0u);
  // Ten bytes end inside the 20-byte header, before the counts can be read.
  e = failure(good.substr(0, 10));
  ASSERT_TRUE(e);
  EXPECT_EQ(error_message(*e->cause()), "failed to fill whole buffer");
  for (const std::string& bytes : {good + "x", good.substr(0, good.size() - 1)}) {
    e = failure(bytes);
    ASSERT_TRUE(e);
    EXPECT_EQ(error_message(*e->cause()), "unexpected data length");
    EXPECT_THAT(e->message(), ::testing::StartsWith("Failed to load changed-path index file '"));
  }
  std::string bad_utf8 = good;
  // The last byte of the file is the whole text of "z", the path that sorts last. 0xFF never
  // occurs in UTF-8, while the '/' used below is valid UTF-8 but not a valid path.
  bad_utf8[bad_utf8.size() - 1] = '\xFF';
  EXPECT_EQ(error_message(*failure(bad_utf8)->cause()), "indexed path should be valid utf-8");
  std::string bad_path = good;
  bad_path[bad_path.size() - 1] = '/';
  EXPECT_EQ(error_message(*failure(bad_path)->cause()), "indexed path should be valid");

  // Each shorter length must fail, because the header's counts fix the exact size of the file.
  for (std::size_t len = 0; len < good.size(); ++len) {
    std::optional<SegmentLoadError> cut = failure(good.substr(0, len));
    ASSERT_TRUE(cut) << len;
    EXPECT_TRUE(is_index_damage_error(*cut));
  }
  for (std::size_t at = 0; at + 4 <= good.size(); at += 4) {
    const std::uint32_t old = load_le32(as_byte_view(good).data() + at);
    // old + 1 and old - 1 wrap around as unsigned values, so a 0 also becomes 0xFFFFFFFF.
    for (std::uint32_t v : {0u, 1u, 2u, 3u, 5u, 0x7FFFFFFFu, 0xFFFFFFFFu, old + 1, old - 1}) {
      std::string bytes = good;
      store_le32(bytes, at, v);
      if (bytes == good) continue;
      // Success is allowed, since some changes give another well-formed file: turning the first
      // entry from 1 to 2 makes commit 0 list z instead of dir/file. When parsing does fail, the
      // error must count as index damage.
      if (std::optional<SegmentLoadError> err = failure(bytes)) {
        EXPECT_TRUE(is_index_damage_error(*err)) << at << " " << v;
      }
    }
  }
  // A missing file is damage too.
  try {
    load_changed_path_segment(dir.path(), ChangedPathIndexSegmentId(std::vector<std::uint8_t>(64)));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const SegmentLoadError& err) {
    EXPECT_TRUE(is_index_damage_error(err));
    // The error carries the id's hex form, two digits for each of the 64 digest bytes.
    EXPECT_EQ(err.name(), std::string(128, '0'));
  }
}

}  // namespace
}  // namespace qv
