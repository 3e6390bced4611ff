/*
 * Checks the segment file format from both sides: files written from mutable segments are compared
 * byte by byte with hand-built words, and altered files are loaded to see how they fail. The
 * fixture saves into a temporary directory and can write arbitrary bytes under the name of their
 * digest, so altered files get past the digest comparison and reach the format checks. The last
 * test combines this with a helper that runs the queries at each position of whatever still loads.
 */
#include "qv/index/readonly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/index/index_error.h"
#include "qv/index/index_test_util.h"
#include "qv/index/mutable.h"
#include "qv/index/segment_bytes.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::le32;
using testing::read_file;
using testing::run_ok;
using testing::TempDir;
using testing::test_change_id;
using testing::test_commit_id;
using testing::write_file;

// Ids made of one repeated byte sort by that byte, which makes table order easy to predict. The
// lengths 20 and 16 here must match those given to the segments and to the loader.
CommitId id_of_byte(std::uint8_t b) { return CommitId(std::vector<std::uint8_t>(20, b)); }
ChangeId change_of_byte(std::uint8_t b) { return ChangeId(std::vector<std::uint8_t>(16, b)); }

// Returns nullopt when the file loads; exceptions of other types pass through and fail the test.
// The name must be valid hex, as the decoded value is used unchecked. No record is passed, so the
// digest and the tables are checked each time.
std::optional<SegmentLoadError> load_failure(const fs::path& dir, const std::string& name) {
  try {
    load_commit_segment(dir, CommitIndexSegmentId(*full_hex_decode(name)), 20, 16);
  } catch (const SegmentLoadError& e) {
    return e;
  }
  return std::nullopt;
}

// The message of the error a load failure holds as its cause.
std::string cause_message(const SegmentLoadError& e) {
  // An error without a cause gives an empty string, which is what the version cases in the table
  // below expect.
  return e.cause() ? error_message(*e.cause()) : std::string();
}

class ReadonlySegmentTest : public ::testing::Test {
 protected:
  ReadonlySegmentPtr save(MutableCommitIndexSegment segment) {
    return serialize_mutable_segment(std::move(segment), tmp_.path());
  }
  std::string bytes_of(const ReadonlyCommitIndexSegment& segment) {
    return read_file(tmp_.path() / segment.id().hex());
  }
  // Writes `bytes` under the name of their digest, as a writer would, and returns the name.
  std::string put(const std::string& bytes) {
    // The digest is taken after the bytes were altered, so a load fails for the alteration itself
    // and not for a wrong name.
    std::string name = hex_encode(segment_digest(bytes));
    write_file(tmp_.path() / name, bytes);
    return name;
  }

  TempDir tmp_;
};

