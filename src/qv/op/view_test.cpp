/*
 * Exercises the functions that read and change a View. A small sample view is built by the
 * setters, changed further, and then checked through the lookups or straight in the view's public
 * maps. The first three tests cover lookups, removal through absent values, and remotes,
 * workspaces and heads; the last two cover the merged listings and the walk over referenced
 * commits. Later steps in a test build on the state left by earlier ones, so the order of the
 * statements matters.
 */
#include "qv/op/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qv/op/op_test_support.h"

namespace qv {
namespace {

using testing::commit_id;

// The fill byte tells the commits apart: the last test reads it back as the first byte of the id,
// so different fills mean different targets.
RefTarget normal(std::uint8_t fill) { return RefTarget::normal(commit_id(fill)); }
RemoteRef tracked(RefTarget target) {
  return RemoteRef{std::move(target), RemoteRefState::Tracked};
}
RemoteRef untracked(RefTarget target) { return RemoteRef{std::move(target), RemoteRefState::New}; }
RemoteRefSymbol sym(std::string_view name, std::string_view remote) {
  return RemoteRefSymbol{RefName(name), RemoteName(remote)};
}

// Local bookmarks {a, c}; remote views origin {a, b} and upstream {a}.
View sample_view() {
  View view;
  view_set_local_bookmark(view, RefName("a"), normal(1));
  view_set_local_bookmark(view, RefName("c"), normal(3));
  view_set_remote_bookmark(view, sym("a", "origin"), tracked(normal(11)));
  view_set_remote_bookmark(view, sym("b", "origin"), untracked(normal(12)));
  view_set_remote_bookmark(view, sym("a", "upstream"), untracked(normal(21)));
  return view;
}

TEST(ViewTest, LookupsOfMissingNamesShareTheAbsentValues) {
  const View view = sample_view();
  // Addresses are compared, not values: a copy of an absent target would compare equal too, and
  // only the address shows that the shared object itself is returned.
  EXPECT_EQ(&view_local_bookmark(view, RefName("zzz")), &absent_ref_target_shared());
  EXPECT_EQ(&view_local_tag(view, RefName("a")), &absent_ref_target_shared());
  EXPECT_EQ(&view_git_ref(view, GitRefName("refs/heads/a")), &absent_ref_target_shared());
  // Two ways to miss: "nowhere" has no remote view at all, while "origin" has one but holds no
  // bookmark "c". Both must end at the same shared value.
  EXPECT_EQ(&view_remote_bookmark(view, sym("a", "nowhere")), &absent_remote_ref_shared());
  EXPECT_EQ(&view_remote_bookmark(view, sym("c", "origin")), &absent_remote_ref_shared());
  EXPECT_EQ(&view_remote_tag(view, sym("a", "origin")), &absent_remote_ref_shared());
  EXPECT_EQ(view_local_bookmark(view, RefName("c")), normal(3));
  EXPECT_EQ(view_remote_bookmark(view, sym("b", "origin")), untracked(normal(12)));
  EXPECT_EQ(view_remote_view(view, RemoteName("nowhere")), nullptr);
  EXPECT_EQ(view_wc_commit_id(view, WorkspaceName("default")), nullptr);
}

TEST(ViewTest, AbsentValuesRemoveEntries) {
  View view = sample_view();
  // The tracked remote ref with an absent target stays while the local bookmark exists.
  view_set_remote_bookmark(view, sym("a", "origin"), tracked(RefTarget::absent()));
  view_set_remote_bookmark(view, sym("a", "upstream"), tracked(RefTarget::absent()));
  EXPECT_EQ(view_remote_bookmark(view, sym("a", "origin")), tracked(RefTarget::absent()));
  // Gives "c" on origin a present target, so that a later step has a real entry to remove.
  view_set_remote_bookmark(view, sym("c", "origin"), untracked(normal(5)));

  // Removing the local bookmark removes the remote ones with absent targets only.
  view_set_local_bookmark(view, RefName("a"), RefTarget::absent());
  EXPECT_TRUE(view_local_bookmark(view, RefName("a")).is_absent());
  // The map is read directly to show that the entry is gone, not just absent in value. Both "a"
  // entries had survived until now with absent targets, because the local "a" was there.
  EXPECT_EQ(view.remote_views.at(RemoteNameBuf("origin")).bookmarks.count("a"), 0u);
  EXPECT_EQ(view.remote_views.at(RemoteNameBuf("upstream")).bookmarks.count("a"), 0u);
  // The entry for "b" has a present target and so is untouched by the removal of "a".
  EXPECT_EQ(view_remote_bookmark(view, sym("b", "origin")), untracked(normal(12)));

  // Without the local bookmark, or untracked, an absent remote ref is removed; the remote's view
  // stays even when empty, and none is created for a remote without one.
  view_set_remote_bookmark(view, sym("b", "origin"), tracked(RefTarget::absent()));
  // The local "c" from the sample still exists here, so it is the untracked state that removes
  // this entry; a tracked one would have stayed, as "a" did above.
  view_set_remote_bookmark(view, sym("c", "origin"), untracked(RefTarget::absent()));
  view_set_local_bookmark(view, RefName("c"), normal(3));
  view_set_remote_bookmark(view, sym("c", "origin"), untracked(RefTarget::absent()));
  // By now "a", "b" and "c" have all left origin. at() throws for a missing key, so this also
  // proves that the empty remote view is still there.
  EXPECT_TRUE(view.remote_views.at(RemoteNameBuf("origin")).bookmarks.empty());
  view_set_remote_bookmark(view, sym("x", "fresh"), tracked(RefTarget::absent()));
  EXPECT_EQ(view_remote_view(view, RemoteName("fresh")), nullptr);
  view_set_remote_bookmark(view, sym("x", "fresh"), untracked(normal(7)));
  EXPECT_EQ(view_remote_bookmark(view, sym("x", "fresh")), untracked(normal(7)));

  // A conflict counts as present even when none of its terms holds an id.
  const RefTarget empty_conflict = RefTarget::from_merge(
      RefTarget::Merge::from_terms({std::nullopt, std::nullopt, std::nullopt}));
  view_set_local_tag(view, RefName("t"), empty_conflict);
  EXPECT_EQ(view_local_tag(view, RefName("t")), empty_conflict);

  view_set_git_ref(view, GitRefName("refs/heads/a"), normal(1));
  // Setting an absent target must erase the map entry, since a stored absent value would leave
  // git_refs with one element.
  view_set_git_ref(view, GitRefName("refs/heads/a"), RefTarget::absent());
  EXPECT_TRUE(view.git_refs.empty());
  view_set_git_head(view, normal(2));
  view_set_git_head(view, RefTarget::absent());
  EXPECT_TRUE(view.git_head.is_absent());
}

TEST(ViewTest, RemotesWorkspacesAndHeads) {
  View view = sample_view();
  // Renaming onto an existing remote replaces its view and does not merge the two: origin held "a"
  // and "b", and afterwards holds only upstream's "a" with target 21.
  view_rename_remote(view, RemoteName("upstream"), RemoteName("origin"));
  EXPECT_EQ(view_remote_view(view, RemoteName("upstream")), nullptr);
  EXPECT_EQ(view.remote_views.at(RemoteNameBuf("origin")).bookmarks.size(), 1u);
  EXPECT_EQ(view_remote_bookmark(view, sym("a", "origin")), untracked(normal(21)));
  // Neither call may change anything. A missing source must not wipe out the destination, and a
  // rename onto itself must not lose the view by erasing the old name after the move.
  view_rename_remote(view, RemoteName("missing"), RemoteName("origin"));
  view_rename_remote(view, RemoteName("origin"), RemoteName("origin"));
  EXPECT_EQ(view_remote_bookmark(view, sym("a", "origin")), untracked(normal(21)));
  view_ensure_remote_view(view, RemoteName("new"));
  EXPECT_NE(view_remote_view(view, RemoteName("new")), nullptr);
  view_remove_remote(view, RemoteName("new"));
  EXPECT_EQ(view_remote_view(view, RemoteName("new")), nullptr);

  view_set_wc_commit(view, WorkspaceName("default"), commit_id(1));
  view_set_wc_commit(view, WorkspaceName("second"), commit_id(2));
  view_set_wc_commit(view, WorkspaceName("third"), commit_id(1));
  // Two workspaces can share one commit. The result is compared as a vector, so the order of the
  // names counts as well.
  EXPECT_EQ(
      view_workspaces_for_wc_commit_id(view, commit_id(1)),
      (std::vector<WorkspaceNameBuf>{WorkspaceNameBuf("default"), WorkspaceNameBuf("third")}));
  EXPECT_TRUE(view_is_wc_commit_id(view, commit_id(2)));
  EXPECT_FALSE(view_is_wc_commit_id(view, commit_id(3)));

  struct Rename {
    std::string from, to, error;
  };
  // The destination is checked before the source: "missing" to "second" reports the existing name,
  // and only a free destination brings up "not found". Unlike a remote, a workspace can't be
  // renamed to itself. A name with a space is quoted in the message.
  for (const Rename& r : {Rename{"default", "second", "Workspace second already exists"},
                          Rename{"missing", "second", "Workspace second already exists"},
                          Rename{"default", "default", "Workspace default already exists"},
                          Rename{"missing", "free", "Workspace missing not found"},
                          Rename{"x y", "default", "Workspace default already exists"},
                          Rename{"x y", "free", "Workspace \"x y\" not found"}}) {
    // A fresh copy for each case lets the comparison in the handler prove that a failed rename
    // leaves the view unchanged.
    View copy = view;
    try {
      view_rename_workspace(copy, WorkspaceName(r.from), WorkspaceName(r.to));
      ADD_FAILURE() << r.from << " -> " << r.to;
    } catch (const WorkspaceRenameError& e) {
      EXPECT_EQ(e.message(), r.error);
      EXPECT_EQ(copy, view);
    }
  }
  view_rename_workspace(view, WorkspaceName("third"), WorkspaceName("fourth"));
  EXPECT_EQ(*view_wc_commit_id(view, WorkspaceName("fourth")), commit_id(1));
  EXPECT_EQ(view_wc_commit_id(view, WorkspaceName("third")), nullptr);
  view_remove_wc_commit(view, WorkspaceName("fourth"));
  EXPECT_EQ(view.wc_commit_ids.size(), 2u);

  // Heads form a set: adding 9 twice keeps one entry, and removing 8, which is not there, does
  // nothing.
  view_add_head(view, commit_id(9));
  view_add_head(view, commit_id(9));
  view_remove_head(view, commit_id(8));
  EXPECT_EQ(view.head_ids, std::set<CommitId>{commit_id(9)});
  view_remove_head(view, commit_id(9));
  EXPECT_TRUE(view.head_ids.empty());
  // The view still holds two workspaces and a renamed remote, so equality with a new sample shows
  // that the whole content is replaced.
  view_replace(view, sample_view());
  EXPECT_EQ(view, sample_view());
}

// Puts one merged item on one line, with a star after each tracked remote, as in "a(local) origin*
// upstream".
std::string describe(const LocalAndRemoteRefs& item) {
  std::string out(item.name.as_str());
  out += item.local_target.is_present() ? "(local)" : "(absent)";
  for (const auto& [remote, ref] : item.remote_refs) {
    out += " " + std::string(remote.as_str());
    if (ref->state == RemoteRefState::Tracked) out += "*";
  }
  return out;
}

TEST(ViewTest, MergedIterations) {
  View view = sample_view();
  std::vector<std::string> bookmarks;
  for (const LocalAndRemoteRefs& item : view_bookmarks(view)) bookmarks.push_back(describe(item));
  EXPECT_EQ(bookmarks, (std::vector<std::string>{"a(local) origin* upstream", "b(absent) origin",
                                                 "c(local)"}));
  EXPECT_TRUE(view_tags(view).collect().empty());

  // Symbol order: ref name first, then remote name; "a" sorts before its extension "ab".
  view_set_remote_bookmark(view, sym("ab", "a-remote"), untracked(normal(31)));
  std::vector<std::string> symbols;
  // Remote bookmarks are stored per remote, so walking the remotes one after another would give
  // "ab@a-remote" first. The expected list shows that the entries are merged by name across
  // remotes.
  for (const RemoteRefEntry& entry : view_all_remote_bookmarks(view)) {
    symbols.push_back(std::string(entry.symbol.name.as_str()) + "@" +
                      std::string(entry.symbol.remote.as_str()));
  }
  EXPECT_EQ(symbols,
            (std::vector<std::string>{"a@origin", "a@upstream", "ab@a-remote", "b@origin"}));

  const StringPatternMatcher only_a = StringPatternMatcher::exact("a");
  const StringPatternMatcher not_origin =
      StringPatternMatcher::predicate([](std::string_view name) { return name != "origin"; });
  std::vector<std::string> matching;
  // Both matchers must accept an entry: "a@origin" fails on the remote, "ab@a-remote" and
  // "b@origin" on the name, which leaves "a@upstream".
  for (const RemoteRefEntry& entry : view_remote_bookmarks_matching(view, only_a, not_origin)) {
    matching.push_back(std::string(entry.symbol.remote.as_str()));
  }
  EXPECT_EQ(matching, std::vector<std::string>{"upstream"});

  std::vector<std::string> pairs;
  // Joins the local names with those of one remote, so a name on either side gives a pair. "ab" is
  // left out because it exists only on a-remote.
  for (const LocalRemoteRefPair& pair : view_local_remote_bookmarks(view, RemoteName("origin"))) {
    pairs.push_back(std::string(pair.name.as_str()) + ":" +
                    (pair.local_target.is_present() ? "L" : "-") +
                    (pair.remote_ref.target.is_present() ? "R" : "-"));
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"a:LR", "b:-R", "c:L-"}));
  // An unknown remote still yields the local bookmarks "a" and "c".
  EXPECT_EQ(view_local_remote_bookmarks(view, RemoteName("nowhere")).collect().size(), 2u);
  auto filtered = view_local_remote_bookmarks_matching(view, only_a, RemoteName("origin"));
  const auto filtered_items = filtered.collect();
  ASSERT_EQ(filtered_items.size(), 1u);
  // The same address means that the pair refers to the entry inside the view, so it must not
  // outlive that entry.
  EXPECT_EQ(&filtered_items[0].remote_ref,
            &view.remote_views.at(RemoteNameBuf("origin")).bookmarks.at(RefNameBuf("a")));

