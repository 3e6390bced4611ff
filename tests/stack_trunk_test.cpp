// Which bookmark the stack commands take for the trunk when several sit on the trunk commit (after
// a fast-forward merge the merged bookmark does, beside the trunk's own), how they fail when the
// local trunk bookmark is not there, and what `stack sync` says when there is nothing to fetch
// for the trunk. Run as a user runs the program: the real program, bare Git remotes and the fake
// GitHub or GitLab (submit_harness.h); what it did is read back with git and the fake forge's
// records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/transaction.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/commands/vc_commands.h"
#include "support/fake_forge.h"
#include "support/git_repo_fixture.h"
#include "support/pasted_command.h"
#include "support/repo_fixture.h"
#include "support/submit_harness.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

bool includes_text(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class StackTrunkTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

// Sets `trunk()` for the user in place of the harness's 'main': the built-in one when `definition`
// is none.
void set_trunk_alias(StackWorkspace& ws, const std::optional<std::string>& definition) {
  const fs::path file = ws.home() / ".qvconfig.toml";
  std::string text = read_file(file);
  const std::string line = "revset-aliases.'trunk()' = 'main'\n";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, line.size());
  if (definition) text += "revset-aliases.'trunk()' = '" + *definition + "'\n";
  write_file(file, text);
}

// a-fix was merged by a fast-forward: it sits on the trunk commit beside main, and so does its
// branch on origin, which nobody deleted. a-fix sorts before main.
void merge_a_fix(SubmitHarness& h) {
  h.remote_git({"update-ref", "refs/heads/a-fix", "main"});
  const CommitId trunk = h.workspace().stack().trunk;
  h.workspace().repo().record_operation("merged a-fix",
                                        [&](View& view) { set_bookmark(view, "a-fix", trunk); });
  h.track_on_remote({"main", "a-fix"});
}

std::string git_in(StackWorkspace& ws, std::vector<std::string> args) {
  args.insert(args.begin(), "--git-dir=" + ws.git_dir().string());
  return trim_newline(run_git(ws.git_dir(), args));
}

