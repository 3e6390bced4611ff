/*
 * Checks that the store answers repeated reads from its caches, fills them on writes, signs
 * commits as the settings ask and gives right records under threads. A cache hit and a miss return
 * equal records, so the cache tests bring the caches to a known state, read, and then compare the
 * backend's call counters; comparing data pointers shows whether two handles share one record. The
 * signing test builds a new store for each case, because the signer is handed over when the store
 * is made.
 */
#include "qv/store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qv/config/settings.h"
#include "qv/store/store_tree.h"
#include "support/memory_backend.h"

namespace qv {
namespace {

using testing::make_memory_store;
using testing::MemoryBackend;
using testing::test_commit;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    auto made = make_memory_store();
    store = made.store;
    backend = made.backend;
  }

  // Writes `n` commits on top of the root and returns their ids; the store's caches are emptied
  // and the backend's counters reset afterwards.
  std::vector<CommitId> write_commits(int n) {
    std::vector<CommitId> ids;
    for (int i = 0; i < n; ++i) {
      // The description is the commit's index in decimal, so a test can tell from ids[k] alone
      // which text the record must hold. It also keeps the commits distinct.
      ids.push_back(store
                        ->write_commit(test_commit({store->root_commit_id()},
                                                   store->empty_tree_id(), std::to_string(i)),
                                       CommitSigningSettings{})
                        .id);
    }
    // Writes put their records in the cache, so without this the first read of each id would not
    // reach the backend.
    store->clear_caches();
    backend->read_commit_calls = 0;
    return ids;
  }

  std::shared_ptr<Store> store;
  MemoryBackend* backend;
};

TEST_F(StoreTest, RepeatedReadsShareOneCachedRecord) {
  const std::vector<CommitId> ids = write_commits(1);
  StoreCommit a = store->read_commit(ids[0]);
  StoreCommit b = store->read_commit(ids[0]);
  EXPECT_EQ(backend->read_commit_calls, 1);
  EXPECT_EQ(a.data.get(), b.data.get());
  EXPECT_EQ(a.store.get(), store.get());
  EXPECT_EQ(a.data->description, "0");

  // The root commit too: built by the backend, cached by the store.
  StoreCommit root = store->root_commit();
  store->root_commit();
  // One read for ids[0] and one for the root; the second root_commit call was served from the
  // cache.
  EXPECT_EQ(backend->read_commit_calls, 2);
  EXPECT_EQ(root.id, store->root_commit_id());
  EXPECT_TRUE(root.data->parents.empty());
}

// The commit cache holds 100 records and drops the least recently used one: a record read again
// in between stays, the one after it goes.
TEST_F(StoreTest, CommitCacheDropsTheLeastRecentlyUsed) {
  // Two more than the cache holds: 101 reads force the first drop, and ids[101] stays unread until
  // a further miss is needed.
  const std::vector<CommitId> ids = write_commits(102);
  store->read_commit(ids[0]);
  store->read_commit(ids[1]);
  for (int i = 2; i <= 100; ++i) store->read_commit(ids[i]);  // 101 distinct: ids[0] dropped
  backend->read_commit_calls = 0;
  store->read_commit(ids[1]);  // still cached; now the most recent
  EXPECT_EQ(backend->read_commit_calls, 0);
  store->read_commit(ids[101]);  // drops ids[2], not ids[1]
  store->read_commit(ids[1]);
  // The single read is for ids[101]; ids[1] survived because the read before it had made ids[2]
  // the oldest.
  EXPECT_EQ(backend->read_commit_calls, 1);
  store->read_commit(ids[0]);
  store->read_commit(ids[2]);
  // Both dropped records have to be fetched again, which takes the count from 1 to 3.
  EXPECT_EQ(backend->read_commit_calls, 3);
}

