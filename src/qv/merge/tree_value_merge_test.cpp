/*
 * Checks the queries on conflicted path values, the replacement of ids, the conflict text and the
 * two ways of reading merged trees. Small builders make values from a number, and term lists are
 * written in the order add, remove, add, so [1, 2, 3] is a change from 2 to 1 against a change
 * from 2 to 3. Walks are rendered to short strings, so that a whole walk is compared at once.
 */
#include "qv/merge/tree_value_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace tree_value_merge_test {

// The number comes first, so `fid(1)` has the hex form 01ab that the death tests expect, and
// `walk` can print an id by its first byte.
std::vector<std::uint8_t> bytes(std::uint8_t n) { return {n, 0xab}; }
FileId fid(std::uint8_t n) { return FileId(bytes(n)); }
// A `copy` of 0 stands for an empty copy id, another number for an id of that one byte.
TreeValue file(std::uint8_t n, bool executable = false, std::uint8_t copy = 0) {
  return TreeValue::File{fid(n), executable,
                         copy ? CopyId(std::vector<std::uint8_t>{copy}) : CopyId()};
}
TreeValue link(std::uint8_t n) { return TreeValue::Symlink{SymlinkId(bytes(n))}; }
TreeValue subtree(std::uint8_t n) { return TreeValue::Tree{TreeId(bytes(n))}; }
TreeValue submodule(std::uint8_t n) { return TreeValue::GitSubmodule{CommitId(bytes(n))}; }

using Opt = std::optional<TreeValue>;
TreeValueMerge values(std::vector<Opt> terms) {
  return TreeValueMerge::from_terms(std::move(terms));
}

TEST(TreeValueMergeTest, KindTests) {
  struct Case {
    std::vector<Opt> terms;
    bool is_tree;
    bool is_file_like;
  };
  // The first two rows differ only in the number of terms: a lone absence is not present and so is
  // neither kind, while a conflict of absences is a tree. The fifth shows that one file next to a
  // tree and an absence makes the value file-like.
  const std::vector<Case> cases = {
      {{std::nullopt}, false, false},
      {{std::nullopt, std::nullopt, std::nullopt}, true, false},
      {{subtree(1)}, true, false},
      {{subtree(1), std::nullopt, subtree(2)}, true, false},
      {{subtree(1), std::nullopt, file(2)}, false, true},
      {{file(1)}, false, true},
      {{link(1), link(2), std::nullopt}, false, true},
  };
  for (const Case& c : cases) {
    const TreeValueMerge value = values(c.terms);
    EXPECT_EQ(tree_value_merge_is_tree(value), c.is_tree);
    EXPECT_EQ(tree_value_merge_is_file_like(value), c.is_file_like);
  }
}

TEST(TreeValueMergeTest, FileIdsAndFlags) {
  using Ids = TermMerge<std::optional<FileId>>;
  using Flags = TermMerge<std::optional<bool>>;
  const TreeValueMerge files = values({file(1), std::nullopt, file(2, true)});
  EXPECT_EQ(tree_value_merge_file_ids(files), Ids::from_terms({fid(1), std::nullopt, fid(2)}));
  EXPECT_EQ(tree_value_merge_executable_flags(files),
            Flags::from_terms({false, std::nullopt, true}));
  // The term that is not a file sits in the remove position, between two files, and still makes
  // both results nothing.
  for (const TreeValue& other : {link(3), subtree(3), submodule(3)}) {
    const TreeValueMerge mixed = values({file(1), other, file(2)});
    EXPECT_EQ(tree_value_merge_file_ids(mixed), std::nullopt);
    EXPECT_EQ(tree_value_merge_executable_flags(mixed), std::nullopt);
  }

  EXPECT_EQ(merged_value_file_id(tree_value_refs(values({file(1), file(2), file(1)}))), fid(1));
  // The last two values differ in the flag but not in the id, so the second side counts as
  // unchanged and 3 wins.
  EXPECT_EQ(merged_value_file_id(tree_value_refs(values({file(3), file(2), file(2, true)}))),
            fid(3));
  // Resolves to the deletion, which has no id; the case after it gives nothing because three
  // distinct ids do not resolve at all.
  EXPECT_EQ(merged_value_file_id(tree_value_refs(values({std::nullopt, file(2), file(2)}))),
            std::nullopt);
  EXPECT_EQ(merged_value_file_id(tree_value_refs(values({file(1), file(2), file(3)}))),
            std::nullopt);
  // The sides agree as whole values, yet a symlink among the terms rules out file ids before the
  // trivial merge is tried.
  EXPECT_EQ(merged_value_file_id(tree_value_refs(values({link(1), file(2), link(1)}))),
            std::nullopt);
}

