/*
 * Drives commit builders against the sample repository and checks both the stored record and what
 * the EditableRepo notes about it. Each test builds the sample stack first, then makes the
 * editable repository, starts a new commit or a rewrite, adjusts the draft through the setters,
 * and writes or abandons it. The results are compared with the heads, the predecessor map and the
 * parent mapping, which are separate records and can differ for one commit. The signing test asks
 * git itself whether a signature holds.
 */
#include "qv/repo/commit_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/core/error.h"
#include "qv/index/index_queries.h"
#include "qv/repo/mutable_repo.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/error_text.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

using testing::error_text;

// A commit written straight to the store (not indexed) with the given author.
StoreCommit write_with_author(const TestWorkspace& ws, const StoreCommit& like, Signature author,
                              std::string description) {
  // The copy keeps the parents and tree of `like`, so a copy of an empty commit is empty too.
  Commit commit = *like.data;
  commit.author = std::move(author);
  commit.description = std::move(description);
  // A fresh change id makes the copy a change of its own rather than another version of `like`.
  commit.change_id = ws.settings().new_change_id(ws.store()->change_id_byte_len());
  return ws.store()->write_commit(std::move(commit), CommitSigningSettings{});
}

TEST(CommitBuilderTest, NewCommitWrite) {
  TestWorkspace ws;
  const SampleStack s = build_sample_stack(ws);
  EditableRepo repo(ws.repo());
  const StoreCommit side = repo.store()->read_commit(s.side);
  CommitBuilder builder = repo.start_new_commit({s.side}, commit_merged_tree(side));
  builder.set_description("new\n");
  // The tree is that of the only parent, so the commit is empty, but the description "new\n" alone
  // keeps it from being discardable.
  EXPECT_TRUE(builder.draft().is_empty(repo));
  EXPECT_FALSE(builder.draft().is_discardable(repo));
  const StoreCommit written = std::move(builder).write();

  const Signature user = ws.settings().user_signature();
  EXPECT_EQ(written.data->author, user);
  EXPECT_EQ(written.data->committer, user);
  EXPECT_EQ(written.data->parents, std::vector<CommitId>{s.side});
  EXPECT_TRUE(written.data->predecessors.empty());
  // side was a head until the new commit was put on top of it, so the new commit takes its place;
  // wc is on another branch and stays.
  EXPECT_EQ(repo.peek_view().head_ids, (std::set<CommitId>{s.wc, written.id}));
  // The entry must exist with an empty list: `at` would throw if the write had recorded nothing.
  EXPECT_EQ(repo.predecessors().at(written.id), std::vector<CommitId>{});
  EXPECT_TRUE(repo.parent_mapping().empty());

  // The same record again has the same id, which the index already holds.
  CommitBuilder again = repo.start_new_commit({s.side}, commit_merged_tree(side));
  // A new builder gets a fresh change id, which would give the record another id, so the first
  // commit's change id is put back.
  again.set_description("new\n").set_change_id(written.data->change_id);
  EXPECT_EQ(error_text([&] { std::move(again).write(); }),
            "Newly-created commit " + written.id.hex() + " already exists");
}

