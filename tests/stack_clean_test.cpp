// `stack clean` and `stack untrack` through the real program against the fake GitHub and GitLab:
// which records go, what is printed, which forge is asked (and how often), and what the store file
// holds afterwards, read back with protoc.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/process.h"
#include "support/forge_fixture.h"
#include "support/repo_fixture.h"
#include "support/stack_workspace.h"
#include "support/submit_harness.h"
#include "vanto/forge/change_request_store.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::FakePullRequest;
using qv::testing::ProgramEnv;
using qv::testing::ProgramRun;
using vanto::ChangeRequests;
using vanto::GitHubMeta;
using vanto::GitLabMeta;

// The default repository of the fixture: SetUp puts it on the fake github.com, and the origin of a
// StackWorkspace made without a URL points at it, so records built by pr() are looked up there
// unless a test says otherwise.
constexpr std::string_view kRepo = "owner/repo";

// Both repository fields get the same value, so the record describes a pull request inside one
// repository. That value ties the record to its repository: a pull request with the same number
// elsewhere does not count as this one.
GitHubMeta pr(std::uint64_t number, std::string branch, std::string repo = std::string(kRepo)) {
  GitHubMeta meta;
  meta.number = number;
  meta.source_branch = branch;
  meta.target_branch = "main";
  meta.source_repo = repo;
  meta.target_repo = repo;
  return meta;
}

// The bookmark names of the store file, as protoc reads its map entries.
std::set<std::string> stored_names(const fs::path& file) {
  // The file's bytes go to protoc as input, so the names are read without the program's own
  // decoder and a mistake shared by its encoder and decoder would still show. An empty file gives
  // an empty set.
  const std::string text = qv::testing::run_ok(
      file.parent_path(), {"protoc", "--decode_raw"}, qv::testing::read_file(file));
  std::set<std::string> names;
  // Raw decoding prints fields by number and indents each nesting level by two spaces. Exactly two
  // spaces before field 1 therefore means the key of a map entry, as in `  1: "stack-1"`; a string
  // field 1 inside the record's value sits deeper and does not match.
  static const std::regex kKey(R"re(^  1: "(.*)"$)re");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kKey)) names.insert(m[1]);
  }
  return names;
}

// Tells whether a store file was saved again. It relies on a save putting a new file in place of
// the old one: an equal inode then means that no save happened, even one that would have written
// the same bytes. When stat fails, the expectation is recorded and the zeroed struct gives 0.
ino_t inode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_ino;
}

// Gives each test a fresh workspace and a fake forge with tokens for both services. Tests usually
// add pull requests, save records that name them with store(), start the program with run(), then
// compare its stderr, the stored names and the number of requests. The workspace member is built
// before SetUp runs.
class StackCleanTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before the forge is used.
    if (IsSkipped()) return;
    forge().set_token("github.com", "gh-token");
    forge().set_token("gitlab.com", "gl-token");
    forge().add_github_repo("github.com", kRepo, {"main", "stack-1", "stack-2", "stack-3"});
  }

  // Returns the number the forge gave the new pull request. Numbers count up from 1 within a
  // repository, so the order of the calls in a test fixes the numbers in its expected output. A
  // merged pull request is state "closed" with merged set; "closed" alone means closed without
  // merging.
  std::uint64_t add_pr(std::string branch, std::string state = "open", bool merged = false,
                       std::string repo = std::string(kRepo)) {
    FakePullRequest fake;
    fake.title = branch;
    fake.head_ref = branch;
    fake.state = std::move(state);
    fake.merged = merged;
    return forge().add_pull_request("github.com", repo, fake);
  }

  // Replaces the whole store file, so records from an earlier call or left by a command are gone
  // afterwards.
  void store(const ChangeRequests& records) {
    vanto::save_change_requests(vanto::ensure_store_dir(ws_.repo().repo_path()), records);
  }

  ProgramRun run(std::vector<std::string> args) {
    return ws_.run(std::move(args), {{"GH_TOKEN", "gh-token"}, {"GITLAB_TOKEN", "gl-token"}});
  }

  // Counts from the start of the test or from the last clear_requests(), not per command; a test
  // that runs several commands has to add them up or clear in between.
  std::size_t forge_requests() { return forge().requests().size(); }

  qv::testing::StackWorkspace ws_{QV_VANTO_BINARY};
};