TEST_F(ReadonlySegmentTest, SmallFilesHaveTheDocumentedBytes) {
  // An empty base segment: version 6, no parent, four zero counts.
  ReadonlySegmentPtr empty = save(MutableCommitIndexSegment(20, 16));
  // Six words make 24 bytes, with no body after them.
  EXPECT_EQ(bytes_of(*empty), le32(6) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0));
  EXPECT_EQ(empty->local_commit_count(), 0u);

  // One root commit with 20-byte commit ids and 16-byte change ids: 84 bytes.
  MutableCommitIndexSegment one(20, 16);
  one.push_commit_entry(id_of_byte(0xAB), change_of_byte(0xCD), {});
  ReadonlySegmentPtr root = save(std::move(one));
  // After the six header words come the record (generation 0, two no-parent words, change index 0,
  // commit id), the commit lookup, the change id and the change lookup. Both lookups hold 0, the
  // only local position.
  const std::string want_root = le32(6) + le32(0) + le32(1) + le32(1) + le32(0) + le32(0) +
                                le32(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(0) +
                                std::string(20, '\xAB') + le32(0) + std::string(16, '\xCD') +
                                le32(0);
  EXPECT_EQ(bytes_of(*root), want_root);
  EXPECT_EQ(want_root.size(), 84u);

  // On top of it: the header names the parent by its 128 hex digits (152 bytes in all), and a
  // commit with three parents keeps them in the parent overflow table.
  MutableCommitIndexSegment top(root);
  top.push_commit_entry(id_of_byte(1), change_of_byte(1), std::vector{id_of_byte(0xAB)});
  top.push_commit_entry(id_of_byte(2), change_of_byte(2), std::vector{id_of_byte(0xAB)});
  // The parent in the base has global position 0 and the two commits above have 1 and 2, so the
  // parents are 2, 0, 1. They are out of ascending order so that a writer that sorted them would
  // be caught.
  top.push_commit_entry(id_of_byte(3), change_of_byte(3),
                        std::vector{id_of_byte(2), id_of_byte(0xAB), id_of_byte(1)});
  ReadonlySegmentPtr saved = save(std::move(top));
  const std::string bytes = bytes_of(*saved);
  const std::string header =
      le32(6) + le32(128) + root->id().hex() + le32(3) + le32(3) + le32(3) + le32(0);
  ASSERT_EQ(header.size(), 152u);
  EXPECT_EQ(bytes.substr(0, 152), header);
  // Records are 16 + 20 = 36 bytes, so the third one starts at 152 + 72 = 224.
  const std::size_t record3 = 152 + 2 * 36;
  // Generation 2, a run starting at word 0, three parents, and change index 2, since the change
  // ids 1, 2 and 3 sort in that order.
  EXPECT_EQ(bytes.substr(record3, 16), le32(2) + le32(~0u) + le32(~3u) + le32(2));
  // There are no change overflow words, so the three parent overflow words are the last 12 bytes
  // of the file.
  const std::size_t overflow = bytes.size() - 12;
  EXPECT_EQ(bytes.substr(overflow), le32(2) + le32(0) + le32(1));
  EXPECT_EQ(saved->parent_count_at(LocalCommitPosition{2}), 3u);
  EXPECT_EQ(
      saved->parent_positions_at(LocalCommitPosition{2}),
      (ParentPositions{GlobalCommitPosition{2}, GlobalCommitPosition{0}, GlobalCommitPosition{1}}));
  // The parents have generations 1, 0 and 1, so the commit gets 1 + 1 = 2.
  EXPECT_EQ(saved->generation_at(LocalCommitPosition{2}), 2u);
}

TEST_F(ReadonlySegmentTest, SharedChangeIdsUseOneOverflowRunEach) {
  // Change X at local positions 2, 5 and 9, change Y at 3 and 4, every other commit alone.
  MutableCommitIndexSegment segment(20, 16);
  auto change_at = [](std::uint32_t i) -> ChangeId {
    if (i == 2 || i == 5 || i == 9) return change_of_byte(0x10);
    if (i == 3 || i == 4) return change_of_byte(0x20);
    return test_change_id(i);
  };
  // A single line of commits keeps the parent overflow table empty, so the overflow words at the
  // end of the file belong to changes alone.
  for (std::uint32_t i = 0; i < 10; ++i) {
    std::vector<CommitId> parents;
    if (i > 0) parents.push_back(test_commit_id(i - 1));
    segment.push_commit_entry(test_commit_id(i), change_at(i), parents);
  }
  ReadonlySegmentPtr saved = save(std::move(segment));
  const std::string bytes = bytes_of(*saved);
  // Counts: 10 commits, 7 changes, no parent overflow, 5 change overflow words.
  EXPECT_EQ(bytes.substr(8, 16), le32(10) + le32(7) + le32(0) + le32(5));
  // Change ids sort as 0x10..., 0x20..., then the single ones; X's run starts at 0, Y's at 3.
  const std::size_t change_lookup = 24 + 10 * 40 + 7 * 16;
  auto change_word = [&](std::size_t t) { return bytes.substr(change_lookup + 4 * t, 4); };
  // A map keyed by the id bytes sorts them as the change-id table does. Filling it first and
  // numbering it afterwards gives each change's table index without assuming where the ids from
  // test_change_id fall.
  std::map<std::string, std::size_t> rank;
  for (std::uint32_t i = 0; i < 10; ++i) rank[std::string(change_at(i).byte_string())];
  std::size_t t = 0;
  for (auto& [id, r] : rank) r = t++;
  EXPECT_EQ(change_word(rank[std::string(change_of_byte(0x10).byte_string())]), le32(~0u));
  EXPECT_EQ(change_word(rank[std::string(change_of_byte(0x20).byte_string())]), le32(~3u));
  // The first run ends only because position 3 belongs to the other change, and the second ends
  // with the table, so the queries below cover both ways a run can stop.
  EXPECT_EQ(bytes.substr(bytes.size() - 20), le32(2) + le32(5) + le32(9) + le32(3) + le32(4));

  auto x = saved->resolve_change_prefix(HexPrefix({0x10}, false));
  ASSERT_TRUE(x.is_unique());
  EXPECT_EQ(x.value().second, (LocalChangePositions{LocalCommitPosition{2}, LocalCommitPosition{5},
                                                    LocalCommitPosition{9}}));
  auto y = saved->resolve_change_prefix(HexPrefix({0x20}, false));
  ASSERT_TRUE(y.is_unique());
  EXPECT_EQ(y.value().second,
            (LocalChangePositions{LocalCommitPosition{3}, LocalCommitPosition{4}}));
}