TEST_F(StackTrunkTest, TheTrunkOnTheRemoteIsDrawnAsTheTrunk) {
  struct Case {
    const char* name;
    bool by_commit_id;  // trunk() names the commit, no bookmark: only the remote's HEAD tells
    bool origin_head;   // origin's HEAD names main, as `git clone` leaves it
    const char* drawn;
  };
  const std::vector<Case> cases = {
      {"the built-in trunk() names main@origin", false, false, "\u25c6 main"},
      {"origin's default branch", true, true, "\u25c6 main"},
      {"nothing tells: the first in name order", true, false, "\u25c6 a-fix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    StackWorkspace& ws = h.workspace();
    merge_a_fix(h);
    set_trunk_alias(ws, c.by_commit_id ? std::optional(ws.stack().trunk.hex()) : std::nullopt);
    if (c.origin_head) {
      git_in(ws, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    }
    const ProgramRun log = h.run({"stack", "log"});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(includes_text(log.out, std::string(c.drawn) + "\n")) << log.out;
  }
}

// With the built-in trunk(): the bottom change request is based on main, and `stack sync
// --restack` fetches main, moves it, and puts the stack on it.
TEST_F(StackTrunkTest, SubmitAndSyncWorkOnTheTrunkOfTheRemote) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  StackWorkspace& ws = h.workspace();
  merge_a_fix(h);
  set_trunk_alias(ws, std::nullopt);

  const ProgramRun submit =
      h.run({"stack", "submit", "--auto-track-bookmarks", "--auto-accept", "--no-draft"});
  ASSERT_EQ(submit.status, 0) << submit.err;
  const auto by_branch = h.change_requests_by_branch();
  ASSERT_TRUE(by_branch.contains("stack-1")) << submit.err;
  EXPECT_EQ(h.target_of(by_branch.at("stack-1").front()), "main");

  const std::string moved = h.advance_remote_main("upstream", "moved on\n");
  const ProgramRun sync = h.run({"stack", "sync", "--restack"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_FALSE(includes_text(sync.err, "Nothing to fetch")) << sync.err;
  const View view = ws.repo().load()->view();
  const CommitId* main = ref_target_single_id(view_local_bookmark(view, RefName("main")));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->hex(), moved);
  const CommitId* one = ref_target_single_id(view_local_bookmark(view, RefName("stack-1")));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(git_in(ws, {"rev-parse", one->hex() + "^"}), moved);
}

TEST_F(StackTrunkTest, NothingToFetchForTheTrunkIsSaid) {
  FakeForge forge;
  SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
  const std::string warning =
      "Warning: Nothing to fetch for the trunk: main tracks no remote "
      "bookmark\n";
  // On no remote at all.
  ProgramRun r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(includes_text(r.err, warning)) << r.err;
  EXPECT_FALSE(includes_text(r.err, "qv bookmark track")) << r.err;

  // On origin, not tracked: how to track it.
  const CommitId trunk = h.workspace().stack().trunk;
  h.workspace().repo().record_operation("main on origin", [&](View& view) {
    set_remote_bookmark(view, "origin", "main", trunk, RemoteRefState::New);
  });
  h.workspace().init_working_copy();
  r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      includes_text(r.err, warning + "Hint: Run `qv bookmark track main --remote=origin` to fetch "
                                     "it from origin\n"))
      << r.err;

  // Tracked, it is fetched, and nothing is said of it.
  h.track_on_remote({"main"});
  r = h.run({"stack", "sync"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(includes_text(r.err, "Nothing to fetch")) << r.err;
}

// How the local trunk bookmark came apart from the trunk on origin.
enum class LocalMain { Deleted, Ahead, UntrackedBehind };

// a-fix, one commit on the trunk, was merged by a fast-forward: origin's main and a-fix are that
// commit, which is the trunk now, and so is the local a-fix. The local main is `local`, origin's
// main tracked unless it is untracked and behind.
void merge_a_fix_by_fast_forward(SubmitHarness& h, LocalMain local) {
  StackWorkspace& ws = h.workspace();
  const CommitId old_trunk = ws.stack().trunk;
  const CommitId fix = ws.repo().write_commit({old_trunk}, {{"fix", "fixed\n"}}, "a fix\n").id;
  const CommitId ahead = ws.repo().write_commit({fix}, {{"more", "more\n"}}, "more\n").id;
  ws.repo().record_operation("merged a-fix", [&](View& view) {
    set_bookmark(view, "a-fix", fix);
    set_remote_bookmark(view, "origin", "a-fix", fix);
    set_remote_bookmark(
        view, "origin", "main", fix,
        local == LocalMain::UntrackedBehind ? RemoteRefState::New : RemoteRefState::Tracked);
    switch (local) {
      case LocalMain::Deleted:
        set_bookmark(view, "main", std::nullopt);
        break;
      case LocalMain::Ahead:
        set_bookmark(view, "main", ahead);
        break;
      case LocalMain::UntrackedBehind:
        set_bookmark(view, "main", old_trunk);
        break;
    }
  });
  ws.init_working_copy();
  git_in(ws, {"push", h.remote_dir().string(), fix.hex() + ":refs/heads/main",
              fix.hex() + ":refs/heads/a-fix"});
}

// The `qv` command a hint of `err` names, as real bash hands it to `qv`, "qv" first.
std::vector<std::string> hinted_command_words(const std::string& err) {
  const std::optional<std::string> command = hinted_command(err, "qv ");
  if (!command) {
    ADD_FAILURE() << "no command in " << err;
    return {};
  }
  std::vector<std::string> words = pasted_command_words("qv", *command);
  words.insert(words.begin(), "qv");
  return words;
}

bool is_ancestor(StackWorkspace& ws, const CommitId& ancestor, const CommitId& descendant) {
  return run_git_unchecked(ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "merge-base",
                                          "--is-ancestor", ancestor.hex(), descendant.hex()})
      .success();
}

// Does what the hinted command does, as Quarvel's command line reads it, through the library's
// own bookmark operations: `bookmark set NAME -r NAME@REMOTE` puts the local bookmark there
// (refused for a move backwards or sideways without --allow-backwards, and so asked for only
// there); `bookmark track NAME --remote=REMOTE` starts tracking the remote bookmark, which merges
// it into the local one. Either way the local bookmark must end on the trunk commit.
void run_hinted_command(SubmitHarness& h, const std::string& err) {
  static const cli::Command quarvel = cli::declared_command_tree().build();
  const cli::ArgMatches top = cli::parse_command_line(quarvel, hinted_command_words(err));
  ASSERT_NE(top.subcommand_name(), nullptr);
  ASSERT_EQ(*top.subcommand_name(), "bookmark");
  const cli::ArgMatches& bookmark = *top.subcommand_matches();
  const std::string command = *bookmark.subcommand_name();
  const cli::ArgMatches& args = *bookmark.subcommand_matches();
  StackWorkspace& ws = h.workspace();
  RepoTransaction tx = start_repo_transaction(ws.repo().load());
  EditableRepo& repo = tx.repo();
  const std::vector<std::string> names = args.get_many<std::string>("names");
  ASSERT_EQ(names.size(), 1u);
  const RefName name(names.front());
  const RemoteRef there = repo.remote_bookmark(RemoteRefSymbol{name, RemoteName("origin")});
  ASSERT_NE(ref_target_single_id(there.target), nullptr);
  const CommitId trunk = *ref_target_single_id(there.target);
  if (command == "set") {
    ASSERT_EQ(*args.get_one<std::string>("revision"), names.front() + "@origin")
        << "the remote trunk bookmark";
    const RefTarget before = repo.local_bookmark_target(name);
    const CommitId* local = ref_target_single_id(before);
    const bool forward = !local || is_ancestor(ws, *local, trunk);
    EXPECT_EQ(args.get_flag("allow_backwards"), !forward);
    repo.put_local_bookmark(name, RefTarget::normal(trunk));
  } else {
    ASSERT_EQ(command, "track");
    ASSERT_EQ(args.get_many<std::string>("remotes"), std::vector<std::string>{"origin"});
    repo.start_tracking_remote_bookmark(RemoteRefSymbol{name, RemoteName("origin")});
  }
  EXPECT_EQ(repo.local_bookmark_target(name), RefTarget::normal(trunk));
  commit_transaction(std::move(tx), "the hinted command");
}

// The local main deleted, ahead, or untracked and behind, with the merged a-fix on the trunk
// commit: every stack command fails before it pushes, creates or retargets anything, saying
// where main is and how to bring it to the trunk; done as told, the stack stays on main.
TEST_F(StackTrunkTest, ALocalTrunkBookmarkOffTheTrunkFailsEveryCommandWithItsWayBack) {
  struct Case {
    const char* name;
    LocalMain local;
    const char* hints;
  };
  const std::string is = "Hint: The trunk is main@origin, and ";
  const std::vector<Case> cases = {
      {"main deleted", LocalMain::Deleted,
       "there is no local bookmark main\n"
       "Hint: Run `qv bookmark set main -r main@origin` to create it at the trunk commit\n"},
      {"main ahead", LocalMain::Ahead,
       "the local bookmark main is ahead of it\n"
       "Hint: Run `qv bookmark set main -r main@origin --allow-backwards` to move it to the "
       "trunk commit\n"},
      {"main untracked and behind", LocalMain::UntrackedBehind,
       "the local bookmark main is behind it\n"
       "Hint: Run `qv bookmark track main --remote=origin` to move it to the trunk commit\n"},
  };
  const std::vector<std::string> submit = {"stack", "submit", "--auto-track-bookmarks",
                                           "--auto-accept", "--no-draft"};
  // Each case on both forges.
  std::vector<std::pair<ForgeKind, Case>> runs;
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    for (const Case& c : cases) runs.emplace_back(kind, c);
  }
  for (const auto& [kind, c] : runs) {
    SCOPED_TRACE(fmt::format("{}, {}", kind == ForgeKind::GitLab ? "GitLab" : "GitHub", c.name));
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    StackWorkspace& ws = h.workspace();
    set_trunk_alias(ws, std::nullopt);
    h.track_on_remote({"main"});
    const ProgramRun first = h.run(submit);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::uint64_t bottom = h.change_requests_by_branch().at("stack-1").front();
    ASSERT_EQ(h.target_of(bottom), "main");

    merge_a_fix_by_fast_forward(h, c.local);
    const auto branches = h.remote_branches();
    const OperationId operation = ws.repo().load()->op_id();
    const std::string records = h.decoded_store();
    forge.clear_requests();
    std::string err;
    for (const std::vector<std::string>& args : {submit,
                                                 {"stack", "sync"},
                                                 {"stack", "log"},
                                                 {"stack", "clean"},
                                                 {"stack", "untrack", "stack-1"}}) {
      SCOPED_TRACE(args[1]);
      const ProgramRun r = h.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: no bookmark found at trunk commit\n" + is + c.hints);
      err = r.err;
    }
    EXPECT_TRUE(forge.requests().empty());
    EXPECT_EQ(h.remote_branches(), branches);
    EXPECT_EQ(ws.repo().load()->op_id(), operation);
    EXPECT_EQ(h.decoded_store(), records);

    run_hinted_command(h, err);
    const ProgramRun again = h.run(submit);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(h.target_of(bottom), "main");
    EXPECT_EQ(h.change_requests_by_branch().count("a-fix"), 0u);
    const std::vector<std::string> comments = h.comments_on(bottom);
    ASSERT_FALSE(comments.empty());
    EXPECT_TRUE(includes_text(comments.back(), "\u25c6  main\n")) << comments.back();
    for (const std::string& comment : comments) {
      EXPECT_FALSE(includes_text(comment, "a-fix")) << comment;
    }
    const ProgramRun log = h.run({"stack", "log"});
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_TRUE(includes_text(log.out, "\u25c6 main\n")) << log.out;
    EXPECT_FALSE(includes_text(log.out, "a-fix")) << log.out;
  }
}

}  // namespace
}  // namespace qv::testing
