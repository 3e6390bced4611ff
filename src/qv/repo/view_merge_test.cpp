#include "qv/repo/view_merge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/op/view.h"
#include "qv/repo/commit_builder.h"
#include "qv/repo/transaction.h"
#include "qv/store/store.h"
#include "qv/store/store_commit.h"
#include "support/repo_fixture.h"

namespace qv {
namespace {

using testing::build_sample_stack;
using testing::SampleStack;
using testing::TestWorkspace;

using Edit = std::function<void(EditableRepo&)>;
using IdMerge = TermMerge<std::optional<CommitId>>;

// The view of every case starts from the sample stack. `own` is committed first, `other` on the
// same base; then a transaction on `own` takes `other` in, and the merged (not yet normalised,
// not yet rebased) editable repository is what the cases look at.
class ViewMergeTest : public ::testing::Test {
 protected:
  ViewMergeTest() : s(build_sample_stack(ws)) {}

  ReadonlyRepoPtr commit_on(const ReadonlyRepoPtr& on, const Edit& edit) {
    RepoTransaction tx = start_repo_transaction(on);
    if (edit) edit(tx.repo());
    tx.repo().rebase_descendants_of_rewrites();
    return commit_transaction(std::move(tx), "side");
  }

  RepoTransaction merge(const ReadonlyRepoPtr& base, const Edit& own, const Edit& other) {
    const ReadonlyRepoPtr own_repo = commit_on(base, own);
    const ReadonlyRepoPtr other_repo = commit_on(base, other);
    RepoTransaction tx = start_repo_transaction(own_repo);
    merge_operation_into_transaction(tx, other_repo->operation());
    return tx;
  }

  // "s1" .. "wc" as in the sample stack; "" is no commit.
  std::optional<CommitId> id(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    for (const auto& [text, commit] : {std::pair{"trunk", &s.trunk},
                                       {"s1", &s.s1},
                                       {"s2", &s.s2},
                                       {"s3", &s.s3},
                                       {"side", &s.side},
                                       {"wc", &s.wc}}) {
      if (name == text) return *commit;
    }
    ADD_FAILURE() << "no commit " << name;
    return std::nullopt;
  }

  StoreCommit read(const EditableRepo& repo, const CommitId& commit_id) const {
    return repo.store()->read_commit(commit_id);
  }

