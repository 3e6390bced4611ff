/*
 * Checks how the change of one source commit is split among the earlier commits that introduced
 * the lines it touches. The first test feeds hand-written byte ranges and a line diff straight to
 * the hunk assignment. The fixture tests write small histories, derive an input from the source,
 * obtain one tree overlay per destination, and inspect those overlays or pass them to the apply
 * step on an editable repository. Writing or applying an overlay uses it up, so the plan is
 * checked beforehand.
 */
#include "qv/rewrite/absorb.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/matchers.h"
#include "qv/op/ref_target.h"
#include "qv/op/view.h"
#include "qv/repo/mutable_repo.h"
#include "qv/rewrite/rewrite_test_util.h"
#include "qv/store/store_commit.h"
#include "qv/store/tree_builder.h"

namespace qv {
namespace {

using testing::describe_path;
using testing::TestWorkspace;

// Turns the two lines t1 and a1 into "t1 a1". The last character is dropped whatever it is, so the
// text must end in a line feed; an empty text comes back unchanged.
std::string spaced(std::string text) {
  for (char& ch : text) {
    if (ch == '\n') ch = ' ';
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// Hunk assignment over a parent text of six lines "t1 a1 a2 b1 b2 t2". Layout "adjacent": D1
// introduced a1 a2 and D2 b1 b2, t1 and t2 come from outside. Layout "gap": D1 introduced a1 and
// D2 b2; a2 and b1 come from outside. Each case names what each destination's share of the
// change turns the parent text into.
TEST(AbsorbAssignTest, HunksGoToTheDestinationOwningTheirLines) {
  const std::string left = "t1\na1\na2\nb1\nb2\nt2\n";
  const CommitId d1 = object_id_from_hex<CommitId>(std::string(40, '1'));
  const CommitId d2 = object_id_from_hex<CommitId>(std::string(40, '2'));
  // Byte offset of the start of line i (0-based); every line is three bytes.
  auto at = [](int line) { return static_cast<std::uint64_t>(3 * line); };
  // With three bytes to a line and exclusive ends, D1 covers bytes 3 to 9 and D2 bytes 9 to 15, so
  // they touch at 9. In the gap layout they cover 3 to 6 and 12 to 15, and the lines between have
  // no range.
  const std::vector<AnnotationRange> adjacent = {{d1, {at(1), at(3)}}, {d2, {at(3), at(5)}}};
  const std::vector<AnnotationRange> gap = {{d1, {at(1), at(2)}}, {d2, {at(4), at(5)}}};
  struct Case {
    std::string name;
    const std::vector<AnnotationRange>* ranges;
    std::string right;
    // Lists just the destinations that receive something; an empty map means the change stays in
    // the source. An unexpected extra destination fails the case too.
    std::map<std::string, std::string> expected;
  };
  // A replacement must lie inside one destination's range. A deletion may span several and is cut
  // at their borders, but goes nowhere if it covers bytes outside the ranges. An insertion goes to
  // the one range it touches, and to none if it touches two or zero. Deleting a2 and b1 removes
  // bytes 6 to 12: 6 to 9 go to D1, 9 to 12 to D2. Deleting t1 and a1 removes bytes 0 to 6 and
  // stays whole in the source.
  const std::vector<Case> cases = {
      {"a line of D1 edited", &adjacent, "t1\nA1\na2\nb1\nb2\nt2\n", {{"D1", "t1 A1 a2 b1 b2 t2"}}},
      {"one edit in each",
       &adjacent,
       "t1\nA1\na2\nb1\nB2\nt2\n",
       {{"D1", "t1 A1 a2 b1 b2 t2"}, {"D2", "t1 a1 a2 b1 B2 t2"}}},
      {"a replacement straddling both", &adjacent, "t1\na1\nX\nb2\nt2\n", {}},
      {"an insertion on the border of both", &adjacent, "t1\na1\na2\nX\nb1\nb2\nt2\n", {}},
      {"an insertion after the last attributed line",
       &adjacent,
       "t1\na1\na2\nb1\nb2\nX\nt2\n",
       {{"D2", "t1 a1 a2 b1 b2 X t2"}}},
      {"an insertion before the first attributed line",
       &adjacent,
       "t1\nX\na1\na2\nb1\nb2\nt2\n",
       {{"D1", "t1 X a1 a2 b1 b2 t2"}}},
      {"an insertion at the start of the file", &adjacent, "X\nt1\na1\na2\nb1\nb2\nt2\n", {}},
      {"a deletion across both",
       &adjacent,
       "t1\na1\nb2\nt2\n",
       {{"D1", "t1 a1 b1 b2 t2"}, {"D2", "t1 a1 a2 b2 t2"}}},
      {"a deletion of all their lines",
       &adjacent,
       "t1\nt2\n",
       {{"D1", "t1 b1 b2 t2"}, {"D2", "t1 a1 a2 t2"}}},
      {"a deletion reaching an outside line", &adjacent, "a2\nb1\nb2\nt2\n", {}},
      {"the whole file deleted", &adjacent, "", {}},
      {"an insertion inside the gap", &gap, "t1\na1\na2\nX\nb1\nb2\nt2\n", {}},
      {"an insertion after D1, before the gap",
       &gap,
       "t1\na1\nX\na2\nb1\nb2\nt2\n",
       {{"D1", "t1 a1 X a2 b1 b2 t2"}}},
      {"an insertion before D2, after the gap",
       &gap,
       "t1\na1\na2\nb1\nX\nb2\nt2\n",
       {{"D2", "t1 a1 a2 b1 X b2 t2"}}},
      {"a deletion over the gap", &gap, "t1\nb2\nt2\n", {}},
      {"a replacement of a gap line", &gap, "t1\na1\nA2\nb1\nb2\nt2\n", {}},
  };
  for (const Case& c : cases) {
    const MultiTextDiff diff =
        content_diff_by_lines({left, c.right}, TokenComparatorKind::CompareExact);
    std::map<std::string, std::string> got;
    // Each commit's hunks are spliced into the parent text by themselves, so with A1 and B2 edited
    // together, D1's result still has b2 and D2's still has a1.
    for (const auto& [commit, hunks] : assign_hunks_to_commits(*c.ranges, diff)) {
      got[commit == d1 ? "D1" : "D2"] = spaced(splice_selected_hunks(left, c.right, hunks));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  const MultiTextDiff diff =
      content_diff_by_lines({left, "x\n"}, TokenComparatorKind::CompareExact);
  EXPECT_TRUE(assign_hunks_to_commits({}, diff).empty());
}

class AbsorbTest : public ::testing::Test {
 protected:
  static std::string lines(std::initializer_list<const char*> items) {
    std::string out;
    for (const char* item : items) out += std::string(item) + "\n";
    return out;
  }

  // Compares lines at equal positions and returns the 1-based numbers of those that differ, as
  // strings to match the fields of git blame. Nothing is realigned and lines beyond the shorter
  // text are ignored, so this suits in-place edits only.
  std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
    std::vector<std::string> a, b, out;
    std::istringstream in_a(before), in_b(after);
    for (std::string l; std::getline(in_a, l);) a.push_back(l);
    for (std::string l; std::getline(in_b, l);) b.push_back(l);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] != b[i]) out.push_back(std::to_string(i + 1));
    }
    return out;
  }

  ResolvedRevsetNodePtr commits(std::vector<CommitId> ids) const {
    return new_commits_node(std::move(ids));
  }
  // Goes through the repository's present view, which is how a test reaches the rewritten form of
  // a commit. The bookmark must have a single target, since the result is dereferenced unchecked.
  StoreCommit bookmarked(const EditableRepo& repo, std::string_view name) const {
    return repo.store()->read_commit(
        *ref_target_single_id(repo.local_bookmark_target(RefName(name))));
  }

  TestWorkspace ws;
};

// Which destination gets each one-line edit agrees with git blame of the source's parent; a line
// from below the destinations stays in the source.
TEST_F(AbsorbTest, AttributionAgreesWithGitBlame) {
  std::vector<std::string> f = {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10", "l11"};
  auto text = [&] {
    std::string out;
    for (const std::string& l : f) out += l + "\n";
    return out;
  };
  const StoreCommit t = ws.write_commit({}, {{"f", text()}}, "t\n");
  f[1] = "d1-2", f[2] = "d1-3";
  const StoreCommit d1 = ws.write_commit({t.id}, {{"f", text()}}, "d1\n");
  f[5] = "d2-6", f[6] = "d2-7";
  const StoreCommit d2 = ws.write_commit({d1.id}, {{"f", text()}}, "d2\n");
  f[8] = "x-9";
  const StoreCommit x = ws.write_commit({d2.id}, {{"f", text()}}, "x\n");
  f[10] = "d3-11";
  const StoreCommit d3 = ws.write_commit({x.id}, {{"f", text()}}, "d3\n");
  const std::string left = text();
  // One line from each origin: 2 from d1, 4 from t, 7 from d2, 9 from x and 11 from d3. The
  // numbers are 1-based, hence the minus one.
  for (const int line : {2, 4, 7, 9, 11}) f[line - 1] += " edited";
  const StoreCommit s = ws.write_commit({d3.id}, {{"f", text()}}, "s\n");
  ws.record_operation("history");

  // git's attribution of the edited lines of the parent, limited to the destinations.
  std::map<std::string, std::vector<std::string>> expected;
  std::istringstream blame(testing::git_of(ws, {"blame", "--porcelain", d3.id.hex(), "--", "f"}));
  for (std::string row; std::getline(blame, row);) {
    std::istringstream fields(row);
    std::string sha, original, final_line;
    // Porcelain header rows start with a 40-digit commit id, the original line number and the
    // final one. The field count and the id length separate them from the metadata and content
    // rows in between.
    if (!(fields >> sha >> original >> final_line) || sha.size() != 40) continue;
    if (final_line != "2" && final_line != "4" && final_line != "7" && final_line != "9" &&
        final_line != "11") {
      continue;
    }
    // t lies outside the destinations: its line stays in the source.
    if (sha == t.id.hex()) continue;
    expected[sha].push_back(final_line);
  }
  // Keeps the final comparison meaningful: if no blame row were recognised, an empty expectation
  // could match an empty plan.
  ASSERT_EQ(expected.size(), 4u);

  const AbsorbInput input = absorb_input_from_commit(*ws.repo(), s);
  AbsorbPlan plan = plan_absorb_destinations(
      *ws.repo(), input, commits({d1.id, d2.id, x.id, d3.id}), EverythingMatcher());
  EXPECT_TRUE(plan.skipped_files.empty());
  std::map<std::string, std::vector<std::string>> got;
  for (auto& [destination, overlay] : plan.trees_by_destination) {
    const MergedTree share = std::move(overlay).write();
    got[destination.hex()] = changed_lines(left, describe_path(share, "f"));
  }
  EXPECT_EQ(got, expected);
}

TEST_F(AbsorbTest, ApplyRewritesDestinationsAndDropsTheEmptiedSource) {
  // The cases differ in the source's description alone. An emptied source without one is
  // abandoned, leaving mid as the one rebased commit; with one it survives and is rebased too,
  // making two.
  struct Case {
    std::string description;
    bool source_kept;
    std::uint32_t rebased;
  };
  for (const Case& c : std::vector<Case>{{"", false, 1}, {"described\n", true, 2}}) {
    SCOPED_TRACE(c.description);
    TestWorkspace local;
    const StoreCommit t = local.write_commit({}, {{"f", lines({"1", "2", "3", "4"})}}, "t\n");
    const StoreCommit d = local.write_commit({t.id}, {{"f", lines({"1", "D", "3", "4"})}}, "d\n");
    // mid repeats d's text of f and adds m, so it is a permitted destination that introduced none
    // of the edited lines. The plan must therefore hold a share for d alone.
    const StoreCommit mid =
        local.write_commit({d.id}, {{"f", lines({"1", "D", "3", "4"})}, {"m", "m\n"}}, "mid\n");
    const StoreCommit s = local.write_commit(
        {mid.id}, {{"f", lines({"1", "D edited", "3", "4"})}, {"m", "m\n"}}, c.description);
    local.record_operation("history", [&](View& view) {
      testing::set_bookmark(view, "mid", mid.id);
      testing::set_bookmark(view, "s", s.id);
    });
    EditableRepo repo(local.repo());
    const AbsorbInput input = absorb_input_from_commit(repo, s);
    AbsorbPlan plan =
        plan_absorb_destinations(repo, input, commits({d.id, mid.id}), EverythingMatcher());
    ASSERT_EQ(plan.trees_by_destination.size(), 1u);
    const AbsorbOutcome outcome =
        apply_absorbed_hunks(repo, input, std::move(plan.trees_by_destination));
    ASSERT_EQ(outcome.new_destinations.size(), 1u);
    const StoreCommit& new_d = outcome.new_destinations.front();
    EXPECT_EQ(describe_path(commit_merged_tree(new_d), "f"), lines({"1", "D edited", "3", "4"}));
    // Both origins are recorded, the old destination first and then the source whose hunks went
    // into it.
    EXPECT_EQ(repo.predecessors().at(new_d.id), (std::vector<CommitId>{d.id, s.id}));
    EXPECT_EQ(outcome.rebased_count, c.rebased);
    const StoreCommit new_mid = bookmarked(repo, "mid");
    EXPECT_EQ(new_mid.data->parents, std::vector<CommitId>{new_d.id});
    EXPECT_EQ(outcome.new_source.has_value(), c.source_kept);
    const StoreCommit new_s = bookmarked(repo, "s");
    if (c.source_kept) {
      EXPECT_EQ(new_s.id, outcome.new_source->id);
      // The one change of s now lives in d and reaches mid by the rebase, so the kept source has
      // the same tree as its parent.
      EXPECT_EQ(new_s.data->root_tree, new_mid.data->root_tree);
    } else {
      // The bookmark of the abandoned source moved to its parent.
      EXPECT_EQ(new_s.id, new_mid.id);
    }
  }
}

TEST_F(AbsorbTest, MergeBetweenDestinationsAndSource) {
  const StoreCommit t = ws.write_commit({}, {{"f", lines({"1", "2", "3", "4", "5", "6"})}}, "t\n");
  const StoreCommit d1 =
      ws.write_commit({t.id}, {{"f", lines({"1", "A", "3", "4", "5", "6"})}}, "d1\n");
  const StoreCommit d2 =
      ws.write_commit({t.id}, {{"f", lines({"1", "2", "3", "4", "B", "6"})}}, "d2\n");
  const StoreCommit m =
      ws.write_commit({d1.id, d2.id}, {{"f", lines({"1", "A", "3", "4", "B", "6"})}}, "merge\n");
  const StoreCommit s =
      ws.write_commit({m.id}, {{"f", lines({"1", "A+", "3", "4", "B+", "6"})}}, "");
  ws.record_operation("history", [&](View& view) { testing::set_bookmark(view, "m", m.id); });
  EditableRepo repo(ws.repo());
  const AbsorbInput input = absorb_input_from_commit(repo, s);
  AbsorbPlan plan =
      plan_absorb_destinations(repo, input, commits({d1.id, d2.id}), EverythingMatcher());
  EXPECT_EQ(plan.trees_by_destination.size(), 2u);
  const AbsorbOutcome outcome =
      apply_absorbed_hunks(repo, input, std::move(plan.trees_by_destination));
  ASSERT_EQ(outcome.new_destinations.size(), 2u);
  EXPECT_FALSE(outcome.new_source);
  EXPECT_EQ(outcome.rebased_count, 1u);
  std::map<std::string, std::string> files;
  for (const StoreCommit& commit : outcome.new_destinations) {
    files[commit.data->description] = spaced(describe_path(commit_merged_tree(commit), "f"));
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"d1\n", "1 A+ 3 4 5 6"},
                                                       {"d2\n", "1 2 3 4 B+ 6"}}));
  const StoreCommit new_m = bookmarked(repo, "m");
  EXPECT_EQ(new_m.data->parents.size(), 2u);
  // The rebased merge combines both rewritten parents, so it carries the two edits although m is
  // not a destination.
  EXPECT_EQ(spaced(describe_path(commit_merged_tree(new_m), "f")), "1 A+ 3 4 B+ 6");
}