TEST_F(ReadonlySegmentTest, FileNamesAreTheB2sumOfTheirBytes) {
  const testing::TestGraph graph = testing::random_test_graph(300, 5);
  std::vector<CommitId> ids;
  std::vector<std::uint64_t> changes;
  for (std::uint32_t i = 0; i < graph.size(); ++i) {
    ids.push_back(test_commit_id(i));
    // Every seventh commit and commit 1 share one change id, so the files contain change overflow
    // runs as well as single entries.
    changes.push_back(i % 7 == 0 ? 1 : i);
  }
  CompositeIndex index =
      testing::build_test_index(tmp_.path(), graph, ids, changes, {200, 260}, false);
  std::vector<std::string> names;
  for (const ReadonlyCommitIndexSegment* s = index.commits().readonly_segment().get(); s;
       s = s->parent_file().get()) {
    names.push_back(s->id().hex());
  }
  // The splits at 200 and 260 must leave three files, so that names of segments with a parent are
  // checked as well as the base.
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    const std::string out = run_ok(tmp_.path(), {"b2sum", name});
    // The tool prints the digest, then a space and the file name. Comparing with an outside
    // program shows that the names do not depend on this code's own digest function being right.
    EXPECT_EQ(out.substr(0, out.find(' ')), name);
  }
}

