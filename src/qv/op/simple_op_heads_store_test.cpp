#include "qv/op/simple_op_heads_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "qv/core/hex_util.h"

#include "qv/core/process.h"
#include "qv/op/op_test_support.h"
#include "qv/op/op_walk.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::error_messages;
using testing::TempDir;
using testing::TestOpLog;
using Bytes = std::vector<std::uint8_t>;

std::set<OperationId> as_set(const std::vector<OperationId>& ids) {
  return std::set<OperationId>(ids.begin(), ids.end());
}

TEST(SimpleOpHeadsStoreTest, InitAndLoad) {
  TempDir dir;
  auto store = SimpleOpHeadsStore::init(dir.path());
  EXPECT_EQ(store->dir(), dir / "heads");
  EXPECT_TRUE(store->get_op_heads().empty());
  EXPECT_EQ(store->name(), "simple_op_heads_store");
  EXPECT_EQ(store->debug_string(),
            "SimpleOpHeadsStore { dir: \"" + (dir / "heads").string() + "\" }");
  EXPECT_EQ(error_messages([&] { SimpleOpHeadsStore::init(dir.path()); }),
            (std::vector<std::string>{"Failed to initialize simple operation heads store",
                                      "Cannot access " + (dir / "heads").string(), "File exists"}));

  auto missing = SimpleOpHeadsStore::load(dir / "nowhere");
  EXPECT_EQ(
      error_messages([&] { missing->get_op_heads(); }),
      (std::vector<std::string>{"Failed to read operation heads", "No such file or directory"}));
  const OperationId id(Bytes{0xab});
  EXPECT_EQ(error_messages([&] { missing->update_op_heads({}, id); }),
            (std::vector<std::string>{"Failed to record operation head ab",
                                      "No such file or directory"}));
  EXPECT_EQ(error_messages([&] { missing->lock(); }),
            (std::vector<std::string>{
                "Failed to lock operation heads store",
                "Failed to create lock file: " + (dir / "nowhere/heads/lock").string(),
                "No such file or directory"}));
}

TEST(SimpleOpHeadsStoreTest, ListingAndUpdating) {
  TempDir dir;
  auto store = SimpleOpHeadsStore::init(dir.path());
  const OperationId a(Bytes(64, 0xa1)), b(Bytes(64, 0xb2)), c(Bytes(64, 0xc3));

  store->update_op_heads({}, a);
  store->update_op_heads({}, b);
  EXPECT_EQ(as_set(store->get_op_heads()), (std::set<OperationId>{a, b}));
  // The new head is written before the old ones go; an old head already gone is no failure.
  const std::vector<OperationId> old = {a, OperationId(Bytes(64, 0x01)), b};
  store->update_op_heads(old, c);
  EXPECT_EQ(store->get_op_heads(), std::vector<OperationId>{c});
  // Recording a head again leaves one empty file.
  testing::write_file(dir / "heads" / c.hex(), "stale content");
  store->update_op_heads({}, c);
  EXPECT_EQ(store->get_op_heads(), std::vector<OperationId>{c});
  EXPECT_EQ(fs::file_size(dir / "heads" / c.hex()), 0u);

  // Names that are not an even number of hex digits are not heads; upper case is the same id;
  // the id's length plays no part.
  {
    auto lock = store->lock();
    EXPECT_TRUE(fs::exists(dir / "heads/lock"));
    for (const char* name : {"abc", "xy", ".tmp123456", "0g"}) {
      testing::write_file(dir / "heads" / name, "");
    }
    testing::write_file(dir / "heads/AB", "");
    EXPECT_EQ(as_set(store->get_op_heads()), (std::set<OperationId>{c, OperationId(Bytes{0xab})}));
  }
  EXPECT_FALSE(fs::exists(dir / "heads/lock"));

  testing::write_file(dir / "heads" / "a\xff\x01", "");
  EXPECT_EQ(error_messages([&] { store->get_op_heads(); }),
            (std::vector<std::string>{"Failed to read operation heads",
                                      "Non-utf8 in op head file name: \"a\\xFF\\u{1}\""}));
}

TEST(SimpleOpHeadsStoreDeathTest, NewHeadAmongTheOldOnes) {
  TempDir dir;
  auto store = SimpleOpHeadsStore::init(dir.path());
  const std::vector<OperationId> old = {OperationId(Bytes{1}), OperationId(Bytes{2})};
  EXPECT_DEATH(store->update_op_heads(old, OperationId(Bytes{2})),
               "assertion failed: !old_ids.contains\\(new_id\\)");
}

