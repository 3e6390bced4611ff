/*
 * Builds one small in-memory repository with hidden, divergent and conflicted cases in it, then
 * resolves hand-built user trees against it and compares the commit ids, error kinds and messages.
 * Each test makes its own Fixture, takes a SymbolLookup from it and passes both through
 * resolve_user_symbols. Where the shape of the result matters, the resolved tree is compared with
 * a hand-built one by its debug string. Fake extension resolvers and a fake operation loader stand
 * in at the lookup's plug-in points. The last test builds a disambiguation index directly, without
 * a lookup.
 */
#include "qv/revset/symbol_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/symbol_quote.h"
#include "qv/op/view.h"
#include "qv/revset/disambiguation_index.h"
#include "qv/revset/revset_errors.h"
#include "qv/revset/revset_lowering.h"
#include "qv/revset/revset_repo_test_util.h"

namespace qv {
namespace symbol_resolution_test {

using testing::ViewRepo;
using U = UserRevsetNode;
using UPtr = UserRevsetNodePtr;
using R = ResolvedRevsetNode;
using RPtr = ResolvedRevsetNodePtr;
using Kind = SymbolResolutionErrorKind;

UPtr ref(RevsetSymbolRef::Kind kind) {
  return new_revset_node<UserRevsetState>(U::CommitRef{RevsetSymbolRef{std::move(kind)}});
}
UPtr sym(std::string text) { return ref(RevsetSymbolRef::Symbol{std::move(text)}); }
UPtr remote_sym(std::string name, std::string remote) {
  return ref(RevsetSymbolRef::RemoteSymbol{
      RemoteRefSymbolBuf{RefNameBuf(std::move(name)), RemoteNameBuf(std::move(remote))}});
}
UPtr present(UPtr x) { return new_revset_node<UserRevsetState>(U::Present{std::move(x)}); }
UPtr at_op(std::string op, UPtr x) {
  return new_revset_node<UserRevsetState>(U::AtOperation{std::move(op), std::move(x)});
}
StringExpression pattern(StringPattern p) { return string_expression_pattern(std::move(p)); }

// Takes its argument by value so the caller's list stays as it was. Duplicates are kept, so a
// commit listed twice in a result still fails a comparison with a list that has it once.
std::vector<CommitId> sorted(std::vector<CommitId> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Commits (40 in all):
//   0 <- 1 <- 2 <- 3 <- 4 <- 5 (head)      change A: 4 and 6 (divergent)
//                  3 <- 6 (head) <- 7 <- 8 change B: 7 only (hidden)
//   0 <- 9 <- 10 <- ... <- 39 (head)       change D: 1 and 8 (8 hidden)
struct Fixture {
  // Declared before access, which is built from *repo: members are destroyed in reverse order, so
  // the view goes first and the repository after it.
  std::unique_ptr<testing::TestRepo> repo;
  std::unique_ptr<ViewRepo> access;
  // c[i] is the commit at position i of the graph, so the numbers in the drawing above can be used
  // directly as indexes.
  std::vector<CommitId> c;
  // The numbers 100, 101 and 102 must match the ones written into fields by the constructor; the
  // tests derive their change-id prefixes from these members.
  ChangeId change_a = testing::test_change_id(100);
  ChangeId change_b = testing::test_change_id(101);
  ChangeId change_d = testing::test_change_id(102);

  Fixture() {
    testing::TestGraph graph(40);
    std::vector<testing::TestCommitFields> fields(40);
    // Starts as one straight line, each commit on the one before it. The two assignments below
    // then cut it: 6 moves onto 3 and 9 onto 0, which gives the three branches of the drawing.
    for (std::uint32_t i = 1; i < 40; ++i) graph[i] = {i - 1};
    graph[6] = {3};
    graph[9] = {0};
    // Every commit first gets a change number of its own, and the shared ones overwrite it
    // afterwards. Swapping the two steps would wipe out the divergent change and the half-hidden
    // one.
    for (std::uint32_t i = 0; i < 40; ++i) fields[i].change = 1000 + i;
    fields[4].change = fields[6].change = 100;
    fields[7].change = 101;
    fields[1].change = fields[8].change = 102;
    repo = testing::make_test_repo(graph, fields);
    c = repo->ids;
    View view;
    // Visibility follows from these heads alone. Commits 7 and 8 descend from head 6 but are
    // ancestors of no head, so they exist in the repository and are hidden.
    view.head_ids = {c[5], c[6], c[39]};
    view_set_local_bookmark(view, RefName("main"), RefTarget::normal(c[5]));
    view_set_local_bookmark(view, RefName("feature"), RefTarget::normal(c[6]));
    view_set_local_tag(view, RefName("v1"), RefTarget::normal(c[2]));
    // The tag and the bookmark of the same name point at different commits, so the resolved id
    // shows which of the two was asked first.
    view_set_local_tag(view, RefName("both"), RefTarget::normal(c[1]));
    view_set_local_bookmark(view, RefName("both"), RefTarget::normal(c[2]));
    // A bookmark named like a prefix of commit 3.
    view_set_local_bookmark(view, RefName(c[3].hex().substr(0, 6)), RefTarget::normal(c[0]));
    // The terms alternate between added and removed: c[1] and c[2] are the two sides of the
    // conflict and c[0] is the base taken away. Results therefore list c[1] and c[2] for this name
    // and leave out c[0].
    view_set_local_bookmark(
        view, RefName("conf"),
        RefTarget::from_merge(RefTarget::Merge::from_terms({c[1], c[0], c[2]})));
    // Tracked and equal to the local main, which is the case similar_ref_names leaves out of its
    // suggestions. Moving either target would change what SimilarNames expects.
    view_set_remote_bookmark(view, RemoteRefSymbol{RefName("main"), RemoteName("origin")},
                             RemoteRef{RefTarget::normal(c[5]), RemoteRefState::Tracked});
    // b@origin exists as a bookmark on c[4] and as a tag on c[3], so the answer for the remote
    // symbol tells which kind wins. There is no local b.
    view_set_remote_bookmark(view, RemoteRefSymbol{RefName("b"), RemoteName("origin")},
                             RemoteRef{RefTarget::normal(c[4]), RemoteRefState::Tracked});
    view_set_remote_tag(view, RemoteRefSymbol{RefName("b"), RemoteName("origin")},
                        RemoteRef{RefTarget::normal(c[3]), RemoteRefState::New});
    // No local bookmark is called old, so both of its remote entries stay in the suggestions, the
    // tracked one included. Their different states also let the Tracked filter pick c[9] and drop
    // c[1].
    view_set_remote_bookmark(view, RemoteRefSymbol{RefName("old"), RemoteName("origin")},
                             RemoteRef{RefTarget::normal(c[1]), RemoteRefState::New});
    view_set_remote_bookmark(view, RemoteRefSymbol{RefName("old"), RemoteName("upstream")},
                             RemoteRef{RefTarget::normal(c[9]), RemoteRefState::Tracked});
    view_set_git_ref(view, GitRefName("refs/heads/main"), RefTarget::normal(c[5]));
    view_set_git_ref(view, GitRefName("refs/heads/gitonly"), RefTarget::normal(c[4]));
    view_set_git_ref(view, GitRefName("refs/tags/v1"), RefTarget::normal(c[2]));
    // A Git ref outside refs/ and in conflict, so it is found by its plain text and then fails as
    // conflicted, with c[10] and c[11] as its two sides.
    view_set_git_ref(view, GitRefName("plain"),
                     RefTarget::from_merge(RefTarget::Merge::from_terms({c[10], c[0], c[11]})));
    view_set_git_head(view, RefTarget::normal(c[4]));
    view_set_wc_commit(view, WorkspaceName("default"), c[5]);
    view_set_wc_commit(view, WorkspaceName("other"), c[6]);
    access = std::make_unique<ViewRepo>(*repo, std::move(view));
  }

  // The returned lookup refers to this fixture's view and to the given scope without owning them,
  // so both must stay alive while it is used. The loader is shared and is kept alive by the lookup
  // itself.
  SymbolLookup lookup(NameResolvers extensions = {}, const IdPrefixScope* scope = nullptr,
                      std::shared_ptr<const OperationRepoLoader> loader = nullptr) const {
    return SymbolLookup(*access, std::move(extensions), scope, std::move(loader));
  }
  RPtr resolve(const UPtr& tree, const SymbolLookup& l) const {
    return resolve_user_symbols(tree, *access, l);
  }
  RPtr resolve(const UPtr& tree) const { return resolve(tree, lookup()); }
  // The ids of a resolved Commits root.
  std::vector<CommitId> ids_of(const UPtr& tree) const { return ids_in(*resolve(tree)); }
  // The expectation does not stop the test: when the root is some other kind of node, the tree is
  // printed and an empty list goes back to the caller. The ids come out sorted, so an expected
  // list of several ids has to be sorted as well.
  static std::vector<CommitId> ids_in(const R& node) {
    const auto* commits = std::get_if<R::Commits>(&node.kind());
    EXPECT_NE(commits, nullptr) << debug_string(node);
    return commits ? sorted(commits->ids) : std::vector<CommitId>{};
  }
  // Returns the error by value so a test can go on examining it. Only SymbolResolutionError is
  // caught; another exception type leaves the helper and fails the test.
  SymbolResolutionError error_of(const UPtr& tree, const SymbolLookup& l) const {
    try {
      RPtr resolved = resolve(tree, l);
      ADD_FAILURE() << "resolved to " << debug_string(*resolved);
    } catch (const SymbolResolutionError& e) {
      return e;
    }
    // Reached only after ADD_FAILURE has marked the test as failed, so a test that expects
    // EmptyString cannot pass by way of this filler value.
    return SymbolResolutionError::empty_string();
  }
  SymbolResolutionError error_of(const UPtr& tree) const { return error_of(tree, lookup()); }

  std::string commit_hex(std::size_t i, std::size_t digits) const {
    return c[i].hex().substr(0, digits);
  }
  // A hex prefix shared by two commits of the repository.
  std::string ambiguous_commit_prefix() const {
    std::map<char, int> count;
    // Counts commits by the first hex digit of their id. With 40 commits and 16 possible digits,
    // at least one digit must occur twice, so the search below finds one whatever the ids are.
    for (const CommitId& id : c) ++count[id.hex()[0]];
    for (const auto& [digit, n] : count) {
      // The map is ordered, so the lowest shared digit is returned, the same one on each call for
      // the same ids.
      if (n > 1) return std::string(1, digit);
    }
    return {};
  }
};

TEST(SymbolResolutionTest, BareSymbols) {
  Fixture f;
  const auto& c = f.c;
  const std::string a = f.change_a.reverse_hex().substr(0, 8);
  const std::string b = f.change_b.reverse_hex().substr(0, 8);
  const std::string d = f.change_d.reverse_hex().substr(0, 8);
  struct Case {
    std::string symbol;
    std::vector<CommitId> expected;
  };
  // The rows pair names that could mean two things with the commit that has to win. The bookmark
  // is named by the first 6 digits of commit 3, so 6 digits give c[0] while 7 digits miss the
  // bookmark and reach c[3]. The offset rows show that hidden commits are counted: change D is
  // c[1] alone by its bare prefix, but D/1 is the hidden c[8].
  const std::vector<Case> cases = {
      {"main", {c[5]}},
      {"both", {c[1]}},              // a tag wins over a bookmark
      {f.commit_hex(3, 6), {c[0]}},  // a bookmark wins over a commit-id prefix
      {f.commit_hex(3, 7), {c[3]}},  // the prefix itself
      {c[3].hex(), {c[3]}},
      {f.c[8].hex(), {c[8]}},  // a hidden commit by its id
      {"refs/heads/main", {c[5]}},
      {"heads/gitonly", {c[4]}},  // "refs/" + text
      {"refs/tags/v1", {c[2]}},
      {a + "/0", {c[4]}},
      {a + "/1", {c[6]}},
      {a + "/+1", {c[6]}},
      {a + "/001", {c[6]}},
      {b + "/0", {c[7]}},  // the only commit, hidden
      {d, {c[1]}},         // the one visible commit of the change
      {d + "/1", {c[8]}},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(f.ids_of(sym(t.symbol)), t.expected) << t.symbol;
  }
  // The uppercase change id and commit id prefixes decode like lowercase ones.
  std::string upper = d;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(f.ids_of(sym(upper)), std::vector<CommitId>{c[1]});
}

TEST(SymbolResolutionTest, BareSymbolErrors) {
  Fixture f;
  const auto& c = f.c;
  const std::string a = f.change_a.reverse_hex().substr(0, 8);
  const std::string b = f.change_b.reverse_hex().substr(0, 8);
  struct Case {
    std::string symbol;
    Kind kind;
    // An empty message means that only the kind is checked for that row.
    std::string message;
  };
  // One digit is enough to be ambiguous, and no ref in the fixture has a one-digit name that would
  // answer before the commit-id step.
  const std::string ambiguous = f.ambiguous_commit_prefix();
  ASSERT_FALSE(ambiguous.empty());
  // Change A has two commits, so offsets 0 and 1 exist and 2 is the first one missing.
  // 18446744073709551616 is 2 to the power 64, one more than a 64-bit unsigned number holds; it
  // must count as no such revision and not wrap round to offset 0, which would name c[4].
  const std::vector<Case> cases = {
      {"", Kind::EmptyString, "An empty string is not a valid revision"},
      {"nosuch", Kind::NoSuchRevision, "Revision `nosuch` doesn't exist"},
      {"no such", Kind::NoSuchRevision, "Revision `\"no such\"` doesn't exist"},
      {"gitonly", Kind::NoSuchRevision, "Revision `gitonly` doesn't exist"},  // not refs/heads/
      {"conf", Kind::ConflictedRef, "Name `conf` is conflicted"},
      {"plain", Kind::ConflictedRef, "Name `plain` is conflicted"},
      {ambiguous, Kind::AmbiguousCommitIdPrefix,
       "Commit ID prefix `" + ambiguous + "` is ambiguous"},
      {a, Kind::DivergentChangeId, "Change ID `" + a + "` is divergent"},
      {a + "/2", Kind::NoSuchRevision,
       "Revision `" + quote_revset_symbol(a + "/2") + "` doesn't exist"},
      {a + "/-1", Kind::NoSuchRevision, ""},
      {a + "/", Kind::NoSuchRevision, ""},
      {a + "/1/2", Kind::NoSuchRevision, ""},
      {a + "/+", Kind::NoSuchRevision, ""},
      {a + "/18446744073709551616", Kind::NoSuchRevision, ""},
      {"/1", Kind::NoSuchRevision, ""},
      {b, Kind::NoSuchRevision, "Revision `" + b + "` doesn't exist"},  // only hidden
  };
  for (const Case& t : cases) {
    const SymbolResolutionError e = f.error_of(sym(t.symbol));
    EXPECT_EQ(e.kind(), t.kind) << t.symbol << ": " << e.message();
    if (!t.message.empty()) {
      EXPECT_EQ(e.message(), t.message) << t.symbol;
    }
  }
  const SymbolResolutionError conf = f.error_of(sym("conf"));
  EXPECT_EQ(conf.ref_kind(), "bookmark");
  EXPECT_EQ(conf.name(), "conf");
  // Compared without sorting, so the order matters: the added sides in the order of the merge
  // terms.
  EXPECT_EQ(conf.targets(), (std::vector<CommitId>{c[1], c[2]}));
  EXPECT_EQ(f.error_of(sym("plain")).ref_kind(), "git_ref");
  const SymbolResolutionError divergent = f.error_of(sym(a));
  // Each visible commit comes with the offset that selects it, so 0 and 1 here are the same
  // numbers that A/0 and A/1 take in BareSymbols.
  EXPECT_EQ(divergent.visible_targets(),
            (std::vector<std::pair<std::size_t, CommitId>>{{0, c[4]}, {1, c[6]}}));
  // An odd ambiguous change-id prefix keeps its odd length.
  std::map<char, std::set<ChangeId>> by_letter;
  // Collects distinct change ids under their first letter. The sets matter: change A sits on two
  // commits, and counting commits would make a letter used by A alone look ambiguous when it is
  // only divergent. The 40 commits carry 38 distinct changes over 16 possible letters, so some
  // letter has at least two.
  for (const auto& fields : f.repo->fields) {
    const ChangeId change = testing::test_change_id(fields.change);
    by_letter[change.reverse_hex()[0]].insert(change);
  }
  std::string one_letter;
  for (const auto& [letter, changes] : by_letter) {
    if (changes.size() > 1) one_letter = std::string(1, letter);
  }
  ASSERT_FALSE(one_letter.empty());
  EXPECT_EQ(f.error_of(sym(one_letter)).message(),
            "Change ID prefix `" + one_letter + "` is ambiguous");
}

TEST(SymbolResolutionTest, SimilarNames) {
  Fixture f;
  // A transposed main. The suggestions travel inside the NoSuchRevision error as its candidates.
  const SymbolResolutionError mian = f.error_of(sym("mian"));
  // The tracked main@origin agrees with main: left out unless the name has an "@".
  EXPECT_EQ(mian.candidates(), std::vector<std::string>{"main"});
  const SymbolResolutionError remote = f.error_of(remote_sym("mian", "origin"));
  EXPECT_EQ(remote.message(), "Revision `mian@origin` doesn't exist");
  const std::vector<std::string>& listed = remote.candidates();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "main@origin"), listed.end());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // Remote-only names and names of other remotes are offered; each once.
  EXPECT_EQ(f.error_of(sym("old")).candidates(),
            (std::vector<std::string>{"old@origin", "old@upstream"}));
  EXPECT_EQ(f.error_of(sym("bth")).candidates(), std::vector<std::string>{"both"});
}

TEST(SymbolResolutionTest, References) {
  Fixture f;
  const auto& c = f.c;
  using S = RevsetSymbolRef;
  const StringExpression all = string_expression_all();
  struct Case {
    const char* name;
    UPtr tree;
    std::vector<CommitId> expected;
  };
  // A pattern or id reference that finds nothing gives an empty list, where a bare symbol would
  // throw. In the same way the divergent change id gives both c[4] and c[6] here, though its bare
  // prefix is an error, and a conflicted bookmark adds both of its sides. The glob *n* matches
  // main and conf, hence c[5], c[1] and c[2].
  const std::vector<Case> cases = {
      {"working copy", ref(S::WorkingCopy{WorkspaceNameBuf("other")}), {c[6]}},
      {"working copies", ref(S::WorkingCopies{}), sorted({c[5], c[6]})},
      {"remote tag wins", remote_sym("b", "origin"), {c[3]}},
      {"remote bookmark", remote_sym("old", "origin"), {c[1]}},
      {"bookmarks glob", ref(S::Bookmarks{pattern(string_pattern_glob("*n*"))}),
       sorted({c[5], c[1], c[2]})},
      {"conflicted bookmark pattern", ref(S::Bookmarks{pattern(StringPattern::exact("conf"))}),
       sorted({c[1], c[2]})},
      {"no bookmark", ref(S::Bookmarks{pattern(StringPattern::exact("zzz"))}), {}},
      {"tags", ref(S::Tags{all}), sorted({c[1], c[2]})},
      {"tracked remote bookmarks",
       ref(S::RemoteBookmarks{RemoteRefSymbolExpression{all, all}, RemoteRefState::Tracked}),
       sorted({c[5], c[4], c[9]})},
      {"remote bookmarks of origin",
       ref(S::RemoteBookmarks{
           RemoteRefSymbolExpression{all, pattern(StringPattern::exact("origin"))}, std::nullopt}),
       sorted({c[5], c[4], c[1]})},
      {"remote tags",
       ref(S::RemoteTags{RemoteRefSymbolExpression{all, all}, std::nullopt}),
       {c[3]}},
      {"git refs", ref(S::GitRefs{}), sorted({c[5], c[4], c[2], c[10], c[11]})},
      {"git head", ref(S::GitHead{}), {c[4]}},
      {"change id, divergent",
       ref(S::ChangeId{*reverse_hex_prefix_decode(f.change_a.reverse_hex())}),
       sorted({c[4], c[6]})},
      {"change id, hidden",
       ref(S::ChangeId{*reverse_hex_prefix_decode(f.change_b.reverse_hex())}),
       {}},
      {"commit id, hidden", ref(S::CommitId{*hex_prefix_decode(c[8].hex().substr(0, 12))}), {c[8]}},
      {"commit id, none", ref(S::CommitId{*hex_prefix_decode(std::string(40, '0'))}), {}},
  };
  for (const Case& t : cases) {
    std::vector<CommitId> got = f.ids_of(t.tree);
    EXPECT_EQ(got, t.expected) << t.name;
  }
  // Unlike a pattern with no match, a working copy names one definite thing, so a missing
  // workspace is an error.
  EXPECT_EQ(f.error_of(ref(S::WorkingCopy{WorkspaceNameBuf("gone")})).message(),
            "Workspace `gone` doesn't have a working-copy commit");
  const std::string ambiguous = f.ambiguous_commit_prefix();
  EXPECT_EQ(f.error_of(ref(S::CommitId{*hex_prefix_decode(ambiguous)})).kind(),
            Kind::AmbiguousCommitIdPrefix);
}

TEST(SymbolResolutionTest, PresentCatchesOnlyMissingNames) {
  Fixture f;
  const auto& c = f.c;
  // The text of the empty set. Comparing whole trees as text also shows that no Present node is
  // left around the result.
  auto none = debug_string(*new_none_node());
  EXPECT_EQ(debug_string(*f.resolve(present(sym("nosuch")))), none);
  EXPECT_EQ(debug_string(
                *f.resolve(present(ref(RevsetSymbolRef::WorkingCopy{WorkspaceNameBuf("gone")})))),
            none);
  // The whole operand goes, not just the missing name.
  EXPECT_EQ(debug_string(*f.resolve(present(new_union_node(sym("main"), sym("nosuch"))))), none);
  // present(x) | y: the union of both, no Present left.
  EXPECT_EQ(debug_string(*f.resolve(new_union_node(present(sym("main")), sym("v1")))),
            debug_string(*new_union_node(new_commit_node(c[5]), new_commit_node(c[2]))));
  // A caught error inside present() does not stop its siblings.
  EXPECT_EQ(debug_string(*f.resolve(new_intersection_node(present(sym("nosuch")), sym("v1")))),
            debug_string(*new_intersection_node(new_none_node(), new_commit_node(c[2]))));
  // These three names fail for a reason other than being missing, so the error has to pass through
  // present() unchanged.
  EXPECT_EQ(f.error_of(present(sym(f.ambiguous_commit_prefix()))).kind(),
            Kind::AmbiguousCommitIdPrefix);
  EXPECT_EQ(f.error_of(present(sym("conf"))).kind(), Kind::ConflictedRef);
  EXPECT_EQ(f.error_of(present(sym(""))).kind(), Kind::EmptyString);
  // The first failing child wins.
  EXPECT_EQ(f.error_of(new_union_node(sym("nosuch"), sym("conf"))).kind(), Kind::NoSuchRevision);
}

TEST(SymbolResolutionTest, EveryNodeIsRebuiltAndDeepTreesResolve) {
  Fixture f;
  // 50,000 nested negations: resolved without recursion.
  UPtr tree = sym("main");
  for (int i = 0; i < 50000; ++i) tree = new_not_in_node(std::move(tree));
  RPtr resolved = f.resolve(tree);
  const R* node = resolved.get();
  int depth = 0;
  // Goes down by a plain pointer, which stays valid because resolved owns the root. The count must
  // be exact: resolution rebuilds each negation and does not cancel them in pairs.
  while (const auto* n = std::get_if<R::NotIn>(&node->kind())) {
    node = n->set.get();
    ++depth;
  }
  EXPECT_EQ(depth, 50000);
  EXPECT_EQ(Fixture::ids_in(*node), std::vector<CommitId>{f.c[5]});

  // Fields other than children are kept.
  UPtr heads_range = new_revset_node<UserRevsetState>(
      U::HeadsRange{sym("v1"), sym("main"), ParentsRange{0, 1},
                    new_revset_node<UserRevsetState>(
                        U::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}})});
  UPtr latest = new_revset_node<UserRevsetState>(U::Latest{heads_range, 3});
  // Carries a generation range, a count, a parents range and a filter through three nested nodes.
  // Only the two symbols may change, v1 into c[2] and main into c[5].
  UPtr ancestors = new_ancestors_range_node(latest, GenerationRange{2, 5});
  EXPECT_EQ(
      debug_string(*f.resolve(ancestors)),
      debug_string(*new_ancestors_range_node(
          new_revset_node(R::Latest{
              new_revset_node(R::HeadsRange{
                  new_commit_node(f.c[2]), new_commit_node(f.c[5]), ParentsRange{0, 1},
                  new_revset_node(R::Filter{RevsetPredicate{RevsetPredicate::HasConflict{}}})}),
              3}),
          GenerationRange{2, 5})));
}