TEST_F(ReadonlySegmentTest, LoadFailuresNameTheFileAndTheirCause) {
  MutableCommitIndexSegment base_segment(20, 16);
  base_segment.push_commit_entry(id_of_byte(1), change_of_byte(1), {});
  ReadonlySegmentPtr base = save(std::move(base_segment));
  MutableCommitIndexSegment top_segment(base);
  top_segment.push_commit_entry(id_of_byte(2), change_of_byte(2), std::vector{id_of_byte(1)});
  ReadonlySegmentPtr top = save(std::move(top_segment));
  // The saved base stays in the directory, so altered copies of the top file still find their
  // parent.
  const std::string base_bytes = bytes_of(*base);
  const std::string top_bytes = bytes_of(*top);
  auto with_word = [](std::string bytes, std::size_t at, std::uint32_t v) {
    store_le32(bytes, at, v);
    return bytes;
  };
  std::string upper_top = top_bytes;
  // Digits are unchanged by toupper. The parent must still be found, since its name is decoded and
  // written out again before the file is opened.
  for (std::size_t i = 8; i < 8 + 128; ++i)
    upper_top[i] = static_cast<char>(std::toupper(upper_top[i]));
  std::string odd_name = top_bytes;
  // With an odd number of digits the name cannot be decoded, and the load stops before it reads
  // counts from the shifted offset.
  store_le32(odd_name, 4, 127);
  std::string bad_hex = top_bytes;
  bad_hex[8] = 'g';
  std::string missing_parent = top_bytes;
  // Valid hex that names no file in the directory, so the failure arises one step further down the
  // chain.
  missing_parent.replace(8, 128, std::string(128, '0'));

  struct Case {
    std::string label;
    std::string bytes;
    // Empty when the file loads.
    std::string message;
    std::string cause;
  };
  // The short header has its version and a name length of 0, but only 2 of its 10 bytes remain for
  // the counts. The files one byte off have a readable header and fail on the length comparison.
  const std::vector<Case> cases = {
      {"version 5", with_word(base_bytes, 0, 5), "Unexpected commit index version", ""},
      {"version 7", with_word(base_bytes, 0, 7), "Unexpected commit index version", ""},
      {"one byte more", base_bytes + "x", "Failed to load commit index file",
       "unexpected data length"},
      {"one byte less", base_bytes.substr(0, base_bytes.size() - 1),
       "Failed to load commit index file", "unexpected data length"},
      {"short header", base_bytes.substr(0, 10), "Failed to load commit index file",
       "failed to fill whole buffer"},
      {"odd parent name", odd_name, "Failed to load commit index file",
       "parent file name is not valid hex"},
      {"parent name not hex", bad_hex, "Failed to load commit index file",
       "parent file name is not valid hex"},
      {"upper-case parent name", upper_top, "", ""},
      {"parent missing", missing_parent, "Failed to load commit index file",
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = put(c.bytes);
    std::optional<SegmentLoadError> e = load_failure(tmp_.path(), name);
    if (c.message.empty()) {
      EXPECT_FALSE(e.has_value()) << e->message();
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_THAT(e->message(), ::testing::StartsWith(c.message));
    EXPECT_EQ(cause_message(*e), c.cause);
    EXPECT_TRUE(is_index_damage_error(*e));
    if (e->kind() == SegmentLoadError::Kind::UnexpectedVersion) {
      EXPECT_EQ(e->expected_version(), 6u);
      // The version found must be the file's own first word, here 5 or 7.
      EXPECT_EQ(e->found_version(), load_le32(as_byte_view(c.bytes).data()));
    } else if (c.label == "parent missing") {
      // The error names the parent that could not be opened, not the file that was asked for.
      EXPECT_EQ(e->name(), std::string(128, '0'));
    } else {
      EXPECT_EQ(e->message(), "Failed to load commit index file '" + name + "'");
    }
  }
  // The name is valid hex with no file behind it, so the result must hold an error; it is
  // dereferenced without a test.
  EXPECT_EQ(load_failure(tmp_.path(), std::string(128, 'e'))->debug_string(),
            "Other { kind: \"commit\", name: \"" + std::string(128, 'e') +
                "\", error: Os { code: 2, message: \"No such file or directory\" } }");
}

// Every way of reading a loaded segment, at every position, so that the sanitizers see any read
// outside the buffer.
void read_everything(const ReadonlyCommitIndexSegment& segment) {
  for (std::uint32_t i = 0; i < segment.local_commit_count(); ++i) {
    const LocalCommitPosition local{i};
    CommitId id = segment.commit_id_at(local);
    ChangeId change = segment.change_id_at(local);
    (void)segment.generation_at(local);
    // The count is worked out from the two parent words alone, while the list may be read from the
    // overflow table, so the two must agree for each way of storing parents.
    EXPECT_EQ(segment.parent_count_at(local), segment.parent_positions_at(local).size());
    for (GlobalCommitPosition p : segment.parent_positions_at(local)) {
      // A parent's global position must be below that of its child, which is the parent commit
      // count plus i.
      EXPECT_LT(p.value, segment.parent_commit_count() + i);
    }
    EXPECT_EQ(segment.local_position_of(id), local);
    (void)segment.commit_id_neighbors(id);
    (void)segment.change_id_neighbors(change);
    // The whole id serves as the prefix, so exactly one change may match, and its positions must
    // include the commit it was read from.
    auto by_change = segment.resolve_change_prefix(hex_prefix_from_id_bytes(change.bytes()));
    ASSERT_TRUE(by_change.is_unique());
    EXPECT_THAT(by_change.value().second, ::testing::Contains(local));
    EXPECT_TRUE(segment.resolve_commit_prefix(hex_prefix_from_id_bytes(id.bytes())).is_unique());
  }
  // One-digit prefixes over all 16 values also take the search through matches of none or several,
  // and to both ends of the tables.
  for (std::uint8_t b = 0; b < 16; ++b) {
    (void)segment.resolve_commit_prefix(HexPrefix({static_cast<std::uint8_t>(b << 4)}, true));
    (void)segment.resolve_change_prefix(HexPrefix({static_cast<std::uint8_t>(b << 4)}, true));
  }
}

TEST_F(ReadonlySegmentTest, DamagedFilesAreErrorsNeverBadReads) {
  // A base segment and a top segment with merges, a three-parent commit and shared change ids.
  MutableCommitIndexSegment base_segment(20, 16);
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::vector<CommitId> parents;
    if (i > 0) parents.push_back(test_commit_id(i - 1));
    base_segment.push_commit_entry(test_commit_id(i), test_change_id(i), parents);
  }
  ReadonlySegmentPtr base = save(std::move(base_segment));
  MutableCommitIndexSegment top_segment(base);
  // The numbers are global: the base holds commits 0 to 3 and these become 4 to 8. The parents lie
  // in both files, and the third commit has enough of them to use the overflow table.
  const std::vector<std::vector<std::uint32_t>> parents = {{3}, {3, 1}, {4, 5, 0}, {6}, {7, 2}};
  for (std::uint32_t k = 0; k < parents.size(); ++k) {
    std::vector<CommitId> ids;
    for (std::uint32_t p : parents[k]) ids.push_back(test_commit_id(p));
    // Commits 4, 6 and 8 share one change and 5 and 7 another, so both lookup words of the top
    // file point to overflow runs. The same two change ids also occur in the base.
    top_segment.push_commit_entry(test_commit_id(4 + k), test_change_id(k % 2 ? 1 : 2), ids);
  }
  ReadonlySegmentPtr top = save(std::move(top_segment));
  const std::string good = bytes_of(*top);
  // The unaltered file must answer everything first, so that a later failure can be put down to
  // the altered bytes.
  read_everything(*top);

  // Whether the file loaded; a file that loads must answer every query.
  auto check = [&](const std::string& bytes) {
    const std::string name = put(bytes);
    ReadonlySegmentPtr loaded;
    try {
      loaded =
          load_commit_segment(tmp_.path(), CommitIndexSegmentId(*full_hex_decode(name)), 20, 16);
    } catch (const SegmentLoadError& e) {
      EXPECT_TRUE(is_index_damage_error(e)) << e.message();
      // A damaged parent name makes the load fail on the file it names instead.
      EXPECT_EQ(e.name().empty(), e.kind() == SegmentLoadError::Kind::UnexpectedVersion);
      return false;
    }
    read_everything(*loaded);
    return true;
  };
  // Covers each shorter length, from the empty file to one missing a single byte, so the cut falls
  // inside each part of the header and each table.
  for (std::size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_FALSE(check(good.substr(0, len)));
  }
  // Words of ids may change without breaking the format; everything else must be refused.
  std::size_t loaded_after_change = 0;
  for (std::size_t at = 0; at + 4 <= good.size(); at += 4) {
    const std::uint32_t old = load_le32(as_byte_view(good).data() + at);
    // The list mixes small positions near the table sizes, values in the middle of the range, and
    // ~2, ~1 and ~0, which read as short overflow starts or counts. The values next to the old one
    // catch checks that are off by one.
    for (std::uint32_t v : {0u, 1u, 3u, 8u, 9u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFDu, 0xFFFFFFFEu,
                            0xFFFFFFFFu, old ^ 1u, old + 1u, old - 1u}) {
      // Writing the old value back would load the good file and be counted as a change that loads.
      if (v == old) continue;
      SCOPED_TRACE(::testing::Message() << "word at " << at << " set to " << v);
      std::string bytes = good;
      store_le32(bytes, at, v);
      if (check(bytes)) ++loaded_after_change;
    }
  }
  // Makes sure that some altered files did load, as otherwise the queries would never have run on
  // altered bytes.
  EXPECT_GT(loaded_after_change, 0u);
}

}  // namespace
}  // namespace qv
