// The snapshot's settings read from real configuration files: `snapshot.max-new-file-size`,
// `snapshot.auto-track` and `working-copy.exec-bit-change` from a TOML file loaded as a layer,
// Git's ignore files from Git's own configuration and directories, judged by `git check-ignore`.
#include "qv/working_copy/snapshot_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/config/stacked_config.h"
#include "qv/merge/tree_test_util.h"
#include "qv/store/git_backend.h"
#include "qv/working_copy/local_working_copy.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::rp;
using testing::write_file;

// The test repositories' settings with `toml` on top, read from a file as a repository layer.
ConfigSettings settings_with_file(const fs::path& file, const std::string& toml) {
  // The TOML goes through a real file so that the layer has a path:
  // BadSettingsNameTheKeyAndTheFile compares that path with the error's source_path(). The layer
  // is added last, on a copy of the test settings, so its keys win and the rest keep their test
  // values.
  write_file(file, toml);
  StackedConfig stack = testing::test_repo_settings().config();
  add_config_layer(stack, load_config_layer_from_file(ConfigSource::Repo, file));
  return settings_from_config(std::move(stack));
}

// The fixture creates neither `wc` nor `state`; working_copy() does that. Tests that only build
// options use these paths as plain names.
class SnapshotSettingsTest : public ::testing::Test {
 protected:
  fs::path config_file() const { return temp / "config.toml"; }
  fs::path wc_dir() const { return temp / "wc"; }
  fs::path state_dir() const { return temp / "state"; }
  // The first path is the current directory, the second the workspace root, as SettingValues
  // varies them. Equal here, so patterns are read from the root.
  WorkspacePathBase workspace() const { return {wc_dir(), wc_dir()}; }

  // A working copy of a Git-backed workspace whose settings come from `toml`.
  std::unique_ptr<WorkingCopyReader> working_copy(const std::string& toml) {
    // Replaces the workspace of an earlier call, so `ws->store()` and `ws->settings()` then mean
    // the new one. ExecBitChange therefore keeps its reader, writer and commit within one loop
    // pass.
    ws.emplace(testing::TestWorkspace::BackendKind::Git, settings_with_file(config_file(), toml));
    fs::create_directories(wc_dir());
    fs::create_directories(state_dir());
    return LocalWorkingCopyLoader().create_working_copy(
        ws->store(), wc_dir(), state_dir(), ws->repo()->op_id(), WorkspaceNameBuf("default"),
        ws->settings());
  }

  testing::TempDir temp;
  // Optional because the settings it is built from are known only inside a test body.
  std::optional<testing::TestWorkspace> ws;
};

TEST_F(SnapshotSettingsTest, SizeLimitAndAutoTrackReachTheSnapshot) {
  auto reader = working_copy(
      "[snapshot]\n"
      "max-new-file-size = \"1KiB\"\n"
      "auto-track = \"glob:*.txt\"\n");
  write_file(wc_dir() / "small.txt", std::string(1024, 's'));
  write_file(wc_dir() / "big.txt", std::string(1025, 'b'));
  write_file(wc_dir() / "code.rs", "fn main() {}\n");
  const ConfiguredSnapshotOptions options =
      snapshot_options_from_settings(ws->settings(), *ws->store(), workspace());

  auto writer = reader->lock_working_copy();
  const auto [tree, summary] = writer->take_snapshot(options.options());
  using R = UntrackedReason;
  // The whole map is compared, so an extra untracked path or a different reason fails the test as
  // well.
  EXPECT_EQ(summary.untracked_paths,
            (std::map<RepoPath, R>{{rp("big.txt"), R{R::TooLarge{1025, 1024}}},
                                   {rp("code.rs"), R{R::NotAutoTracked{}}}}));
  EXPECT_EQ(testing::listing(tree), (testing::Files{{"small.txt", std::string(1024, 's')}}));
}

TEST_F(SnapshotSettingsTest, SettingValues) {
  // A configured 0 switches the limit off, which the options express as the largest 64-bit value.
  constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::string toml;
    std::uint64_t max_new_file_size;
    std::vector<std::string> auto_tracked;  // of a.txt, sub/b.txt, c.rs
    // The current directory: the workspace root or its directory "sub".
    bool in_sub = false;
  };
  const std::vector<Case> cases = {
      {"", kMiB, {"a.txt", "sub/b.txt", "c.rs"}},
      {"[snapshot]\nmax-new-file-size = 0\n", kNoLimit, {"a.txt", "sub/b.txt", "c.rs"}},
      {"[snapshot]\nmax-new-file-size = 2048\n", 2048, {"a.txt", "sub/b.txt", "c.rs"}},
      {"[snapshot]\nmax-new-file-size = \"3MiB\"\n", 3 * kMiB, {"a.txt", "sub/b.txt", "c.rs"}},
      {"[snapshot]\nauto-track = \"none()\"\n", kMiB, {}},
      {"[snapshot]\nauto-track = \"glob:**/*.txt ~ sub\"\n", kMiB, {"a.txt"}},
      {"[snapshot]\nauto-track = \"glob:*.txt\"\n", kMiB, {"sub/b.txt"}, true},
  };
  const testing::TestWorkspace repo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const WorkspacePathBase base{c.in_sub ? wc_dir() / "sub" : wc_dir(), wc_dir()};
    // The settings are a temporary that ends with this statement, while `built` is still used
    // below.
    const ConfiguredSnapshotOptions built = snapshot_options_from_settings(
        settings_with_file(config_file(), c.toml), *repo.store(), base);
    EXPECT_EQ(built.options().max_new_file_size, c.max_new_file_size);
    // Filled in the order of the probe list, and vectors compare in order, so a case must list its
    // expected paths in that same order.
    std::vector<std::string> tracked;
    for (const char* path : {"a.txt", "sub/b.txt", "c.rs"}) {
      if (built.options().auto_track_matcher->matches_path(rp(path))) tracked.emplace_back(path);
    }
    EXPECT_EQ(tracked, c.auto_tracked);
  }
}

