/*
 * Checks symbol resolution in two ways: symbol trees built by hand are resolved and evaluated, and
 * commit id prefixes are looked up directly. Both tests write commits and record operations
 * through a TestWorkspace, load a readonly repository and build a SymbolLookup from it, so the
 * history has to be recorded before the load. The first test follows at-operation nodes back to
 * earlier views of a bookmark. The second takes the git command line as the reference for which
 * prefixes are unique, ambiguous or unknown, then repeats a lookup with a disambiguation set.
 */
#include "qv/repo/repo_symbol_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/index/index_queries.h"
#include "qv/index/revset.h"
#include "qv/revset/disambiguation_index.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_evaluation.h"
#include "support/git_repo_fixture.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using U = UserRevsetNode;
using R = ResolvedRevsetNode;

// Builds the node directly, without parsing, so the text stays an unresolved name until a resolver
// looks it up.
UserRevsetNodePtr sym(std::string text) {
  return new_revset_node<UserRevsetState>(
      U::CommitRef{RevsetSymbolRef{RevsetSymbolRef::Symbol{std::move(text)}}});
}
// The operation is kept as text next to its operand, so nodes can be nested to move back several
// operations in steps.
UserRevsetNodePtr at_op(std::string op, UserRevsetNodePtr x) {
  return new_revset_node<UserRevsetState>(U::AtOperation{std::move(op), std::move(x)});
}

// Runs the optimizer as well, so expectations hold for the tree after optimization. Collecting
// into a set drops iteration order, so comparisons check membership only.
std::set<CommitId> evaluate(const ResolvedRevsetNodePtr& tree, const RepoAccess& repo) {
  std::set<CommitId> out;
  auto it = optimize_and_evaluate(tree, repo)->iter_commit_ids();
  while (auto id = it->next()) out.insert(*id);
  return out;
}

// Each operation moves `main`: to a in one, to b in two, to c in three. The loaded repository
// stands at three, so `@-` means two.
TEST(RepoSymbolLookupTest, AtOperationReadsTheRepositoryOfThatOperation) {
  testing::TestWorkspace ws;
  const StoreCommit a = ws.write_commit({}, {{"a", "a\n"}}, "a");
  ws.record_operation("one", [&](View& v) { testing::set_bookmark(v, "main", a.id); });
  const StoreCommit b = ws.write_commit({a.id}, {{"a", "b\n"}}, "b");
  ws.record_operation("two", [&](View& v) { testing::set_bookmark(v, "main", b.id); });
  const StoreCommit c = ws.write_commit({}, {{"c", "c\n"}}, "c");
  ws.record_operation("three", [&](View& v) {
    testing::set_bookmark(v, "main", c.id);
    // c does not descend from b, so b is taken out of the heads by hand. Finding b through `@-`
    // then shows that the older view was used.
    v.head_ids.erase(b.id);
  });
  const ReadonlyRepoPtr repo = ws.load();
  ExtensionRegistry registry;
  const SymbolLookup lookup = repo_symbol_lookup(*repo, registry);

  const ResolvedRevsetNodePtr one_back =
      resolve_user_symbols(at_op("@-", sym("main")), *repo, lookup);
  const auto* within = std::get_if<R::WithinVisibility>(&one_back->kind());
  ASSERT_NE(within, nullptr);
  // The resolved node holds the commit together with the heads it is to be seen under. At
  // operation two b is the only head, since a is its parent.
  EXPECT_EQ(debug_string(*within->candidates), debug_string(*new_commit_node(b.id)));
  EXPECT_EQ(std::set<CommitId>(within->visible_heads.begin(), within->visible_heads.end()),
            std::set<CommitId>{b.id});
  EXPECT_EQ(evaluate(one_back, *repo), std::set<CommitId>{b.id});

  // The steps add up: one `@-` goes from three to two, the nested one from two to one, where
  // `main` is a.
  const ResolvedRevsetNodePtr two_back =
      resolve_user_symbols(at_op("@-", at_op("@-", sym("main"))), *repo, lookup);
  EXPECT_EQ(evaluate(two_back, *repo), std::set<CommitId>{a.id});
  // Relative to an operation given by id.
  const std::string first_op = repo->operation().parent_ids().front().hex();
  // The loaded operation's parent is operation two, so its hex id followed by `-` names operation
  // one and gives a, not b.
  EXPECT_EQ(
      evaluate(resolve_user_symbols(at_op(first_op + "-", sym("main")), *repo, lookup), *repo),
      std::set<CommitId>{a.id});

  // The first text is not an operation id, as `z` is no hex digit; the second asks for more steps
  // back than the history has. Both must fail with a message that quotes the expression.
  for (const char* bad : {"zz", "@----------"}) {
    try {
      resolve_user_symbols(at_op(bad, sym("main")), *repo, lookup);
      // Without this line, a call that returns normally would let the test pass.
      ADD_FAILURE() << bad;
    } catch (const SymbolResolutionError& e) {
      EXPECT_EQ(e.kind(), SymbolResolutionErrorKind::Other) << bad;
      EXPECT_NE(e.message().find(bad), std::string::npos) << e.message();
    }
  }
}