TEST_F(AbsorbTest, FilesThatAreNotAbsorbed) {
  const std::shared_ptr<Store> store = ws.store();
  auto file = [&](const char* path, const std::string& content) {
    StringReader reader{content};
    return TreeValue::File{store->write_file(repo_path_from_internal_string(path), reader), false,
                           CopyId()};
  };
  // Starts from the empty tree, so the map is the complete content: a path left out does not exist
  // in the result.
  auto tree_of = [&](const std::map<std::string, std::optional<TreeValue>>& entries) {
    TreeBuilder builder(store, store->empty_tree_id());
    for (const auto& [path, value] : entries) {
      builder.set_or_remove(repo_path_from_internal_string(path), value);
    }
    return std::move(builder).write_tree();
  };
  const TreeValue link_a =
      TreeValue::Symlink{store->write_symlink(repo_path_from_internal_string("link"), "a")};
  const TreeValue link_b =
      TreeValue::Symlink{store->write_symlink(repo_path_from_internal_string("link"), "b")};
  // The three trees differ in c alone, so merging them leaves c in conflict while link and gone
  // have the same value in every term.
  const TreeId base =
      tree_of({{"c", file("c", "1\n")}, {"link", link_a}, {"gone", file("gone", "g\n")}});
  const TreeId side =
      tree_of({{"c", file("c", "side\n")}, {"link", link_a}, {"gone", file("gone", "g\n")}});
  const TreeId other =
      tree_of({{"c", file("c", "other\n")}, {"link", link_a}, {"gone", file("gone", "g\n")}});
  const StoreCommit d = ws.write_commit_with_tree(
      {}, MergedTree(store, TermMerge<TreeId>::resolved(base), no_conflict_labels()), "d\n");
  const StoreCommit conflicted = ws.write_commit_with_tree(
      {d.id},
      MergedTree(store, TermMerge<TreeId>::from_terms({side, base, other}), no_conflict_labels()),
      "conflicted\n");
  const TreeId changed =
      tree_of({{"c", file("c", "resolved\n")}, {"link", link_b}, {"new", file("new", "n\n")}});
  const StoreCommit s = ws.write_commit_with_tree(
      {conflicted.id},
      MergedTree(store, TermMerge<TreeId>::resolved(changed), no_conflict_labels()), "s\n");
  ws.record_operation("history");

  const AbsorbInput input = absorb_input_from_commit(*ws.repo(), s);
  AbsorbPlan plan = plan_absorb_destinations(*ws.repo(), input, commits({d.id, conflicted.id}),
                                             EverythingMatcher());
  std::vector<std::string> skipped;
  for (const auto& [path, reason] : plan.skipped_files) {
    skipped.push_back(std::string(path.as_internal_string()) + ": " + reason);
  }
  // Neither gone nor new is listed. A conflict and a symlink are reported with a reason, while an
  // added file has no earlier lines to attribute and is passed over silently.
  EXPECT_EQ(skipped, (std::vector<std::string>{"c: Is a conflict", "link: Is a symlink"}));
  // The deleted file "gone" came whole from d: d's share deletes it. The new file goes nowhere.
  ASSERT_EQ(plan.trees_by_destination.size(), 1u);
  const MergedTree share = std::move(plan.trees_by_destination.begin()->second).write();
  EXPECT_EQ(plan.trees_by_destination.begin()->first, d.id);
  EXPECT_EQ(describe_path(share, "gone"), "-");
  EXPECT_EQ(describe_path(share, "new"), "-");

  // Nothing under the matcher: no shares, nothing to apply.
  EditableRepo repo(ws.repo());
  AbsorbPlan none = plan_absorb_destinations(
      repo, input, commits({d.id}),
      FilesMatcher(std::vector<RepoPath>{repo_path_from_internal_string("new")}));
  EXPECT_TRUE(none.trees_by_destination.empty());
  EXPECT_TRUE(none.skipped_files.empty());
  // An empty set of shares must be a complete no-op. The absent new source does not mean here that
  // the source was dropped, as the unchanged repository shows.
  const AbsorbOutcome outcome = apply_absorbed_hunks(repo, input, {});
  EXPECT_FALSE(outcome.new_source);
  EXPECT_TRUE(outcome.new_destinations.empty());
  EXPECT_EQ(outcome.rebased_count, 0u);
  EXPECT_FALSE(repo.differs_from_base());
}

