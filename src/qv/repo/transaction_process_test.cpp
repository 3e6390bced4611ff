// Transactions committed by separate processes (tests/programs/transaction_child.cpp): the heads
// lock is a lock file, so only real processes show how concurrent and interrupted commits meet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/core/process.h"
#include "qv/op/view.h"
#include "qv/proto/proto_test_util.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/op_heads_reconcile.h"
#include "qv/repo/readonly_repo.h"
#include "qv/repo/transaction.h"
#include "qv/store/git_repo.h"
#include "qv/store/store_commit.h"
#include "support/file_age.h"
#include "support/git_repo_fixture.h"
#include "support/protoc_text.h"
#include "support/repo_fixture.h"
#include "support/stopped_process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using proto::testing::protoc_decode;
using testing::build_sample_stack;
using testing::has_ended;
using testing::SampleStack;
using testing::stops;
using testing::TestWorkspace;

ProcessSpec child_spec(const TestWorkspace& ws, std::vector<std::string> args,
                       const char* kill_at = nullptr, const char* stop_at = nullptr) {
  ProcessSpec spec;
  spec.argv = {QV_TRANSACTION_CHILD, ws.repo_path().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_mode = Stdio::Null;
  spec.env["TX_CHILD_KILL_AT"] =
      kill_at != nullptr ? std::optional<std::string>(kill_at) : std::nullopt;
  spec.env["TX_CHILD_STOP_AT"] =
      stop_at != nullptr ? std::optional<std::string>(stop_at) : std::nullopt;
  return spec;
}

std::set<OperationId> heads_of(const ReadonlyRepo& repo) {
  const std::vector<OperationId> ids = repo.op_heads_store()->get_op_heads();
  return {ids.begin(), ids.end()};
}

// The "staged <id>" / "head <id>" lines of a loop child's log, as (word, id).
std::vector<std::pair<std::string, std::string>> read_log(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(testing::read_file(path));
  std::string word, hex;
  while (in >> word >> hex) lines.emplace_back(word, hex);
  return lines;
}

// The lines of protoc's output that start with `prefix`, in order.
std::vector<std::string> raw_lines(const std::string& decoded, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(decoded);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

OperationId op_id(const std::string& hex) {
  std::optional<std::vector<std::uint8_t>> bytes = full_hex_decode(hex);
  if (!bytes) throw std::invalid_argument("not an id: " + hex);
  return OperationId(std::move(*bytes));
}

class TransactionProcessTest : public ::testing::Test {
 protected:
  TransactionProcessTest() : s(build_sample_stack(ws)) {}

  TestWorkspace ws;
  SampleStack s;
};

// Four processes commit on the same base at once. Each publish removes only its own parent, so
// all four stay heads; the next load merges them into one operation whose parents are all four
// and whose view carries every bookmark. The stored operation and view are read back by protoc.
TEST_F(TransactionProcessTest, CommitsOnOneBaseAllSurviveAsOneMergedOperation) {
  const ReadonlyRepoPtr base = ws.repo();
  const std::string base_hex = base->op_id().hex();
  constexpr int kChildren = 4;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        child_spec(ws, {"bookmarks", "p" + std::to_string(i), "1", base_hex})));
  }
  for (auto& child : children) {
    const ProcessOutput out = child->wait();
    ASSERT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
  }

  const std::set<OperationId> heads = heads_of(*base);
  ASSERT_EQ(heads.size(), static_cast<std::size_t>(kChildren));
  for (const OperationId& head : heads) {
    EXPECT_EQ(load_operation_by_id(base->opener(), head).parent_ids(),
              std::vector<OperationId>{base->op_id()});
  }

  const ReadonlyRepoPtr merged = ws.load();
  const Operation& op = merged->operation().record();
  EXPECT_EQ(op.metadata.description, kReconcileDescription);
  EXPECT_EQ(std::set<OperationId>(op.parents.begin(), op.parents.end()), heads);
  EXPECT_EQ(heads_of(*base), std::set<OperationId>{merged->op_id()});
  // Parents in the order the heads ended, earliest first.
  for (std::size_t i = 1; i < op.parents.size(); ++i) {
    EXPECT_LE(load_operation_by_id(base->opener(), op.parents[i - 1]).metadata().time.end.timestamp,
              load_operation_by_id(base->opener(), op.parents[i]).metadata().time.end.timestamp);
  }
  for (int i = 0; i < kChildren; ++i) {
    const std::string name = "p" + std::to_string(i) + "-0";
    EXPECT_TRUE(view_local_bookmark(merged->view(), RefName(name)).is_present()) << name;
  }

  // protoc sees the parents in the stored order, the description, and the view the operation
  // names holds every bookmark. It decodes by the messages' description: the ids are random
  // bytes, which --decode_raw now and then takes for a nested message.
  const fs::path op_store = ws.repo_path() / "op_store";
  const auto decoded = [&](const char* type, const fs::path& file) {
    return protoc_decode("simple_op_store.proto", std::string("simple_op_store.") + type,
                         testing::read_file(file));
  };
  const std::string raw_op = decoded("Operation", op_store / "operations" / merged->op_id().hex());
  std::vector<std::string> expected_parents;
  for (const OperationId& parent : op.parents) {
    expected_parents.push_back("parents: \"" + testing::protoc_escaped(parent.bytes()) + "\"");
  }
  EXPECT_EQ(raw_lines(raw_op, "parents: "), expected_parents) << raw_op;
  EXPECT_NE(raw_op.find("  description: \"reconcile divergent operations\"\n"), std::string::npos)
      << raw_op;
  const std::string raw_view = decoded("View", op_store / "views" / op.view_id.hex());
  for (int i = 0; i < kChildren; ++i) {
    const std::string name = "  name: \"p" + std::to_string(i) + "-0\"\n";
    EXPECT_NE(raw_view.find(name), std::string::npos) << raw_view;
  }
  // The head ids, stored in ascending order.
  std::vector<std::string> expected_heads;
  for (const CommitId& head : merged->view().head_ids) {
    expected_heads.push_back("head_ids: \"" + testing::protoc_escaped(head.bytes()) + "\"");
  }
  EXPECT_EQ(raw_lines(raw_view, "head_ids: "), expected_heads) << raw_view;
  // Each child wrote its operation with its own settings' host and user names.
  for (const OperationId& parent : op.parents) {
    const std::string raw_parent = decoded("Operation", op_store / "operations" / parent.hex());
    EXPECT_NE(raw_parent.find("\n  hostname: \"child-host\"\n  username: \"child-user\"\n"),
              std::string::npos)
        << raw_parent;
  }
}