TEST(TreeValueMergeTest, ReplaceFileIds) {
  using Ids = TermMerge<std::optional<FileId>>;
  EXPECT_EQ(replace_file_ids(values({std::nullopt}), Ids::resolved(fid(9))), values({file(9)}));
  const TreeValue exec_with_copy = file(1, true, 7);
  EXPECT_EQ(replace_file_ids(values({exec_with_copy}), Ids::resolved(fid(9))),
            values({file(9, true, 7)}));
  // Ids go in by position: 4 and 5 land on the first and third terms, each keeping its own flag,
  // and the absence stays.
  EXPECT_EQ(replace_file_ids(values({file(1), std::nullopt, file(2, true)}),
                             Ids::from_terms({fid(4), std::nullopt, fid(5)})),
            values({file(4), std::nullopt, file(5, true)}));

  // The expected text is a regular expression, hence the escaped braces and parentheses. The first
  // case turns a file into an absence, the second gives an id to a symlink, the third passes three
  // values with one id.
  EXPECT_DEATH(replace_file_ids(values({file(1)}), Ids::resolved(std::nullopt)),
               "incompatible update: Some\\(File \\{ id: FileId\\(\"01ab\"\\), executable: false, "
               "copy_id: CopyId\\(\"\"\\) \\}\\) to None");
  EXPECT_DEATH(replace_file_ids(values({link(1)}), Ids::resolved(fid(2))),
               "incompatible update: Some\\(Symlink\\(SymlinkId\\(\"01ab\"\\)\\)\\) to "
               "Some\\(FileId\\(\"02ab\"\\)\\)");
  EXPECT_DEATH(replace_file_ids(values({file(1), file(2), file(3)}), Ids::resolved(fid(2))),
               "left: 3, right: 1");
}

TEST(TreeValueMergeTest, DescribeConflict) {
  const std::string f0 = fid(0).hex(), f1 = fid(1).hex();
  // The worked example: add0 file F1, remove0 file F0, add1 absent, labels P, Q, R.
  const TreeValueMerge example = values({file(1), file(0), std::nullopt});
  // Removes are written before adds, so label Q comes ahead of P; R belongs to the absent add and
  // does not appear.
  EXPECT_EQ(
      describe_conflict(example, TermLabels::from_terms({"P", "Q", "R"})),
      "Conflict:\n  Removing file with id " + f0 + " (Q)\n  Adding file with id " + f1 + " (P)\n");
  EXPECT_EQ(describe_conflict(example, no_conflict_labels()),
            "Conflict:\n  Removing file with id " + f0 + "\n  Adding file with id " + f1 + "\n");

  // An absent remove writes no line, and the next remove keeps its own label; an empty label
  // writes no parentheses.
  const TreeValueMerge five =
      values({file(1, true), std::nullopt, link(2), subtree(3), submodule(4)});
  EXPECT_EQ(describe_conflict(five, TermLabels::from_terms({"", "b0", "s", "b1", "t"})),
            "Conflict:\n"
            "  Removing tree with id " +
                TreeId(bytes(3)).hex() +
                " (b1)\n"
                "  Adding executable file with id " +
                f1 +
                "\n"
                "  Adding symlink with id " +
                SymlinkId(bytes(2)).hex() +
                " (s)\n"
                "  Adding Git submodule with id " +
                CommitId(bytes(4)).hex() + " (t)\n");
}

// The tests list entries in ascending byte order of names, so an index into `entries()` matches
// the place in the list.
Tree tree(std::vector<std::pair<std::string, TreeValue>> entries) {
  std::vector<TreeEntry> out;
  for (auto& [name, value] : entries) out.push_back({RepoPathComponent(name), value});
  return *Tree::from_entries(std::move(out));
}