// Knows a single name and counts how often it is asked. The text boom makes it throw, to test how
// an error from an extension is treated.
class CountingResolver final : public NameResolver {
 public:
  CountingResolver(std::string name, CommitId id, int* asked)
      : name_(std::move(name)), id_(std::move(id)), asked_(asked) {}
  std::optional<CommitId> try_resolve(const RepoAccess&, std::string_view text) const override {
    // try_resolve is const, so the count lives outside the object and is reached by pointer; the
    // counter must outlive the resolver. It is raised before the throw, so a failing call counts
    // too.
    ++*asked_;
    if (text == "boom") throw SymbolResolutionError::empty_string();
    if (text == name_) return id_;
    return std::nullopt;
  }

 private:
  std::string name_;
  CommitId id_;
  int* asked_;
};

class Provider final : public ResolverProvider {
 public:
  explicit Provider(NameResolvers resolvers) : resolvers_(std::move(resolvers)) {}
  NameResolvers provide_resolvers(const RepoAccess&) const override { return resolvers_; }

 private:
  NameResolvers resolvers_;
};

TEST(SymbolResolutionTest, ExtensionResolversComeLastInListOrder) {
  Fixture f;
  int first_asked = 0;
  int second_asked = 0;
  auto first = std::make_shared<CountingResolver>("ext", f.c[2], &first_asked);
  auto second = std::make_shared<CountingResolver>("ext2", f.c[3], &second_asked);
  // Three providers, the middle one empty: it adds nothing and leaves no gap, so two resolvers
  // remain in provider order.
  const NameResolvers collected =
      collect_extension_resolvers({std::make_shared<Provider>(NameResolvers{first}),
                                   std::make_shared<Provider>(NameResolvers{}),
                                   std::make_shared<Provider>(NameResolvers{second})},
                                  *f.access);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0], first);
  const SymbolLookup lookup = f.lookup(collected);
  EXPECT_EQ(Fixture::ids_in(*f.resolve(sym("main"), lookup)), std::vector<CommitId>{f.c[5]});
  // A built-in step answered main, so no extension was asked at all.
  EXPECT_EQ(first_asked + second_asked, 0);
  // The first resolver is asked, does not know ext2 and returns nothing, and only then is the
  // second one asked. Both counters therefore stand at 1.
  EXPECT_EQ(Fixture::ids_in(*f.resolve(sym("ext2"), lookup)), std::vector<CommitId>{f.c[3]});
  EXPECT_EQ(first_asked, 1);
  EXPECT_EQ(second_asked, 1);
  // An error ends the search.
  EXPECT_EQ(f.error_of(sym("boom"), lookup).kind(), Kind::EmptyString);
  // Still 1 after boom: the first resolver threw, so the second was not asked again.
  EXPECT_EQ(second_asked, 1);
}

