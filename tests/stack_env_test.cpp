// What every stack command stands on, through the real program: finding the workspace, the layers
// of configuration, the repository at its operation, the store directory, and the trunk with its
// bookmark. `stack untrack` without arguments serves as the command: it loads everything and
// needs no forge.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/repo_fixture.h"
#include "support/stack_workspace.h"
#include "vanto/forge/change_request_store.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::ProgramEnv;
using qv::testing::ProgramRun;

// GoogleTest builds a new fixture for each TEST_F, so every test gets its own workspace and may
// remove the user's config, damage records or block the store path without disturbing the others.
class StackEnvTest : public ::testing::Test {
 protected:
  // The extra arguments follow the subcommand, so global options such as -R and --color are
  // exercised in that position. A test that passes no cwd leaves the choice of directory to the
  // workspace helper.
  ProgramRun untrack(std::vector<std::string> extra = {}, const ProgramEnv& env = {},
                     std::optional<fs::path> cwd = std::nullopt) {
    std::vector<std::string> args = {"stack", "untrack"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.run(args, env, cwd);
  }

  qv::testing::StackWorkspace ws_{QV_VANTO_BINARY};
};

const std::string kTrunkUnresolved =
    "error: could not resolve trunk()\n\nSet the trunk bookmark in your qv config:\n"
    "  [revset-aliases]\n  'trunk()' = 'main@origin'\n";

TEST_F(StackEnvTest, TheWorkspaceIsFoundByWalkingUpButARepositoryPathIsTakenAsItIs) {
  // This has to come before the table is built: fs::canonical throws on a path that does not
  // exist. That is also why the expected text for "missing/dir" is a plain join.
  fs::create_directories(ws_.root() / "sub" / "dir");
  const std::string outside = "error: not a qv workspace (or any parent up to mount point)\n";
  struct Case {
    std::vector<std::string> args;
    fs::path cwd;
    int status;
    std::string err;
  };
  // The order matters. The first case that loads creates the store directory, and failing cases
  // require it to be absent, so a new failing case belongs above the first one with status 0.
  const std::vector<Case> cases = {
      {{}, ws_.home(), 1, outside},
      {{"-R", "sub"}, ws_.root(), 1,
       "error: not a qv workspace: " + fs::canonical(ws_.root() / "sub").string() + "\n"},
      {{"-R", "missing/dir"}, ws_.root(), 1,
       "error: not a qv workspace: " + (ws_.root() / "missing/dir").string() + "\n"},
      {{"--config", "ui.color=sometimes"}, ws_.root(), 1, ""},
      {{}, ws_.root() / "sub" / "dir", 0, ""},
      {{"-R", ws_.root().string()}, ws_.home(), 0, ""},
      {{"--repository=../..", "--at-op", "@"}, ws_.root() / "sub" / "dir", 0, ""},
  };
  for (const Case& c : cases) {
    const bool loads = c.status == 0;
    // Nothing is created in the repository by a command that fails to load.
    if (!loads) {
      EXPECT_FALSE(fs::exists(ws_.store_dir())) << ::testing::PrintToString(c.args);
    }
    ProgramRun r = untrack(c.args, {}, c.cwd);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
    // An empty err on a failing case means its text is not pinned, as for ui.color=sometimes; the
    // "error: " prefix is still required below. On a loading case, empty means that stderr must be
    // empty.
    if (!c.err.empty() || loads) {
      EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(r.err.starts_with("error: "), !loads) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::is_directory(ws_.store_dir()), loads);
  }
}

TEST_F(StackEnvTest, TrunkMustNameOneCommitThatALocalBookmarkPointsAt) {
  // A child of the trunk that gets only a remote bookmark, so release@origin resolves to exactly
  // one commit and still has no local bookmark on it.
  const qv::CommitId released =
      ws_.repo().write_commit({ws_.stack().trunk}, {{"r", "r\n"}}, "release\n").id;
  ws_.repo().record_operation("remote bookmarks", [&](qv::View& view) {
    qv::testing::set_remote_bookmark(view, "origin", "release", released);
    // Needed twice: by the main@origin case, and by the last run, where the built-in trunk() has
    // to find it once the config file is gone.
    qv::testing::set_remote_bookmark(view, "origin", "main", ws_.stack().trunk);
  });
  struct Case {
    std::string trunk;
    std::string err;
  };
  // No commit, several commits and an unknown name all give the same message. A single commit
  // without a local bookmark gives the other one, with hints only when the expression names a
  // remote bookmark, so stack-3+ gets none.
  const std::vector<Case> cases = {
      {"none()", kTrunkUnresolved},
      {"all()", kTrunkUnresolved},
      {"no-such-bookmark", kTrunkUnresolved},
      {"main | side", kTrunkUnresolved},
      {"release@origin",
       "error: no bookmark found at trunk commit\n"
       "Hint: The trunk is release@origin, and there is no local bookmark release\n"
       "Hint: Run `qv bookmark set release -r release@origin` to create it at the trunk "
       "commit\n"},
      {"stack-3+", "error: no bookmark found at trunk commit\n"},
      {"main@origin", ""},
      {"side", ""},
  };
  for (const Case& c : cases) {
    // The key keeps its single quotes because TOML does not allow parentheses in a bare key.
    ProgramRun r = untrack({"--config", "revset-aliases.'trunk()'=" + c.trunk});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.trunk;
    EXPECT_EQ(r.err, c.err) << c.trunk;
  }
  // Without the user's alias the built-in trunk() takes main@origin.
  fs::remove(ws_.home() / ".qvconfig.toml");
  ProgramRun builtin = untrack();
  EXPECT_EQ(builtin.status, 0) << builtin.err;
}

TEST_F(StackEnvTest, CommandLineLayersOverrideInTheirOrder) {
  // A warning is the one coloured thing `stack untrack` prints.
  struct Case {
    std::vector<std::string> args;
    ProgramEnv env;
    bool coloured;
  };
  // Together the rows fix a ranking from weakest to strongest: NO_COLOR, --color, --config,
  // --config-file. Position does not matter between different kinds: never.toml beats
  // ui.color=always whether it comes before or after it.
  const std::vector<Case> cases = {
      {{"--color", "always"}, {}, true},
      {{"--color", "always", "--config", "ui.color=never"}, {}, false},
      {{"--config", "ui.color=never", "--color=always"}, {}, false},
      {{"--color", "always"}, {{"NO_COLOR", "1"}}, true},
      {{}, {{"NO_COLOR", "1"}}, false},
      {{"--config", "ui.color=always"}, {}, true},
      {{"--config", "ui.color=always", "--config-file", "never.toml"}, {}, false},
      {{"--config-file", "never.toml", "--config", "ui.color=always"}, {}, false},
  };
  qv::testing::write_file(ws_.root() / "never.toml", "ui.color = 'never'\n");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // An untracked name gives a warning and still exits with 0. Without it there would be no
    // output in which to look for colour.
    args.push_back("nope");
    ProgramRun r = untrack(args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nope: not tracked, skipping"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b') != std::string::npos, c.coloured)
        << ::testing::PrintToString(c.args) << r.err;
  }
}

TEST_F(StackEnvTest, QuietDropsStatusLinesButNotWarnings) {
  // stack-1 has to be tracked, so that the run really removes a record and has something to be
  // quiet about.
  vanto::save_change_requests(vanto::ensure_store_dir(ws_.repo().repo_path()),
                              {{"stack-1", vanto::GitHubMeta{.number = 1}}});
  ProgramRun r = untrack({"--quiet", "stack-1", "nope"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: nope: not tracked, skipping\n");
  // Shows that --quiet silenced only the message and the record was still removed.
  EXPECT_TRUE(vanto::load_change_requests(ws_.store_dir()).empty());
}

TEST_F(StackEnvTest, AtOperationLoadsTheRepositoryAsItWasThen) {
  const std::string before = ws_.repo().repo()->op_id().hex();
  ws_.repo().record_operation("drop main", [](qv::View& view) {
    qv::testing::set_bookmark(view, "main", std::nullopt);
  });
  // Confirms that the newest operation really lacks the trunk, so the successes below can only
  // come from the older one.
  EXPECT_EQ(untrack().err, kTrunkUnresolved);
  // The full id, a 12-digit prefix and a relative form all have to reach the same operation. "@-"
  // does so only while "drop main" is the newest, so the runs in between must not record
  // operations.
  for (const std::string& op : {before, before.substr(0, 12), std::string("@-")}) {
    ProgramRun r = untrack({"--at-operation", op});
    EXPECT_EQ(r.status, 0) << op << r.err;
  }
  ProgramRun bad = untrack({"--at-op", "ffffffffffff"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("error: ")) << bad.err;
}

// A working copy's checkout record that cannot be read ends the command with a message that
// names the file and the way to recover, whatever the damage.
TEST_F(StackEnvTest, AnUnreadableCheckoutRecordIsNamedWithTheWayOut) {
  const fs::path record = ws_.root() / ".qv" / "working_copy" / "checkout";
  const std::string good = qv::testing::read_file(record);
  // Two kinds of damage: a record cut to 3 bytes, and one of the original length with every byte
  // replaced, so a check of the length alone would not catch both.
  for (const std::string& damaged : {good.substr(0, 3), std::string(good.size(), 'Z')}) {
    qv::testing::write_file(record, damaged);
    ProgramRun r = untrack();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: Failed to read checkout state\n")) << r.err;
    EXPECT_NE(r.err.find("Could not read the working copy's checkout record " + record.string() +
                         ". Run `qv workspace update-stale` to recover the working copy"),
              std::string::npos)
        << r.err;
  }
  qv::testing::write_file(record, good);
  // With the original bytes back the command works again, so the failed runs left nothing else
  // broken.
  EXPECT_EQ(untrack().status, 0);
}

TEST_F(StackEnvTest, AStoreDirectoryThatCannotBeMadeEndsTheCommand) {
  // A regular file occupies the directory's path. It has to be written before any successful run,
  // which would create the directory there.
  qv::testing::write_file(ws_.store_dir(), "a file where the directory goes\n");
  ProgramRun r = untrack();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: failed to init store: ")) << r.err;
}

}  // namespace