TEST(TreeValueMergeTest, EntryByName) {
  const Tree left = tree({{"a", file(1)}});
  const Tree base = tree({{"a", file(1)}, {"b", file(2)}});
  const Tree right = tree({{"a", file(1)}, {"b", file(3)}, {"c", file(4)}});
  const TermMerge<const Tree*> trees = TermMerge<const Tree*>::from_terms({&left, &base, &right});
  // Added on one side only.
  EXPECT_EQ(merged_trees_entry_by_name(trees, "c", SameChange::Accept),
            TreeValueRefMerge::resolved(&right.entries()[2].value));
  // Nowhere.
  EXPECT_EQ(merged_trees_entry_by_name(trees, "zz", SameChange::Accept),
            TreeValueRefMerge::resolved(nullptr));
  // Deleted on one side, changed on the other: all values, as they are.
  EXPECT_EQ(merged_trees_entry_by_name(trees, "b", SameChange::Accept),
            TreeValueRefMerge::from_terms(
                {nullptr, &base.entries()[1].value, &right.entries()[1].value}));
  // Equal everywhere: under Keep too the unchanged value is taken.
  EXPECT_EQ(*merged_trees_entry_by_name(trees, "a", SameChange::Keep).first_term(), file(1));
  // One tree: a plain look-up.
  EXPECT_EQ(
      merged_trees_entry_by_name(TermMerge<const Tree*>::resolved(&base), "b", SameChange::Keep),
      TreeValueRefMerge::resolved(&base.entries()[1].value));
}

// Renders each step as the name, a colon and one mark per term: a dash for an absence, otherwise
// the first byte of the file id. A single mark is a resolved value, so a:1-4 is the unresolved [1,
// absent, 4]. Works for trees of files only, since `as_file()` is dereferenced.
std::vector<std::string> walk(const TermMerge<const Tree*>& trees, SameChange same_change) {
  std::vector<std::string> out;
  MergedTreesEntriesJoined it(trees, same_change);
  while (auto next = it.next()) {
    std::string s(next->first);
    s += ":";
    for (const TreeValue* v : next->second.terms()) {
      s += v == nullptr ? "-" : std::to_string(v->as_file()->id.bytes()[0]);
    }
    out.push_back(s);
  }
  // Asking again after the end must still give nothing.
  EXPECT_FALSE(it.next());
  return out;
}

TEST(TreeValueMergeTest, JoinedWalk) {
  using S = std::vector<std::string>;
  const Tree t0 = tree({{"a", file(1)}, {"c", file(3)}});
  const Tree t1 = tree({{"b", file(2)}});
  const Tree t2 = tree({{"a", file(4)}, {"b", file(2)}});
  const TermMerge<const Tree*> trees = TermMerge<const Tree*>::from_terms({&t0, &t1, &t2});
  // a: [1, -, 4] stays; b: [-, 2, 2] resolves to the deletion; c: [3, -, -] to the addition.
  EXPECT_EQ(walk(trees, SameChange::Accept), (S{"a:1-4", "b:-", "c:3"}));

  // Names compare as bytes: "a-b" sorts before "a.b", and a longer name after its prefix; bytes
  // above 0x7f after ASCII.
  const Tree u0 = tree({{"a", file(1)}, {"a-b", file(2)}, {"\xc3\xa9", file(5)}});
  const Tree u1 = tree({{"a.b", file(3)}, {"ab", file(4)}});
  // `t1` is the base here, so b is present only in the remove: [absent, 2, absent]. Accept takes
  // the shared deletion, Keep leaves the three terms.
  const TermMerge<const Tree*> bytewise = TermMerge<const Tree*>::from_terms({&u0, &t1, &u1});
  EXPECT_EQ(walk(bytewise, SameChange::Accept),
            (S{"a:1", "a-b:2", "a.b:3", "ab:4", "b:-", "\xc3\xa9:5"}));
  // Removed by both sides: the same change, kept apart under Keep.
  EXPECT_EQ(walk(bytewise, SameChange::Keep),
            (S{"a:1", "a-b:2", "a.b:3", "ab:4", "b:-2-", "\xc3\xa9:5"}));
  // One tree: its entries as they are.
  EXPECT_EQ(walk(TermMerge<const Tree*>::resolved(&t0), SameChange::Keep), (S{"a:1", "c:3"}));
  const Tree empty;
  EXPECT_EQ(walk(TermMerge<const Tree*>::resolved(&empty), SameChange::Keep), S{});
}

}  // namespace tree_value_merge_test
}  // namespace qv