TEST_F(StoreTest, WrittenObjectsAreReadBackWithoutTheBackend) {
  StoreCommit written = store->write_commit(
      test_commit({store->root_commit_id()}, store->empty_tree_id(), "w"), CommitSigningSettings{});
  StoreCommit read = store->read_commit(written.id);
  EXPECT_EQ(backend->read_commit_calls, 0);
  // The same pointer, not just equal content: the write put this very record in the cache.
  EXPECT_EQ(read.data.get(), written.data.get());

  const RepoPath dir = repo_path_from_internal_string("a/b");
  std::vector<TreeEntry> entries;
  entries.push_back({repo_path_component_new("f"), TreeValue(TreeValue::Symlink{SymlinkId()})});
  StoreTree tree = store->write_tree(dir, Tree::from_sorted_entries(std::move(entries)));
  StoreTree again = store->read_tree(dir, tree.id);
  EXPECT_EQ(backend->read_tree_calls, 0);
  EXPECT_EQ(again.data.get(), tree.data.get());
  EXPECT_EQ(again.dir, dir);
  // The same tree under another directory is another entry.
  StoreTree elsewhere = store->read_tree(RepoPath(), tree.id);
  store->read_tree(RepoPath(), tree.id);
  // The cache key includes the directory, so the first read at the root misses although the id is
  // known, and the second one hits.
  EXPECT_EQ(backend->read_tree_calls, 1);
  EXPECT_EQ(*elsewhere.data, *tree.data);
  EXPECT_TRUE(elsewhere.dir.is_root());
}

TEST_F(StoreTest, FailedReadsCacheNothing) {
  const std::vector<CommitId> ids = write_commits(1);
  backend->fail_reads = true;
  EXPECT_THROW(store->read_commit(ids[0]), BackendError);
  EXPECT_THROW(store->read_tree(RepoPath(), store->empty_tree_id()), BackendError);
  backend->fail_reads = false;
  EXPECT_EQ(store->read_commit(ids[0]).data->description, "0");
  store->read_tree(RepoPath(), store->empty_tree_id());
  // The failed attempt counts as one call and the retry as the other. A retry answered from the
  // cache would have left each counter at 1.
  EXPECT_EQ(backend->read_commit_calls, 2);
  EXPECT_EQ(backend->read_tree_calls, 2);

  // A missing object is the backend's error, unchanged.
  const CommitId missing(std::vector<std::uint8_t>(64, 7));
  try {
    store->read_commit(missing);
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), BackendError::Kind::ObjectNotFound);
  }
}

TEST_F(StoreTest, ClearingTheCachesKeepsHandlesWorking) {
  const std::vector<CommitId> ids = write_commits(1);
  StoreCommit before = store->read_commit(ids[0]);
  StoreTree tree = store->read_tree(RepoPath(), store->empty_tree_id());
  store->clear_caches();
  // A handle shares ownership of its record, so clearing drops the cache's reference and leaves
  // the record alive.
  EXPECT_EQ(before.data->description, "0");
  EXPECT_TRUE(tree.data->empty());
  StoreCommit after = store->read_commit(ids[0]);
  store->read_tree(RepoPath(), store->empty_tree_id());
  EXPECT_EQ(backend->read_commit_calls, 2);
  EXPECT_EQ(backend->read_tree_calls, 2);
  // `before` still holds the old record, so its address cannot have been reused and different
  // pointers prove a second record.
  EXPECT_NE(after.data.get(), before.data.get());
  EXPECT_EQ(*after.data, *before.data);
}

// A signing backend that signs anything with a fixed text and counts its calls.
class CountingSigner final : public SigningBackend {
 public:
  explicit CountingSigner(std::atomic<int>* calls) : calls_(calls) {}
  std::string debug_string() const override { return "CountingSigner"; }
  std::string_view name() const override { return "test"; }
  bool can_read(std::span<const std::uint8_t>) const override { return false; }
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t>,
                                 const std::optional<std::string>& key) const override {
    ++*calls_;
    // The key goes into the signature text, so a test can see which key was passed on.
    const std::string text = "sig:" + key.value_or("none");
    return {text.begin(), text.end()};
  }
  SignatureVerification verify(std::span<const std::uint8_t>,
                               std::span<const std::uint8_t>) const override {
    return SignatureVerification::unknown();
  }

 private:
  std::atomic<int>* calls_;
};