// Other operations: "@-" is a view where main points elsewhere and "x" exists.
class FakeLoader final : public OperationRepoLoader {
 public:
  FakeLoader(const testing::TestRepo& repo, const View& base) {
    // Both views start as copies of the base view, so names not set again below keep their
    // targets. The heads differ, c[3] and c[1], which lets a test tell which view supplied the
    // visibility.
    View parent = base;
    view_set_local_bookmark(parent, RefName("main"), RefTarget::normal(repo.ids[3]));
    view_set_local_bookmark(parent, RefName("x"), RefTarget::normal(repo.ids[2]));
    parent.head_ids = {repo.ids[3]};
    View grandparent = base;
    view_set_local_bookmark(grandparent, RefName("x"), RefTarget::normal(repo.ids[1]));
    grandparent.head_ids = {repo.ids[1]};
    parent_ = std::make_shared<ViewRepo>(repo, parent);
    grandparent_ = std::make_shared<ViewRepo>(repo, grandparent);
  }
  std::shared_ptr<const RepoAccess> load_at_operation(const RepoAccess& repository,
                                                      std::string_view operation) const override {
    seen.push_back(std::string(operation));
    if (operation == "@-") {
      // Tells how far back it is by the address of the repository it is given: the parent leads to
      // the grandparent, and any other one to the parent. Nested at_operation() parts therefore
      // work only if resolution hands back the very object this loader returned.
      if (&repository == parent_.get()) return grandparent_;
      return parent_;
    }
    throw SymbolResolutionError::other(std::make_exception_ptr(
        Error("No operation ID matching \"" + std::string(operation) + "\"")));
  }
  mutable std::vector<std::string> seen;

