/*
 * Exercises the table store on real temporary directories: tables are built in memory, written,
 * and compared with bytes assembled by hand or read again through a second store object, whose
 * empty cache forces a read from disk. Small helpers make keys, crafted segments and sorted
 * listings, and a fixture gives each of its tests a fresh directory and store. Later tests damage
 * files, names and heads and compare the resulting chain of error messages. Many expected counts
 * rest on the squash rule: a new segment stays separate only while twice its entries is below its
 * parent's own count.
 */
#include "qv/index/stacked_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "qv/core/content_hash.h"
#include "qv/core/hex_util.h"
#include "qv/core/log.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

// Has to equal the length of what `key` returns, or adding an entry stops the program. With it,
// one index record takes 4 + 4 = 8 bytes, the figure behind the crafted counts in the damage
// tests.
constexpr std::size_t kKeyLen = 4;

// Key i as 4 big-endian bytes, so that keys sort like their numbers.
std::string key(std::uint32_t i) {
  // For example, 258 gives the bytes 00 01 02 with one more 00 in front. In little-endian order
  // 256 would sort before 1, and tests that list entries by number would no longer match the
  // sorted index.
  std::string k(4, '\0');
  for (int b = 0; b < 4; ++b) k[b] = static_cast<char>((i >> (8 * (3 - b))) & 0xff);
  return k;
}

// The byte order of the integers in a segment file, the reverse of `key`: 258 gives 02 01 00 00.
std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// Segment bytes built by hand from the file format: parent name, count, index, values.
std::string segment_bytes(const std::string& parent,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
  // Without parent the length is 0 and no name follows, so the count starts at byte 4. Entries are
  // written in the order given, so a caller that wants a valid segment lists its keys ascending.
  std::string out = u32le(static_cast<std::uint32_t>(parent.size())) + parent;
  out += u32le(static_cast<std::uint32_t>(entries.size()));
  // A running sum of the value lengths: the values "seven" and "" get the offsets 0 and 5, and the
  // second, empty value runs from 5 to the end of the file.
  std::uint32_t offset = 0;
  for (const auto& [k, v] : entries) {
    out += k + u32le(offset);
    offset += static_cast<std::uint32_t>(v.size());
  }
  for (const auto& [k, v] : entries) out += v;
  return out;
}

// Computes a segment's name independently of the store's writing code, so that crafted bytes can
// pass the digest check.
std::string digest_hex(std::string_view bytes) {
  ContentHasher h;
  h.update(bytes);
  return hex_encode(h.finish());
}

// Writes `bytes` into the store directory under their own digest, as a well-named (if crafted)
// segment, and returns the name.
std::string put_segment(const fs::path& dir, const std::string& bytes) {
  // A correct name gets the bytes past the digest check, so that tests reach the checks that come
  // after it.
  std::string name = digest_hex(bytes);
  write_file(dir / name, bytes);
  return name;
}

// Sorted because a directory iterator gives its entries in no fixed order; the tests compare whole
// listings with vectors.
std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> segment_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : dir_names(dir)) {
    // Goes by length alone, so a file with a name of 128 characters that are not hex digits would
    // be listed too.
    if (name.size() == 128) out.push_back(name);
  }
  return out;
}

// Puts the outermost message first and each cause after it, so one comparison covers both the
// store's sentence and the reason.
std::string message_chain(const std::exception& e) { return format_error_chain(e, " <- "); }

class StackedTableTest : public ::testing::Test {
 protected:
  StackedTableTest() : store(init_table_store(tmp.path(), kKeyLen)) {}

  // Writes entries i -> "v{i}{suffix}" for i in [first, first + count) on top of `parent`.
  LoadedTablePtr write_range(LoadedTablePtr parent, std::uint32_t first, std::uint32_t count,
                             const std::string& suffix = "") {
    // A null parent starts a base table; otherwise the new table inherits the parent's key size.
    PendingTable t = parent ? PendingTable::new_on(parent) : PendingTable::new_base(kKeyLen);
    for (std::uint32_t i = first; i < first + count; ++i) {
      pending_table_add_entry(t, key(i), "v" + std::to_string(i) + suffix);
    }
    // The result need not have `parent` as its parent: when the squash rule applies, that
    // segment's entries are taken into the new one. Tests that need a separate segment assert it.
    return write_table_segment(store, t);
  }

  std::vector<std::string> heads() const { return dir_names(tmp / "heads"); }

  // Must be declared before `store`: members are initialised in declaration order, and the
  // constructor creates the store inside this directory. Destruction runs the other way, so the
  // store goes first.
  TempDir tmp;
  StackedTableStore store;
};