TEST_F(SnapshotSettingsTest, BadSettingsNameTheKeyAndTheFile) {
  struct Case {
    std::string toml;
    std::string message;
  };
  // A negative size, a string that is no size, an expression without its right operand, an unknown
  // function and a value of the wrong type end in the same kind of error, with the parser's own
  // complaint kept as the cause.
  const std::vector<Case> cases = {
      {"[snapshot]\nmax-new-file-size = -1\n",
       "Invalid type or value for snapshot.max-new-file-size"},
      {"[snapshot]\nmax-new-file-size = \"lots\"\n",
       "Invalid type or value for snapshot.max-new-file-size"},
      {"[snapshot]\nauto-track = \"glob:a | \"\n", "Invalid type or value for snapshot.auto-track"},
      {"[snapshot]\nauto-track = \"nosuch()\"\n", "Invalid type or value for snapshot.auto-track"},
      {"[snapshot]\nauto-track = 1\n", "Invalid type or value for snapshot.auto-track"},
  };
  const testing::TestWorkspace repo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    try {
      snapshot_options_from_settings(settings_with_file(config_file(), c.toml), *repo.store(),
                                     workspace());
      // ADD_FAILURE does not return, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << "expected an error";
    } catch (const ConfigLookupError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.source_path(), config_file());
      EXPECT_NE(e.cause(), nullptr);
    }
  }
}

