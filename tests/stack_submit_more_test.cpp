// `stack submit` as a user runs it, continued (stack_submit_test.cpp has the main road): its
// questions on a real terminal, signing on push when not every commit is the user's, and new
// change requests made as drafts. What the program did is read back from the bare remote with
// git, from the store with protoc, and from the fake forge's own records.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/mutable_repo.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/fake_forge.h"
#include "support/git_repo_fixture.h"
#include "support/pty_child.h"
#include "support/repo_fixture.h"
#include "support/signing_keys.h"
#include "support/submit_harness.h"

namespace qv::testing {
namespace {

// What a terminal shows, as text: line ends without their carriage returns, colours dropped.
std::string plain(std::string_view shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r') continue;
    if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
      i += 2;
      while (i < shown.size() && !(shown[i] >= 0x40 && shown[i] <= 0x7e)) ++i;
      continue;
    }
    out += shown[i];
  }
  return out;
}

// One question and what the user types for it.
struct Answer {
  std::string question;
  std::string keys;
};

struct TerminalRun {
  int status = -1;  // -1 unless the program exited
  std::string shown;
};

// Runs the program on a terminal of its own and answers each question in turn, once it has been
// asked (after the previous one).
TerminalRun run_on_terminal(const SubmitHarness& h, std::vector<std::string> args,
                            const std::vector<Answer>& answers) {
  PtyChild child(h.terminal_options(std::move(args)));
  std::size_t at = 0;
  for (const Answer& answer : answers) {
    const std::optional<std::size_t> asked = child.wait_for_after(answer.question, at);
    if (!asked) {
      ADD_FAILURE() << "not asked \"" << answer.question << "\"; the terminal shows:\n"
                    << plain(child.output());
      break;
    }
    at = *asked;
    child.type(answer.keys);
  }
  const std::optional<int> status = child.finish();
  TerminalRun run;
  run.shown = plain(child.output());
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  return run;
}

// The workspace's stack becomes stack-1 alone.
void keep_only_the_bottom_bookmark(SubmitHarness& h) {
  h.workspace().repo().record_operation("one bookmark", [](View& view) {
    set_bookmark(view, "stack-2", std::nullopt);
    set_bookmark(view, "stack-3", std::nullopt);
  });
  h.workspace().init_working_copy();
}

// stack-1 alone, with two open pull requests from it (into another branch) that a search finds.
void two_candidates(SubmitHarness& h) {
  keep_only_the_bottom_bookmark(h);
  for (const char* title : {"first try", "second try"}) {
    h.forge().add_pull_request("github.com", SubmitHarness::kProject,
                               {.title = title, .head_ref = "stack-1", .base_ref = "release"});
  }
}

// stack-1, then "left" and "right" on it, and "top" on a merge of the two.
void two_sides(SubmitHarness& h) {
  TestWorkspace& repo = h.workspace().repo();
  const CommitId s1 = h.workspace().stack().s1;
  const CommitId left = repo.write_commit({s1}, {{"left", "l\n"}}, "left side\n").id;
  const CommitId right = repo.write_commit({s1}, {{"right", "r\n"}}, "right side\n").id;
  const CommitId top =
      repo.write_commit({left, right}, {{"left", "l\n"}, {"right", "r\n"}}, "both\n").id;
  repo.record_operation("two sides", [&](View& view) {
    set_bookmark(view, "stack-2", std::nullopt);
    set_bookmark(view, "stack-3", std::nullopt);
    set_bookmark(view, "left", left);
    set_bookmark(view, "right", right);
    set_bookmark(view, "top", top);
  });
  h.workspace().init_working_copy();
}

// The text after `marker` up to the end of its line in `text`; empty when `marker` is not there.
std::string rest_of_line(const std::string& text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Each branch has one change request on the forge, with one stack comment.
void expect_one_change_request_and_comment_each(const SubmitHarness& h,
                                                const std::vector<std::string>& branches) {
  const auto by_branch = h.change_requests_by_branch();
  EXPECT_EQ(by_branch.size(), branches.size());
  for (const std::string& branch : branches) {
    ASSERT_TRUE(by_branch.contains(branch)) << branch;
    ASSERT_EQ(by_branch.at(branch).size(), 1u) << branch;
    EXPECT_EQ(h.comments_on(by_branch.at(branch).front()).size(), 1u) << branch;
  }
}

class StackSubmitMoreTest : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_FAKE_FORGE(); }
};