TEST_F(StackedTableTest, NewStoreGetsAnEmptyBaseSegmentAsItsOnlyHead) {
  LoadedTablePtr head = load_head_table(store);
  // Eight zero bytes are a parent length of 0 followed by an entry count of 0, with no index and
  // no values.
  EXPECT_EQ(read_file(tmp / head->name()), std::string(8, '\0'));
  EXPECT_EQ(head->parent(), nullptr);
  EXPECT_EQ(head->total_entry_count(), 0u);
  EXPECT_EQ(heads(), std::vector<std::string>{head->name()});
  // A second call, and a fresh process, find the same head.
  EXPECT_EQ(load_head_table(store)->name(), head->name());
  EXPECT_EQ(load_head_table(load_table_store(tmp.path(), kKeyLen))->name(), head->name());
  // The repeated loads found the recorded head, so no second base segment was written.
  EXPECT_EQ(segment_files(tmp.path()).size(), 1u);
}

TEST_F(StackedTableTest, SegmentFilesFollowTheFormatAndAreNamedByB2sum) {
  LoadedTablePtr base = write_range(nullptr, 1, 5);
  PendingTable t = PendingTable::new_on(base);
  // Added in descending order and with an empty value, to show that the file is sorted by key and
  // that a value of no length keeps its entry.
  pending_table_add_entry(t, key(9), "");
  pending_table_add_entry(t, key(7), "seven");
  LoadedTablePtr top = write_table_segment(store, t);
  ASSERT_EQ(top->parent(), base);  // 2 entries on 5 stay a segment of their own

  EXPECT_EQ(
      read_file(tmp / base->name()),
      segment_bytes(
          "", {{key(1), "v1"}, {key(2), "v2"}, {key(3), "v3"}, {key(4), "v4"}, {key(5), "v5"}}));
  EXPECT_EQ(read_file(tmp / top->name()),
            segment_bytes(base->name(), {{key(7), "seven"}, {key(9), ""}}));
  for (const auto& name : segment_files(tmp.path())) {
    // An outside tool computes the digest here, so an error shared by the store and `digest_hex`
    // would still show. Its output is the digest, a space and then the file name, hence the cut at
    // the first space.
    std::string out = qv::testing::run_ok(tmp.path(), {"b2sum", name});
    EXPECT_EQ(out.substr(0, out.find(' ')), name);
  }
  EXPECT_EQ(heads(), std::vector<std::string>{top->name()});
}

TEST_F(StackedTableTest, LookupsSearchNearestSegmentFirst) {
  LoadedTablePtr base = write_range(nullptr, 0, 100, "-old");
  PendingTable t = PendingTable::new_on(base);
  pending_table_add_entry(t, key(5), "new");
  pending_table_add_entry(t, key(5), "newer");  // replaces within the mutation
  pending_table_add_entry(t, key(500), "added");
  EXPECT_EQ(stacked_table_lookup(t, key(5)), "newer");
  EXPECT_EQ(stacked_table_lookup(t, key(6)), "v6-old");
  EXPECT_EQ(stacked_table_lookup(t, key(501)), std::nullopt);

  LoadedTablePtr top = write_table_segment(store, t);
  // Two entries on 100 stay separate, as 2 * 2 is below 100. Without this the lookups below would
  // search one merged segment and prove nothing about the order of the chain.
  ASSERT_EQ(top->parent(), base);
  struct Case {
    std::string key;
    std::optional<std::string> value;
  };
  // Covers both ends of the base, numbers just outside the stored ones, and keys that are too
  // short, too long or empty, which must be reported as absent rather than stop the program as
  // adding them would.
  const Case cases[] = {
      {key(5), "newer"},         {key(0), "v0-old"}, {key(99), "v99-old"},
      {key(500), "added"},       {key(100), {}},     {key(499), {}},
      {key(5).substr(0, 3), {}}, {key(5) + "x", {}}, {"", {}},
  };
  // Also through a fresh store that reads everything from disk.
  auto fresh = load_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr reloaded = load_head_table(fresh);
  // Different objects show that the second store did not share the first one's cache.
  ASSERT_NE(reloaded, top);
  for (const auto& c : cases) {
    // The view points into the string held by `cases`, which outlives both comparisons.
    auto expect = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(stacked_table_lookup(*top, c.key), expect);
    EXPECT_EQ(stacked_table_lookup(*reloaded, c.key), expect);
  }
  // The count adds up the segments without removing duplicates: 100 in the base plus 2 on top,
  // with key 5 counted in both. Distinct keys would be 101.
  EXPECT_EQ(reloaded->total_entry_count(), 102u);
}