// Waits until `path` exists; false after a minute.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 60'000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One half of the test below, run as a child process: commits operations the way a repository
// does (resolve the current operation, reconciling divergent heads by merging them; write a new
// operation on it; record it under the lock) and prints the id of each operation it wrote. In
// every round both processes resolve before either records, so their operations diverge.
TEST(SimpleOpHeadsStoreTest, CommitterChild) {
  const char* root_env = std::getenv("QV_OP_HEADS_TEST_ROOT");
  if (root_env == nullptr) GTEST_SKIP() << "runs as a child process";
  const fs::path root(root_env);
  const std::string me = std::getenv("QV_OP_HEADS_TEST_ME");
  const std::string peer = me == "1" ? "2" : "1";
  TestOpLog log(root);
  std::int64_t clock = std::stoll(me) * 1'000'000;
  std::ostringstream written;
  auto reconcile = [&](std::vector<LoadedOperation> heads) {
    LoadedOperation merged = log.add(heads, ++clock, "reconcile divergent operations");
    written << merged.id().hex() << "\n";
    return merged;
  };
  for (int round = 0; round < 20; ++round) {
    LoadedOperation current = resolve_current_op_heads(*log.heads(), log.store(), reconcile);
    testing::write_file(root / ("resolved-" + me + "-" + std::to_string(round)), "");
    ASSERT_TRUE(wait_for_file(root / ("resolved-" + peer + "-" + std::to_string(round))));
    LoadedOperation op = log.add({current}, ++clock);
    written << op.id().hex() << "\n";
    auto lock = log.heads()->lock();
    const std::vector<OperationId> old = {current.id()};
    log.heads()->update_op_heads(old, op.id());
  }
  std::cout << written.str();
}

// Two processes commit at the same time: every operation either of them recorded stays reachable
// from the heads, and loading reconciles the heads into one.
TEST(SimpleOpHeadsStoreTest, TwoProcessesCommittingAtOnce) {
  TestOpLog log;
  auto spec_for = [&](const char* me) {
    ProcessSpec spec;
    spec.argv = {"/proc/self/exe", "--gtest_filter=SimpleOpHeadsStoreTest.CommitterChild"};
    spec.env["QV_OP_HEADS_TEST_ROOT"] = log.root().string();
    spec.env["QV_OP_HEADS_TEST_ME"] = me;
    spec.env["GTEST_TOTAL_SHARDS"] = std::nullopt;
    spec.env["GTEST_SHARD_INDEX"] = std::nullopt;
    return spec;
  };
  ChildProcess first(spec_for("1"));
  ChildProcess second(spec_for("2"));
  const ProcessOutput out1 = first.wait();
  const ProcessOutput out2 = second.wait();
  ASSERT_TRUE(out1.success()) << out1.stdout_data << out1.stderr_data;
  ASSERT_TRUE(out2.success()) << out2.stdout_data << out2.stderr_data;

  std::set<std::string> written;
  std::size_t merges = 0;
  for (const std::string* out : {&out1.stdout_data, &out2.stdout_data}) {
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() == 128) written.insert(line);
    }
  }
  ASSERT_GE(written.size(), 40u);
  // Their operations diverged and were merged.
  for (const std::string& hex : written) {
    const Operation op = log.simple()->read_operation(OperationId(*full_hex_decode(hex)));
    if (op.parents.size() > 1) ++merges;
  }
  // Whichever process records second in a round finds both new heads when it next resolves, so
  // every round but the last is followed by a merge.
  EXPECT_GE(merges, 19u);

  std::vector<LoadedOperation> heads;
  for (const OperationId& id : log.heads()->get_op_heads()) {
    heads.push_back(load_operation(log.store(), id));
  }
  std::set<std::string> reachable;
  OpWalk walk = walk_op_ancestors(heads);
  while (auto op = walk.next()) reachable.insert(op->id().hex());
  for (const std::string& id : written) EXPECT_TRUE(reachable.contains(id)) << id;

  const LoadedOperation current = resolve_current_op_heads(
      *log.heads(), log.store(),
      [&](std::vector<LoadedOperation> divergent) { return log.add(divergent, 3'000'000); });
  EXPECT_EQ(log.heads()->get_op_heads(), std::vector<OperationId>{current.id()});
}

}  // namespace
}  // namespace qv