// h holds h1 from d1 and h2 from d2, so its deletion is divided by lines: the share of d1 lacks h1
// and keeps h2, that of d2 the reverse. Neither owns the whole file, so neither share removes the
// path.
TEST_F(AbsorbTest, DeletedFileSharedByTwoDestinations) {
  const StoreCommit d1 = ws.write_commit({}, {{"h", "h1\n"}, {"k", "k\n"}}, "d1\n");
  const StoreCommit d2 = ws.write_commit({d1.id}, {{"h", "h1\nh2\n"}, {"k", "k\n"}}, "d2\n");
  const StoreCommit s = ws.write_commit({d2.id}, {{"k", "k\n"}}, "s\n");
  ws.record_operation("history");
  const AbsorbInput input = absorb_input_from_commit(*ws.repo(), s);
  AbsorbPlan plan =
      plan_absorb_destinations(*ws.repo(), input, commits({d1.id, d2.id}), EverythingMatcher());
  std::map<std::string, std::string> shares;
  for (auto& [destination, overlay] : plan.trees_by_destination) {
    shares[destination == d1.id ? "d1" : "d2"] = describe_path(std::move(overlay).write(), "h");
  }
  EXPECT_EQ(shares, (std::map<std::string, std::string>{{"d1", "h2\n"}, {"d2", "h1\n"}}));
}