TEST_F(StackedTableTest, EmptyMutationReturnsItsParentWithoutWriting) {
  LoadedTablePtr base = write_range(nullptr, 0, 10);
  auto files = dir_names(tmp.path());
  // Compares pointers, so the very same loaded table has to come back, not an equal copy.
  EXPECT_EQ(write_table_segment(store, PendingTable::new_on(base)), base);
  EXPECT_EQ(dir_names(tmp.path()), files);
  EXPECT_EQ(heads(), std::vector<std::string>{base->name()});
}

TEST_F(StackedTableTest, SmallSegmentsAreSquashedIntoTheirAncestors) {
  LoadedTablePtr head = write_range(nullptr, 0, 1000);
  LoadedTablePtr one = write_range(head, 1000, 1);
  // 2 * 1 is below 1000, so this one-entry segment stays, which gives the next write two ancestors
  // to take in.
  ASSERT_EQ(one->parent(), head);
  EXPECT_EQ(one->local_entry_count(), 1u);

  // 600 entries on top of the one-entry head: 2 * 600 is not below 1, nor 2 * 601 below 1000, so
  // both ancestors are squashed and the 1000 + 1 + 600 entries become one parentless segment.
  LoadedTablePtr squashed = write_range(one, 2000, 600);
  EXPECT_EQ(squashed->parent(), nullptr);
  EXPECT_EQ(squashed->local_entry_count(), 1601u);
  EXPECT_EQ(heads(), std::vector<std::string>{squashed->name()});
  // 600 entries on the 1000-entry head itself give 1600.
  EXPECT_EQ(write_range(head, 2000, 600)->local_entry_count(), 1600u);

  // A newer value survives the squash; the older one is gone from the file.
  PendingTable t = PendingTable::new_on(head);
  for (std::uint32_t i = 0; i < 600; ++i) pending_table_add_entry(t, key(i), "replaced");
  LoadedTablePtr merged = write_table_segment(store, t);
  // The 600 new keys all exist in the parent, and 2 * 600 is not below 1000, so the two are
  // merged: 600 replaced entries plus 400 old ones, not 1600.
  EXPECT_EQ(merged->local_entry_count(), 1000u);
  EXPECT_EQ(stacked_table_lookup(*merged, key(7)), "replaced");
  EXPECT_EQ(stacked_table_lookup(*merged, key(700)), "v700");
  std::vector<std::pair<std::string, std::string>> expected;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    expected.emplace_back(key(i), i < 600 ? "replaced" : "v" + std::to_string(i));
  }
  EXPECT_EQ(read_file(tmp / merged->name()), segment_bytes("", expected));
}

TEST_F(StackedTableTest, ChainsStayShortAsEntriesAreAddedOneByOne) {
  // The chain starts from the empty base segment. It does not survive the first write, since 2 * 1
  // is not below 0, so later chains hold no empty segment.
  LoadedTablePtr head = load_head_table(store);
  for (std::uint32_t i = 0; i < 300; ++i) {
    head = write_range(head, i, 1);
    std::size_t depth = 0;
    for (const LoadedTable* t = head.get(); t->parent(); t = t->parent().get()) {
      ++depth;
      // The rule has to hold at each link of the chain, not just at the top, as a squash can stop
      // at any ancestor.
      EXPECT_GT(t->parent()->local_entry_count(), 2 * t->local_entry_count());
    }
    // The bound is generous. With each parent more than twice as large, a depth of 7 needs at
    // least 1 + 3 + 7 + ... + 255 = 502 entries, so 300 entries reach a depth of 6 at most.
    EXPECT_LE(depth, 9u);
    EXPECT_EQ(head->total_entry_count(), i + 1);
  }
  for (std::uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(stacked_table_lookup(*head, key(i)), "v" + std::to_string(i));
  }
  EXPECT_EQ(heads(), std::vector<std::string>{head->name()});
}