// One record for each way a record can be judged: no bookmark at all (gone-a, gone-b), closed
// (stack-1), merged with its bookmark still there (stack-2), open (stack-3), merged with only a
// remote bookmark (remote-only) and unknown to the forge (side). Two stale and one closed record
// make the 3 entries; the other four must stay.
TEST_F(StackCleanTest, StaleRecordsThenClosedOnesAreListedAndRemovedWithOneSave) {
  const std::uint64_t closed = add_pr("stack-1", "closed");
  const std::uint64_t merged = add_pr("stack-2", "closed", true);
  const std::uint64_t open = add_pr("stack-3");
  const std::uint64_t kept_remote = add_pr("remote-only", "closed", true);
  // Only a remote bookmark has this name. It has to be enough to keep the record from being stale,
  // and a merged change request is no reason for clean to drop it either.
  ws_.repo().record_operation("remote-only bookmark", [&](qv::View& view) {
    qv::testing::set_remote_bookmark(view, "origin", "remote-only", ws_.stack().s1);
  });
  // gone-b has different id and iid values, which shows that the iid is what gets printed: `MR
  // !3`, not 9.
  store({{"gone-a", pr(101, "gone-a")},
         {"gone-b", GitLabMeta{.id = 9, .iid = 3, .source_branch = "gone-b",
                               .target_branch = "main"}},
         {"stack-1", pr(closed, "stack-1")},
         {"stack-2", pr(merged, "stack-2")},
         {"stack-3", pr(open, "stack-3")},
         {"remote-only", pr(kept_remote, "remote-only")},
         {"side", pr(999, "side")}});
  const std::string before = qv::testing::read_file(ws_.store_file());
  // The stale records come first, in name order, then the closed one. The {0} stands for the verb,
  // so the dry run and the real run are held to the same three lines.
  const std::string lines =
      "{0} gone-a: GitHub PR #101 (gone-a \u2192 main) (bookmark no longer exists)\n"
      "{0} gone-b: GitLab MR !3 (gone-b \u2192 main) (bookmark no longer exists)\n"
      "{0} stack-1: GitHub PR #1 (stack-1 \u2192 main) (change request is closed)\n";
  auto with_action = [&](const std::string& action) {
    return std::regex_replace(lines, std::regex(R"(\{0\})"), action);
  };

  // "side" names a pull request the forge does not have: that is said after what could be done,
  // with the command that drops the record, and fails the command.
  const std::string side_failed =
      "Warning: Could not look up the change request of side on github.com/owner/repo\n"
      "  caused by: Could not resolve to a PullRequest with the number of 999.\n"
      "Hint: Drop the record the forge does not have with `qv-vanto stack untrack side`, then "
      "run the command again.\n"
      "error: the forge does not have the tracked change request(s) of side; their records stay "
      "tracked\n";
  ProgramRun dry = run({"stack", "clean", "--dry-run"});
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, with_action("Would remove") +
                         "Dry run: 3 entry(ies) would be removed (2 stale, 1 inactive)\n" +
                         side_failed);
  // A dry run must leave the store byte for byte as it was, although it reports the same entries
  // and also exits with 1 because of side.
  EXPECT_EQ(qv::testing::read_file(ws_.store_file()), before);
  // Stale records are never sent: one request for the five others.
  ASSERT_EQ(forge_requests(), 1u);
  EXPECT_EQ(forge().requests()[0].path, "/graphql");

  ProgramRun real = run({"stack", "clean"});
  EXPECT_EQ(real.status, 1) << real.err;
  EXPECT_EQ(real.err,
            with_action("Removing") + "Cleaned 3 entry(ies) (2 stale, 1 inactive)\n" + side_failed);
  EXPECT_EQ(stored_names(ws_.store_file()),
            (std::set<std::string>{"remote-only", "side", "stack-2", "stack-3"}));
  // The requests were not cleared after the dry run: one from it and one from the real run make 2.
  EXPECT_EQ(forge_requests(), 2u);

  // Nothing is left that can be cleaned: nothing is written, and "side" is still no reason to say
  // there was nothing to clean.
  const ino_t inode = inode_of(ws_.store_file());
  ProgramRun again = run({"stack", "clean"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, side_failed);
  EXPECT_EQ(inode_of(ws_.store_file()), inode);
  // This store no longer holds side, so nothing fails any more and the exit status becomes 0. The
  // inode has to be read after this save, which itself replaces the file.
  store({{"stack-3", pr(open, "stack-3")}});
  const ino_t clean_inode = inode_of(ws_.store_file());
  ProgramRun clean = run({"stack", "clean"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "Nothing to clean\n");
  EXPECT_EQ(inode_of(ws_.store_file()), clean_inode);
}

// Pull request 5 is never added to the fake forge, yet both runs succeed: the record has no
// bookmark, so it is removed as stale without a look-up.
TEST_F(StackCleanTest, OneRemovedRecordAndQuietOutput) {
  store({{"gone", pr(5, "gone")}});
  ProgramRun quiet = run({"stack", "clean", "--quiet"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(stored_names(ws_.store_file()).empty());
  // Removing the last record leaves an empty file rather than no file, since a protobuf message
  // without fields encodes to zero bytes.
  EXPECT_EQ(qv::testing::read_file(ws_.store_file()), "");

  store({{"gone", pr(5, "gone")}});
  EXPECT_EQ(run({"stack", "clean"}).err,
            "Removing gone: GitHub PR #5 (gone \u2192 main) (bookmark no longer exists)\n"
            "Cleaned 1 entry(ies) (1 stale, 0 inactive)\n");
}

// With a usable remote and no records, clean succeeds without a request and without creating the
// store file. With remotes that give no forge, the same empty store is an error for both commands,
// so the forge is checked before they can report that nothing is tracked.
TEST_F(StackCleanTest, AForgeIsNeededEvenWithNothingTracked) {
  ProgramRun empty = run({"stack", "clean"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "No tracked change requests\n");
  EXPECT_EQ(forge_requests(), 0u);
  EXPECT_FALSE(fs::exists(ws_.store_file()));

  // A remote without a host gives no forge and nothing to declare; one on a host of unknown forge
  // type is named, with how to declare it.
  const std::string no_forge = "error: no forge detected \u2014 is a git remote configured?\n";
  for (const auto& [url, error] : std::vector<std::pair<std::string, std::string>>{
           {"/srv/git/owner/repo.git", no_forge},
           {"https://example.org/owner/repo.git",
            no_forge + "Hint: Remote origin is on example.org, a host of unknown forge type: set "
                       "`vanto.forges.\"example.org\".type` to \"github\" or \"gitlab\" in the "
                       "configuration, or run `qv-vanto stack sync` on a terminal to choose\n"}}) {
    qv::testing::run_ok(ws_.git_dir(), {"git", "--git-dir", ws_.git_dir().string(), "remote",
                                        "set-url", "origin", url});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stack", "clean"},
          std::vector<std::string>{"stack", "untrack", "--all-inactive"}}) {
      ProgramRun r = run(args);
      EXPECT_EQ(r.status, 1);
      // The whole of stderr is compared, so a message such as "No tracked change requests" next to
      // the error would fail the test too.
      EXPECT_EQ(r.err, error);
    }
  }
  // Untracking by name never needs the forge.
  EXPECT_EQ(run({"stack", "untrack", "x"}).status, 0);
}

// Remotes on a host of unknown forge type: every stack command that needs a forge names the host
// and how to declare it, once per host, and `stack log` still draws and says why it shows no
// state. Declared, the host is detected.
TEST_F(StackCleanTest, AHostOfUnknownForgeTypeIsNamedWithHowToDeclareIt) {
  // The host is quoted inside the setting's name because its dots would otherwise split it into
  // several TOML keys.
  const std::string setting = "`vanto.forges.\"github.example.test\".type`";
  const std::string hint =
      "Hint: Remotes fork, origin are on github.example.test, a host of unknown forge type: set " +
      setting +
      " to \"github\" or \"gitlab\" in the configuration, or run `qv-vanto stack sync` on a "
      "terminal to choose\n";
  const std::string no_forge = "error: no forge detected \u2014 is a git remote configured?\n";
  // The two remotes write the same host in different forms, HTTPS here and scp style for fork. The
  // hint has to recognise them as one host and list both names in one sentence, fork before
  // origin.
  qv::testing::StackWorkspace ws(QV_VANTO_BINARY, "https://github.example.test/owner/repo.git");
  ws.add_remote("fork", "git@github.example.test:me/repo.git");
  vanto::save_change_requests(vanto::ensure_store_dir(ws.repo().repo_path()),
                              {{"stack-1", pr(1, "stack-1")}, {"stack-2", pr(2, "stack-2")}});
  const ProgramEnv tokens = {{"GH_TOKEN", "gh-token"}, {"GH_ENTERPRISE_TOKEN", "ghe-token"}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stack", "clean"},
        std::vector<std::string>{"stack", "untrack", "--all-inactive"},
        std::vector<std::string>{"stack", "submit", "--auto-track-bookmarks", "--auto-accept"}}) {
    ProgramRun r = ws.run(args, tokens);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, no_forge + hint) << args[1];
  }
  // For the log the forge is an extra: the same missing forge that stops the other commands with
  // status 1 becomes a warning here, and the commits are still drawn with status 0.
  ProgramRun log = ws.run({"stack", "log", "-r", "stack-1::stack-2"}, tokens);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.out.find("stack-2 "), std::string::npos) << log.out;
  EXPECT_EQ(log.err,
            "Warning: Could not look up the change requests of stack-1, stack-2\n"
            "  caused by: no forge detected\n" +
                hint);
  // Covers all four commands above: nothing is sent to a host before its forge type is known,
  // although tokens are in the environment.
  EXPECT_EQ(forge_requests(), 0u);

  // Declared, the host is GitHub Enterprise: the state is asked for there, and nothing is said.
  forge().set_token("github.example.test", "ghe-token");
  forge().add_github_repo("github.example.test", kRepo, {"main", "stack-1"});
  // This pull request gets number 1 on the new host, which is what the record of stack-1 names. No
  // number 2 is added for stack-2, so the log below asks for stack-1 alone.
  forge().add_pull_request("github.example.test", kRepo, {.title = "one", .head_ref = "stack-1"});
  ws.append_user_config("[vanto.forges.\"github.example.test\"]\ntype = \"github\"\n");
  log = ws.run({"stack", "log", "-r", "stack-1"}, tokens);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.err, "");
  EXPECT_NE(log.out.find("github.example.test:owner/repo#1"), std::string::npos) << log.out;
}