TEST_F(StackSubmitMoreTest, EveryQuestionIsAskedOnTheTerminalAndItsAnswerTaken) {
  struct Case {
    const char* name;
    std::function<void(SubmitHarness&)> setup;
    std::vector<std::string> args;
    std::vector<Answer> answers;
    int status;
    std::function<void(SubmitHarness&, const TerminalRun&)> check;
  };
  const std::vector<std::string> accepting = {"stack", "submit", "--auto-track-bookmarks",
                                              "--auto-accept", "--no-draft"};
  const auto push = [](const char* name) {
    return fmt::format("Do you want to push {} to origin? (Yn): ", name);
  };
  const std::string draft = "Draft? (yN): ";
  const std::vector<Case> cases = {
      {"push: yes, no and the default; title: typed and the default; draft: yes and no",
       {},
       {"stack", "submit", "--auto-track-bookmarks"},
       {{push("stack-1"), "y\n"},
        {push("stack-2"), "n\n"},
        {push("stack-3"), "\n"},
        {"Title [stack one]: ", "First\n"},
        {draft, "maybe\n"},
        {draft, "y\n"},
        {"Title [stack three]: ", "\n"},
        {draft, "n\n"}},
       0,
       [push](SubmitHarness& h, const TerminalRun& run) {
         for (const char* name : {"stack-1", "stack-2", "stack-3"}) {
           EXPECT_EQ(count_of(run.shown, push(name)), 1u) << name;
         }
         EXPECT_EQ(count_of(run.shown, "unrecognized response\n"), 1u);
         const auto remote = h.remote_branches();
         EXPECT_TRUE(remote.contains("stack-1"));
         EXPECT_FALSE(remote.contains("stack-2"));
         EXPECT_TRUE(remote.contains("stack-3"));
         EXPECT_NE(
             run.shown.find("Bookmark stack-2 was not pushed to origin; it gets no change request"),
             std::string::npos);
         const auto by_branch = h.change_requests_by_branch();
         ASSERT_EQ(by_branch.size(), 2u);
         const FakePullRequest one = h.forge().pull_request("github.com", SubmitHarness::kProject,
                                                            by_branch.at("stack-1").front());
         EXPECT_EQ(one.title, "First");
         EXPECT_TRUE(one.draft);
         EXPECT_EQ(one.body, "Edited in the editor.\n");
         const FakePullRequest three = h.forge().pull_request("github.com", SubmitHarness::kProject,
                                                              by_branch.at("stack-3").front());
         EXPECT_EQ(three.title, "stack three");
         EXPECT_FALSE(three.draft);
         EXPECT_EQ(three.base_ref, "stack-1");
       }},
      {"several change requests found: one is chosen by its place in the list",
       two_candidates,
       accepting,
       {{"Select change request: ", "1\n"}},
       0,
       [](SubmitHarness& h, const TerminalRun& run) {
         EXPECT_NE(run.shown.find("stack-1: found 2 change requests on the forge\n"),
                   std::string::npos);
         EXPECT_NE(run.shown.find("  n: Create a new change request\n"), std::string::npos);
         const std::string listed = rest_of_line(run.shown, "\n  1: GitHub PR #");
         ASSERT_FALSE(listed.empty()) << run.shown;
         const std::uint64_t chosen = std::stoull(listed);
         const std::uint64_t other = 3 - chosen;
         EXPECT_EQ(h.forge().pull_request_count("github.com", SubmitHarness::kProject), 2u);
         // The chosen one is retargeted to the bookmark's base and gets the stack comment.
         EXPECT_EQ(h.target_of(chosen), "main");
         EXPECT_EQ(h.comments_on(chosen).size(), 1u);
         EXPECT_EQ(h.target_of(other), "release");
         EXPECT_TRUE(h.comments_on(other).empty());
         EXPECT_EQ(count_of(h.decoded_store(), "10 {\n      1: " + std::to_string(chosen) + "\n"),
                   1u)
             << h.decoded_store();
       }},
      {"several change requests found: a new one is chosen",
       two_candidates,
       accepting,
       {{"Select change request: ", "n\n"}, {"Title [stack one]: ", "\n"}},
       0,
       [](SubmitHarness& h, const TerminalRun&) {
         EXPECT_EQ(h.forge().pull_request_count("github.com", SubmitHarness::kProject), 3u);
         EXPECT_EQ(h.target_of(3), "main");
         EXPECT_EQ(h.comments_on(3).size(), 1u);
         for (std::uint64_t number : {1, 2}) {
           EXPECT_EQ(h.target_of(number), "release");
           EXPECT_TRUE(h.comments_on(number).empty());
         }
       }},
      {"a bookmark on two bookmarks: the base is chosen",
       two_sides,
       accepting,
       {{"Title [", "\n"},
        {"Title [", "\n"},
        {"Title [", "\n"},
        {"Select base bookmark: ", "1\n"},
        {"Title [both]: ", "\n"}},
       0,
       [](SubmitHarness& h, const TerminalRun& run) {
         ASSERT_NE(run.shown.find("Multiple base bookmarks found:\n  0: "), std::string::npos)
             << run.shown;
         const std::string chosen = rest_of_line(run.shown, "\n  1: ");
         EXPECT_TRUE(chosen == "left" || chosen == "right") << chosen;
         const auto by_branch = h.change_requests_by_branch();
         ASSERT_TRUE(by_branch.contains("top"));
         EXPECT_EQ(h.target_of(by_branch.at("top").front()), chosen);
         // Once recorded, the change request's target is the base: nothing is asked again.
         const TerminalRun again = run_on_terminal(h, {"stack", "submit"}, {});
         EXPECT_EQ(again.status, 0) << again.shown;
         EXPECT_EQ(again.shown.find("Select base bookmark"), std::string::npos) << again.shown;
         EXPECT_EQ(h.target_of(by_branch.at("top").front()), chosen);
       }},
      {"the end of the input at a question ends the run, keeping what was done",
       {},
       accepting,
       {{"Title [stack one]: ", "\n"}, {"Title [stack two]: ", "\x04"}},
       1,
       [](SubmitHarness& h, const TerminalRun& run) {
         EXPECT_NE(run.shown.find("Prompt canceled by EOF"), std::string::npos);
         const auto by_branch = h.change_requests_by_branch();
         EXPECT_EQ(by_branch.size(), 1u);
         const std::string store = h.decoded_store();
         EXPECT_EQ(count_of(store, "1: \"stack-1\""), 1u) << store;
         EXPECT_EQ(count_of(store, "stack-2"), 0u) << store;
         // The run that follows makes the others and nothing twice.
         const ProgramRun rerun = h.run({"stack", "submit", "--auto-accept", "--no-draft"});
         ASSERT_EQ(rerun.status, 0) << rerun.err;
         expect_one_change_request_and_comment_each(h, {"stack-1", "stack-2", "stack-3"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    if (c.setup) c.setup(h);
    const TerminalRun run = run_on_terminal(h, c.args, c.answers);
    ASSERT_EQ(run.status, c.status) << run.shown;
    c.check(h, run);
  }
}

TEST_F(StackSubmitMoreTest, WithoutATerminalEveryQuestionTakesItsDefaultAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(SubmitHarness&)> setup;
    std::vector<std::string> args;
    // Lines on standard error: a question and the default taken.
    std::vector<std::pair<std::string, std::size_t>> defaults;
    std::function<void(SubmitHarness&, const ProgramRun&)> check;
  };
  const std::vector<std::string> accepting = {"stack", "submit", "--auto-track-bookmarks",
                                              "--auto-accept", "--no-draft"};
  const std::vector<Case> cases = {
      {"push (yes), title (the first line) and draft (no)",
       {},
       {"stack", "submit", "--auto-track-bookmarks"},
       {{"Do you want to push stack-1 to origin? (Yn): y\n", 1},
        {"Do you want to push stack-2 to origin? (Yn): y\n", 1},
        {"Do you want to push stack-3 to origin? (Yn): y\n", 1},
        {"Title [stack two]: stack two\n", 1},
        {"Draft? (yN): n\n", 3}},
       [](SubmitHarness& h, const ProgramRun&) {
         EXPECT_EQ(h.remote_branches().size(), 4u);
         for (const auto& [branch, numbers] : h.change_requests_by_branch()) {
           EXPECT_FALSE(
               h.forge().pull_request("github.com", SubmitHarness::kProject, numbers.front()).draft)
               << branch;
         }
       }},
      {"the first change request listed",
       two_candidates,
       accepting,
       {{"Select change request: 0\n", 1}},
       [](SubmitHarness& h, const ProgramRun& run) {
         const std::string listed = rest_of_line(run.out, "  0: GitHub PR #");
         ASSERT_FALSE(listed.empty()) << run.out;
         const std::uint64_t chosen = std::stoull(listed);
         EXPECT_EQ(h.forge().pull_request_count("github.com", SubmitHarness::kProject), 2u);
         EXPECT_EQ(h.target_of(chosen), "main");
         EXPECT_EQ(h.comments_on(chosen).size(), 1u);
       }},
      {"the first base bookmark listed",
       two_sides,
       accepting,
       {{"Select base bookmark: 0\n", 1}},
       [](SubmitHarness& h, const ProgramRun& run) {
         const std::string first = rest_of_line(run.out, "Multiple base bookmarks found:\n  0: ");
         EXPECT_TRUE(first == "left" || first == "right") << run.out;
         EXPECT_EQ(h.target_of(h.change_requests_by_branch().at("top").front()), first);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    if (c.setup) c.setup(h);
    const ProgramRun r = h.run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [line, times] : c.defaults) {
      EXPECT_EQ(count_of(r.err, line), times) << line << "\n" << r.err;
    }
    c.check(h, r);
  }
}

TEST_F(StackSubmitMoreTest, SignOnPushLeavesCommitsOfOtherAuthorsUnsigned) {
  struct Case {
    const char* name;
    // Added to the command line.
    std::vector<std::string> args;
    bool own_signed;
  };
  const std::vector<Case> cases = {
      {"the user's commits are signed, another author's are not", {}, true},
      {"a user who wrote none of them signs nothing",
       {"--config", "user.email=else@example.com"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    const SampleStack& stack = h.workspace().stack();
    // Above the stack: a commit by someone else (stack-4), then one of the user's (stack-5).
    CommitId theirs, ours;
    {
      RepoTransaction tx = start_repo_transaction(h.workspace().repo().load());
      EditableRepo& repo = tx.repo();
      const StoreCommit s3 = repo.store()->read_commit(stack.s3);
      CommitBuilder their_builder = repo.start_new_commit({stack.s3}, commit_merged_tree(s3));
      their_builder.set_description("their change\n")
          .set_author({"Other Person", "other@example.com", s3.data->author.timestamp});
      theirs = their_builder.write().id;
      CommitBuilder our_builder = repo.start_new_commit({theirs}, commit_merged_tree(s3));
      our_builder.set_description("stack five\n");
      ours = our_builder.write().id;
      repo.put_local_bookmark(RefName("stack-4"), RefTarget::normal(theirs));
      repo.put_local_bookmark(RefName("stack-5"), RefTarget::normal(ours));
      commit_transaction(std::move(tx), "their commit and ours");
    }
    const SshKey key = make_ssh_key(h.workspace().home(), "test@example.com");
    h.workspace().append_user_config("signing.backend = \"ssh\"\nsigning.key = \"" +
                                     key.private_key.string() + "\"\ngit.sign-on-push = true\n");

    std::vector<std::string> args = {"stack", "submit", "--auto-track-bookmarks", "--auto-accept",
                                     "--no-draft"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = h.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto remote = h.remote_branches();
    ASSERT_EQ(remote.size(), 6u);
    const std::string their_pushed = h.remote_git({"cat-file", "commit", remote.at("stack-4")});
    EXPECT_EQ(their_pushed.find("\ngpgsig"), std::string::npos) << their_pushed;
    EXPECT_NE(their_pushed.find("\nauthor Other Person <other@example.com> "), std::string::npos)
        << their_pushed;
    if (!c.own_signed) {
      EXPECT_EQ(r.err.find("Signed"), std::string::npos) << r.err;
      EXPECT_EQ(remote.at("stack-1"), stack.s1.hex());
      EXPECT_EQ(remote.at("stack-4"), theirs.hex());
      EXPECT_EQ(remote.at("stack-5"), ours.hex());
      EXPECT_EQ(h.remote_git({"cat-file", "commit", remote.at("stack-5")}).find("\ngpgsig"),
                std::string::npos);
      continue;
    }
    EXPECT_NE(r.err.find("Signed 4 commit(s)\n"), std::string::npos) << r.err;
    for (const char* branch : {"stack-1", "stack-2", "stack-3", "stack-5"}) {
      SCOPED_TRACE(branch);
      h.remote_git({"-c", "gpg.format=ssh", "-c",
                    "gpg.ssh.allowedSignersFile=" + key.allowed_signers.string(), "verify-commit",
                    remote.at(branch)});
    }
    // Their commit moved onto the signed one below it, and ours onto theirs.
    EXPECT_NE(remote.at("stack-4"), theirs.hex());
    EXPECT_EQ(trim_newline(h.remote_git({"rev-parse", remote.at("stack-4") + "^"})),
              remote.at("stack-3"));
    EXPECT_EQ(trim_newline(h.remote_git({"rev-parse", remote.at("stack-5") + "^"})),
              remote.at("stack-4"));
  }
}

constexpr std::string_view kSigningHint =
    "Hint: Set up signing with `signing.backend` (\"gpg\", \"gpgsm\" or \"ssh\") and "
    "`signing.key`, or run `qv config set --repo git.sign-on-push false` to push unsigned "
    "commits\n";

// What a refused signing must leave: nothing on the remote or the forge, no commit rewritten, no
// operation recorded (the tracking of the new bookmarks included).
void expect_nothing_done(SubmitHarness& h, const ProgramRun& r, const OperationId& head_before) {
  const SampleStack& stack = h.workspace().stack();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with(kSigningHint)) << r.err;
  EXPECT_EQ(r.err.find("Signed"), std::string::npos) << r.err;
  EXPECT_EQ(h.remote_branches(), (std::map<std::string, std::string>{{"main", stack.trunk.hex()}}));
  EXPECT_TRUE(h.change_requests_by_branch().empty());
  const ReadonlyRepoPtr repo = h.workspace().repo().load();
  EXPECT_EQ(repo->operation().id(), head_before);
  EXPECT_EQ(view_local_bookmark(repo->view(), RefName("stack-3")), RefTarget::normal(stack.s3));
  EXPECT_EQ(view_remote_bookmark(repo->view(), {RefName("stack-1"), RemoteName("origin")}).state,
            RemoteRefState::New);
}

// Signing asked for by git.sign-on-push either happens, and "Signed" counts the commits whose
// signatures git verifies on the remote, or the command ends before any commit is rewritten,
// tracked or pushed, naming the settings to fix.
TEST_F(StackSubmitMoreTest, SignOnPushSignsEveryCommitOrPushesNothing) {
  struct Case {
    const char* name;
    // The signing configuration, given the test's GnuPG key id and its home directory.
    std::function<std::string(const std::string& key_id, const std::filesystem::path& home)> config;
    // The start of the error; "" when the stack is signed and pushed.
    std::string error;
    // A line of its causes, when there is one to check.
    std::string cause;
    // The options of `git verify-commit` for the pushed commits, given the home directory.
    std::function<std::vector<std::string>(const std::filesystem::path& home)> verify = nullptr;
  };
  // A signing program in `home` that takes the data and exits 0, having printed `prints`.
  const auto succeeding_program = [](const std::filesystem::path& home, const std::string& name,
                                     const std::string& prints) {
    const std::filesystem::path program = home / name;
    write_file(program, "#!/bin/sh\ncat >/dev/null\n" + prints + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program.string();
  };
  const std::vector<Case> cases = {
      {"gpg",
       [](const std::string& key_id, const std::filesystem::path&) {
         return "signing.backend = \"gpg\"\nsigning.key = \"" + key_id + "\"\n";
       },
       "", "", [](const std::filesystem::path&) { return std::vector<std::string>{}; }},
      {"gpgsm",
       [](const std::string&, const std::filesystem::path&) {
         return std::string("signing.backend = \"gpgsm\"\n");
       },
       "", "",
       [](const std::filesystem::path&) {
         return std::vector<std::string>{"-c", "gpg.format=x509"};
       }},
      {"ssh with an allowed-signers file",
       [](const std::string&, const std::filesystem::path& home) {
         const SshKey key = make_ssh_key(home, "test@example.com");
         return "signing.backend = \"ssh\"\nsigning.key = \"" + key.private_key.string() +
                "\"\nsigning.backends.ssh.allowed-signers = \"" + key.allowed_signers.string() +
                "\"\n";
       },
       "", "",
       [](const std::filesystem::path& home) {
         return std::vector<std::string>{
             "-c", "gpg.format=ssh", "-c",
             "gpg.ssh.allowedSignersFile=" + (home / "allowed_signers").string()};
       }},
      {"no signing backend",
       [](const std::string&, const std::filesystem::path&) { return std::string(); },
       "error: Cannot sign the commits to push: `git.sign-on-push` is true, but no signing "
       "backend is configured (`signing.backend`)\n"},
      {"a backend that cannot sign",
       [](const std::string&, const std::filesystem::path& home) {
         return "signing.backend = \"ssh\"\nsigning.key = \"" + (home / "no-such-key").string() +
                "\"\n";
       },
       "error: Could not sign commit "},
      // A program that succeeds without a signature in its armour fails the signing, as one that
      // exits with an error does: such a commit would be pushed as signed and verify as nothing.
      {"a gpg program that prints nothing",
       [&](const std::string& key_id, const std::filesystem::path& home) {
         return "signing.backend = \"gpg\"\nsigning.key = \"" + key_id +
                "\"\nsigning.backends.gpg.program = \"" +
                succeeding_program(home, "silent-gpg", "") + "\"\n";
       },
       "error: Could not sign commit ", "GPG exited successfully but printed nothing"},
      {"an ssh program that prints no signature",
       [&](const std::string&, const std::filesystem::path& home) {
         return "signing.backend = \"ssh\"\nsigning.key = \"" + (home / "key").string() +
                "\"\nsigning.backends.ssh.program = \"" +
                succeeding_program(home, "chatty-ssh-keygen", "echo 'Signing file (stdin)'") +
                "\"\n";
       },
       "error: Could not sign commit ",
       "SSH sign exited successfully but printed no signature (its output does not start with "
       "\"-----BEGIN SSH SIGNATURE-----\")"},
  };
  GnupgHome gnupg;
  const std::string key_id = gnupg.generate_openpgp_key("test@example.com");
  gnupg.generate_smime_certificate("test@example.com");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    const std::filesystem::path& home = h.workspace().home();
    h.workspace().append_user_config(c.config(key_id, home) + "git.sign-on-push = true\n");
    const OperationId head_before = h.workspace().repo().load()->operation().id();
    const ProgramRun r =
        h.run({"stack", "submit", "--auto-track-bookmarks", "--auto-accept", "--no-draft"});
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      // "Signed" says as many as git verifies of what the remote received.
      const auto remote = h.remote_branches();
      std::size_t verified = 0;
      for (const char* branch : {"stack-1", "stack-2", "stack-3"}) {
        SCOPED_TRACE(branch);
        ASSERT_TRUE(remote.contains(branch));
        std::vector<std::string> args = {"--git-dir=" + h.remote_dir().string()};
        for (const std::string& option : c.verify(home)) args.push_back(option);
        args.insert(args.end(), {"verify-commit", remote.at(branch)});
        const ProcessOutput verify = run_git_unchecked(home, args);
        EXPECT_TRUE(verify.success()) << verify.stderr_data;
        if (verify.success()) ++verified;
      }
      EXPECT_EQ(count_of(r.err, fmt::format("Signed {} commit(s)\n", verified)), 1u) << r.err;
      continue;
    }
    expect_nothing_done(h, r, head_before);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    if (!c.cause.empty()) {
      EXPECT_NE(r.err.find("caused by: " + c.cause + "\n"), std::string::npos) << r.err;
    }
  }
}

// A signing program that exits 0 printing something in its backend's armour has signed nothing
// until the backend confirms the signature over the commit: garbage in the armour, a real
// signature over other bytes, from the program the configuration names or the one first on PATH.
// (Megabytes in the armour are refused as they are printed.) The submit stops at the first
// commit, saying what the backend answered, with nothing pushed and no operation recorded.
TEST_F(StackSubmitMoreTest, SignOnPushStopsWhenTheBackendDoesNotConfirmASignature) {
  // Prints garbage in an armour for any run, having read its input.
  const auto garbage = [](std::string_view begin, std::string_view end, std::size_t bytes) {
    return fmt::format(
        "cat >/dev/null\necho '{}'\nhead -c {} /dev/zero | base64 -w 64\necho '{}'\n", begin, bytes,
        end);
  };
  const std::string pgp_begin = "-----BEGIN PGP SIGNATURE-----";
  const std::string pgp_end = "-----END PGP SIGNATURE-----";
  const std::string smime_begin = "-----BEGIN SIGNED MESSAGE-----";
  const std::string smime_end = "-----END SIGNED MESSAGE-----";
  const std::string ssh_begin = "-----BEGIN SSH SIGNATURE-----";
  const std::string ssh_end = "-----END SSH SIGNATURE-----";
  const std::string real_gpg =
      trim_newline(run_ok(std::filesystem::current_path(), {"sh", "-c", "command -v gpg"}));
  // gpg itself, except that it signs another text than the one it is given.
  const std::string signs_other_bytes =
      "if [ \"$1\" = -abu ]; then cat >/dev/null; echo other | exec " + real_gpg +
      " -abu \"$2\"; fi\nexec " + real_gpg + " \"$@\"\n";
  struct Case {
    const char* name;
    // The signing configuration; "{program}" stands for the fake program's path.
    std::string config;
    // The fake program's file name and what it runs.
    std::string program;
    std::string script;
    // Whether it is found first on PATH rather than named by the configuration.
    bool on_path;
    // Whether signing itself fails, rather than the check of what it made.
    bool at_signing;
    // The start of the first cause.
    std::string cause;
  };
  const std::string gpg_refused = "GPG did not confirm the signature (exit code: ";
  const std::string ssh_refused = "SSH did not confirm the signature (exit code: 0):\n" + ssh_begin;
  const std::vector<Case> cases = {
      {"gpg named by the configuration, garbage in the armour",
       "signing.backend = \"gpg\"\nsigning.backends.gpg.program = \"{program}\"\n", "fake-gpg",
       garbage(pgp_begin, pgp_end, 30), false, false, gpg_refused + "0):\n" + pgp_begin + "\n"},
      {"gpg first on PATH, a real signature over other bytes", "signing.backend = \"gpg\"\n", "gpg",
       signs_other_bytes, true, false, gpg_refused + "1):\n"},
      {"gpgsm first on PATH, garbage in the armour", "signing.backend = \"gpgsm\"\n", "gpgsm",
       garbage(smime_begin, smime_end, 30), true, false,
       gpg_refused + "0):\n" + smime_begin + "\n"},
      {"gpgsm named by the configuration, 16 MiB of garbage in the armour",
       "signing.backend = \"gpgsm\"\nsigning.backends.gpgsm.program = \"{program}\"\n",
       "fake-gpgsm", garbage(smime_begin, smime_end, 12 << 20), false, true,
       "GPG exited successfully but printed 17039420 bytes, more than any signature takes (at most "
       "1048576)"},
      {"ssh named by the configuration, garbage in the armour",
       "signing.backend = \"ssh\"\nsigning.key = \"/keys/id\"\n"
       "signing.backends.ssh.program = \"{program}\"\n",
       "fake-ssh-keygen", garbage(ssh_begin, ssh_end, 30), false, false, ssh_refused},
      {"ssh first on PATH with allowed signers, garbage in the armour",
       "signing.backend = \"ssh\"\nsigning.key = \"/keys/id\"\n"
       "signing.backends.ssh.allowed-signers = \"/keys/allowed\"\n",
       "ssh-keygen", garbage(ssh_begin, ssh_end, 30), true, false, ssh_refused},
      {"ssh first on PATH, 16 MiB of garbage in the armour",
       "signing.backend = \"ssh\"\nsigning.key = \"/keys/id\"\n", "ssh-keygen",
       garbage(ssh_begin, ssh_end, 12 << 20), true, true,
       "SSH sign exited successfully but printed 17039418 bytes, more than any signature takes (at "
       "most 1048576)"},
  };
  GnupgHome gnupg;
  gnupg.generate_openpgp_key("test@example.com");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeForge forge;
    SubmitHarness h(forge, ForgeKind::GitHub, QV_VANTO_BINARY);
    const std::string bottom = h.workspace().stack().s1.hex().substr(0, 12);
    const std::filesystem::path bin = h.workspace().home() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path program = bin / c.program;
    write_file(program, "#!/bin/sh\n" + c.script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::string config = c.config;
    if (const std::size_t at = config.find("{program}"); at != std::string::npos) {
      config.replace(at, 9, program.string());
    }
    h.workspace().append_user_config(config + "git.sign-on-push = true\n");
    ProgramEnv env;
    if (c.on_path) env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    const OperationId head_before = h.workspace().repo().load()->operation().id();
    const ProgramRun r = h.run(
        {"stack", "submit", "--auto-track-bookmarks", "--auto-accept", "--no-draft"}, {}, env);
    expect_nothing_done(h, r, head_before);
    const std::string error =
        c.at_signing ? "error: Could not sign commit " + bottom +
                           " to push (`git.sign-on-push` is true)\n  caused by: Could not write "
                           "object of type commit\n  caused by: Signing error\n"
                     : "error: The signature made for commit " + bottom +
                           " to push did not verify (`git.sign-on-push` is true)\n";
    EXPECT_NE(r.err.find(error + "  caused by: " + c.cause), std::string::npos) << r.err;
    // What the backend answered is shown, but not all of what it may have printed.
    EXPECT_LT(r.err.size(), 4000u) << r.err.substr(0, 4000);
  }
}

TEST_F(StackSubmitMoreTest, DraftMakesNewChangeRequestsDraftsAndLeavesExistingOnesAlone) {
  for (ForgeKind kind : {ForgeKind::GitHub, ForgeKind::GitLab}) {
    const bool gitlab = kind == ForgeKind::GitLab;
    SCOPED_TRACE(gitlab ? "GitLab" : "GitHub");
    FakeForge forge;
    SubmitHarness h(forge, kind, QV_VANTO_BINARY);
    // stack-2 already has an open change request, which the run finds on the forge.
    if (gitlab) {
      forge.add_merge_request(
          h.host(), SubmitHarness::kProject,
          {.title = "kept", .source_branch = "stack-2", .target_branch = "stack-1"});
    } else {
      forge.add_pull_request(h.host(), SubmitHarness::kProject,
                             {.title = "kept", .head_ref = "stack-2", .base_ref = "stack-1"});
    }
    // Title and draft state by branch.
    using Shape = std::pair<std::string, bool>;
    const auto shapes = [&] {
      std::map<std::string, Shape> out;
      for (const auto& [branch, numbers] : h.change_requests_by_branch()) {
        for (std::uint64_t number : numbers) {
          if (gitlab) {
            const FakeMergeRequest mr =
                forge.merge_request(h.host(), SubmitHarness::kProject, number);
            out[branch] = {mr.title, mr.draft};
          } else {
            const FakePullRequest pr =
                forge.pull_request(h.host(), SubmitHarness::kProject, number);
            out[branch] = {pr.title, pr.draft};
          }
        }
      }
      return out;
    };

    const ProgramRun r =
        h.run({"stack", "submit", "--auto-track-bookmarks", "--auto-accept", "--draft"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Draft?"), std::string::npos) << r.err;
    const std::string one = gitlab ? "Draft: stack one" : "stack one";
    const std::string three = gitlab ? "Draft: stack three" : "stack three";
    const std::map<std::string, Shape> made = {
        {"stack-1", {one, true}}, {"stack-2", {"kept", false}}, {"stack-3", {three, true}}};
    EXPECT_EQ(shapes(), made);
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 2u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateChangeRequest), 0u);

    // Submitting again without drafts changes none of them, recorded or not.
    forge.clear_requests();
    const ProgramRun again = h.run({"stack", "submit", "--no-draft"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(shapes(), made);
    EXPECT_EQ(forge.request_count(FakeRequestKind::CreateChangeRequest), 0u);
    EXPECT_EQ(forge.request_count(FakeRequestKind::UpdateChangeRequest), 0u);
  }
}

}  // namespace
}  // namespace qv::testing