TEST_F(StackedTableTest, RacingHeadsAreMergedIntoOne) {
  LoadedTablePtr base = write_range(nullptr, 0, 100);
  // Two writers that both started from `base` without the lock.
  PendingTable a = PendingTable::new_on(base);
  pending_table_add_entry(a, key(200), "a-only");
  pending_table_add_entry(a, key(1), "from a");
  PendingTable b = PendingTable::new_on(base);
  pending_table_add_entry(b, key(300), "b-only");
  pending_table_add_entry(b, key(1), "from b");
  LoadedTablePtr head_a = write_table_segment(store, a);
  LoadedTablePtr head_b = write_table_segment(store, b);
  // Each write replaces only the head of its own parent. The first removed the head of `base`, the
  // second found it gone already, and neither touched the other's head.
  ASSERT_EQ(heads().size(), 2u);

  auto fresh = load_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr merged = load_head_table(fresh);
  EXPECT_EQ(heads(), std::vector<std::string>{merged->name()});
  // Merging takes the lock even though the caller asked only for a read, so the file must be gone
  // once the load returns.
  EXPECT_FALSE(fs::exists(tmp / "lock"));
  EXPECT_EQ(stacked_table_lookup(*merged, key(200)), "a-only");
  EXPECT_EQ(stacked_table_lookup(*merged, key(300)), "b-only");
  EXPECT_EQ(stacked_table_lookup(*merged, key(50)), "v50");
  // The head listed second (by name) is added on top of the first, so its value wins.
  const bool a_first = head_a->name() < head_b->name();
  EXPECT_EQ(stacked_table_lookup(*merged, key(1)), a_first ? "from b" : "from a");
  // The 100 entries of `base` plus one segment with the keys 1, 200 and 300. Key 1 is counted
  // twice, once in each segment.
  EXPECT_EQ(merged->total_entry_count(), 103u);
}

// A writer that died between recording its new head and removing its parent's head leaves a head
// that is an ancestor of the other. Whichever sorts first, the merge keeps exactly one head that
// holds everything.
TEST(StackedTableMergeTest, AHeadBelowAnotherHeadMergesIntoOne) {
  // Collects which of the two names sorted first. Names are digests of the content, so the order
  // cannot be chosen; the attempt number goes into the values to change the digests until both
  // orders have occurred. The same content always gives the same names, so the outcome does not
  // vary between runs.
  std::set<bool> orders;
  for (int attempt = 0; attempt < 40 && orders.size() < 2; ++attempt) {
    TempDir tmp;
    auto store = init_table_store(tmp.path(), kKeyLen);
    PendingTable t = PendingTable::new_base(kKeyLen);
    for (std::uint32_t i = 0; i < 10; ++i)
      pending_table_add_entry(t, key(i), std::to_string(attempt));
    LoadedTablePtr parent = write_table_segment(store, t);
    PendingTable u = PendingTable::new_on(parent);
    pending_table_add_entry(u, key(100), "top");
    LoadedTablePtr child = write_table_segment(store, u);
    // One entry on ten stays separate, as 2 * 1 is below 10; otherwise there would be no head
    // lying below another.
    ASSERT_EQ(child->parent(), parent);
    // Puts back the head file that the second write removed, which is the state after a writer
    // stopped halfway.
    write_file(tmp / "heads" / parent->name(), "");
    orders.insert(parent->name() < child->name());

    auto fresh = load_table_store(tmp.path(), kKeyLen);
    LoadedTablePtr merged = load_head_table(fresh);
    EXPECT_EQ(dir_names(tmp / "heads"), std::vector<std::string>{merged->name()});
    EXPECT_EQ(stacked_table_lookup(*merged, key(100)), "top");
    EXPECT_EQ(stacked_table_lookup(*merged, key(3)), std::to_string(attempt));
    // Ten entries plus one: the parent's entries, reachable from both heads, must not be counted
    // twice.
    EXPECT_EQ(merged->total_entry_count(), 11u);
  }
  EXPECT_EQ(orders.size(), 2u);
}

