/*
 * Runs the evolution walk over small repositories and compares what it yields with the expected
 * order, operations and predecessors. Most tests build their history through Histories, which
 * writes commits under short names and then operations with hand-made predecessor records, so that
 * cases such as missing records or cycles can be set up directly. One test uses real transactions
 * instead, to check that the records they write lead back through the same kind of chain. The
 * remaining tests cover reading predecessors through the store and the errors raised for cycles
 * and unreadable commits.
 */
#include "qv/repo/evolution.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv/core/backend_error.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using testing::TestWorkspace;
using PredecessorMap = std::map<CommitId, std::vector<CommitId>>;

// Commits named in a test, each with a file of its own so that every one is distinct.
struct Histories {
  TestWorkspace ws;
  std::map<std::string, CommitId> ids;

  const CommitId& operator[](const std::string& name) const { return ids.at(name); }
  const CommitId& commit(const std::string& name, std::vector<std::string> stored = {}) {
    std::vector<CommitId> predecessors;
    // A string of 40 characters is taken as a hex id, anything else as the name of a commit made
    // earlier, for which at() throws if it is unknown. The hex form lets a test store an id that
    // this repository does not have, or does not have yet.
    for (const std::string& p : stored) predecessors.push_back(p.size() == 40 ? object_id_from_hex<CommitId>(p) : ids.at(p));
    return ids[name] = ws.write_commit({}, {{name, name}}, name, std::move(predecessors)).id;
  }
  // An operation recording `recorded` (name -> predecessor names), or none at all.
  void operation(const std::string& description,
                 std::optional<std::map<std::string, std::vector<std::string>>> recorded) {
    // Without `recorded` the map stays absent, which stands for an operation that kept no records;
    // an empty `recorded` gives a present but empty map. The walk treats the two differently.
    std::optional<PredecessorMap> map;
    if (recorded) {
      map.emplace();
      for (const auto& [name, preds] : *recorded) {
        // Indexing creates the key even when there are no predecessors, so {"a1", {}} records a1
        // as created from nothing, which is not the same as leaving a1 out.
        auto& list = (*map)[ids.at(name)];
        for (const std::string& p : preds) list.push_back(ids.at(p));
      }
    }
    ws.record_operation(description, {}, std::move(map));
  }

  std::string name_of(const CommitId& id) const {
    for (const auto& [name, known] : ids) {
      if (known == id) return name;
    }
    // An id that no test commit has is shown by its first eight hex digits, so a mismatch still
    // prints something readable.
    return id.hex().substr(0, 8);
  }
  // "name operation-description [predecessors]" per entry, "-" for no operation.
  std::string walk(const std::vector<std::string>& start) const {
    std::vector<CommitId> start_ids;
    for (const std::string& s : start) start_ids.push_back(ids.at(s));
    EvolutionWalk walk(ws.repo(), start_ids);
    std::string out;
    while (std::optional<CommitEvolutionEntry> entry = next_evolution_entry(walk)) {
      // Checked on every entry: exactly one of the operation and the separate predecessor list is
      // present.
      EXPECT_EQ(entry->operation.has_value(), !entry->commit_predecessor_ids.has_value());
      out += name_of(entry->commit.id) + " " +
             (entry->operation ? entry->operation->metadata().description : "-") + " [";
      for (const CommitId& p : evolution_predecessor_ids(*entry)) out += " " + name_of(p);
      out += " ]\n";
    }
    return out;
  }
};

