// Term merges of store trees: the trees of one directory in every term of a merged tree.
//
// A directory whose value is a term merge of tree values (one term per term of the merged tree)
// is read as a term merge of `StoreTree`s, all standing for that directory; an absent term is the
// empty tree of the directory and costs no read. Its entries are looked up and walked by name with
// the same-change rule that the store of its first tree holds.
//
// Reads of several terms run one after another in term order, so the first failure in that order
// ends the read; failures are the store's BackendError, thrown unchanged.
//
// Threading: the functions read through the shared store; a joined walk belongs to one thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/core/tree_record.h"
#include "qv/merge/tree_value_merge.h"
#include "qv/store/store.h"
#include "qv/store/store_tree.h"

namespace qv {

using StoreTreeMerge = TermMerge<StoreTree>;

// The directory the trees stand for (their first tree's).
const RepoPath& merged_trees_dir(const StoreTreeMerge& trees);
// The same-change rule of the first tree's store.
SameChange merged_trees_same_change(const StoreTreeMerge& trees);
// The trees' records, positions kept.
TermMerge<const Tree*> merged_trees_records(const StoreTreeMerge& trees);

// The trees of the directory `dir` whose value is `value`: nothing (and no read) when some term is
// present and not a tree; otherwise one tree per term, an absent term giving the empty tree of
// `dir` (so a single absent term gives the one-term merge of the empty tree).
std::optional<StoreTreeMerge> value_merge_to_tree_merge(const std::shared_ptr<Store>& store,
                                                        const RepoPath& dir,
                                                        const TreeValueRefMerge& value);
std::optional<StoreTreeMerge> value_merge_to_tree_merge(const std::shared_ptr<Store>& store,
                                                        const RepoPath& dir,
                                                        const TreeValueMerge& value);

// The tree of one term at `dir`: a tree term read from the store, anything else the empty tree.
StoreTree read_tree_term_at_dir(const std::shared_ptr<Store>& store, const RepoPath& dir,
                                const TreeValue* term);
// The trees of `dir` as the tree diff reads them: one empty tree (no read) when the value is a
// single absent term or some term is present and not a tree; else one tree per term.
StoreTreeMerge read_tree_terms_at_dir(const std::shared_ptr<Store>& store, const RepoPath& dir,
                                      const TreeValueRefMerge& value);
// The tree of the child `name` of `trees`' directory for one term of the child's value: the empty
// tree for an absent term, the stored tree for a tree term; any other kind stops the program.
StoreTree read_subtree_term(const StoreTreeMerge& trees, RepoPathComponentView name,
                            const TreeValue* term);
// Writes one term's tree of `dir`.
StoreTree write_tree_term(const Store& store, const RepoPath& dir, Tree contents);

// The entry `name` in every tree, resolved trivially under the trees' same-change rule when the
// trees are several; points into the trees.
TreeValueRefMerge merged_trees_entry_by_name(const StoreTreeMerge& trees, std::string_view name);
// The joined walk over the entries of all trees by name (tree_value_merge.h); borrows the trees.
MergedTreesEntriesJoined merged_trees_entries_joined(const StoreTreeMerge& trees);

// Owned copies of the terms a reference merge points at.
TreeValueMerge tree_value_merge_to_owned(const TreeValueRefMerge& value);

}  // namespace qv