  TestWorkspace ws;
  SampleStack s;
};

// Working-copy commits never merge through ancestry: where both sides moved a workspace the own
// move stays (even when the other side went further along the same line, which a ref would
// follow), and a workspace missing on either changed side is removed.
TEST_F(ViewMergeTest, WorkingCopyCommits) {
  struct Case {
    const char* name;
    const char* workspace;  // "default" is at wc in the base; "second" does not exist there
    const char* own;        // nullptr: untouched; "": removed; else the commit it moves to
    const char* other;
    const char* expected;  // "": no entry
  };
  const Case cases[] = {
      {"only other moved", "default", nullptr, "side", "side"},
      {"only own moved", "default", "side", nullptr, "side"},
      {"both moved alike", "default", "s1", "s1", "s1"},
      {"both moved apart", "default", "s1", "side", "s1"},
      {"other went further on the own line", "default", "s2", "s3", "s2"},
      {"other removed, own moved", "default", "s1", "", ""},
      {"own removed, other moved", "default", "", "s1", ""},
      {"own removed, other untouched", "default", "", nullptr, ""},
      {"added by other only", "second", nullptr, "side", "side"},
      {"added on both sides apart", "second", "s1", "side", "s1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkspaceName workspace(c.workspace);
    auto edit = [&](const char* to) -> Edit {
      if (to == nullptr) return {};
      return [this, workspace, to](EditableRepo& repo) {
        if (std::optional<CommitId> target = id(to)) {
          view_set_wc_commit(repo.view_for_edit(), workspace, *target);
        } else {
          view_remove_wc_commit(repo.view_for_edit(), workspace);
        }
      };
    };
    RepoTransaction tx = merge(ws.repo(), edit(c.own), edit(c.other));
    const CommitId* merged = view_wc_commit_id(tx.repo().materialize_view(), workspace);
    EXPECT_EQ(merged != nullptr ? std::optional<CommitId>(*merged) : std::nullopt, id(c.expected));
  }
}

// The six ref components share one rule: the ref-target merge of own, base and other, which the
// index settles where one side only moved further along the other's line. Every case runs once
// per component, on a base where "r" (or the Git head) is at s1 and "fresh" is absent.
TEST_F(ViewMergeTest, RefComponents) {
  enum class Kind { Bookmark, Tag, GitRef, RemoteBookmark, RemoteTag, GitHead };
  const RemoteName origin("origin");
  // Remote refs keep their state here: the base tracks "r", nothing tracks "fresh".
  auto state_of = [](std::string_view name) {
    return name == "r" ? RemoteRefState::Tracked : RemoteRefState::New;
  };
  auto put = [&](EditableRepo& repo, Kind kind, std::string_view name, RefTarget target) {
    switch (kind) {
      case Kind::Bookmark:
        repo.put_local_bookmark(RefName(name), std::move(target));
        break;
      case Kind::Tag:
        repo.put_local_tag(RefName(name), std::move(target));
        break;
      case Kind::GitRef: {
        const std::string full = "refs/heads/" + std::string(name);
        repo.put_git_ref(GitRefName(full), std::move(target));
        break;
      }
      case Kind::RemoteBookmark:
      case Kind::RemoteTag: {
        // A deleted remote ref is no longer tracked.
        const RemoteRefState state = target.is_present() ? state_of(name) : RemoteRefState::New;
        RemoteRef ref{std::move(target), state};
        kind == Kind::RemoteBookmark ? repo.put_remote_bookmark({RefName(name), origin}, ref)
                                     : repo.put_remote_tag({RefName(name), origin}, ref);
        break;
      }
      case Kind::GitHead:
        repo.replace_git_head(std::move(target));
        break;
    }
  };
  auto get = [&](const View& view, Kind kind, std::string_view name) -> RefTarget {
    switch (kind) {
      case Kind::Bookmark:
        return view_local_bookmark(view, RefName(name));
      case Kind::Tag:
        return view_local_tag(view, RefName(name));
      case Kind::GitRef: {
        const std::string full = "refs/heads/" + std::string(name);
        return view_git_ref(view, GitRefName(full));
      }
      case Kind::RemoteBookmark:
        return view_remote_bookmark(view, {RefName(name), origin}).target;
      case Kind::RemoteTag:
        return view_remote_tag(view, {RefName(name), origin}).target;
      case Kind::GitHead:
        return view.git_head;
    }
    return RefTarget::absent();
  };

  struct Case {
    const char* name;
    const char* ref;  // "r" (at s1 in the base) or "fresh" (absent in the base)
    const char* own;  // nullptr: untouched; "": removed; else the commit it moves to
    const char* other;
    std::vector<const char*> expected;  // the terms of the merged target: add, remove, add, ...
  };
  const Case cases[] = {
      {"only other moved", "r", nullptr, "side", {"side"}},
      {"only own moved", "r", "s2", nullptr, {"s2"}},
      {"both moved alike", "r", "s2", "s2", {"s2"}},
      {"other went further on the own line", "r", "s2", "s3", {"s3"}},
      {"own went further on the other's line", "r", "s3", "s2", {"s3"}},
      {"both moved apart", "r", "s2", "side", {"s2", "s1", "side"}},
      {"other removed, own untouched", "r", nullptr, "", {""}},
      {"own removed, other moved", "r", "", "s2", {"", "s1", "s2"}},
      {"added by other only", "fresh", nullptr, "s2", {"s2"}},
      {"added on both sides apart", "fresh", "s2", "side", {"s2", "", "side"}},
  };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::Bookmark, "bookmark"},    {Kind::Tag, "tag"},
      {Kind::GitRef, "Git ref"},       {Kind::RemoteBookmark, "remote bookmark"},
      {Kind::RemoteTag, "remote tag"}, {Kind::GitHead, "Git head"}};
  for (const auto& entry : kinds) {
    const Kind kind = entry.first;
    SCOPED_TRACE(entry.second);
    const ReadonlyRepoPtr base = commit_on(
        ws.repo(), [&](EditableRepo& repo) { put(repo, kind, "r", RefTarget::normal(s.s1)); });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string_view ref = kind == Kind::GitHead ? "r" : c.ref;
      if (kind == Kind::GitHead && std::string_view(c.ref) == "fresh") continue;
      auto edit = [&](const char* to) -> Edit {
        if (to == nullptr) return {};
        return [&, to](EditableRepo& repo) {
          const std::optional<CommitId> target = id(to);
          put(repo, kind, ref, target ? RefTarget::normal(*target) : RefTarget::absent());
        };
      };
      RepoTransaction tx = merge(base, edit(c.own), edit(c.other));
      std::vector<std::optional<CommitId>> terms;
      for (const char* term : c.expected) terms.push_back(id(term));
      EXPECT_EQ(get(tx.repo().materialize_view(), kind, ref),
                RefTarget::from_merge(IdMerge::from_terms(std::move(terms))));
    }
  }
}