TEST(EvolutionWalkTest, WalksRewritesNewestFirst) {
  struct Case {
    const char* name;
    std::function<void(Histories&)> build;
    std::vector<std::string> start;
    std::string expected;
  };
  using Recorded = std::map<std::string, std::vector<std::string>>;
  const std::vector<Case> cases = {
      {"created, then rewritten in two later operations",
       [](Histories& h) {
         h.commit("a1");
         h.operation("create", Recorded{{"a1", {}}});
         h.commit("a2");
         h.operation("first rewrite", Recorded{{"a2", {"a1"}}});
         h.commit("a3");
         h.operation("second rewrite", Recorded{{"a3", {"a2"}}});
       },
       {"a3"},
       "a3 second rewrite [ a2 ]\na2 first rewrite [ a1 ]\na1 create [ ]\n"},
      {"created and rewritten within one operation",
       [](Histories& h) {
         h.commit("b1");
         h.commit("b2");
         // Both commits sit in one record. The walk takes b2, puts b1 in its place and finds b1 in
         // the same operation, so both lines name "create and amend".
         h.operation("create and amend", Recorded{{"b1", {}}, {"b2", {"b1"}}});
       },
       {"b2"},
       "b2 create and amend [ b1 ]\nb1 create and amend [ ]\n"},
      {"two start commits made from one commit",
       [](Histories& h) {
         h.commit("c");
         h.operation("create", Recorded{{"c", {}}});
         h.commit("d1");
         h.commit("d2");
         // c is reached through d1 and through d2, so it waits twice in the walk's list, yet the
         // expected text has it once.
         h.operation("split", Recorded{{"d1", {"c"}}, {"d2", {"c"}}});
       },
       {"d1", "d2"},
       "d1 split [ c ]\nd2 split [ c ]\nc create [ ]\n"},
      {"a commit no operation recorded, the log runs out",
       [](Histories& h) {
         h.commit("e");
         // The records are present but empty, so the walk passes this operation and emits e only
         // when the log ends, with no operation and no predecessors.
         h.operation("unrecorded", Recorded{});
       },
       {"e"},
       "e - [ ]\n"},
      {"an operation without records switches to the stored predecessors",
       [](Histories& h) {
         h.commit("g1");
         h.commit("g2", {"g1"});
         // The hex id belongs to no commit written here. It is not in the index, so the expected
         // line for g3 lists g2 alone.
         h.commit("g3", {"g2", "0123456789abcdef0123456789abcdef01234567"});
         h.operation("old", std::nullopt);
         h.commit("g4", {"g3"});
         // g4 is placed from this newer operation, leaving g3 to find. The next one back, "old",
         // has no records, so g3, g2 and g1 come from the stored ids and show "-".
         h.operation("recorded", Recorded{{"g4", {"g3"}}});
       },
       {"g4"},
       "g4 recorded [ g3 ]\ng3 - [ g2 ]\ng2 - [ g1 ]\ng1 - [ ]\n"},
      {"stored predecessors shared by two start commits",
       [](Histories& h) {
         h.commit("p");
         h.commit("q1", {"p"});
         // Both start commits store p as predecessor; the sort has to place it once, after both of
         // them.
         h.commit("q2", {"p"});
         h.operation("old", std::nullopt);
       },
       {"q1", "q2"},
       "q1 - [ p ]\nq2 - [ p ]\np - [ ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Histories h;
    c.build(h);
    EXPECT_EQ(h.walk(c.start), c.expected);
  }
}

// Rewrites made through transactions, as commands make them: a commit, its parent rewritten (which
// rebases the commit), then the commit amended twice within one transaction.
TEST(EvolutionWalkTest, FollowsRewritesMadeThroughTransactions) {
  TestWorkspace ws;
  const std::shared_ptr<Store>& store = ws.store();
  RepoTransaction create = start_repo_transaction(ws.repo());
  const StoreCommit parent = create.repo()
                                 .start_new_commit({store->root_commit_id()},
                                                   store->empty_merged_tree())
                                 .set_description("parent")
                                 .write();
  const StoreCommit child =
      create.repo().start_new_commit({parent.id}, store->empty_merged_tree())
          .set_description("child")
          .write();
  // Each transaction starts from the repository the previous one returned, so the three operations
  // form one line for the walk to go back through.
  ReadonlyRepoPtr repo = commit_transaction(std::move(create), "create");

  RepoTransaction reword = start_repo_transaction(repo);
  reword.repo().start_commit_rewrite(parent).set_description("parent, reworded").write();
  // Only the parent is rewritten by hand. The count of 1 is the child, which gets a new commit
  // here and with it a predecessor record in this operation.
  ASSERT_EQ(reword.repo().rebase_descendants_of_rewrites(), 1u);
  repo = commit_transaction(std::move(reword), "reword parent");
  // With a single head, the first element of head_ids must be the rebased child; the id check
  // below confirms that it is a new commit.
  ASSERT_EQ(repo->view().head_ids.size(), 1u);
  const CommitId rebased_child = *repo->view().head_ids.begin();
  ASSERT_NE(rebased_child, child.id);

  RepoTransaction amend = start_repo_transaction(repo);
  const StoreCommit once = amend.repo()
                               .start_commit_rewrite(store->read_commit(rebased_child))
                               .set_description("child, amended")
                               .write();
  // Built on `once`, not on the rebased child, so one operation records two links: twice to once,
  // and once to the rebased child.
  const StoreCommit twice = amend.repo()
                                .start_commit_rewrite(once)
                                .set_description("child, amended twice")
                                .write();
  amend.repo().rebase_descendants_of_rewrites();
  repo = commit_transaction(std::move(amend), "amend child");

  EvolutionWalk walk(repo, {twice.id});
  std::string out;
  while (std::optional<CommitEvolutionEntry> entry = walk.next()) {
    out += entry->commit.data->description + " @ " +
           (entry->operation ? entry->operation->metadata().description : "-") + "\n";
  }
  // Rebasing kept the description, so the last two lines both say "child" and only the operation
  // tells the rebased commit from the first one.
  EXPECT_EQ(out,
            "child, amended twice @ amend child\n"
            "child, amended @ amend child\n"
            "child @ reword parent\n"
            "child @ create\n");
}

TEST(EvolutionWalkTest, PredecessorsAreReadThroughTheStore) {
  Histories h;
  h.commit("a1");
  h.commit("b1");
  h.operation("create", std::map<std::string, std::vector<std::string>>{{"a1", {}}, {"b1", {}}});
  h.commit("m");
  // A commit made from two others: the order of the record, a1 then b1, is the order in which they
  // must be read back.
  h.operation("squash", std::map<std::string, std::vector<std::string>>{{"m", {"a1", "b1"}}});
  EvolutionWalk walk(h.ws.repo(), {h["m"]});
  const std::optional<CommitEvolutionEntry> entry = walk.next();
  ASSERT_TRUE(entry.has_value());
  EvolutionPredecessors predecessors = evolution_predecessors(*entry);
  std::vector<std::string> read;
  while (std::optional<StoreCommit> commit = predecessors.next()) {
    read.push_back(commit->data->description);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"a1", "b1"}));
}

