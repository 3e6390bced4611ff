/*
 * Exercises the on-disk commit index store through its files: tests build an index for an
 * operation, then read, damage, delete or age what lies below the index directory and look at the
 * next load. An operation reaches its segment through a link file, and a segment file is named by
 * the hash of its bytes, so most checks compare link contents, directory listings and file names.
 * Whether a load reused files or indexed afresh is read from captured log events and status
 * messages, which have to be cleared between steps. The second half builds changed-path coverage
 * over a chain of 100 commits and follows the covered range of positions from build to build.
 */
#include "qv/index/default_index_store.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/content_hash.h"
#include "qv/index/index_error.h"
#include "qv/index/index_store_test_support.h"
#include "qv/index/index_test_util.h"
#include "qv/proto/default_index.h"
#include "support/file_age.h"

namespace qv {
namespace {

using testing::IndexStoreFixture;
using testing::read_file;
using testing::run_ok;
using testing::write_file;

class IndexStoreTest : public IndexStoreFixture {
 protected:
  // The error chain of `index_at(op)`, which must fail with IndexPersistError.
  std::vector<std::string> load_failure(const LoadedOperation& op) {
    // Only IndexPersistError is caught, so an exception of another type leaves the helper and
    // fails the test in gtest.
    try {
      (void)index_at(op);
    } catch (const IndexPersistError& e) {
      EXPECT_EQ(e.kind(), IndexPersistError::Kind::Read);
      return error_chain(e);
    }
    // Reached when the load succeeded. The empty chain then fails the caller's size check before
    // an element is read.
    ADD_FAILURE() << "no error";
    return {};
  }
  // Judged from the events captured so far, so a test clears `capture_` just before the load it
  // asks about; otherwise the event of an earlier build would still count.
  bool built() { return !event_fields("scanning operations to index", "-").empty(); }