// Prefixes against `git rev-parse --disambiguate` (commits only) and shortest prefixes against
// every commit id git lists, on a Git-backed repository.
TEST(RepoSymbolLookupTest, PrefixesAgreeWithGit) {
  testing::TestWorkspace ws;
  std::vector<CommitId> commits;
  CommitId parent = ws.repo()->store()->root_commit_id();
  for (int i = 0; i < 120; ++i) {
    // Commits 0, 7, 14 and so on get an empty parent list and the others build on the previous
    // commit, giving chains of at most seven. File text and description differ for each i, which
    // keeps the ids distinct.
    const StoreCommit c =
        ws.write_commit(i % 7 == 0 ? std::vector<CommitId>{} : std::vector{parent},
                        {{"f", std::to_string(i) + "\n"}}, "c" + std::to_string(i));
    commits.push_back(c.id);
    parent = c.id;
  }
  ws.record_operation("many");
  const ReadonlyRepoPtr repo = ws.load();
  ExtensionRegistry registry;
  const SymbolLookup lookup = repo_symbol_lookup(*repo, registry);
  const std::filesystem::path git_dir = ws.git_dir();

  // Every id git lists, plus the root commit, which only the index has.
  std::set<std::string> all;
  {
    std::istringstream listed(testing::run_git(git_dir, {"rev-list", "--all"}));
    for (std::string line; std::getline(listed, line);) all.insert(line);
  }
  // `rev-list --all` walks from refs, so a commit no ref reaches would be missing and the shortest
  // prefixes would be measured against too few ids.
  ASSERT_GE(all.size(), commits.size());
  const std::string root_hex = repo->store()->root_commit_id().hex();

  std::mt19937 rng(26);
  std::vector<std::string> prefixes;
  for (int i = 0; i < 24; ++i) {
    const std::string id = commits[rng() % commits.size()].hex();
    // Takes 4 to 6 digits, because git needs at least four to disambiguate.
    prefixes.push_back(id.substr(0, 4 + rng() % 3));
  }
  for (int i = 0; i < 10; ++i) {
    std::string p;
    // Random digits cover the case without a match: 120 commits over 65536 possible prefixes leave
    // a hit unlikely.
    for (int k = 0; k < 4; ++k) p += "0123456789abcdef"[rng() % 16];
    prefixes.push_back(p);
  }
  for (const std::string& prefix : prefixes) {
    // A prefix that also fits the root id would give the lookup a candidate that git cannot list.
    if (root_hex.starts_with(prefix)) continue;
    const std::string objects =
        testing::run_git(git_dir, {"rev-parse", "--disambiguate=" + prefix});
    // The prefix may also fit trees and blobs, so the ids go through `cat-file`, which prints id,
    // type and size for each, and only commits are kept.
    const std::string typed = testing::run_git(git_dir, {"cat-file", "--batch-check"}, objects);
    std::vector<std::string> git_commits;
    std::istringstream lines(typed);
    for (std::string id, type, size; lines >> id >> type >> size;) {
      if (type == "commit") git_commits.push_back(id);
    }
    try {
      const CommitId id = lookup_bare_symbol(lookup, *repo, prefix);
      // Comparing with a list of one checks both that git found a single commit and that it is the
      // same one.
      EXPECT_EQ(git_commits, std::vector<std::string>{id.hex()}) << prefix;
    } catch (const SymbolResolutionError& e) {
      if (git_commits.empty()) {
        EXPECT_EQ(e.kind(), SymbolResolutionErrorKind::NoSuchRevision) << prefix;
      } else {
        EXPECT_GT(git_commits.size(), 1u) << prefix;
        EXPECT_EQ(e.kind(), SymbolResolutionErrorKind::AmbiguousCommitIdPrefix) << prefix;
      }
    }
  }

  // Shortest prefixes: one more digit than the longest run shared with any other id.
  all.insert(root_hex);
  const ScopedPrefixIndex no_set;
  for (std::size_t i = 0; i < commits.size(); i += 4) {
    const std::string hex = commits[i].hex();
    std::size_t longest = 0;
    for (const std::string& other : all) {
      // The id itself shares all its digits and would push the result past its own length.
      if (other == hex) continue;
      std::size_t shared = 0;
      while (shared < hex.size() && hex[shared] == other[shared]) ++shared;
      // If the closest other id shares three digits, four are needed to tell the two apart.
      longest = std::max(longest, shared + 1);
    }
    EXPECT_EQ(commit_prefix_min_len(no_set, *repo, commits[i]), longest) << hex;
  }

  // With a set of one commit, its shortest prefix is one digit and that digit names it.
  IdPrefixScope scope = with_disambiguation_revset(
      IdPrefixScope(std::make_shared<ExtensionRegistry>()), sym(commits[60].hex()));
  const SymbolLookup scoped_lookup = repo_symbol_lookup(*repo, registry, &scope);
  const ScopedPrefixIndex populated = scoped_lookup.populate();
  EXPECT_EQ(commit_prefix_min_len(populated, *repo, commits[60]), 1u);
  // The digit is resolved within the set; among 120 commits a single digit would usually be
  // ambiguous.
  EXPECT_EQ(lookup_bare_symbol(scoped_lookup, *repo, commits[60].hex().substr(0, 1)), commits[60]);
}

}  // namespace
}  // namespace qv