// Three processes each commit five times on whatever is current, so that loads reconcile heads
// that others are still adding to. Nothing a process published gets lost.
TEST_F(TransactionProcessTest, ProcessesCommittingAtTheirCurrentOperationLoseNothing) {
  constexpr int kChildren = 3;
  constexpr int kCommits = 5;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        child_spec(ws, {"bookmarks", "q" + std::to_string(i), std::to_string(kCommits)})));
  }
  for (auto& child : children) {
    const ProcessOutput out = child->wait();
    ASSERT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
  }
  const ReadonlyRepoPtr repo = ws.load();
  EXPECT_EQ(heads_of(*repo), std::set<OperationId>{repo->op_id()});
  for (int i = 0; i < kChildren; ++i) {
    for (int j = 0; j < kCommits; ++j) {
      const std::string name = "q" + std::to_string(i) + "-" + std::to_string(j);
      EXPECT_TRUE(view_local_bookmark(repo->view(), RefName(name)).is_present()) << name;
    }
  }
}

// A process killed during a commit leaves a repository that loads at the operation before the
// commit or at the commit's operation, never elsewhere. The child stops itself at fixed points,
// then is killed from outside at random moments of a loop of commits.
class KilledCommitTest : public TransactionProcessTest {
 protected:
  fs::path log_path() const { return ws.repo_path().parent_path() / "child.log"; }
  fs::path heads_lock() const { return ws.repo_path() / "op_heads" / "heads" / "lock"; }
  fs::path extras_lock() const { return ws.repo_path() / "store" / "extra" / "lock"; }