  // The op link holds an encoded SegmentControl message, which can name changed-path segments
  // besides the commit segment.
  std::filesystem::path op_link(const LoadedOperation& op) const {
    return index_dir() / "op_links" / op.id().hex();
  }
  // The legacy link holds only the hex name of the commit segment as plain text, so it has no
  // place for changed-path data.
  std::filesystem::path legacy_link(const LoadedOperation& op) const {
    return index_dir() / "operations" / op.id().hex();
  }
};

TEST_F(IndexStoreTest, AnOperationWithoutLinkIsBuiltOnceThenLoaded) {
  const std::vector<CommitId> ids = chain(root_id(), 5, "c");
  const LoadedOperation op = add_op({root_op()}, {ids.back()}, 10);
  const auto first = index_at(op);
  EXPECT_TRUE(built());
  capture_->clear();
  const auto second = index_at(op);
  EXPECT_FALSE(built());
  // The chain of five commits plus the root commit makes six.
  EXPECT_EQ(composite(*second).index_commit_count(), 6u);
  EXPECT_TRUE(messages_.str().empty());

  // The files: segment named by the b2sum of its bytes, legacy link = its hex, op link decodes.
  const std::vector<std::string> segments = files_in("segments");
  ASSERT_EQ(segments.size(), 1u);
  const std::filesystem::path segment = index_dir() / "segments" / segments[0];
  // b2sum prints the 512-bit digest as 128 hex digits ahead of the file name, so the first 128
  // characters are the digest alone.
  EXPECT_EQ(run_ok(index_dir(), {"b2sum", segment.string()}).substr(0, 128), segments[0]);
  EXPECT_EQ(read_file(legacy_link(op)), segments[0]);
  const auto control = proto::decode<proto::default_index::SegmentControl>(read_file(op_link(op)));
  // The message stores the segment id as raw bytes, while files are named in hex, so it is encoded
  // before the comparison.
  EXPECT_EQ(
      hex_encode(ByteView(reinterpret_cast<const std::uint8_t*>(control.commit_segment_id.data()),
                          control.commit_segment_id.size())),
      segments[0]);
  EXPECT_FALSE(control.changed_path_start_commit_pos.has_value());
  EXPECT_TRUE(control.changed_path_segment_ids.empty());
}

// A link that exists but can't be read must surface as an error. Each row leaves exactly one kind
// of link in place, so the path in the error shows which file was at fault.
TEST_F(IndexStoreTest, BadLinksAreReportedNotRepaired) {
  const LoadedOperation op = add_op({root_op()}, {root_id()}, 10);
  // 128 digits stand for the 64 bytes of a segment id. The rows spoil this one valid name in a
  // single way each: a line end added (129 characters), a digit dropped (127), or the first digit
  // replaced at full length.
  const std::string valid_hex(128, 'a');
  struct Case {
    const char* name;
    const char* op_link;      // nullptr: no op link
    std::string legacy_link;  // written when there is no op link
    std::string last_cause;
  };
  // "<decoder>" marks a row whose last cause is worded by the message decoder; its text is not
  // compared, only its presence through the chain length.
  const std::vector<Case> cases = {
      {"legacy link with a line end", nullptr, valid_hex + "\n", "file name is not valid hex"},
      {"legacy link with an odd number of digits", nullptr, valid_hex.substr(1),
       "file name is not valid hex"},
      {"legacy link with a non-hex character", nullptr, "x" + valid_hex.substr(1),
       "file name is not valid hex"},
      {"op link that is not a message", "\x0a\x05\x01", "", "<decoder>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both links go first, because the row before left its own behind. `remove` returns false for
    // a missing file instead of throwing, so the first row passes here too.
    std::filesystem::remove(op_link(op));
    std::filesystem::remove(legacy_link(op));
    std::filesystem::path link;
    if (c.op_link) {
      link = op_link(op);
      write_file(link, c.op_link);
    } else {
      link = legacy_link(op);
      write_file(link, c.legacy_link);
    }
    capture_->clear();
    const std::vector<std::string> chain = load_failure(op);
    // Guards the four indexed reads below. A failed ASSERT leaves the whole test body, so later
    // rows would not run either.
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(chain[0], "Failed to read index");
    EXPECT_EQ(chain[1], "Failed to load associated index file names");
    EXPECT_EQ(chain[2], "Cannot access " + link.string());
    if (c.last_cause != "<decoder>") {
      EXPECT_EQ(chain[3], c.last_cause);
    }
    // Here a bad link differs from a missing or damaged segment: no reindexing starts and no
    // message is printed, the caller just gets the error.
    EXPECT_FALSE(built());
    EXPECT_TRUE(messages_.str().empty());
  }
}

// Loads from the legacy link first, then from an op link written by hand, and expects neither to
// report changed-path coverage or to start a build.
TEST_F(IndexStoreTest, ALegacyLinkAloneLoadsWithoutChangedPaths) {
  const LoadedOperation op = add_op({root_op()}, {root_id()}, 10);
  (void)index_at(op);
  std::filesystem::remove(op_link(op));
  capture_->clear();
  const auto index = index_at(op);
  EXPECT_FALSE(built());
  EXPECT_FALSE(composite(*index).changed_paths().start_commit_pos().has_value());

  // A link with segment ids but no start position has no changed-path index either.
  proto::default_index::SegmentControl control;
  // The legacy link is hex text, but the message field wants the raw bytes, hence the decoding.
  const auto id = full_hex_decode(read_file(legacy_link(op)));
  control.commit_segment_id.assign(id->begin(), id->end());
  // No changed-path file with this id is created here. The load still succeeds without a rebuild,
  // so ids without a start position must not stand in the way of the commit segment.
  control.changed_path_segment_ids = {std::string(64, '\x07')};
  write_file(op_link(op), proto::encode(control));
  const auto again = index_at(op);
  EXPECT_FALSE(composite(*again).changed_paths().start_commit_pos().has_value());
  EXPECT_FALSE(built());
}

// Damages the segment of the newer operation in three ways: removed, another version number, one
// bit flipped. After each, loading must print its own reason and index again from the commits.
TEST_F(IndexStoreTest, MissingOrOtherVersionSegmentsRebuildEverything) {
  const std::vector<CommitId> ids = chain(root_id(), 3, "c");
  const LoadedOperation op1 = add_op({root_op()}, {ids[0]}, 10);
  const LoadedOperation op2 = add_op({op1}, {ids.back()}, 20);
  (void)index_at(op1);
  (void)index_at(op2);
  // The legacy link gives the segment's name directly, without decoding a message.
  const std::string segment = read_file(legacy_link(op2));
  const std::filesystem::path segment_path = index_dir() / "segments" / segment;

  // A file of the older layout directly in the index directory goes too; others stay.
  write_file(index_dir() / std::string(128, 'b'), "old");
  // "type" is not a 128-digit name, so it stands for the files the cleanup has to leave alone.
  write_file(index_dir() / "type", "default");
  std::filesystem::remove(segment_path);
  capture_->clear();
  const auto rebuilt = index_at(op2);
  EXPECT_EQ(messages_.str(), "Failed to load commit index file '" + segment +
                                 "' (maybe the format has changed): No such file or directory. "
                                 "Reindexing...\n");
  EXPECT_TRUE(built());
  // The root and the three chained commits. Counting them shows that the rebuild did not stop at
  // the commits new in op2.
  EXPECT_EQ(composite(*rebuilt).index_commit_count(), 4u);
  EXPECT_FALSE(std::filesystem::exists(index_dir() / std::string(128, 'b')));
  EXPECT_TRUE(std::filesystem::exists(index_dir() / "type"));
  // Every earlier link went with the reinitialisation.
  EXPECT_EQ(files_in("op_links"), std::vector<std::string>{op2.id().hex()});

  // Version 5 in place of 6.
  std::string bytes = read_file(segment_path);
  // Numbers in the file are little-endian, so changing byte 0 from 6 to 5 changes the version
  // alone.
  bytes[0] = 5;
  // The owner's write bit is added before the file is overwritten, because a stored segment may
  // lack it; `add` keeps the other permission bits as they are.
  std::filesystem::permissions(segment_path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  write_file(segment_path, bytes);
  messages_.str("");
  (void)index_at(op2);
  // The altered byte also breaks the match between content and name, yet the version is what gets
  // reported, so a file of another format is named as such rather than as damaged.
  EXPECT_EQ(messages_.str(),
            "Found commit index format version 5, expected version 6. Reindexing...\n");

  // One bit of a stored commit id changed: the file still keeps to the format, but its bytes are
  // no longer its name. Loaded, it would list an id that is no commit.
  const std::string current = read_file(legacy_link(op2));
  // The link is read again because the rebuild wrote it anew, and the segment it names now is the
  // one to damage.
  const std::filesystem::path current_path = index_dir() / "segments" / current;
  bytes = read_file(current_path);
  // The position depends on the number stored at offset 4, which is read from the file itself.
  // Were that number 0, the index would be 24 + 0 + 16 + 19 = 59.
  const std::size_t last_id_byte = 24 + load_le32(as_byte_view(bytes).data() + 4) + 16 + 19;
  // XOR with 1 flips the lowest bit only, so the length and the other bytes stay the same and
  // nothing but the hash can give the change away.
  bytes[last_id_byte] = static_cast<char>(bytes[last_id_byte] ^ 1);
  std::filesystem::permissions(current_path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  write_file(current_path, bytes);
  messages_.str("");
  const auto after_flip = index_at(op2);
  EXPECT_EQ(messages_.str(), "Failed to load commit index file '" + current +
                                 "' (maybe the format has changed): file content does not match "
                                 "its name. Reindexing...\n");
  EXPECT_EQ(composite(*after_flip).index_commit_count(), 4u);
  // Looking up each original id shows that the index came from the commits and not from the
  // altered file.
  for (const CommitId& id : ids)
    EXPECT_TRUE(composite(*after_flip).contains_commit(id)) << id.hex();
}

// Files are named by their content, so saving the same index twice has to end in the same file,
// and the links of both operations in the same bytes.
TEST_F(IndexStoreTest, SavingEqualIndexesWritesOneSetOfFilesAndEqualLinks) {
  const std::vector<CommitId> ids = chain(root_id(), 3, "c");
  const LoadedOperation base_op = add_op({root_op()}, {ids.back()}, 10);
  const auto base = index_at(base_op);
  const std::vector<std::string> segments_before = files_in("segments");

  // Nothing new on a saved parent: no file, the link names the parent.
  const LoadedOperation op_a = add_op({base_op}, {ids.back()}, 20);
  // The mutation is saved with nothing added to it. Its link can then point straight at the
  // parent's segment, which is why it equals the link of `base_op` byte for byte.
  const auto saved = index_store_->store_index(base->begin_mutation(), op_a.id());
  EXPECT_EQ(files_in("segments"), segments_before);
  EXPECT_EQ(read_file(op_link(op_a)), read_file(op_link(base_op)));

  // Two equal new indexes for two operations.
  const CommitId extra = commit({ids.back()}, 99, "extra");
  const LoadedOperation op_b = add_op({base_op}, {extra}, 30);
  const LoadedOperation op_c = add_op({base_op}, {extra}, 31);
  // Each pass begins a mutation of its own from the same base and adds the same commit, so both
  // produce equal bytes. One more file is expected afterwards, not two.
  for (const LoadedOperation* op : {&op_b, &op_c}) {
    auto mutable_index = base->begin_mutation();
    mutable_index->add_commit(mem_.store->read_commit(extra));
    (void)index_store_->store_index(std::move(mutable_index), op->id());
  }
  EXPECT_EQ(files_in("segments").size(), segments_before.size() + 1);
  EXPECT_EQ(read_file(op_link(op_b)), read_file(op_link(op_c)));
  EXPECT_EQ(read_file(legacy_link(op_b)).size(), 128u);
}

TEST_F(IndexStoreTest, FailuresToSaveAreWriteErrors) {
  const LoadedOperation op = add_op({root_op()}, {root_id()}, 10);
  const auto index = index_at(op);
  std::filesystem::remove_all(index_dir() / "op_links");
  // A plain file where the directory should be makes writing the link fail, while the index to
  // save is already loaded and valid.
  write_file(index_dir() / "op_links", "not a directory");
  try {
    (void)index_store_->store_index(index->begin_mutation(), op.id());
    FAIL() << "no error";
  } catch (const IndexPersistError& e) {
    EXPECT_EQ(e.kind(), IndexPersistError::Kind::Write);
    const std::vector<std::string> chain = error_chain(e);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], "Failed to write index");
    EXPECT_EQ(chain[1], "Failed to write index file");
    // The path in the error is that of `op_links` itself, not that of the operation's link below
    // it.
    EXPECT_EQ(chain[2], "Cannot access " + (index_dir() / "op_links").string());
  }
}

TEST_F(IndexStoreTest, ReinitialisationEmptiesTheSubdirectories) {
  const LoadedOperation op = add_op({root_op()}, {root_id()}, 10);
  (void)index_at(op);
  // Two names that differ only in length: 128 digits is a segment file of the older layout and has
  // to go, 127 digits is not and has to stay.
  write_file(index_dir() / std::string(128, 'c'), "");
  write_file(index_dir() / std::string(127, 'c'), "");
  index_store_->reinit_index_store();
  for (const char* sub : {"op_links", "operations", "segments", "changed_paths"}) {
    EXPECT_TRUE(files_in(sub).empty()) << sub;
  }
  EXPECT_FALSE(std::filesystem::exists(index_dir() / std::string(128, 'c')));
  EXPECT_TRUE(std::filesystem::exists(index_dir() / std::string(127, 'c')));
  // The directory is printed between quotation marks, as the escaped quotes in the expected text
  // show.
  EXPECT_EQ(index_store_->debug_string(),
            "DefaultIndexStore { dir: \"" + index_dir().string() + "\" }");
  EXPECT_EQ(index_store_->name(), "default");
}

// The temporary files of our writers killed before they moved them into place go when garbage
// collection sweeps the store: old ones that carry our writers' mark and that nobody holds only,
// nothing newer than keep_newer, and never another program's.
TEST_F(IndexStoreTest, SweepingRemovesTheTemporaryFilesOfKilledWriters) {
  using std::chrono::hours;
  namespace fs = std::filesystem;
  const LoadedOperation op = add_op({root_op()}, {root_id()}, 10);
  (void)index_at(op);
  // The listing expected at the end: the real links as they are now, plus the two temporary files
  // that must survive. It is sorted because vectors compare element by element and the new names
  // were appended.
  std::vector<std::string> links = files_in("op_links");
  links.push_back(".tmpHeld12");
  links.push_back(".tmpOther1");
  std::sort(links.begin(), links.end());
  std::vector<fs::path> old;
  // The empty name stands for the index directory itself, so five files are made, one there and
  // one in each subdirectory.
  for (const char* sub : {"", "op_links", "operations", "segments", "changed_paths"}) {
    const fs::path path = index_dir() / sub / ".tmpAbc123";
    write_file(path, "left");
    testing::mark_as_killed_writers(path);
    // The age is set after the write, since writing gives the file a fresh modification time.
    testing::set_file_age(path, hours(2));
    old.push_back(path);
  }
  // Marked like the old files but left at the age its write gave it. It has to outlast even the
  // sweep whose limit is the present moment.
  const fs::path young = index_dir() / "segments" / ".tmpYoung1";
  write_file(young, "left");
  testing::mark_as_killed_writers(young);
  const fs::path held = index_dir() / "op_links" / ".tmpHeld12";
  write_file(held, "left");
  testing::mark_as_killed_writers(held);
  testing::set_file_age(held, hours(2));
  // `holder` has to live until the sweeps are done: the lock belongs to its open descriptor and
  // would be released when that is closed. LOCK_NB makes a lock that can't be had fail at once
  // instead of blocking the test.
  const File holder = File::open_read(held);
  ASSERT_EQ(flock_retrying(holder.fd(), LOCK_EX | LOCK_NB), 0);
  // Old enough and not locked, but without the writers' mark, so only the missing mark can save
  // it.
  const fs::path other = index_dir() / "op_links" / ".tmpOther1";
  write_file(other, "left");
  testing::set_file_age(other, hours(2));

  // The files are two hours old and the limit lies three hours back, so they all count as newer
  // and none goes. With the limit at now, the same call removes the five in `old`.
  EXPECT_EQ(index_store_->sweep_leftover_files(std::chrono::system_clock::now() - hours(3)), 0u);
  EXPECT_EQ(index_store_->sweep_leftover_files(std::chrono::system_clock::now()), old.size());
  for (const fs::path& path : old) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(files_in("op_links"), links);
  (void)index_at(op);
}

TEST_F(IndexStoreTest, InitialisationFailureNamesTheSubdirectory) {
  // A regular file given as the index directory: nothing can exist below it, so the first
  // subdirectory already fails and is the one named in the error.
  const std::filesystem::path file = dir_.path() / "plain";
  write_file(file, "");
  try {
    init_index_store(file);
    FAIL() << "no error";
  } catch (const DefaultIndexStoreInitError& e) {
    EXPECT_EQ(error_chain(e).at(0), "Failed to initialize index store");
    EXPECT_EQ(error_chain(e).at(1), "Cannot access " + (file / "op_links").string());
  }
}

// ---- changed paths of indexed commits ----

class ChangedPathBuildTest : public IndexStoreFixture {
 protected:
  void SetUp() override {
    // Gives each commit one path made from its description, such as "d/70", and "root" for the
    // empty description. A test can thus tell from the path which commit it was recorded for. It
    // has to be installed before a build asks for paths.
    install_commit_tree_diff(testing::ListingTreeDiff::make(
        [](const CompositeIndex&, const StoreCommit& commit, std::span<const StoreCommit>) {
          const std::string& d = commit.data->description;
          return std::vector<RepoPath>{
              repo_path_from_internal_string(d.empty() ? "root" : "d/" + d)};
        }));
    // 99 commits on the root: 100 in all. Each has its own tree so that paths are computed.
    CommitId parent = root_id();
    // `i` is both the description and the fill byte of the tree id. The root takes position 0, so
    // commit `i` is at position `i` and is stored in `ids_[i - 1]`.
    for (int i = 1; i < 100; ++i) {
      Commit c = testing::test_commit({parent}, TreeId(std::vector<std::uint8_t>(64, i)),
                                      std::to_string(i));
      parent = mem_.store->write_commit(std::move(c), CommitSigningSettings{}).id;
      ids_.push_back(parent);
    }
    op_ = std::make_unique<LoadedOperation>(add_op({root_op()}, {parent}, 10));
    (void)index_at(*op_);
  }
  // The comparison is process-wide: later tests find the one they started with.
  void TearDown() override { install_commit_tree_diff(previous_diff_); }

  // Initialised when the fixture is constructed, before SetUp replaces the comparison, so it holds
  // the one to put back.
  std::shared_ptr<const CommitTreeDiff> previous_diff_ = installed_commit_tree_diff();

  // Each build starts from what the operation's link records and rewrites that link, so calls in
  // one test add up.
  DefaultReadonlyIndex build(std::uint32_t max_commits) {
    return build_changed_path_index_at_operation(*index_store_, op_->id(), store(), max_commits);
  }
  // The covered positions as a half-open range. No start position gives nullopt, which differs
  // from an empty range such as (100, 100).
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> covered(
      const DefaultReadonlyIndex& index) {
    const auto& paths = index.index().changed_paths();
    if (!paths.start_commit_pos()) return std::nullopt;
    return std::pair(paths.start_commit_pos()->value,
                     paths.start_commit_pos()->value + paths.num_commits());
  }

  std::vector<CommitId> ids_;
  std::unique_ptr<LoadedOperation> op_;
};

TEST_F(ChangedPathBuildTest, BudgetsGoToNewerCommitsFirst) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  // 100 commits less a budget of 20 puts the start at 80. The next build finds nothing newer and
  // goes down by 15 to 65.
  EXPECT_EQ(covered(build(20)), Range(80, 100));  // nothing yet: the newest 20
  EXPECT_EQ(files_in("changed_paths").size(), 1u);
  EXPECT_EQ(covered(build(15)), Range(65, 100));  // nothing newer: 15 below
  // The link now loads with the coverage; the paths are the collector's.
  const auto loaded = index_at(*op_);
  EXPECT_EQ(covered(dynamic_cast<const DefaultReadonlyIndex&>(*loaded)), Range(65, 100));
  std::optional<ChangedPathsIter> paths =
      loaded->as_index_queries().changed_paths_of_commit(ids_[69]);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->next()->as_internal_string(), "d/70");
  // New commits are recorded by later operations, then a build spends its budget on the rest.
  const CommitId next = commit({ids_.back()}, 5, "next");
  // The coverage reaches the end of the loaded index, so the added commit at position 100 gets its
  // paths while being added and the end moves to 101 without a build.
  auto mutable_index = loaded->begin_mutation();
  mutable_index->add_commit(mem_.store->read_commit(next));
  const LoadedOperation op2 = add_op({*op_}, {next}, 20);
  const auto saved = index_store_->store_index(std::move(mutable_index), op2.id());
  EXPECT_EQ(covered(dynamic_cast<const DefaultReadonlyIndex&>(*saved)), Range(65, 101));
  const DefaultReadonlyIndex extended =
      build_changed_path_index_at_operation(*index_store_, op2.id(), store(), 100);
  // 65 commits are left below the range, fewer than the budget of 100, so the build stops at
  // position 0.
  EXPECT_EQ(covered(extended), Range(0, 101));
  EXPECT_EQ(extended.index().changed_paths_of_commit(root_id())->remaining(), 1u);
}

TEST_F(ChangedPathBuildTest, NewerRunThenOlderRun) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  // Coverage 70..90 of the 100 commits: recorded at an operation that sees the first 90, then
  // linked to op_ by hand (a later index would have recorded the rest).
  const LoadedOperation op90 = add_op({root_op()}, {ids_[88]}, 5);
  (void)index_at(op90);
  // `ids_[88]` is commit 89, so this operation sees positions 0 to 89, 90 commits. A budget of 20
  // then covers 70 to 90.
  const DefaultReadonlyIndex at90 =
      build_changed_path_index_at_operation(*index_store_, op90.id(), store(), 20);
  ASSERT_EQ(covered(at90), Range(70, 90));
  using proto::default_index::SegmentControl;
  const std::filesystem::path link = index_dir() / "op_links" / op_->id().hex();
  SegmentControl control = proto::decode<SegmentControl>(read_file(link));
  // The range can be carried over because the first 90 commits of the one chain have the same
  // positions in both indexes. The start and the segment ids belong together and are set as a
  // pair.
  control.changed_path_start_commit_pos = 70;
  control.changed_path_segment_ids =
      proto::decode<SegmentControl>(read_file(index_dir() / "op_links" / op90.id().hex()))
          .changed_path_segment_ids;
  write_file(link, proto::encode(control));