TEST(CommitBuilderTest, RewriteRecordsAndAuthorRules) {
  TestWorkspace ws;
  const SampleStack s = build_sample_stack(ws);
  const StoreCommit s1 = ws.store()->read_commit(s.s1);
  const StoreCommit wc = ws.store()->read_commit(s.wc);
  const Signature user = ws.settings().user_signature();
  Signature earlier = user;
  // The older timestamp lets the checks below tell a kept author time from one reset to now.
  earlier.timestamp.timestamp -= 3600 * 1000;
  const StoreCommit nameless = write_with_author(ws, s1, Signature{"", "", earlier.timestamp}, "x");
  const StoreCommit no_email =
      write_with_author(ws, s1, Signature{"Old", "", earlier.timestamp}, "x");
  // Empty and undescribed, authored by the user earlier.
  const StoreCommit placeholder = write_with_author(ws, wc, earlier, "");
  // Differs from the placeholder only by its description, which is enough for the old author time
  // to be kept.
  const StoreCommit described = write_with_author(ws, wc, earlier, "kept\n");
  Signature other = earlier;
  other.email = "other@example.com";
  const StoreCommit foreign = write_with_author(ws, wc, other, "");
  // Runs after the last direct write and before the load, so the editable repository starts from
  // this operation.
  ws.record_operation("more");
  EditableRepo repo(ws.load());

  struct Case {
    const StoreCommit* commit;
    Signature expected_author;
  };
  // An empty name or email is filled from the settings, each on its own, and the time is kept:
  // {"Old", ""} becomes "Old" with the user's email. Only the user's own empty, undescribed commit
  // takes the whole present signature.
  const Case cases[] = {
      {&nameless, Signature{user.name, user.email, earlier.timestamp}},
      {&no_email, Signature{"Old", user.email, earlier.timestamp}},
      {&placeholder, user},
      {&described, earlier},
      {&foreign, other},
  };
  for (const Case& c : cases) {
    // Only drafts are made here and none is written, so the loop leaves no records in `repo` for
    // the later checks to meet.
    const CommitDraft draft = CommitDraft::for_rewrite_from(repo, ws.settings(), *c.commit);
    EXPECT_EQ(draft.author(), c.expected_author) << c.commit->data->description;
    EXPECT_EQ(draft.committer(), user);
    EXPECT_EQ(draft.predecessors(), std::vector<CommitId>{c.commit->id});
  }

  const StoreCommit rewritten =
      repo.start_commit_rewrite(s1).set_description("stack one, again\n").write();
  EXPECT_EQ(rewritten.data->predecessors, std::vector<CommitId>{s.s1});
  EXPECT_EQ(rewritten.data->change_id, s1.data->change_id);
  EXPECT_EQ(repo.predecessors().at(rewritten.id), std::vector<CommitId>{s.s1});
  // `find` returns null for an unrecorded commit, so the test must stop here before the pointer is
  // dereferenced.
  ASSERT_NE(repo.parent_mapping().find(s.s1), nullptr);
  EXPECT_EQ(*repo.parent_mapping().find(s.s1),
            (ParentMappingEntry{ParentMappingKind::Replaced, {rewritten.id}}));

  // A forgotten source: nothing recorded as rewritten, the predecessor list stays.
  const StoreCommit s2 = repo.store()->read_commit(s.s2);
  const StoreCommit copy =
      repo.start_commit_rewrite(s2).set_description("copy\n").clear_rewrite_source().write();
  EXPECT_EQ(repo.parent_mapping().find(s.s2), nullptr);
  EXPECT_EQ(copy.data->predecessors, std::vector<CommitId>{s.s2});

  // Abandoning a rewrite records the old commit onto the builder's parents; a new one does
  // nothing.
  CommitBuilder abandoning = repo.start_commit_rewrite(repo.store()->read_commit(s.s3));
  // The draft starts with s3's own parents; changing them shows that the abandoned record follows
  // the builder and not the old commit.
  abandoning.set_parents({s.side});
  std::move(abandoning).abandon();
  EXPECT_EQ(*repo.parent_mapping().find(s.s3),
            (ParentMappingEntry{ParentMappingKind::AbandonedOnto, {s.side}}));
  // Counted after the earlier records, so an equal size afterwards shows that a builder without a
  // rewrite source adds none.
  const std::size_t records = repo.parent_mapping().size();
  std::move(repo.start_new_commit({s.side}, commit_merged_tree(s1))).abandon();
  EXPECT_EQ(repo.parent_mapping().size(), records);
}