TEST_F(AbsorbTest, DestinationThatMovedOnMergesItsShareWithLabels) {
  // x (outside the destinations) changed d's line after d; the share is built on x's text.
  const StoreCommit t = ws.write_commit({}, {{"f", lines({"1", "2", "3"})}}, "t\n");
  const StoreCommit d = ws.write_commit({t.id}, {{"f", lines({"1", "D", "3"})}}, "d\n");
  const StoreCommit x = ws.write_commit({d.id}, {{"f", lines({"1", "X", "3"})}}, "x\n");
  const StoreCommit s = ws.write_commit({x.id}, {{"f", lines({"1", "X", "3", "4"})}}, "s\n");
  ws.record_operation("history");
  EditableRepo repo(ws.repo());
  const AbsorbInput input = absorb_input_from_commit(repo, s);
  // A share for d that replaces x's line, as a hand-made plan.
  MergedTreeOverlay share(input.parent_tree.clone());
  StringReader reader{lines({"1", "S", "3"})};
  share.set_path(
      repo_path_from_internal_string("f"),
      TreeValueMerge::resolved(TreeValue::File{
          repo.store()->write_file(repo_path_from_internal_string("f"), reader), false, CopyId()}));
  std::map<CommitId, MergedTreeOverlay> shares;
  shares.emplace(d.id, std::move(share));
  const AbsorbOutcome outcome = apply_absorbed_hunks(repo, input, std::move(shares));
  ASSERT_EQ(outcome.new_destinations.size(), 1u);
  const MergedTree tree = commit_merged_tree(outcome.new_destinations.front());
  EXPECT_EQ(describe_path(tree, "f"), "1\nD\n3\n | -1\nX\n3\n | 1\nS\n3\n");
  EXPECT_EQ(tree.labels(),
            TermLabels::from_terms({format_commit_label(d) + " (absorb destination)",
                                    format_commit_label(x) + " (parents of absorbed revision)",
                                    "absorbed changes (from " + format_commit_label(s) + ")"}));
  // x and s were rebased onto the new d; s keeps its own change.
  EXPECT_EQ(outcome.rebased_count, 2u);
  ASSERT_TRUE(outcome.new_source);
}

}  // namespace
}  // namespace qv