  // What the next command does after a kill: writes a commit (under the extras table's lock) and
  // commits its transaction (under the heads lock). A lock file that the killed process left
  // behind is taken over at once, where it used to cost a 10-second time-out and an error.
  void commit_a_new_commit() {
    try {
      commit_a_new_commit_throwing();
    } catch (const std::exception& e) {
      FAIL() << format_error_chain(e, " | ");
    }
  }
  void commit_a_new_commit_throwing() {
    const ReadonlyRepoPtr repo = ws.load();
    RepoTransaction tx = start_repo_transaction(repo);
    const StoreCommit parent = repo->store()->read_commit(*repo->view().head_ids.begin());
    const StoreCommit written = tx.repo()
                                    .start_new_commit({parent.id}, commit_merged_tree(parent))
                                    .set_description("after the kill\n")
                                    .write();
    const ReadonlyRepoPtr after = commit_transaction(std::move(tx), "after the kill");
    EXPECT_TRUE(after->view().head_ids.contains(written.id));
    EXPECT_EQ(heads_of(*after), std::set<OperationId>{after->op_id()});
    EXPECT_FALSE(fs::exists(heads_lock()));
    EXPECT_FALSE(fs::exists(extras_lock()));
  }

  // Loads the repository and checks that it is at `last` or at an operation whose only parent is
  // `last`, and that no reconciliation was needed.
  void expect_loads_at_or_after(const OperationId& last) {
    const ReadonlyRepoPtr repo = ws.load();
    const Operation& op = repo->operation().record();
    if (repo->op_id() != last) {
      EXPECT_EQ(op.parents, std::vector<OperationId>{last});
      EXPECT_EQ(op.metadata.description, "loop");
    }
    EXPECT_EQ(heads_of(*repo), std::set<OperationId>{repo->op_id()});
    EXPECT_EQ(repo->operation_store()->read_view(op.view_id), repo->view());
  }
};

TEST_F(KilledCommitTest, AtFixedPoints) {
  struct Case {
    const char* point;
    std::size_t log_lines;
    bool published;  // whether the written operation is the one loaded afterwards
  };
  for (const Case& c :
       {Case{"heads-locked", 0, false}, Case{"extras-locked", 0, false}, Case{"edited", 0, false},
        Case{"staged", 1, false}, Case{"recorded", 1, true}}) {
    SCOPED_TRACE(c.point);
    const OperationId before = ws.load()->op_id();
    fs::remove(log_path());
    const ProcessOutput out =
        ChildProcess(child_spec(ws, {"loop", log_path().string()}, c.point)).wait();
    ASSERT_EQ(out.signal, SIGKILL) << out.status_text() << "\n" << out.stderr_data;
    const auto log = fs::exists(log_path()) ? read_log(log_path())
                                            : std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(log.size(), c.log_lines);
    const std::string_view point = c.point;
    if (point == "heads-locked") {
      EXPECT_TRUE(fs::exists(heads_lock()));
    }
    if (point == "extras-locked") {
      EXPECT_TRUE(fs::exists(extras_lock()));
    }
    const ReadonlyRepoPtr repo = ws.load();
    EXPECT_EQ(heads_of(*repo), std::set<OperationId>{repo->op_id()});
    if (log.empty()) {
      EXPECT_EQ(repo->op_id(), before);
    } else {
      // The written operation is on disk and loadable by id, published or not.
      const LoadedOperation written = load_operation_by_id(repo->opener(), op_id(log[0].second));
      EXPECT_EQ(written.parent_ids(), std::vector<OperationId>{before});
      EXPECT_EQ(repo->op_id(), c.published ? written.id() : before);
    }
    commit_a_new_commit();
  }
}

class KilledCommitAtRandomTest : public KilledCommitTest,
                                 public ::testing::WithParamInterface<int> {};