TEST(CommitBuilderTest, PredecessorsKeptOutOfTheRecordWhenAsked) {
  TestWorkspace ws(
      TestWorkspace::BackendKind::Git,
      testing::test_repo_settings("experimental.record-predecessors-in-commit = false\n"));
  const SampleStack s = build_sample_stack(ws);
  EditableRepo repo(ws.repo());
  const StoreCommit rewritten =
      repo.start_commit_rewrite(repo.store()->read_commit(s.s1)).set_description("x\n").write();
  // Read back by id, so the check covers the record as stored and not just the returned object.
  EXPECT_TRUE(ws.store()->read_commit(rewritten.id).data->predecessors.empty());
  EXPECT_EQ(repo.predecessors().at(rewritten.id), std::vector<CommitId>{s.s1});
}

// Signing by behaviour, checked by git itself.
TEST(CommitBuilderTest, SignBehaviours) {
  // Made outside the loop so that the key files stay in place for both rounds.
  testing::TempDir keys;
  const testing::SshKey key = testing::make_ssh_key(keys.path(), "test@example.com");
  // Without a signing backend no behaviour yields a signature, so many expectations below are
  // simply the value of `backend`.
  for (const bool backend : {false, true}) {
    const std::string toml =
        backend ? "signing.backend = \"ssh\"\nsigning.key = \"" + key.private_key.string() + "\"\n"
                : std::string();
    TestWorkspace ws(TestWorkspace::BackendKind::Git, testing::test_repo_settings(toml));
    const SampleStack s = build_sample_stack(ws);
    EditableRepo repo(ws.load());
    const StoreCommit s1 = repo.store()->read_commit(s.s1);
    // Store writes are finished first because git runs as a separate process and reads the commit
    // from the git directory. An unsigned commit also makes verify-commit exit non-zero, hence the
    // unchecked run.
    auto verifies = [&](const StoreCommit& c) {
      testing::finish_store_writes(*repo.store());
      return testing::run_git_unchecked(
                 ws.git_dir(), {"--git-dir=" + ws.git_dir().string(), "-c", "gpg.format=ssh", "-c",
                                "gpg.ssh.allowedSignersFile=" + key.allowed_signers.string(),
                                "verify-commit", c.id.hex()})
                 .exit_code == 0;
    };
    auto rewrite = [&](const StoreCommit& c, SignBehavior behavior, const std::string& text) {
      return repo.start_commit_rewrite(c).set_description(text).set_sign_behavior(behavior).write();
    };
    // keep: unsigned stays unsigned.
    const StoreCommit kept = rewrite(s1, SignBehavior::Keep, "keep\n");
    EXPECT_FALSE(kept.data->secure_sig);
    const StoreCommit owned = rewrite(s1, SignBehavior::Own, "own\n");
    EXPECT_EQ(owned.data->secure_sig.has_value(), backend);
    EXPECT_EQ(verifies(owned), backend);
    if (backend) {
      // keep re-signs a signed commit of the user; drop strips it.
      const StoreCommit resigned = rewrite(owned, SignBehavior::Keep, "keep again\n");
      EXPECT_TRUE(verifies(resigned));
      EXPECT_FALSE(rewrite(owned, SignBehavior::Drop, "drop\n").data->secure_sig);
    }
    // Another author: own does not sign, force does; keep drops a carried signature.
    CommitBuilder foreign = repo.start_commit_rewrite(s1);
    // The author must be set before the write, since own and keep sign by comparing the author
    // with the user.
    foreign.set_author(Signature{"Other", "other@example.com", s1.data->author.timestamp})
        .set_description("foreign\n")
        .set_sign_behavior(SignBehavior::Own);
    const StoreCommit foreign_commit = std::move(foreign).write();
    EXPECT_FALSE(foreign_commit.data->secure_sig);
    const StoreCommit forced = rewrite(foreign_commit, SignBehavior::Force, "forced\n");
    EXPECT_EQ(forced.data->secure_sig.has_value(), backend);
    // With a backend, `forced` carries a signature, but its author is not the user, so keep cannot
    // renew it and must not leave the old one on a changed record.
    EXPECT_FALSE(rewrite(forced, SignBehavior::Keep, "keep foreign\n").data->secure_sig);
  }
}

}  // namespace
}  // namespace qv