// Each case sets up remotes and settings and checks which repository a single look-up goes to.
// Both candidates have an open pull request #1 for stack-1, so the command succeeds with either
// and only the recorded query shows which was chosen.
TEST_F(StackCleanTest, TheForgeOfThePushRemoteOrOfTheUpstreamIsAsked) {
  forge().add_github_repo("github.com", "me/repo", {"main", "stack-1"});
  forge().add_github_repo("github.com", "zzz/repo", {"main", "stack-1"});
  // Pull request #1 in each repository the record may be looked up in.
  add_pr("stack-1");
  add_pr("stack-1", "open", false, "zzz/repo");
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> remotes;  // besides origin on owner/repo
    std::vector<std::string> config;
    // A value that begins with "error: " is the complete expected stderr, and then no request may
    // be sent; anything else is an owner/name pair.
    std::string asked;  // the repository whose records were looked up, or the error
  };
  // A remote named `upstream` is asked in place of origin without any setting, while another name
  // such as aaa or up counts only when vanto.upstream-remote names it. When git.push names a
  // missing remote, origin's repository is asked even though an upstream remote exists.
  const std::vector<Case> cases = {
      {"origin alone", {}, {}, "owner/repo"},
      {"another remote first in name order", {{"aaa", "https://github.com/zzz/repo"}}, {},
       "owner/repo"},
      {"fork workflow", {{"upstream", "https://github.com/zzz/repo"}}, {}, "zzz/repo"},
      // The program's libgit2 has no SSH transport: SSH remotes are still read and detected.
      {"upstream over SSH, scp form", {{"upstream", "git@github.com:zzz/repo.git"}}, {},
       "zzz/repo"},
      {"upstream over SSH, URL form", {{"upstream", "ssh://git@github.com/zzz/repo.git"}}, {},
       "zzz/repo"},
      {"configured upstream", {{"up", "https://github.com/zzz/repo"}},
       {"vanto.upstream-remote=up"}, "zzz/repo"},
      {"upstream equal to the push remote", {{"upstream", "https://github.com/zzz/repo"}},
       {"vanto.upstream-remote=origin"}, "owner/repo"},
      {"empty upstream setting", {{"aaa", "https://github.com/zzz/repo"}},
       {"vanto.upstream-remote="}, "owner/repo"},
      {"push remote that does not exist", {{"upstream", "https://github.com/zzz/repo"}},
       {"git.push=nowhere"}, "owner/repo"},
      {"upstream without forge", {{"upstream", "https://example.org/zzz/repo"}}, {},
       "error: upstream remote `upstream` has no detected forge \u2014 check your git remotes\n"
       "Hint: Remote upstream is on example.org, a host of unknown forge type: set "
       "`vanto.forges.\"example.org\".type` to \"github\" or \"gitlab\" in the configuration, or "
       "run `qv-vanto stack sync` on a terminal to choose\n"},
  };
  for (const Case& c : cases) {
    qv::testing::StackWorkspace ws(QV_VANTO_BINARY);
    for (const auto& [name, url] : c.remotes) ws.add_remote(name, url);
    // Unlike pr(), this record leaves its source and target repositories unset, so it is not bound
    // to owner/repo and fits whichever repository the case expects to be asked.
    vanto::save_change_requests(vanto::ensure_store_dir(ws.repo().repo_path()),
                                {{"stack-1", GitHubMeta{.number = 1, .source_branch = "stack-1",
                                                        .target_branch = "main"}}});
    std::vector<std::string> args = {"stack", "clean"};
    for (const std::string& setting : c.config) {
      args.push_back("--config");
      args.push_back(setting);
    }
    // The workspace is new for each case but the forge is shared, so earlier requests have to be
    // dropped before counting.
    forge().clear_requests();
    ProgramRun r = ws.run(args, {{"GH_TOKEN", "gh-token"}});
    if (c.asked.starts_with("error: ")) {
      EXPECT_EQ(r.err, c.asked) << c.label;
      EXPECT_EQ(forge_requests(), 0u) << c.label;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    const auto requests = forge().requests();
    ASSERT_EQ(requests.size(), 1u) << c.label;
    // The repositories share the name "repo", so the owner tells them apart: "zzz/repo" gives zzz,
    // which is searched for with its quotes in the GraphQL query.
    const std::string owner = c.asked.substr(0, c.asked.find('/'));
    EXPECT_NE(requests[0].json()["query"].get<std::string>().find("\"" + owner + "\""),
              std::string::npos)
        << c.label << requests[0].body;
  }
}