  capture_->clear();
  // Ten of the 15 go to positions 90 to 99 above the range, and the remaining five move the start
  // from 70 to 65.
  EXPECT_EQ(covered(build(15)), Range(65, 100));
  EXPECT_EQ(event_fields("indexing changed paths in commits", "pre_start"),
            (std::vector<std::string>{"65", "<none>"}));
  EXPECT_EQ(event_fields("indexing changed paths in commits", "post_start"),
            (std::vector<std::string>{"<none>", "90"}));
  const auto loaded = index_at(*op_);
  // These are positions 65, 70, 90 and 99: the new start, the old start, the first commit after
  // the old end and the last one. They show that the three pieces were joined in the right order.
  for (std::uint32_t i : {64u, 69u, 89u, 98u}) {
    auto paths = loaded->as_index_queries().changed_paths_of_commit(ids_[i]);
    ASSERT_TRUE(paths) << i;
    EXPECT_EQ(paths->next()->as_internal_string(), "d/" + std::to_string(i + 1));
  }
  // Commit 63 lies below the start at 65, so there is no answer at all rather than an empty list.
  EXPECT_FALSE(loaded->as_index_queries().changed_paths_of_commit(ids_[62]));
  // Nothing left to add: the link is rewritten with the same coverage.
  EXPECT_EQ(covered(build(0)), Range(65, 100));
}

TEST_F(ChangedPathBuildTest, ZeroBudgetStartsCoverageAtTheEnd) {
  const DefaultReadonlyIndex index = build(0);
  // The start is set at 100 with nothing covered, which is not the same as having no changed-path
  // index. No segment file is needed for an empty range.
  EXPECT_EQ(covered(index), std::pair(100u, 100u));
  EXPECT_TRUE(files_in("changed_paths").empty());
}

TEST_F(ChangedPathBuildTest, AnUnlinkedOperationFailsWithoutWriting) {
  // `index_at` is not called for this operation, so it has no link. The build needs an existing
  // index and does not create one on demand.
  const LoadedOperation other = add_op({*op_}, {root_id()}, 30);
  try {
    build_changed_path_index_at_operation(*index_store_, other.id(), store(), 10);
    FAIL() << "no error";
  } catch (const DefaultIndexStoreFailure& e) {
    EXPECT_EQ(e.kind(), DefaultIndexStoreFailure::Kind::LoadAssociation);
  }
  EXPECT_TRUE(files_in("changed_paths").empty());
}

}  // namespace
}  // namespace qv
