// Term merges of tree values and of trees.
//
// The value of a path in a merged tree is a term merge of optional tree values, one term per term
// of the tree, absent where that term has nothing at the path: owned (`TreeValueMerge`) or as
// pointers into trees (null for absent). A directory of a merged tree is a term merge of trees,
// all for the same directory; its entries are looked up and walked by name here.
//
// Threading: pure functions; a walk belongs to one thread and only reads its trees.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/config/config_enums.h"
#include "qv/core/object_id.h"
#include "qv/core/term_merge.h"
#include "qv/core/tree_record.h"

namespace qv {

using TreeValueMerge = TermMerge<std::optional<TreeValue>>;
using TreeValueRefMerge = TermMerge<const TreeValue*>;

// The value of a path that no term has.
inline TreeValueMerge absent_tree_value() { return TreeValueMerge::resolved(std::nullopt); }

TreeValueRefMerge tree_value_refs(const TreeValueMerge& value);

// Present, and every term a tree or absent (so a conflict of absent terms only is a tree).
bool tree_value_merge_is_tree(const TreeValueRefMerge& value);
bool tree_value_merge_is_tree(const TreeValueMerge& value);
// Present, and some term neither a tree nor absent.
bool tree_value_merge_is_file_like(const TreeValueRefMerge& value);
bool tree_value_merge_is_file_like(const TreeValueMerge& value);

// The file ids (or executable flags) of a conflict between files only: absent terms stay absent;
// nothing when some term is a symlink, tree or submodule.
std::optional<TermMerge<std::optional<FileId>>> tree_value_merge_file_ids(
    const TreeValueRefMerge& value);
std::optional<TermMerge<std::optional<FileId>>> tree_value_merge_file_ids(
    const TreeValueMerge& value);
std::optional<TermMerge<std::optional<bool>>> tree_value_merge_executable_flags(
    const TreeValueRefMerge& value);
std::optional<TermMerge<std::optional<bool>>> tree_value_merge_executable_flags(
    const TreeValueMerge& value);

// The id of the file the value resolves to when every present term is a file: the file ids merged
// trivially (accepting the same change). Nothing when it does not resolve, resolves to absence, or
// some term is not a file.
std::optional<FileId> merged_value_file_id(const TreeValueRefMerge& value);

// The value with new file ids, position by position: an absent term with an id becomes a plain
// file, a file keeps its flag and copy id. The counts must be equal; replacing a file by absence or
// giving an id to anything but a file or an absent term stops the program.
TreeValueMerge replace_file_ids(const TreeValueMerge& value,
                                const TermMerge<std::optional<FileId>>& ids);

// The text that stands for a conflict that is not between files only: "Conflict:", then a
// "  Removing ..." line per present remove and an "  Adding ..." line per present add, each with
// its label in parentheses when it has one.
std::string describe_conflict(const TreeValueRefMerge& value, const TermLabels& labels);
std::string describe_conflict(const TreeValueMerge& value, const TermLabels& labels);
std::string describe_conflict_term(const TreeValue& value);

// The entry `name` of every tree, resolved by the trivial merge under `same_change` when the
// trees are several; the result points into the trees.
TreeValueRefMerge merged_trees_entry_by_name(const TermMerge<const Tree*>& trees,
                                             std::string_view name, SameChange same_change);

// The entries of every tree joined by name, in ascending byte order of names, each name once with
// the merge of its values (absent in trees without it), resolved by the trivial merge under
// `same_change` when the trees are several. Borrows the trees.
class MergedTreesEntriesJoined {
 public:
  MergedTreesEntriesJoined(const TermMerge<const Tree*>& trees, SameChange same_change);

  // The next name and its value, or nothing at the end.
  std::optional<std::pair<std::string_view, TreeValueRefMerge>> next();

 private:
  std::vector<const Tree*> trees_;
  std::vector<std::size_t> positions_;
  SameChange same_change_;
};

}  // namespace qv