// Remote refs merge their tracking state on its own: a state change on the other side is taken
// even where the target did not change, and an absent target that is not tracked is no entry.
TEST_F(ViewMergeTest, RemoteRefStates) {
  const RemoteRefSymbol symbol{RefName("r"), RemoteName("origin")};
  const ReadonlyRepoPtr base = commit_on(ws.repo(), [&](EditableRepo& repo) {
    repo.put_remote_bookmark(symbol, {RefTarget::normal(s.s1), RemoteRefState::New});
    repo.put_remote_tag(symbol, {RefTarget::normal(s.s1), RemoteRefState::New});
  });
  struct Case {
    const char* name;
    std::optional<RemoteRef> own;  // nullopt: untouched
    std::optional<RemoteRef> other;
    RemoteRef expected;
  };
  const RemoteRef tracked{RefTarget::normal(s.s1), RemoteRefState::Tracked};
  const RemoteRef moved_new{RefTarget::normal(s.s2), RemoteRefState::New};
  const RemoteRef gone{RefTarget::absent(), RemoteRefState::New};
  const Case cases[] = {
      {"other started tracking", std::nullopt, tracked, tracked},
      {"own started tracking, other moved",
       tracked,
       moved_new,
       {RefTarget::normal(s.s2), RemoteRefState::Tracked}},
      {"other deleted", std::nullopt, gone, gone},
  };
  for (bool tags : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tags ? " (tag)" : " (bookmark)"));
      auto edit = [&](const std::optional<RemoteRef>& to) -> Edit {
        if (!to) return {};
        return [&, to](EditableRepo& repo) {
          tags ? repo.put_remote_tag(symbol, *to) : repo.put_remote_bookmark(symbol, *to);
        };
      };
      RepoTransaction tx = merge(base, edit(c.own), edit(c.other));
      const View& view = tx.repo().materialize_view();
      EXPECT_EQ(tags ? view_remote_tag(view, symbol) : view_remote_bookmark(view, symbol),
                c.expected);
      const RemoteView* remote = view_remote_view(view, RemoteName("origin"));
      ASSERT_NE(remote, nullptr);
      EXPECT_EQ((tags ? remote->tags : remote->bookmarks).contains(RefName("r")),
                c.expected.target.is_present());
    }
  }
}

