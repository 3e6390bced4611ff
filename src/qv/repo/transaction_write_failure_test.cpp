// A transaction's writes on a disk that is really full, or read-only where the keep references
// go: a child process (tests/programs/transaction_child.cpp) commits inside a mount namespace of
// its own (unshare), on a copy of the repository in a small tmpfs filled to the last block, or
// under read-only bind mounts. Its error says what could not be written, and where; nothing half
// written is left, and a repository the failure left behind loads where it was, Git finding
// every object a reference names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "qv/repo/readonly_repo.h"
#include "qv/store/git_repo.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::build_sample_stack;
using testing::TestWorkspace;

// Commits COUNT new commits in the repository of the workspace at $1 after the set-up of its
// kind ($3): "full" copies the workspace into a tmpfs mounted at $2 and fills that to the last
// block, and commits there; "index" does so with the commit index's segment directory alone (its
// files kept through $2); "keep" makes the keep references' directory read-only; "git" makes the
// whole Git directory read-only but for its objects (bound read-write through $2). Prints the
// child's exit status and then the pack directory's listing.
constexpr const char* kScript = R"sh(
set -eu
root=$1 scratch=$2 kind=$3 child=$4 count=$5
case $kind in
full)
  mount -t tmpfs -o size=8m tmpfs "$scratch"
  cp -a "$root/." "$scratch/"
  root=$scratch
  dd if=/dev/zero of="$root/fill" bs=64k 2>/dev/null || true ;;
index)
  segments=$root/.qv/repo/index/segments
  cp -a "$segments/." "$scratch/"
  mount -t tmpfs -o size=1m tmpfs "$segments"
  cp -a "$scratch/." "$segments/"
  dd if=/dev/zero of="$segments/fill" bs=4k 2>/dev/null || true ;;
keep)
  keep=$root/.qv/repo/store/git/refs/qv/keep
  mount --bind "$keep" "$keep"
  mount -o remount,bind,ro "$keep" ;;
git)
  git=$root/.qv/repo/store/git
  mount --bind "$git/objects" "$scratch"
  mount --bind "$git" "$git"
  mount -o remount,bind,ro "$git"
  mount --bind "$scratch" "$git/objects" ;;
esac
set +e
"$child" "$root/.qv/repo" write "$count"
echo "status $?"
ls -a "$root/.qv/repo/store/git/objects/pack" 2>/dev/null
)sh";

class TransactionWriteFailureTest : public ::testing::Test {
 protected:
  TransactionWriteFailureTest() : s(build_sample_stack(ws)) {}

  void SetUp() override {
    const ProcessOutput probe =
        ChildProcess(namespace_spec("mount -t tmpfs tmpfs /mnt", {})).wait();
    if (!probe.success()) GTEST_SKIP() << "no mount namespace here: " << probe.stderr_data;
  }

  static ProcessSpec namespace_spec(const std::string& script, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"unshare", "--mount"};
    // Without root, a user namespace of its own maps this user to root.
    if (::geteuid() != 0) spec.argv.push_back("--map-root-user");
    spec.argv.insert(spec.argv.end(), {"sh", "-c", script, "sh"});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdin_mode = Stdio::Null;
    return spec;
  }

  fs::path scratch() const {
    const fs::path dir = ws.root().parent_path() / "scratch";
    fs::create_directories(dir);
    return dir;
  }

  ProcessOutput commit_in_namespace(const std::string& kind, std::size_t count) {
    return ChildProcess(namespace_spec(kScript, {ws.root().string(), scratch().string(), kind,
                                                 QV_TRANSACTION_CHILD, std::to_string(count)}))
        .wait();
  }

  // After a failure on the disk itself: the repository loads at the operation it had, and Git
  // finds every object a reference names.
  void expect_unchanged(const OperationId& before) {
    EXPECT_EQ(ws.load()->op_id(), before);
    const ProcessOutput fsck = testing::run_git_unchecked(
        ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "fsck", "--strict"});
    EXPECT_TRUE(fsck.success()) << fsck.stdout_data << fsck.stderr_data;
  }

  TestWorkspace ws;
  testing::SampleStack s;
};

TEST_F(TransactionWriteFailureTest, FullDiskNamesTheObjectOrPackThatCouldNotBeWritten) {
  const std::string objects = (scratch() / ".qv/repo/store/git/objects").string();
  const struct {
    std::size_t commits;
    std::string starts;
  } cases[] = {
      {3, "Could not write the Git object " + objects + "/"},
      {GitRepo::kLooseObjectLimit + 20,
       "Could not write the pack file " + objects + "/pack/tmp_pack_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commits);
    const ProcessOutput out = commit_in_namespace("full", c.commits);
    ASSERT_NE(out.stdout_data.find("status 1\n"), std::string::npos)
        << out.stdout_data << out.stderr_data;
    EXPECT_TRUE(out.stderr_data.starts_with(c.starts)) << out.stderr_data;
    EXPECT_TRUE(out.stderr_data.ends_with(": No space left on device\n")) << out.stderr_data;
    // The pack given up leaves no temporary file.
    EXPECT_EQ(out.stdout_data.find("tmp_"), std::string::npos) << out.stdout_data;
  }
}

// The commit index's segment file cannot be written: the error says which file, and the
// operation is not published.
TEST_F(TransactionWriteFailureTest, FullDiskNamesTheIndexFileThatCouldNotBeWritten) {
  const OperationId before = ws.load()->op_id();
  const ProcessOutput out = commit_in_namespace("index", 3);
  ASSERT_NE(out.stdout_data.find("status 1\n"), std::string::npos)
      << out.stdout_data << out.stderr_data;
  EXPECT_NE(out.stderr_data.find("Could not write the commit index file " +
                                 (ws.repo_path() / "index" / "segments" / ".tmp").string()),
            std::string::npos)
      << out.stderr_data;
  EXPECT_TRUE(out.stderr_data.ends_with(": No space left on device\n")) << out.stderr_data;
  expect_unchanged(before);
}

TEST_F(TransactionWriteFailureTest, ReadOnlyReferencesNameWhatCouldNotBeWritten) {
  const OperationId before = ws.load()->op_id();
  const std::string git = ws.git_dir().string();
  const struct {
    const char* kind;
    std::size_t commits;
    std::string prefix;
    std::string reason_starts;
  } cases[] = {
      // A few, as loose files: the first lock file cannot be made.
      {"keep", 3, "Could not write the keep references of 3 commits in " + git + ": ",
       "failed to create locked file '" + git + "/refs/qv/keep/"},
      // Many, into packed-refs: its lock file cannot be made.
      {"git", GitRepo::kManyRefs + 20,
       "Could not write the keep references of " + std::to_string(GitRepo::kManyRefs + 20) +
           " commits in " + git + ": ",
       "could not create '" + git + "/packed-refs.lock'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const ProcessOutput out = commit_in_namespace(c.kind, c.commits);
    ASSERT_NE(out.stdout_data.find("status 1\n"), std::string::npos)
        << out.stdout_data << out.stderr_data;
    EXPECT_TRUE(out.stderr_data.starts_with(c.prefix + c.reason_starts)) << out.stderr_data;
    EXPECT_TRUE(out.stderr_data.ends_with(": Read-only file system\n")) << out.stderr_data;
    expect_unchanged(before);
  }
}

}  // namespace
}  // namespace qv