// Ignored, executable bits are neither recorded nor written; respected (and, on this file
// system, "auto"), they follow the disk both ways.
TEST_F(SnapshotSettingsTest, ExecBitChange) {
  struct Case {
    std::string setting;
    bool written_executable;
    testing::Files after_chmod;
  };
  // In these listings "x:" marks an executable file. The steps below take the bit from tool and
  // give it to plain and new, so where the disk is respected, tool loses its "x:" and the other
  // two gain one.
  const testing::Files respected = {{"tool", "run\n"}, {"plain", "x:p\n"}, {"new", "x:n\n"}};
  const std::vector<Case> cases = {
      {"ignore", false, {{"tool", "x:run\n"}, {"plain", "p\n"}, {"new", "n\n"}}},
      {"respect", true, respected},
      {"auto", true, respected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each setting starts without the files and state of the previous pass, which would otherwise
    // mix into its checkout and snapshots.
    fs::remove_all(wc_dir());
    fs::remove_all(state_dir());
    auto reader = working_copy("[working-copy]\nexec-bit-change = \"" + c.setting + "\"\n");
    // Must follow working_copy(), which makes the workspace whose store receives this tree and
    // commit.
    const StoreCommit commit = ws->write_commit_with_tree(
        {}, testing::resolved_tree(ws->store(), {{"tool", "x:run\n"}, {"plain", "p\n"}}), "files");
    ws->record_operation("files");

    auto writer = reader->lock_working_copy();
    writer->checkout_commit(commit);
    struct stat st {};
    ASSERT_EQ(::stat((wc_dir() / "tool").c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.written_executable);
    // Nothing changed on disk: the snapshot keeps the tree.
    EXPECT_EQ(writer->take_snapshot({}).first.tree_ids(), commit_merged_tree(commit).tree_ids());

    // Removing all three bits leaves tool without any execute permission, whichever of them the
    // checkout had set.
    fs::permissions(wc_dir() / "tool",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    fs::permissions(wc_dir() / "plain", fs::perms::owner_exec, fs::perm_options::add);
    write_file(wc_dir() / "new", "n\n");
    fs::permissions(wc_dir() / "new", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(testing::listing(writer->take_snapshot({}).first), c.after_chmod);
    // And again, now that the states are recorded.
    EXPECT_EQ(testing::listing(writer->take_snapshot({}).first), c.after_chmod);
  }
}

// Git's ignore files besides ".gitignore", against what `git check-ignore` says of the same work
// tree with the same configuration and environment.
TEST(BaseIgnoresTest, GitIgnoreFilesAgreeWithGit) {
  struct Case {
    std::string name;
    // A core.excludesFile for the repository's configuration: "@" stands for the temporary
    // directory.
    std::string excludes_file;
    // Keys starting with "work/" land in the work tree, "xdg/" and "home/" in the directories the
    // environment variables name.
    std::map<std::string, std::string> files;  // below the temporary directory
    bool xdg_set = true;
  };
  // Several cases plant a decoy: where only the XDG file counts, reading the one under HOME as
  // well would ignore a.txt. In the last case "*.log" covers debug.log, keep.log and sub/deep.log,
  // then "!keep.log" in info/exclude brings keep.log back, while notes.tmp stays ignored by the
  // global file.
  const std::vector<Case> cases = {
      {"an absolute core.excludesFile", "@/global-ignore", {{"global-ignore", "*.log\n*.key\n"}}},
      {"a relative core.excludesFile is below the work tree",
       "my-ignores",
       {{"work/my-ignores", "*.tmp\nbuild/\n"}}},
      {"without core.excludesFile, git/ignore under XDG_CONFIG_HOME",
       "",
       {{"xdg/git/ignore", "build/\n*.log\n"}, {"home/.config/git/ignore", "*.txt\n"}}},
      {"without XDG_CONFIG_HOME, .config/git/ignore under HOME",
       "",
       {{"home/.config/git/ignore", "*.key\nsub/\n"}},
       false},
      {"core.excludesFile wins over the default place",
       "@/global-ignore",
       {{"global-ignore", "*.key\n"}, {"xdg/git/ignore", "*.txt\n"}}},
      {"info/exclude wins over the global file",
       "@/global-ignore",
       {{"global-ignore", "*.log\nnotes.tmp\n"},
        {"work/.git/info/exclude", "!keep.log\n/sub/*.log\n"}}},
  };
  const std::vector<std::string> work_files = {
      "a.txt", "debug.log", "keep.log", "secret.key", "build/out.o", "notes.tmp", "sub/deep.log"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GitRepoFixture git(testing::GitRepoFixture::Kind::WithWorkTree);
    const fs::path root = git.work_dir();
    // The variables are set in this process, so the git child and our own lookup see the same
    // ones, and the ignore files of the user running the test take no part.
    testing::ScopedEnv env;
    env.set("HOME", (git.dir() / "home").string());
    if (c.xdg_set) {
      env.set("XDG_CONFIG_HOME", (git.dir() / "xdg").string());
    } else {
      env.unset("XDG_CONFIG_HOME");
    }
    for (const auto& [path, content] : c.files) write_file(git.dir() / path, content);
    for (const std::string& path : work_files) write_file(root / path, "content\n");
    if (!c.excludes_file.empty()) {
      std::string value = c.excludes_file;
      if (value.starts_with("@")) value = git.dir().string() + value.substr(1);
      git.git({"config", "core.excludesFile", value});
    }

    std::vector<std::string> all = work_files;
    // This ignore file lies in the work tree itself, so the snapshot tracks it; git has to be
    // asked about it too, or `expected` would lack it.
    if (c.files.contains("work/my-ignores")) all.emplace_back("my-ignores");
    std::string listed;
    for (const std::string& path : all) listed += path + "\n";
    // Run unchecked because check-ignore exits with 1 when no path is ignored, and only higher
    // codes mean a failure.
    const ProcessOutput check =
        testing::run_git_unchecked(root, {"check-ignore", "--stdin"}, listed);
    ASSERT_TRUE(check.exit_code == 0 || check.exit_code == 1) << check.stderr_data;
    std::set<std::string> ignored;
    std::istringstream lines(check.stdout_data);
    for (std::string line; std::getline(lines, line);) ignored.insert(line);
    // A case in which git ignores nothing would prove nothing, so it fails here.
    ASSERT_FALSE(ignored.empty());
    std::set<std::string> expected;
    for (const std::string& path : all) {
      if (!ignored.contains(path)) expected.insert(path);
    }

    // Both lie beside the work tree, not in it, so the snapshot does not meet them as files.
    fs::create_directories(git.dir() / "store");
    fs::create_directories(git.dir() / "state");
    const ConfigSettings settings = testing::test_repo_settings();
    // The store sits on the fixture's own repository, the one that `git config` wrote to above.
    // The qv settings name no ignore file, so the patterns can only come from Git's side.
    const auto store =
        Store::create(git_backend_init_external_repo(settings, git.dir() / "store", git.git_dir()),
                      nullptr, FileMergeSettings{});
    const ConfiguredSnapshotOptions options =
        snapshot_options_from_settings(settings, *store, WorkspacePathBase{root, root});
    TreeState state = init_tree_state(store, root, git.dir() / "state", {});
    snapshot(state, options.options());
    std::set<std::string> tracked;
    for (const auto& entry : state.file_states().entries()) {
      tracked.emplace(FileStates::path_of(entry).as_internal_string());
    }
    EXPECT_EQ(tracked, expected);
  }
}

}  // namespace
}  // namespace qv