  std::vector<std::string> local;
  for (const auto& [name, target] : view_local_bookmarks_matching(view, only_a)) {
    local.push_back(name.str());
  }
  EXPECT_EQ(local, std::vector<std::string>{"a"});
  EXPECT_EQ(view_remote_bookmarks(view, RemoteName("upstream")).size(), 1u);
  EXPECT_TRUE(view_remote_tags(view, RemoteName("nowhere")).empty());
}

TEST(ViewTest, ReferencedCommitIds) {
  View view;
  view.head_ids = {commit_id(1)};
  view_set_local_bookmark(view, RefName("b"),
                          RefTarget::from_merge(RefTarget::Merge::from_terms(
                              {commit_id(2), commit_id(3), std::nullopt})));
  view_set_local_tag(view, RefName("t"), normal(4));
  view_set_remote_bookmark(view, sym("b", "o"), untracked(normal(5)));
  view_set_remote_tag(view, sym("t", "o"), untracked(normal(6)));
  view_set_git_ref(view, GitRefName("refs/heads/b"), normal(7));
  view_set_git_head(view, normal(8));
  view_set_wc_commit(view, WorkspaceName("w"), commit_id(1));
  std::multiset<std::uint8_t> ids;
  // A multiset keeps repeats: commit 1 is both a head and a workspace commit and appears twice.
  // The conflict gives 2 and 3, and its empty term gives nothing. Each other number belongs to one
  // kind of reference, so a missing number tells which kind was skipped.
  for (const CommitId* id : view_referenced_commit_ids(view)) ids.insert(id->bytes()[0]);
  EXPECT_EQ(ids, (std::multiset<std::uint8_t>{1, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace qv