 private:
  std::shared_ptr<ViewRepo> parent_;
  std::shared_ptr<ViewRepo> grandparent_;
};

TEST(SymbolResolutionTest, AtOperation) {
  Fixture f;
  const auto& c = f.c;
  auto loader = std::make_shared<FakeLoader>(*f.repo, f.access->current_view());
  const SymbolLookup lookup = f.lookup({}, nullptr, loader);
  // Gives the expected text for a part resolved at another operation: the resolved operand,
  // wrapped with the heads of the view that was loaded for it.
  auto within = [&](RPtr candidates, std::vector<CommitId> heads) {
    return debug_string(
        *new_revset_node(R::WithinVisibility{std::move(candidates), std::move(heads)}));
  };
  EXPECT_EQ(debug_string(*f.resolve(at_op("@-", sym("main")), lookup)),
            within(new_commit_node(c[3]), {c[3]}));
  // Nested: two operations back.
  EXPECT_EQ(debug_string(*f.resolve(at_op("@-", at_op("@-", sym("x"))), lookup)),
            within(new_revset_node(R::WithinVisibility{new_commit_node(c[1]), {c[1]}}), {c[3]}));
  // The current repository again after the part.
  EXPECT_EQ(debug_string(*f.resolve(new_union_node(at_op("@-", sym("main")), sym("main")), lookup)),
            debug_string(
                *new_union_node(new_revset_node(R::WithinVisibility{new_commit_node(c[3]), {c[3]}}),
                                new_commit_node(c[5]))));
  // present(at_operation(@-, nosuch)) | main: main in the current repository.
  EXPECT_EQ(debug_string(*f.resolve(
                new_union_node(present(at_op("@-", sym("nosuch"))), sym("main")), lookup)),
            debug_string(*new_union_node(new_none_node(), new_commit_node(c[5]))));
  // For kind Other, message() gives the text of the wrapped exception, so the loader's own wording
  // reaches the user.
  EXPECT_EQ(f.error_of(at_op("zzz", sym("main")), lookup).message(),
            "No operation ID matching \"zzz\"");
  EXPECT_EQ(f.error_of(at_op("@-", sym("nosuch")), lookup).kind(), Kind::NoSuchRevision);
  // Without a loader other operations cannot be read.
  EXPECT_EQ(f.error_of(at_op("@-", sym("main"))).kind(), Kind::Other);
}