// Head files deleted (by hand, or by a tool cleaning the directory) while the segment files stay:
// the table is found again with every entry, never taken as a new, empty one.
TEST(StackedTableLostHeadsTest, TheHeadsAreFoundAgainAmongTheSegmentFiles) {
  // Each setup writes segments through a store and gives the entries the table must hold.
  using Entries = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::function<Entries(const StackedTableStore&)> setup;
  };
  auto write = [](const StackedTableStore& store, LoadedTablePtr parent, std::uint32_t first,
                  std::uint32_t count, Entries& entries) {
    PendingTable t = parent ? PendingTable::new_on(parent) : PendingTable::new_base(kKeyLen);
    for (std::uint32_t i = first; i < first + count; ++i) {
      pending_table_add_entry(t, key(i), "v" + std::to_string(i));
      // Records the same entry in a plain map, which serves as the reference for contents and
      // count after the heads are lost.
      entries[key(i)] = "v" + std::to_string(i);
    }
    return write_table_segment(store, t);
  };
  const std::vector<Case> cases = {
      {"one chain",
       [&](const StackedTableStore& store) {
         Entries entries;
         LoadedTablePtr base = write(store, nullptr, 0, 100, entries);
         write(store, base, 100, 3, entries);
         return entries;
       }},
      {"a chain beside the segments its squash left behind",
       [&](const StackedTableStore& store) {
         Entries entries;
         LoadedTablePtr base = write(store, nullptr, 0, 100, entries);
         LoadedTablePtr small = write(store, base, 100, 1, entries);
         // 2 * 80 is not below 1, nor 2 * 81 below 100, so all 181 entries go into one parentless
         // segment. The files of `base` and `small` stay behind, so two segments are named as
         // parent by no other, and merging them must still give 181 entries.
         EXPECT_EQ(write(store, small, 200, 80, entries)->parent(), nullptr);
         return entries;
       }},
      {"two racing heads",
       [&](const StackedTableStore& store) {
         Entries entries;
         LoadedTablePtr base = write(store, nullptr, 0, 50, entries);
         write(store, base, 100, 2, entries);
         write(store, base, 200, 2, entries);
         return entries;
       }},
      {"no segment files", [](const StackedTableStore&) { return Entries(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    // The store exists only for this call, so nothing it cached can help the loads below.
    const Entries entries = c.setup(init_table_store(tmp.path(), kKeyLen));
    // The listing is complete before the first removal, so the directory does not change while it
    // is being iterated.
    for (const std::string& head : dir_names(tmp / "heads")) fs::remove(tmp / "heads" / head);

    LoadedTablePtr head = load_head_table(load_table_store(tmp.path(), kKeyLen));
    // An equal count also rules out entries held twice in the chain, which lookups alone would not
    // reveal.
    EXPECT_EQ(head->total_entry_count(), entries.size());
    for (const auto& [k, v] : entries) EXPECT_EQ(stacked_table_lookup(*head, k), v);
    EXPECT_EQ(dir_names(tmp / "heads"), std::vector<std::string>{head->name()});
    EXPECT_FALSE(fs::exists(tmp / "lock"));
    // Found once: the next process reads the head file.
    EXPECT_EQ(load_head_table(load_table_store(tmp.path(), kKeyLen))->name(), head->name());
  }

  // A segment file that cannot be read may hold the only copy of some entries: the load fails
  // naming it, and the table is not replaced by an empty one.
  TempDir tmp;
  auto store = init_table_store(tmp.path(), kKeyLen);
  PendingTable t = PendingTable::new_base(kKeyLen);
  pending_table_add_entry(t, key(1), "one");
  const std::string name = write_table_segment(store, t)->name();
  fs::remove(tmp / "heads" / name);
  write_file(tmp / name, "damaged");
  try {
    // Uses a new store because the one above wrote the segment itself and could answer from its
    // cache without reading the damaged file.
    load_head_table(load_table_store(tmp.path(), kKeyLen));
    FAIL() << "loaded a table with a damaged segment and no head";
  } catch (const StackedTableError& e) {
    EXPECT_EQ(message_chain(e), "Failed to load table segment '" + name +
                                    "' <- Table segment content does not match its name");
  }
  // The failed load must leave no head behind: a head naming a new empty segment would hide the
  // damaged one from later loads.
  EXPECT_TRUE(fs::is_empty(tmp / "heads"));
  EXPECT_EQ(segment_files(tmp.path()), std::vector<std::string>{name});
}

TEST_F(StackedTableTest, LockedLoadHoldsTheLockFileUntilDropped) {
  {
    // The inner block ends the life of this value, and with it the lock, before the check that the
    // file is gone.
    LockedHeadTable locked = load_head_table_locked(store);
    EXPECT_TRUE(fs::exists(tmp / "lock"));
    // Saving works while the lock is held, because `write_table_segment` leaves locking to its
    // caller. Five entries on the empty base are squashed with it, so the result is the only head.
    LoadedTablePtr next = write_range(locked.table, 0, 5);
    EXPECT_EQ(heads(), std::vector<std::string>{next->name()});
  }
  EXPECT_FALSE(fs::exists(tmp / "lock"));
  // A lock that cannot be taken is the store's error.
  try {
    // The lock file cannot be created in a directory that does not exist, so the call fails before
    // any head is read.
    load_head_table_locked(load_table_store(tmp / "missing", kKeyLen));
    FAIL() << "locked a store without a directory";
  } catch (const StackedTableError& e) {
    EXPECT_EQ(e.kind(), StackedTableError::Kind::Lock);
    EXPECT_EQ(e.message(), "Failed to lock table store");
  }
}

TEST_F(StackedTableTest, GcRemovesOnlyUnreachableOldSegments) {
  LoadedTablePtr base = write_range(nullptr, 0, 100);
  LoadedTablePtr small = write_range(base, 100, 1);
  // 2 * 80 is not below 1, nor 2 * 81 below 100. The files of `base` and `small` remain but no
  // head reaches them, which makes them the garbage of this test.
  LoadedTablePtr squashed = write_range(small, 200, 80);  // squashes both into one
  ASSERT_EQ(squashed->parent(), nullptr);
  LoadedTablePtr head = write_range(squashed, 300, 1);
  write_file(tmp / ".tmpabcdef", "");
  write_file(tmp / "lock", "");
  write_file(tmp / "verified_segments", "");
  write_file(tmp / std::string(127, 'a'), "");
  // The collection goes by the length of the name, so this file is treated like an unreachable
  // segment and is missing from the final listing, whereas the name of 127 characters stays.
  const std::string odd_name(128, 'Z');  // not a segment name, but 128 bytes long
  write_file(tmp / odd_name, "");

  // Cached segments are kept: this process still holds them.
  stacked_table::gc(store, *head, std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(fs::exists(tmp / base->name()));

  // A fresh process knows only the head chain. With keep-newer in the past nothing is old enough.
  auto fresh = load_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr fresh_head = load_head_table(fresh);
  const auto before = dir_names(tmp.path());
  stacked_table::gc(fresh, *fresh_head, std::chrono::system_clock::now() - std::chrono::hours(1));
  EXPECT_EQ(dir_names(tmp.path()), before);

  // Now neither the cache nor the chain holds `base` and `small`, so their files go; `squashed`
  // stays as the parent of the head.
  stacked_table::gc(fresh, *fresh_head, std::chrono::system_clock::now() + std::chrono::hours(1));
  std::vector<std::string> expected = {
      ".tmpabcdef",          "heads",      "lock",          "verified_segments",
      std::string(127, 'a'), head->name(), squashed->name()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_names(tmp.path()), expected);
  // Key 50 lies in the parent, so this shows that the whole chain can still be read from disk.
  EXPECT_EQ(stacked_table_lookup(*load_head_table(load_table_store(tmp.path(), kKeyLen)), key(50)),
            "v50");
}

// The collection runs in the span "gc" and tells which entries it skipped, kept and removed.
TEST_F(StackedTableTest, GcLogsEachDecision) {
  LoadedTablePtr base = write_range(nullptr, 0, 100);
  LoadedTablePtr head = write_range(base, 100, 1);
  const std::string short_name(127, 'a');
  write_file(tmp / short_name, "");
  auto fresh = load_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr fresh_head = load_head_table(fresh);
  const std::string unreachable = std::string(128, 'f');
  // A well-formed segment name that no head or cache holds. Its content does not matter, as the
  // collection decides by name and time.
  write_file(tmp / unreachable, "");

  struct Case {
    std::chrono::hours offset;
    std::string unreachable_event;
  };
  // The order matters: the first case must leave the file in place for the second to remove. Run
  // the other way round, the later case would find nothing to report.
  for (const Case& c :
       {Case{std::chrono::hours(-1), "not removing"}, Case{std::chrono::hours(1), "removing"}}) {
    auto capture = std::make_shared<LogCapture>();
    ScopedLogSink installed(capture);
    stacked_table::gc(fresh, *fresh_head, std::chrono::system_clock::now() + c.offset);
    std::vector<std::string> events;
    for (const LogRecord& r : capture->records()) {
      // Records from other parts of the program may land in the same sink and would upset the
      // exact comparison.
      if (r.target != "qv_lib::stacked_table") continue;
      if (r.kind == LogRecord::Kind::SpanEnter) {
        EXPECT_EQ(r.message, "gc");
        EXPECT_EQ(r.level, LogLevel::Info);
        EXPECT_NE(r.field("keep_newer"), nullptr);
        continue;
      }
      EXPECT_EQ(r.level, LogLevel::Trace);
      EXPECT_EQ(r.spans, std::vector<std::string>{"gc"});
      // Asserted rather than expected, because the next line reads the first field.
      ASSERT_EQ(r.fields.size(), 1u);
      events.push_back(r.message + " " + r.fields[0].name + "=" + r.fields[0].value);
    }
    // Sorted since the directory is visited in no fixed order. The two segments of the head's
    // chain must not appear, as entries that are reachable are kept without a record.
    std::sort(events.begin(), events.end());
    const std::string quoted_short = "\"" + (tmp / short_name).string() + "\"";
    const std::string quoted_unreachable = "\"" + (tmp / unreachable).string() + "\"";
    std::vector<std::string> expected = {
        c.unreachable_event + " path=" + quoted_unreachable,
        "skipping invalid file name entry=" + quoted_short,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
  }
  EXPECT_FALSE(fs::exists(tmp / unreachable));
}

// ---- damage ----

// The error that loading segment `name` through a fresh store gives.
std::string load_error(const fs::path& dir, const std::string& name) {
  // A separate store starts with an empty cache, so a segment that was loaded before is read and
  // checked again.
  auto store = load_table_store(dir, kKeyLen);
  try {
    load_table_segment_cached(store, name);
  } catch (const StackedTableError& e) {
    EXPECT_EQ(e.kind(), StackedTableError::Kind::LoadSegment);
    return message_chain(e);
  }
  return "<loaded>";
}

TEST(StackedTableDamageTest, EveryTruncationIsAnError) {
  TempDir tmp;
  const std::string parent = put_segment(tmp.path(), segment_bytes("", {{key(1), "p"}}));
  const std::string bytes =
      segment_bytes(parent, {{key(1), "one"}, {key(2), ""}, {key(3), "three"}});
  const std::string name = put_segment(tmp.path(), bytes);
  // Shows that the whole segment is valid, so that the failures below come from the cut alone.
  ASSERT_EQ(load_error(tmp.path(), name), "<loaded>");
  // The file has 4 + 128 + 4 + 3 * 8 + 8 = 168 bytes, so 168 lengths are tried, from empty to one
  // byte short. All give the same message because the digest is compared before the layout is
  // parsed. A record of the earlier successful check must not vouch for the changed file either.
  for (std::size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE(len);
    write_file(tmp / name, bytes.substr(0, len));
    EXPECT_EQ(load_error(tmp.path(), name),
              "Failed to load table segment '" + name +
                  "' <- Table segment content does not match its name");
  }
}

TEST(StackedTableDamageTest, InconsistentSegmentsAreRefused) {
  const std::string k1 = key(1), k2 = key(2);
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;
  };
  const std::string ends_early = "Table segment ends early";
  const std::string bad_offsets = "Table segment value offsets are out of range";
  // The numbers are chosen to break one rule each. A count of 3 needs 24 index bytes where 8
  // follow; an offset of 3 exceeds the 2 bytes of "xy"; and the offsets 0, 2, 1 stay in range but
  // step back.
  const Case cases[] = {
      {"empty file", "", ends_early},
      {"parent length beyond the file", u32le(0xffffffff) + u32le(0), ends_early},
      {"parent length not a name", u32le(4) + "abcd" + u32le(0), "Invalid parent segment name"},
      {"parent name in upper case", u32le(128) + std::string(128, 'A') + u32le(0),
       "Invalid parent segment name"},
      {"parent name with a path", u32le(128) + "../" + std::string(125, 'a') + u32le(0),
       "Invalid parent segment name"},
      {"no count", u32le(0), ends_early},
      {"count beyond the file", u32le(0) + u32le(3) + k1 + u32le(0), ends_early},
      {"count that overflows the index size", u32le(0) + u32le(0xffffffff) + k1 + u32le(0),
       ends_early},
      {"first offset not zero", u32le(0) + u32le(1) + k1 + u32le(1) + "xy", bad_offsets},
      {"offset beyond the values", u32le(0) + u32le(2) + k1 + u32le(0) + k2 + u32le(3) + "xy",
       bad_offsets},
      {"decreasing offsets",
       u32le(0) + u32le(3) + k1 + u32le(0) + k2 + u32le(2) + key(3) + u32le(1) + "xyz",
       bad_offsets},
      {"keys out of order", u32le(0) + u32le(2) + k2 + u32le(0) + k1 + u32le(1) + "xy",
       "Table segment keys are not in ascending order"},
      {"a key twice", u32le(0) + u32le(2) + k1 + u32le(0) + k1 + u32le(1) + "xy",
       "Table segment keys are not in ascending order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The name matches the damaged bytes, so the digest check passes and the cause has to come
    // from the layout checks.
    const std::string name = put_segment(tmp.path(), c.bytes);
    EXPECT_EQ(load_error(tmp.path(), name),
              "Failed to load table segment '" + name + "' <- " + c.cause);
  }
}

TEST(StackedTableDamageTest, MissingParentsAndBadNamesAreErrors) {
  TempDir tmp;
  const std::string missing = std::string(128, 'b');
  // The segment itself is valid; only the parent it names has no file. The error must name that
  // parent, not the segment asked for.
  const std::string orphan = put_segment(tmp.path(), segment_bytes(missing, {{key(1), "x"}}));
  EXPECT_EQ(
      load_error(tmp.path(), orphan).rfind("Failed to load table segment '" + missing + "' <- ", 0),
      0u);

  // Names that are not segment names are never used as paths.
  write_file(tmp / "passwd", "secret");
  for (const std::string& bad : {std::string("../passwd"), std::string("passwd"),
                                 std::string(127, 'a'), std::string(128, 'A')}) {
    EXPECT_EQ(load_error(tmp.path(), bad),
              "Failed to load table segment '" + bad + "' <- Invalid table segment name");
  }

  // A file in heads/ that is not a segment name is refused rather than skipped: the table holds
  // the only copy of its entries.
  auto store = init_table_store(tmp.path(), kKeyLen);
  write_file(tmp / "heads" / "notes.txt", "");
  try {
    load_head_table(store);
    FAIL() << "loaded a store with a bad head";
  } catch (const StackedTableError& e) {
    EXPECT_EQ(e.kind(), StackedTableError::Kind::LoadHeads);
    EXPECT_EQ(message_chain(e),
              "Failed to load table heads <- Invalid table head name \"notes.txt\"");
  }
  fs::remove(tmp / "heads" / "notes.txt");

  // A head whose segment file is gone fails every load.
  write_file(tmp / "heads" / missing, "");
  // The heads directory is not empty, so the search among the segment files does not start,
  // although one lies in this directory. The error is about the segment rather than the heads.
  try {
    load_head_table(store);
    FAIL() << "loaded a head without its segment";
  } catch (const StackedTableError& e) {
    EXPECT_EQ(e.kind(), StackedTableError::Kind::LoadSegment);
    EXPECT_EQ(e.segment_name(), missing);
  }
}

// A chain far deeper than the squash rule ever makes is still loaded without recursion.
TEST(StackedTableDamageTest, DeepChainsLoadWithoutRecursion) {
  TempDir tmp;
  std::string name;
  constexpr std::uint32_t kDepth = 10000;
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    // Written straight to disk to get round the squash rule, which would merge one entry into a
    // parent of one. The first pass has an empty name and so makes the base; each later one names
    // the segment before it.
    name = put_segment(tmp.path(), segment_bytes(name, {{key(i), "x"}}));
  }
  auto store = load_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr top = load_table_segment_cached(store, name);
  EXPECT_EQ(top->total_entry_count(), kDepth);
  // Key 0 lies in the lowest segment, so the lookup passes through all 10000.
  EXPECT_EQ(stacked_table_lookup(*top, key(0)), "x");
}

TEST(StackedTableDeathTest, KeysOfTheWrongLengthStopTheProgram) {
  PendingTable t = PendingTable::new_base(kKeyLen);
  // The key has 3 bytes instead of 4. The call runs in a child process, and the pattern is a
  // regular expression matched against its error output, hence the escaped parentheses.
  EXPECT_DEATH(pending_table_add_entry(t, "abc", "v"), "key.len\\(\\) == self.key_size");
}

TEST(StackedTableErrorTest, MessagesAndDebugForms) {
  auto io = std::make_exception_ptr(IoError(ENOENT));
  auto load = StackedTableError::load_segment("abc", io);
  // The cause appears as its own link of the chain; `message` alone gives only the store's
  // sentence, as the checks below show.
  EXPECT_EQ(error_chain(load), (std::vector<std::string>{"Failed to load table segment 'abc'",
                                                         "No such file or directory"}));
  EXPECT_EQ(load.debug_string(),
            "LoadSegment { name: \"abc\", err: Os { code: 2, message: \"No such file or "
            "directory\" } }");
  EXPECT_EQ(StackedTableError::save_segment("d", io).message(), "Failed to save table segment 'd'");
  EXPECT_EQ(StackedTableError::load_heads(io).message(), "Failed to load table heads");
  EXPECT_EQ(StackedTableError::save_heads(io).debug_string(),
            "SaveHeads(Os { code: 2, message: \"No such file or directory\" })");
  EXPECT_EQ(StackedTableError::lock(io).message(), "Failed to lock table store");
}

TEST(StackedTableStoreTest, InitAndReinit) {
  TempDir tmp;
  auto store = init_table_store(tmp.path(), kKeyLen);
  LoadedTablePtr head = load_head_table(store);
  // The second call fails because `heads` already exists, so a store in use cannot be initialised
  // again by mistake.
  EXPECT_THROW(init_table_store(tmp.path(), kKeyLen), PathError);
  reinit_table_store(store);
  EXPECT_TRUE(fs::is_empty(tmp / "heads"));
  // Only the head files are dropped; the segment file and its entries remain.
  EXPECT_TRUE(fs::exists(tmp / head->name()));
}

}  // namespace
}  // namespace qv