// Heads: the other side's new heads join the own ones, and what either side rewrote or abandoned
// since the base is recorded for the descendant rebase, by change id: one new commit of the same
// change is a rewrite, several a divergence (in the order the range walk gives them), none an
// abandonment onto the commit's own parents. Where both sides rewrote one commit, the other's
// record replaces the own one and the own version stays a head.
TEST_F(ViewMergeTest, HeadsAndRewrites) {
  struct Ids {
    std::vector<CommitId> own, other;  // commits each side wrote, in order
  };
  Ids ids;
  auto reword = [&](std::vector<CommitId>& out, const char* text) {
    return [&, text](EditableRepo& repo) {
      out.push_back(repo.start_commit_rewrite(read(repo, s.side)).set_description(text).write().id);
    };
  };
  // Two new versions of `side`: a rewrite and a new commit of the same change. The range walk
  // gives the newer one first.
  auto split = [&](EditableRepo& repo) {
    const StoreCommit side = read(repo, s.side);
    ids.other.push_back(repo.start_commit_rewrite(side).set_description("side 1\n").write().id);
    ids.other.push_back(repo.start_new_commit({s.trunk}, commit_merged_tree(side))
                            .set_change_id(side.data->change_id)
                            .set_description("side 2\n")
                            .write()
                            .id);
  };
  auto abandon = [&](EditableRepo& repo) { repo.abandon_onto_own_parents(read(repo, s.side)); };
  auto add_on_side = [&](EditableRepo& repo) {
    const StoreCommit side = read(repo, s.side);
    ids.other.push_back(repo.start_new_commit({s.side}, commit_merged_tree(side))
                            .set_description("on side\n")
                            .write()
                            .id);
  };
  using Expected = std::function<std::vector<std::pair<CommitId, ParentMappingEntry>>()>;
  auto replaced = [](CommitId old_id, std::vector<CommitId> new_ids) {
    const ParentMappingKind kind =
        new_ids.size() == 1 ? ParentMappingKind::Replaced : ParentMappingKind::DivergedInto;
    return std::pair{old_id, ParentMappingEntry{kind, std::move(new_ids)}};
  };
  struct Case {
    const char* name;
    Edit own, other;
    Expected mapping;
    // The heads after the merge, before normalising, besides those of the own view.
    std::function<std::vector<CommitId>()> new_heads;
  };
  const std::vector<Case> cases = {
      {"other rewrote",
       {},
       reword(ids.other, "side, reworded\n"),
       [&] { return std::vector{replaced(s.side, {ids.other[0]})}; },
       [&] { return ids.other; }},
      {"other split into two of the same change",
       {},
       split,
       [&] {
         return std::vector{replaced(s.side, {ids.other[1], ids.other[0]})};
       },
       [&] { return ids.other; }},
      {"other abandoned",
       {},
       abandon,
       [&] {
         return std::vector{
             std::pair{s.side, ParentMappingEntry{ParentMappingKind::AbandonedOnto, {s.trunk}}}};
       },
       [&] { return std::vector<CommitId>{}; }},
      {"both rewrote: the other's record wins", reword(ids.own, "own\n"),
       reword(ids.other, "other\n"), [&] { return std::vector{replaced(s.side, {ids.other[0]})}; },
       [&] { return ids.other; }},
      {"own rewrote, other unchanged",
       reword(ids.own, "own\n"),
       {},
       [&] { return std::vector{replaced(s.side, {ids.own[0]})}; },
       [&] { return std::vector<CommitId>{}; }},
      {"nothing removed",
       {},
       add_on_side,
       [&] { return std::vector<std::pair<CommitId, ParentMappingEntry>>{}; },
       [&] { return ids.other; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ids = {};
    const ReadonlyRepoPtr own_repo = commit_on(ws.repo(), c.own);
    const ReadonlyRepoPtr other_repo = commit_on(ws.repo(), c.other);
    RepoTransaction tx = start_repo_transaction(own_repo);
    merge_operation_into_transaction(tx, other_repo->operation());

    std::vector<std::pair<CommitId, ParentMappingEntry>> mapping(tx.repo().parent_mapping().begin(),
                                                                 tx.repo().parent_mapping().end());
    EXPECT_EQ(mapping, c.mapping());

    std::set<CommitId> expected_heads = own_repo->view().head_ids;
    for (const CommitId& head : c.new_heads()) expected_heads.insert(head);
    EXPECT_EQ(tx.repo().peek_view().head_ids, expected_heads);

    // The rebase empties the mapping, and the transaction can be written.
    tx.repo().rebase_descendants_of_rewrites();
    EXPECT_TRUE(tx.repo().parent_mapping().empty());
    const ReadonlyRepoPtr written = commit_transaction(std::move(tx), "merged");
    EXPECT_FALSE(written->view().head_ids.contains(s.side));
  }
}

// A bookmark the other side set on a commit the own side abandoned makes that commit a head
// again; a tag on it does not.
TEST_F(ViewMergeTest, BookmarksKeepTheirTargetsVisibleTagsDoNot) {
  auto abandon_side = [&](EditableRepo& repo) {
    repo.abandon_onto_own_parents(read(repo, s.side));
  };
  for (bool bookmark : {true, false}) {
    SCOPED_TRACE(bookmark ? "bookmark" : "tag");
    RepoTransaction tx = merge(ws.repo(), abandon_side, [&](EditableRepo& repo) {
      bookmark ? repo.put_local_bookmark(RefName("keep"), RefTarget::normal(s.side))
               : repo.put_local_tag(RefName("keep"), RefTarget::normal(s.side));
    });
    EXPECT_EQ(tx.repo().peek_view().head_ids.contains(s.side), bookmark);
  }
}

}  // namespace
}  // namespace qv