TEST_F(StackCleanTest, ARecordIsJudgedOnlyByItsOwnChangeRequest) {
  // The fork has its own pull request #1, closed; upstream's #1 is the tracked one and is open.
  forge().add_github_repo("github.com", "me/repo", {"main", "stack-1"});
  FakePullRequest fork_pr;
  fork_pr.head_ref = "stack-1";
  fork_pr.state = "closed";
  // The test depends on both pull requests having the same number. If the fork's closed #1 were
  // taken for the tracked one, clean would remove the record of an open pull request.
  ASSERT_EQ(forge().add_pull_request("github.com", "me/repo", fork_pr), 1u);
  ASSERT_EQ(add_pr("stack-1"), 1u);
  qv::testing::StackWorkspace fork(QV_VANTO_BINARY, "https://github.com/me/repo.git");
  vanto::save_change_requests(vanto::ensure_store_dir(fork.repo().repo_path()),
                              {{"stack-1", pr(1, "stack-1")}});
  // Without the upstream remote no client can tell the record's state: that is said, and neither
  // command claims there was nothing to do.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stack", "clean"},
        std::vector<std::string>{"stack", "untrack", "--all-inactive"}}) {
    ProgramRun r = fork.run(args, {{"GH_TOKEN", "gh-token"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "Warning: Could not look up the change request of stack-1 on github.com/me/repo\n"
              "  caused by: the forge answered with another change request: "
              "github.com:me/repo#1\n"
              "error: could not look up 1 tracked change request(s); their records stay tracked\n");
  }
  EXPECT_EQ(stored_names(fork.store_file()), std::set<std::string>{"stack-1"});
  // With the upstream remote known, the record is looked up there.
  fork.add_remote("upstream", "https://github.com/owner/repo.git");
  forge().clear_requests();
  EXPECT_EQ(fork.run({"stack", "clean"}, {{"GH_TOKEN", "gh-token"}}).err, "Nothing to clean\n");
  ASSERT_EQ(forge_requests(), 1u);
  EXPECT_NE(forge().requests()[0].json()["query"].get<std::string>().find("\"owner\""),
            std::string::npos)
      << forge().requests()[0].body;
}

// The pull requests get numbers 1 to 4 in the order they are added. Together they cover closed and
// merged with a bookmark, and merged and open without one.
TEST_F(StackCleanTest, UntrackByNameAndAllInactive) {
  const std::uint64_t closed = add_pr("stack-1", "closed");
  const std::uint64_t merged = add_pr("stack-2", "closed", true);
  const std::uint64_t merged_gone = add_pr("gone", "closed", true);
  const std::uint64_t open_gone = add_pr("gone-open");
  const ChangeRequests all = {{"stack-1", pr(closed, "stack-1")},
                              {"stack-2", pr(merged, "stack-2")},
                              {"gone", pr(merged_gone, "gone")},
                              {"gone-open", pr(open_gone, "gone-open")}};
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::set<std::string> left;
    std::size_t requests;
  };
  // A repeated name finds its record already gone the second time and is skipped with a warning.
  // --all-inactive drops a closed record even with its bookmark, but a merged one only when the
  // bookmark is gone: stack-1 and gone go, stack-2 stays. gone-open stays as well, because a
  // missing bookmark alone is not inactive.
  const std::vector<Case> cases = {
      {{}, "", {"gone", "gone-open", "stack-1", "stack-2"}, 0},
      {{"a", "stack-2"},
       "Warning: a: not tracked, skipping\nUntracked: stack-2\nRemoved 1 entry(ies) from tracking\n",
       {"gone", "gone-open", "stack-1"},
       0},
      {{"stack-2", "stack-2"},
       "Untracked: stack-2\nWarning: stack-2: not tracked, skipping\n"
       "Removed 1 entry(ies) from tracking\n",
       {"gone", "gone-open", "stack-1"},
       0},
      {{"x", "y"},
       "Warning: x: not tracked, skipping\nWarning: y: not tracked, skipping\n",
       {"gone", "gone-open", "stack-1", "stack-2"},
       0},
      {{"--all-inactive"},
       "Untracking gone: GitHub PR #3 (gone \u2192 main) (change request is merged and bookmark "
       "removed)\n"
       "Untracking stack-1: GitHub PR #1 (stack-1 \u2192 main) (change request is closed)\n"
       "Removed 2 entry(ies) from tracking\n",
       {"gone-open", "stack-2"},
       1},
  };
  for (const Case& c : cases) {
    // Every case starts from all four records. The inode is read after this save, so that a later
    // difference can only come from the command.
    store(all);
    const ino_t inode = inode_of(ws_.store_file());
    forge().clear_requests();
    std::vector<std::string> args = {"stack", "untrack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun r = run(args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(stored_names(ws_.store_file()), c.left) << label;
    EXPECT_EQ(forge_requests(), c.requests) << label;
    // The file is rewritten only when something was removed.
    EXPECT_EQ(inode_of(ws_.store_file()) == inode, c.left.size() == all.size()) << label;
  }

  store({{"stack-3", pr(add_pr("stack-3"), "stack-3")}});
  EXPECT_EQ(run({"stack", "untrack", "--all-inactive"}).err,
            "No inactive change requests found\n");
  store({});
  EXPECT_EQ(run({"stack", "untrack", "--all-inactive"}).err,
            "No inactive change requests found\n");
  // Both bytes have the high bit set, so the first varint never ends and the file cannot be
  // decoded. Untrack without names is silent and succeeds on a good store, as the first case
  // shows, so this failure shows that it reads the store even then.
  qv::testing::write_file(ws_.store_file(), "\xff\xff");
  ProgramRun corrupt = run({"stack", "untrack"});
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_TRUE(corrupt.err.starts_with("error: failed to decode protobuf: ")) << corrupt.err;
}

// When the forge's answers fail, the commands say what failed, once per forge with its causes,
// never that there was nothing to do, and fail; what they could do without the forge (a stale
// record) is still done.
TEST_F(StackCleanTest, AFailedLookUpIsSaidOnceAndFailsTheCommand) {
  struct Case {
    std::string label;
    std::string forge;  // "github" or "gitlab"
    qv::testing::FakeResponse answer;
  };
  // Builds an answer from a status and a body and leaves the headers at their defaults; the
  // redirect adds its Location afterwards.
  const auto json = [](int status, std::string body) {
    return qv::testing::FakeResponse{status, std::move(body)};
  };
  qv::testing::FakeResponse redirect = json(302, "");
  redirect.headers = {{"Location", "https://elsewhere.example/graphql"}};
  // The status alone does not decide: a 200 with broken JSON, or with GraphQL errors and null
  // data, has to count as a failed look-up just like a 401 or a redirect.
  const std::vector<Case> cases = {
      {"401", "github", json(401, R"({"message":"Bad credentials"})")},
      {"403", "github", json(403, R"({"message":"Resource not accessible by integration"})")},
      {"500", "github", json(500, R"({"message":"Server Error"})")},
      {"invalid JSON", "github", json(200, "{\"data\": {")},
      {"redirect", "github", redirect},
      {"GraphQL errors with 200", "github",
       json(200, R"({"data":null,"errors":[{"type":"RATE_LIMITED",)"
                 R"("message":"API rate limit exceeded for user ID 1."}]})")},
      {"GitLab 401", "gitlab", json(401, R"({"message":"401 Unauthorized"})")},
      {"GitLab 500", "gitlab", json(500, R"({"message":"500 Internal Server Error"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool gitlab = c.forge == "gitlab";
    qv::testing::StackWorkspace ws(QV_VANTO_BINARY, gitlab ? "https://gitlab.com/owner/repo.git"
                                                           : "https://github.com/owner/repo.git");
    // The return type is spelled out because the two branches return different types. For GitLab
    // the id differs from the iid, so 7 gives id 107 and iid 7.
    const auto record = [&](std::uint64_t n, const std::string& branch) -> vanto::ForgeMeta {
      if (gitlab)
        return GitLabMeta{
            .id = 100 + n, .iid = n, .source_branch = branch, .target_branch = "main"};
      return pr(n, branch);
    };
    const ChangeRequests records = {{"gone", record(7, "gone")},
                                    {"stack-1", record(1, "stack-1")},
                                    {"stack-2", record(2, "stack-2")}};
    // The interceptor answers every request, so no pull requests need to be set up. It refers to
    // the current case and stays installed on the shared forge until it is reset at the end of the
    // iteration.
    forge().set_interceptor([&](const qv::testing::RecordedRequest&) { return c.answer; });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stack", "clean", "--dry-run"},
          std::vector<std::string>{"stack", "clean"},
          std::vector<std::string>{"stack", "untrack", "--all-inactive"}}) {
      const std::string label = ::testing::PrintToString(args);
      // Saved again for each command, because the real clean removes gone and untrack needs to
      // find all three records.
      vanto::save_change_requests(vanto::ensure_store_dir(ws.repo().repo_path()), records);
      ProgramRun r = ws.run(args, {{"GH_TOKEN", "gh-token"}, {"GITLAB_TOKEN", "gl-token"}});
      EXPECT_EQ(r.status, 1) << label << r.err;
      // One warning for the forge, naming the bookmarks, with what failed below it. Untracking
      // has no stale pass: the stale record is looked up too.
      const bool untrack = args[1] == "untrack";
      const std::string warning = "Warning: Could not look up the change request";
      EXPECT_EQ(qv::testing::count_of(r.err, warning), 1u) << label << r.err;
      EXPECT_NE(r.err.find(warning + "s of " + (untrack ? "gone, " : "") + "stack-1, stack-2 on " +
                           (gitlab ? "gitlab.com" : "github.com") + "/owner/repo\n  "),
                std::string::npos)
          << label << r.err;
      // Clean takes gone out as stale before asking, which leaves 2 failed look-ups; untrack asks
      // for all 3.
      EXPECT_TRUE(
          r.err.ends_with(fmt::format("error: could not look up {} tracked change "
                                      "request(s); their records stay tracked\n",
                                      untrack ? 3 : 2)))
          << label << r.err;
      for (const char* nothing : {"Nothing to clean", "No inactive change requests found"}) {
        EXPECT_EQ(r.err.find(nothing), std::string::npos) << label << nothing << r.err;
      }
      // Only the stale record goes, and only for a real clean.
      const bool cleaned = args == std::vector<std::string>{"stack", "clean"};
      const std::set<std::string> left = cleaned
                                             ? std::set<std::string>{"stack-1", "stack-2"}
                                             : std::set<std::string>{"gone", "stack-1", "stack-2"};
      EXPECT_EQ(stored_names(ws.store_file()), left) << label;
      if (cleaned) {
        EXPECT_NE(r.err.find("Cleaned 1 entry(ies) (1 stale, 0 inactive)\n"), std::string::npos)
            << r.err;
      }
    }
    forge().set_interceptor(nullptr);
  }
}

// A command that loaded the records before another one saved keeps what the other one saved: the
// test holds the store's lock while the command waits for it, and saves a new record meanwhile.
TEST_F(StackCleanTest, RecordsSavedByAnotherCommandMeanwhileAreKept) {
  struct Case {
    std::vector<std::string> args;
    std::string removed;
    std::string last_line_before_save;
  };
  const std::vector<Case> cases = {
      {{"stack", "untrack", "stack-1"}, "stack-1", "Untracked: stack-1\n"},
      {{"stack", "clean"}, "gone", "Removing gone: "},
  };
  for (const Case& c : cases) {
    const std::uint64_t open = add_pr("stack-1");
    store({{"stack-1", pr(open, "stack-1")}, {"gone", pr(77, "gone")}});
    const fs::path lock = ws_.store_dir() / "change_requests.pb.lock";
    // The lock file has to exist before the child starts, or the child could take the lock and
    // finish its save before the test steps in.
    qv::testing::write_file(lock, "");

    qv::ProcessSpec spec =
        ws_.spec(c.args, {{"GH_TOKEN", "gh-token"}, {"GITLAB_TOKEN", "gl-token"}});
    qv::ChildProcess child(spec);
    std::string err;
    bool saved_meanwhile = false;
    // A chunk may end in the middle of a line, so the text is collected and searched as a whole.
    // The flag keeps the save from being repeated when more output arrives.
    qv::ProcessOutput out = child.wait_streaming_stderr([&](std::string_view chunk) {
      err.append(chunk);
      if (!saved_meanwhile && err.find(c.last_line_before_save) != std::string::npos) {
        saved_meanwhile = true;
        // By now the child has loaded its records and printed what it removes, but cannot save.
        // The new record is written straight to the file under the lock the test holds, and the
        // lock is removed last; the other way round, the child could read the store before stack-2
        // is in it.
        ChangeRequests other = vanto::load_change_requests(ws_.store_dir());
        other.emplace("stack-2", pr(42, "stack-2"));
        qv::testing::write_file(ws_.store_file(), vanto::encode_change_requests(other));
        fs::remove(lock);
      }
    });
    EXPECT_TRUE(saved_meanwhile) << err;
    EXPECT_EQ(out.exit_code, 0) << err;
    // Untracking stack-1 has to leave gone and stack-2, and clean has to leave stack-1 and
    // stack-2. A command that wrote back the records it had loaded at the start would lose
    // stack-2.
    std::set<std::string> expected = {"gone", "stack-1", "stack-2"};
    expected.erase(c.removed);
    EXPECT_EQ(stored_names(ws_.store_file()), expected) << err;
    // The test removed its own lock file earlier, so one found here would be the child's, left
    // behind after its save.
    EXPECT_FALSE(fs::exists(lock));
  }
}

}  // namespace