TEST(SymbolResolutionTest, DisambiguationSetNarrowsPrefixes) {
  Fixture f;
  const auto& c = f.c;
  const std::string ambiguous = f.ambiguous_commit_prefix();
  // The commits of the set with the ambiguous prefix: exactly one, found among the heads'
  // ancestors.
  std::vector<std::size_t> matching;
  // Gathers the commits that share the ambiguous digit. Two or more are needed: the first goes
  // into one disambiguation set and the second into another, so the same digit must resolve to two
  // different commits.
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].hex().substr(0, ambiguous.size()) == ambiguous) matching.push_back(i);
  }
  ASSERT_GE(matching.size(), 2u);
  auto registry = std::make_shared<ExtensionRegistry>();
  // The set: one of the matching commits, named by its full id (which resolves against the whole
  // repository while the set is built).
  IdPrefixScope scope =
      with_disambiguation_revset(IdPrefixScope(registry), sym(c[matching[0]].hex()));
  // The lookup keeps a pointer to the scope, so the scope is a named local that outlives it and
  // not a temporary.
  const SymbolLookup lookup = f.lookup({}, &scope);
  EXPECT_EQ(Fixture::ids_in(*f.resolve(sym(ambiguous), lookup)),
            std::vector<CommitId>{c[matching[0]]});
  EXPECT_EQ(f.error_of(sym(ambiguous)).kind(), Kind::AmbiguousCommitIdPrefix);
  // The set's own prefix resolves against the whole repository.
  IdPrefixScope prefixed =
      with_disambiguation_revset(IdPrefixScope(registry), sym(c[matching[1]].hex().substr(0, 10)));
  // The set was named by 10 digits, longer than the 6-digit bookmark name in the fixture, so it
  // cannot be taken for that bookmark even when the chosen commit is c[3].
  const SymbolLookup prefixed_lookup = f.lookup({}, &prefixed);
  EXPECT_EQ(Fixture::ids_in(*f.resolve(sym(ambiguous), prefixed_lookup)),
            std::vector<CommitId>{c[matching[1]]});

  // A set naming a missing revision fails every time, as Other around the load error.
  IdPrefixScope failing = with_disambiguation_revset(IdPrefixScope(registry), sym("nope"));
  const SymbolLookup failing_lookup = f.lookup({}, &failing);
  // Asks twice with the same lookup, because a failed load must not leave an empty index behind
  // that would let the second call fall back to the whole repository.
  for (int i = 0; i < 2; ++i) {
    const SymbolResolutionError e = f.error_of(sym(ambiguous), failing_lookup);
    EXPECT_EQ(e.kind(), Kind::Other);
    EXPECT_EQ(e.message(), "Failed to resolve short-prefixes disambiguation revset");
    // Two layers: the Other error shows the load error's message, and cause() leads to the error
    // raised while the set itself was being resolved.
    const auto* inner = dynamic_cast<const SymbolResolutionError*>(e.cause());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->message(), "Revision `nope` doesn't exist");
  }
  // Names never reach the set.
  EXPECT_EQ(Fixture::ids_in(*f.resolve(sym("main"), failing_lookup)), std::vector<CommitId>{c[5]});
}