// The recorded and the stored predecessors both come from disk: a damaged repository may hold a
// cycle, which the walk reports.
TEST(EvolutionWalkTest, CyclesAmongPredecessorsAreErrors) {
  {
    SCOPED_TRACE("recorded by an operation");
    Histories h;
    h.commit("x");
    h.commit("y");
    // From x the walk takes x, then y, then meets x again and drops it as a repeat; sorting the
    // two ids is what reveals the cycle.
    h.operation("damaged", std::map<std::string, std::vector<std::string>>{{"x", {"y"}},
                                                                            {"y", {"x"}}});
    EvolutionWalk walk(h.ws.repo(), {h["x"]});
    try {
      walk.next();
      ADD_FAILURE() << "no error";
    } catch (const EvolutionWalkError& e) {
      ASSERT_EQ(e.kind(), EvolutionWalkErrorKind::CycleDetected);
      EXPECT_EQ(std::string(e.what()),
                "Predecessors cycle detected around commit " + e.cycle_commit()->hex());
      // Which of the two commits is named depends on where the sort notices the cycle, so either
      // is accepted.
      EXPECT_TRUE(*e.cycle_commit() == h["x"] || *e.cycle_commit() == h["y"]);
    }
  }
  {
    SCOPED_TRACE("stored in the commits");
    // The Git store keeps predecessors outside the commit hash, so the ids of x and y can be
    // learnt from a first repository and then written crosswise into a second one that writes
    // the same objects.
    Histories dry;
    const CommitId x = dry.commit("x");
    const CommitId y = dry.commit("y");
    Histories h;
    // y does not exist in this repository yet, so it is given by its hex id. The assertions make
    // sure that both repositories produce equal ids; otherwise the stored links would not close
    // the cycle.
    ASSERT_EQ(h.commit("x", {y.hex()}), x);
    ASSERT_EQ(h.commit("y", {x.hex()}), y);
    // Without records the walk has to use the predecessors stored in the commits, the source this
    // block is about.
    h.operation("old", std::nullopt);
    EvolutionWalk walk(h.ws.repo(), {x});
    try {
      walk.next();
      ADD_FAILURE() << "no error";
    } catch (const EvolutionWalkError& e) {
      EXPECT_EQ(e.kind(), EvolutionWalkErrorKind::CycleDetected);
    }
  }
}

TEST(EvolutionWalkTest, UnreadableCommitIsABackendErrorAndEarlierEntriesStayQueued) {
  Histories h;
  h.commit("a");
  h.operation("unrecorded", std::map<std::string, std::vector<std::string>>{});
  const CommitId missing = object_id_from_hex<CommitId>("0123456789abcdef0123456789abcdef01234567");
  // The order matters: `a` is read and queued first, and then the missing commit fails within the
  // same call.
  EvolutionWalk walk(h.ws.repo(), {h["a"], missing});
  try {
    walk.next();
    ADD_FAILURE() << "no error";
  } catch (const EvolutionWalkError& e) {
    EXPECT_EQ(e.kind(), EvolutionWalkErrorKind::Backend);
    // The wrapped error still holds the store's own exception, not just its text.
    EXPECT_NE(dynamic_cast<const BackendError*>(e.held()), nullptr);
  }
  // The queue is not empty now, so this call returns `a` at once and does not try the missing
  // commit again.
  const std::optional<CommitEvolutionEntry> entry = walk.next();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->commit.id, h["a"]);
}

}  // namespace
}  // namespace qv