// Whether a written commit gets signed: by the behaviour, whether the record is signed already and
// whether its author is the user; never without a main signing backend.
TEST(StoreSigningTest, SignBehaviourDecidesWhatIsSigned) {
  struct Case {
    SignBehavior behavior;
    bool already_signed;
    bool own;
    bool can_sign;
    bool signed_after;
  };
  // Drop removes an existing signature. Keep signs again only what is both signed and the user's
  // own, Own signs whatever is the user's, and Force ignores both. A commit that is not to be
  // signed loses the signature it had, as the third row shows, and in the last row Force without a
  // backend ends unsigned too.
  const Case cases[] = {
      {SignBehavior::Drop, true, true, true, false},
      {SignBehavior::Keep, false, true, true, false},
      {SignBehavior::Keep, true, false, true, false},
      {SignBehavior::Keep, true, true, true, true},
      {SignBehavior::Own, false, true, true, true},
      {SignBehavior::Own, true, true, true, true},
      {SignBehavior::Own, true, false, true, false},
      {SignBehavior::Force, false, false, true, true},
      {SignBehavior::Force, true, true, false, false},
  };
  for (const Case& c : cases) {
    // Declared before the store so that it is destroyed after the signer that points to it.
    std::atomic<int> calls{0};
    std::unique_ptr<SigningBackend> main;
    if (c.can_sign) main = std::make_unique<CountingSigner>(&calls);
    auto [store, backend] = testing::make_memory_store(std::make_unique<CommitSigner>(
        std::move(main), std::vector<std::unique_ptr<SigningBackend>>()));
    Commit commit = test_commit({store->root_commit_id()}, store->empty_tree_id(), "c",
                                c.own ? "me@example.com" : "other@example.com");
    // Arbitrary bytes that differ from what the signer produces, so a signature carried over
    // unchanged would fail the text comparison below.
    if (c.already_signed) commit.secure_sig = SecureSig{{1, 2}, {3, 4}};
    CommitSigningSettings settings{c.behavior, "me@example.com", "key-1"};
    StoreCommit written = store->write_commit(commit, settings);
    const std::string label = "behaviour " + std::to_string(static_cast<int>(c.behavior)) +
                              " signed " + std::to_string(c.already_signed) + " own " +
                              std::to_string(c.own) + " can " + std::to_string(c.can_sign);
    EXPECT_EQ(calls, c.signed_after ? 1 : 0) << label;
    // Must stop the test on a mismatch, because the signature is dereferenced next.
    ASSERT_EQ(written.data->secure_sig.has_value(), c.signed_after) << label;
    if (c.signed_after) {
      const std::string sig(written.data->secure_sig->sig.begin(),
                            written.data->secure_sig->sig.end());
      EXPECT_EQ(sig, "sig:key-1") << label;
    }
    // What the store hands back is what the backend stored.
    EXPECT_EQ(*written.data, backend->read_commit(written.id)) << label;
  }
}

TEST(StoreDeathTest, WritingACommitWithoutParentsStops) {
  auto [store, backend] = testing::make_memory_store();
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      store->write_commit(test_commit({}, store->empty_tree_id()), CommitSigningSettings{}),
      "assertion failed: !commit.parents.is_empty\\(\\)");
}

// Many threads reading through one store see the records they asked for while the caches churn.
TEST_F(StoreTest, ConcurrentReadsAreSafe) {
  // Three times what the commit cache holds, so records are dropped all the time.
  const std::vector<CommitId> ids = write_commits(300);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 shares no factor with 300, so a thread visits all 300 commits in every 300 steps; the
        // 31 per thread shifts the starting points. Thread 1 begins with 31, 38, 45.
        const int k = (i * 7 + t * 31) % 300;
        if (store->read_commit(ids[k]).data->description != std::to_string(k)) ++wrong;
        store->read_tree(repo_path_from_internal_string("d" + std::to_string(k % 50)),
                         store->empty_tree_id());
        // Happens at i = 0, 500, 1000 and 1500, so each thread clears the caches four times while
        // the others read.
        if (i % 500 == 0) store->clear_caches();
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before `wrong` is read and
  // the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(StoreTest, EmptyMergedTree) {
  MergedTree empty = store->empty_merged_tree();
  EXPECT_EQ(empty.store().get(), store.get());
  EXPECT_EQ(empty.tree_ids(), TermMerge<TreeId>::resolved(store->empty_tree_id()));
  EXPECT_EQ(empty.labels(), no_conflict_labels());
  EXPECT_FALSE(empty.has_conflict());
  EXPECT_EQ(store->empty_merged_tree_id(), empty.tree_ids());
  // Asking for the concrete backend type gives back the very object the store was made with.
  EXPECT_EQ(store->backend_as<MemoryBackend>(), backend);
}

}  // namespace
}  // namespace qv