TEST(DisambiguationIndexTest, BuiltFromTheEvaluatedSet) {
  Fixture f;
  ExtensionRegistry registry;
  const DisambiguationSetIndex index = build_disambiguation_index(
      ref(RevsetSymbolRef::Bookmarks{string_expression_all()}), registry, *f.access);
  std::set<CommitId> commits;
  // Each pair holds a commit and its change id. The commit's position in f.c is also its position
  // in the fields list, which gives the change number it was created with.
  for (const auto& [commit, change] : index.pairs()) {
    commits.insert(commit);
    const auto at = std::find(f.c.begin(), f.c.end(), commit) - f.c.begin();
    EXPECT_EQ(change, testing::test_change_id(f.repo->fields[at].change));
  }
  // The targets of all local bookmarks: main c[5], feature c[6], both c[2], the one named like a
  // prefix c[0], and the two sides of conf, c[1] and c[2]. c[2] is reached twice, which the set
  // hides.
  EXPECT_EQ(commits, (std::set<CommitId>{f.c[0], f.c[1], f.c[2], f.c[5], f.c[6]}));
  // Called directly, the builder reports an unknown name as a load error of kind Resolution, not
  // as the SymbolResolutionError that a lookup turns it into.
  try {
    build_disambiguation_index(sym("nope"), registry, *f.access);
    FAIL();
  } catch (const DisambiguationLoadError& e) {
    EXPECT_EQ(e.kind(), DisambiguationLoadErrorKind::Resolution);
  }
}

}  // namespace symbol_resolution_test
}  // namespace qv