// With one commit a transaction, its objects and keep reference are loose files; with many, a
// pack and packed keep references. Git finds every object that a reference names after each kill.
TEST_P(KilledCommitAtRandomTest, LoadsAtAnOperationAGitRepositoryComplete) {
  const int commits = GetParam();
  std::mt19937 random(28);
  // About the time of one round of the loop.
  std::uniform_int_distribution<int> delay_us(0, commits == 1 ? 30'000 : 300'000);
  int stale_heads_locks = 0;
  int stale_extras_locks = 0;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    fs::remove(log_path());
    const OperationId start = ws.load()->op_id();
    ChildProcess child(child_spec(ws, {"loop", log_path().string(), std::to_string(commits)}));
    // Let it commit at least once, so that the kill falls into the loop and not into start-up.
    // A child that ended on its own is reported rather than waited for.
    while (!fs::exists(log_path()) || read_log(log_path()).empty()) {
      if (has_ended(child)) {
        const ProcessOutput out = child.wait();
        FAIL() << out.status_text() << "\n" << out.stderr_data;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.kill_and_wait();

    const auto log = read_log(log_path());
    // The last operation known to be a head: the last "head" line, or the start.
    std::string last = start.hex();
    for (const auto& [word, hex] : log) {
      if (word == "head") last = hex;
    }
    if (fs::exists(heads_lock())) {
      // Killed inside the heads update: the lock file stays until the next writer takes it
      // over, and the heads are the previous one, the new one, or both.
      ++stale_heads_locks;
      const std::set<OperationId> heads = heads_of(*ws.repo());
      EXPECT_TRUE(heads.size() == 1 || heads.size() == 2) << heads.size();
    }
    if (fs::exists(extras_lock())) ++stale_extras_locks;
    expect_loads_at_or_after(op_id(last));
    const ProcessOutput fsck = testing::run_git_unchecked(
        ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--connectivity-only"});
    EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
    commit_a_new_commit();
  }
  RecordProperty("stale_heads_locks", stale_heads_locks);
  RecordProperty("stale_extras_locks", stale_extras_locks);
}

INSTANTIATE_TEST_SUITE_P(CommitsATransaction, KilledCommitAtRandomTest,
                         ::testing::Values(1, static_cast<int>(GitRepo::kLooseObjectLimit) + 20));

// A writer caught in the middle (the "hold" child: a pack begun, temporary files of the operation
// store, the index store and the extras table, 150 keep references locked) holds its files: neither
// a later write nor garbage collection removes them, even with their times set back by hours. Once
// it is killed with SIGKILL, they are leftovers and go, but for one made young again. Git's own
// `gc` is stood in for by `true` here: its pruning, which keep_newer alone governs, is not this
// test's.
class LeftoversOfKilledWritersTest : public ::testing::Test {
 protected:
  LeftoversOfKilledWritersTest()
      : ws(TestWorkspace::BackendKind::Git,
           testing::test_repo_settings("git.executable-path = \"true\"\n")),
        s(build_sample_stack(ws)) {}

  // The files of the writer's kinds now in the repository, sorted.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    const auto scan = [&](const fs::path& dir, auto is_leftover) {
      if (!fs::exists(dir)) return;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (is_leftover(e.path().filename().string())) found.push_back(e.path());
      }
    };
    const auto temp = [](const std::string& name) { return name.starts_with(".tmp"); };
    scan(ws.repo_path() / "op_store" / "operations", temp);
    scan(ws.repo_path() / "op_store" / "views", temp);
    scan(ws.repo_path() / "store" / "extra", temp);
    scan(ws.repo_path() / "index" / "segments", temp);
    scan(ws.git_dir() / "objects" / "pack",
         [](const std::string& name) { return name.starts_with("tmp_"); });
    scan(ws.git_dir() / "refs" / "qv" / "keep",
         [](const std::string& name) { return name.ends_with(".lock"); });
    std::sort(found.begin(), found.end());
    return found;
  }

  // A transaction of enough new commits for a pack and packed keep references.
  void write_commits() {
    const ReadonlyRepoPtr repo = ws.load();
    RepoTransaction tx = start_repo_transaction(repo);
    StoreCommit parent = repo->store()->read_commit(*repo->view().head_ids.begin());
    for (std::size_t i = 0; i < GitRepo::kLooseObjectLimit + 20; ++i) {
      parent = tx.repo()
                   .start_new_commit({parent.id}, commit_merged_tree(parent))
                   .set_description("later " + std::to_string(i) + "\n")
                   .write();
    }
    commit_transaction(std::move(tx), "later write");
  }

  void collect_garbage() {
    gc_repo(*ws.load(), std::chrono::system_clock::now() - std::chrono::minutes(30));
  }

  TestWorkspace ws;
  SampleStack s;
};

TEST_F(LeftoversOfKilledWritersTest, GoOnceTheWriterIsKilledAndNeverWhileItRuns) {
  const fs::path log = ws.repo_path().parent_path() / "hold.log";
  ASSERT_TRUE(leftovers().empty());
  ChildProcess child(child_spec(ws, {"hold", log.string(), "150"}));
  while (!fs::exists(log) || testing::read_file(log) != "ready\n") {
    if (has_ended(child)) {
      const ProcessOutput out = child.wait();
      FAIL() << out.status_text() << "\n" << out.stderr_data;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<fs::path> held = leftovers();
  // One pack begun, one file in each store directory, and the locks.
  ASSERT_EQ(held.size(), 4u + 150u);
  for (const fs::path& path : held) testing::set_file_age(path, std::chrono::hours(2));

  write_commits();
  collect_garbage();
  for (const fs::path& path : held) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_FALSE(has_ended(child));

  child.kill_and_wait();
  testing::set_file_age(held.back(), std::chrono::minutes(5));
  write_commits();
  collect_garbage();
  EXPECT_EQ(leftovers(), std::vector<fs::path>{held.back()});
  const ProcessOutput fsck = testing::run_git_unchecked(
      ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
  EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
  EXPECT_EQ(ws.load()->operation().metadata().description, "later write");
}

// The packs in the pack directory whose index is not there (yet).
std::vector<fs::path> packs_without_index(const fs::path& pack_dir) {
  std::vector<fs::path> packs;
  for (const auto& e : fs::directory_iterator(pack_dir)) {
    const fs::path& p = e.path();
    if (p.extension() == ".pack" && !fs::exists(fs::path(p).replace_extension(".idx"))) {
      packs.push_back(p);
    }
  }
  return packs;
}

// A writer stopped (SIGSTOP, as Ctrl-Z or a debugger stops one) for longer than a leftover's age,
// between moving its pack into place and its index, or between closing a keep reference's lock
// file and moving it into place, still holds those files: neither a later write nor garbage
// collection takes them for leftovers. Continued, it publishes its operation, and Git finds every
// object the references name, the writer's commits among them.
TEST_F(LeftoversOfKilledWritersTest, AWriterStoppedBetweenItsFilesKeepsThem) {
  const struct {
    const char* stop_at;
    std::size_t commits;
    fs::path dir;
  } cases[] = {
      {"pack-index", GitRepo::kLooseObjectLimit + 20, ws.git_dir() / "objects" / "pack"},
      {"keep-ref", 3, ws.git_dir() / "refs" / "qv" / "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_at);
    ChildProcess child(child_spec(ws, {"write", std::to_string(c.commits)}, nullptr, c.stop_at));
    ASSERT_TRUE(stops(child));
    const std::vector<fs::path> held =
        std::string_view(c.stop_at) == "pack-index" ? packs_without_index(c.dir) : leftovers();
    ASSERT_FALSE(held.empty());
    for (const auto& e : fs::directory_iterator(c.dir)) {
      if (e.is_regular_file()) testing::set_file_age(e.path(), std::chrono::hours(2));
    }

    write_commits();
    collect_garbage();
    for (const fs::path& path : held) EXPECT_TRUE(fs::exists(path)) << path;

    ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);
    const ProcessOutput out = child.wait();
    ASSERT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
    const ReadonlyRepoPtr repo = ws.load();
    const std::string last = "write " + std::to_string(c.commits - 1) + "\n";
    EXPECT_TRUE(std::any_of(repo->view().head_ids.begin(), repo->view().head_ids.end(),
                            [&](const CommitId& id) {
                              return repo->store()->read_commit(id).data->description == last;
                            }));
    const ProcessOutput fsck = testing::run_git_unchecked(
        ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
    EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
  }
}

// A writer whose pack was removed all the same before its index was in place (by hand, or by a
// sweep that does not look for its flock) fails when continued, and publishes nothing: the
// index it moved into place goes again, and Git finds every object the references name.
TEST_F(LeftoversOfKilledWritersTest, AWriterWhosePackWasRemovedFailsInsteadOfPublishing) {
  const OperationId before = ws.load()->op_id();
  const fs::path pack_dir = ws.git_dir() / "objects" / "pack";
  ChildProcess child(child_spec(ws, {"write", std::to_string(GitRepo::kLooseObjectLimit + 20)},
                                nullptr, "pack-index"));
  ASSERT_TRUE(stops(child));
  const std::vector<fs::path> packs = packs_without_index(pack_dir);
  ASSERT_EQ(packs.size(), 1u);
  fs::remove(packs[0]);

  ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);
  const ProcessOutput out = child.wait();
  EXPECT_EQ(out.exit_code, 1) << out.status_text();
  EXPECT_NE(out.stderr_data.find("Could not keep the pack file " + packs[0].string() +
                                 ": No such file or directory"),
            std::string::npos)
      << out.stderr_data;
  // No index without its pack (the store writing what it holds once more as it closes may have
  // placed both again).
  EXPECT_EQ(fs::exists(fs::path(packs[0]).replace_extension(".idx")), fs::exists(packs[0]));
  EXPECT_EQ(ws.load()->op_id(), before);
  const ProcessOutput fsck = testing::run_git_unchecked(
      ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
  EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
}

// Garbage collection deletes keep references in bounded steps: a process allowed 256 open files
// collects 800 that no head needs, packed and loose, where locking them all at once would need a
// descriptor each. Git finds every object that the references left name.
TEST_F(TransactionProcessTest, GcCollectsMoreKeepReferencesThanAProcessMayOpenFiles) {
  const ReadonlyRepoPtr repo = ws.load();
  const std::string target = repo->view().head_ids.begin()->hex();
  std::string packed, loose;
  for (int i = 0; i < 400; ++i) {
    packed += fmt::format("create refs/qv/keep/{:040x} {}\n", 2 * i + 1, target);
    loose += fmt::format("create refs/qv/keep/{:040x} {}\n", 2 * i + 2, target);
  }
  const std::string git_dir = "--git-dir=" + ws.git_dir().string();
  const auto keep_refs = [&] {
    return testing::run_git(ws.git_dir(),
                            {git_dir, "for-each-ref", "--format=%(refname)", "refs/qv/keep/"});
  };
  const auto count = [](const std::string& lines) { return std::ranges::count(lines, '\n'); };
  const auto before = count(keep_refs());
  testing::run_git(ws.git_dir(), {git_dir, "update-ref", "--stdin"}, packed);
  testing::run_git(ws.git_dir(), {git_dir, "pack-refs", "--all"});
  testing::run_git(ws.git_dir(), {git_dir, "update-ref", "--stdin"}, loose);
  ASSERT_EQ(count(keep_refs()), before + 800);

  const ProcessOutput out = ChildProcess(child_spec(ws, {"gc", "256"})).wait();
  ASSERT_TRUE(out.success()) << out.status_text() << "\n" << out.stderr_data;
  const std::string left = keep_refs();
  EXPECT_EQ(left.find(fmt::format("refs/qv/keep/{:040x}\n", 1)), std::string::npos) << left;
  EXPECT_EQ(left.find(fmt::format("refs/qv/keep/{:040x}\n", 800)), std::string::npos) << left;
  for (const CommitId& head : repo->view().head_ids) {
    EXPECT_NE(left.find("refs/qv/keep/" + head.hex() + "\n"), std::string::npos) << left;
  }
  const ProcessOutput fsck =
      testing::run_git_unchecked(ws.git_dir(), {git_dir, "fsck", "--strict"});
  EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
}

}  // namespace
}  // namespace qv
