/*
 * Classifies, edits, describes and looks up the possibly conflicted value of a path. Overloads
 * that take owned values first turn them into a merge of pointers through `tree_value_refs`, so
 * the logic is written once and the pointers last only as long as the owned value. Look-ups and
 * walks over several trees gather one pointer per tree, null where the name is missing, and pass
 * them to `trivial_merge`; what does not resolve is returned with its terms in place.
 */
#include "qv/merge/tree_value_merge.h"

#include <span>

#include "qv/merge/trivial_merge.h"

namespace qv {
namespace {

bool is_tree_or_absent(const TreeValue* value) {
  return value == nullptr || value->as_tree() != nullptr;
}

std::string debug_form(const TreeValue& value) {
  if (const TreeValue::File* file = value.as_file()) {
    return "File { id: " + debug_string(file->id) +
           ", executable: " + (file->executable ? "true" : "false") +
           ", copy_id: " + debug_string(file->copy_id) + " }";
  }
  if (const TreeValue::Symlink* link = value.as_symlink()) {
    return "Symlink(" + debug_string(link->id) + ")";
  }
  if (const TreeValue::Tree* tree = value.as_tree()) return "Tree(" + debug_string(tree->id) + ")";
  return "GitSubmodule(" + debug_string(value.as_git_submodule()->id) + ")";
}

[[noreturn]] void incompatible_update(const std::optional<TreeValue>& old,
                                      const std::optional<FileId>& id) {
  const std::string old_text = old ? "Some(" + debug_form(*old) + ")" : std::string("None");
  const std::string id_text = id ? "Some(" + debug_string(*id) + ")" : std::string("None");
  invariant_failed("incompatible update: " + old_text + " to " + id_text);
}

}  // namespace

TreeValueRefMerge tree_value_refs(const TreeValueMerge& value) {
  // The result points into the optionals held by `value`, hence the reference parameter: a term
  // taken by copy would leave the pointer dangling.
  return value.map([](const std::optional<TreeValue>& term) -> const TreeValue* {
    return term ? &*term : nullptr;
  });
}

bool tree_value_merge_is_tree(const TreeValueRefMerge& value) {
  // A resolved absence stops here and is neither a tree nor file-like, while three absent terms
  // count as present and pass the loop.
  if (!is_present(value)) return false;
  for (const TreeValue* term : value.terms()) {
    if (!is_tree_or_absent(term)) return false;
  }
  return true;
}
bool tree_value_merge_is_tree(const TreeValueMerge& value) {
  return tree_value_merge_is_tree(tree_value_refs(value));
}

bool tree_value_merge_is_file_like(const TreeValueRefMerge& value) {
  if (!is_present(value)) return false;
  for (const TreeValue* term : value.terms()) {
    // One such term is enough: [tree, absent, file] is file-like. For a present value exactly one
    // of the two predicates holds.
    if (!is_tree_or_absent(term)) return true;
  }
  return false;
}
bool tree_value_merge_is_file_like(const TreeValueMerge& value) {
  return tree_value_merge_is_file_like(tree_value_refs(value));
}

std::optional<TermMerge<std::optional<FileId>>> tree_value_merge_file_ids(
    const TreeValueRefMerge& value) {
  // Two levels of optional: an empty inner one is an absent term and is kept, an empty outer one
  // means the term is not a file and makes the whole result nothing.
  return value.map_all_or_none([](const TreeValue* term) -> std::optional<std::optional<FileId>> {
    if (term == nullptr) return std::optional<FileId>();
    if (const TreeValue::File* file = term->as_file()) return std::optional<FileId>(file->id);
    return std::nullopt;
  });
}
std::optional<TermMerge<std::optional<FileId>>> tree_value_merge_file_ids(
    const TreeValueMerge& value) {
  return tree_value_merge_file_ids(tree_value_refs(value));
}

std::optional<TermMerge<std::optional<bool>>> tree_value_merge_executable_flags(
    const TreeValueRefMerge& value) {
  return value.map_all_or_none([](const TreeValue* term) -> std::optional<std::optional<bool>> {
    if (term == nullptr) return std::optional<bool>();
    if (const TreeValue::File* file = term->as_file()) return std::optional<bool>(file->executable);
    return std::nullopt;
  });
}
std::optional<TermMerge<std::optional<bool>>> tree_value_merge_executable_flags(
    const TreeValueMerge& value) {
  return tree_value_merge_executable_flags(tree_value_refs(value));
}

std::optional<FileId> merged_value_file_id(const TreeValueRefMerge& value) {
  const std::optional<TermMerge<std::optional<FileId>>> ids = tree_value_merge_file_ids(value);
  if (!ids) return std::nullopt;
  // Only ids are compared, so [3, 2, 2 executable] resolves to 3 although the last two values
  // differ in their flag.
  const std::optional<FileId>* resolved = trivial_merge(*ids, SameChange::Accept);
  if (resolved == nullptr) return std::nullopt;
  // Copies the optional out of the local `ids`. It is empty when the merge resolves to a deletion,
  // so callers cannot tell that from a conflict.
  return *resolved;
}

TreeValueMerge replace_file_ids(const TreeValueMerge& value,
                                const TermMerge<std::optional<FileId>>& ids) {
  if (value.num_terms() != ids.num_terms()) {
    detail::term_counts_differ(value.num_terms(), ids.num_terms());
  }
  std::vector<std::optional<TreeValue>> out;
  out.reserve(value.num_terms());
  for (std::size_t i = 0; i < value.num_terms(); ++i) {
    const std::optional<TreeValue>& old = value.terms()[i];
    const std::optional<FileId>& id = ids.terms()[i];
    if (!old) {
      if (!id) {
        out.emplace_back();
      } else {
        out.emplace_back(TreeValue::File{*id, false, CopyId()});
      }
      continue;
    }
    const TreeValue::File* file = old->as_file();
    // `incompatible_update` does not return, which is what lets the next line dereference both
    // `file` and `id`.
    if (file == nullptr || !id) incompatible_update(old, id);
    out.emplace_back(TreeValue::File{*id, file->executable, file->copy_id});
  }
  if (out.size() == 1) return TreeValueMerge::resolved(std::move(out.front()));
  return TreeValueMerge::from_terms(std::move(out));
}

std::string describe_conflict_term(const TreeValue& value) {
  if (const TreeValue::File* file = value.as_file()) {
    return (file->executable ? "executable file with id " : "file with id ") + file->id.hex();
  }
  if (const TreeValue::Symlink* link = value.as_symlink())
    return "symlink with id " + link->id.hex();
  if (const TreeValue::Tree* tree = value.as_tree()) return "tree with id " + tree->id.hex();
  // Reached by elimination once file, symlink and tree are ruled out, so a further kind of value
  // needs its own branch above.
  return "Git submodule with id " + value.as_git_submodule()->id.hex();
}

std::string describe_conflict(const TreeValueRefMerge& value, const TermLabels& labels) {
  std::string out = "Conflict:\n";
  const auto line = [&](std::string_view verb, const TreeValue* term,
                        std::optional<std::string_view> label) {
    if (term == nullptr) return;
    out += "  ";
    out += verb;
    out += describe_conflict_term(*term);
    if (label) {
      out += " (";
      out += *label;
      out += ")";
    }
    out += "\n";
  };
  // The index counts removes, not written lines, so skipping an absent remove does not shift the
  // labels of those after it.
  for (std::size_t i = 0; i < value.removes().size(); ++i) {
    line("Removing ", value.removes()[i], conflict_label_of_remove(labels, i));
  }
  for (std::size_t i = 0; i < value.adds().size(); ++i) {
    line("Adding ", value.adds()[i], conflict_label_of_add(labels, i));
  }
  return out;
}
std::string describe_conflict(const TreeValueMerge& value, const TermLabels& labels) {
  return describe_conflict(tree_value_refs(value), labels);
}

TreeValueRefMerge merged_trees_entry_by_name(const TermMerge<const Tree*>& trees,
                                             std::string_view name, SameChange same_change) {
  if (const Tree* const* one = trees.as_resolved()) {
    return TreeValueRefMerge::resolved(tree_entry_by_name(**one, name));
  }
  // For trees [left, base, right], a name found only in right gives [null, null, v]; the first
  // side equals the base, so v is the result.
  const TreeValueRefMerge values =
      trees.map([&](const Tree* tree) { return tree_entry_by_name(*tree, name); });
  if (const TreeValue* const* resolved = trivial_merge(values, same_change)) {
    return TreeValueRefMerge::resolved(*resolved);
  }
  return values;
}

// Only the tree pointers are copied, so the merge passed in may go away, but the trees must
// outlive the walk and what it returns.
MergedTreesEntriesJoined::MergedTreesEntriesJoined(const TermMerge<const Tree*>& trees,
                                                   SameChange same_change)
    : trees_(trees.terms().begin(), trees.terms().end()),
      positions_(trees_.size(), 0),
      same_change_(same_change) {}

// Joins sorted entry lists: `positions_` holds the next unread index of each tree, and a call
// finds the smallest name there, then advances the trees that have it. For {a, c}, {b}, {a, b} the
// first call returns a and leaves positions 1, 0, 1; the next returns b and leaves 1, 1, 2.
// Entries must be in ascending order of name, or a name could come out twice.
std::optional<std::pair<std::string_view, TreeValueRefMerge>> MergedTreesEntriesJoined::next() {
  if (trees_.size() == 1) {
    const std::vector<TreeEntry>& entries = trees_[0]->entries();
    if (positions_[0] >= entries.size()) return std::nullopt;
    const TreeEntry& entry = entries[positions_[0]++];
    return std::pair(entry.name.as_string(), TreeValueRefMerge::resolved(&entry.value));
  }
  std::optional<std::string_view> smallest;
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    const std::vector<TreeEntry>& entries = trees_[t]->entries();
    if (positions_[t] >= entries.size()) continue;
    const std::string_view name = entries[positions_[t]].name.as_string();
    if (!smallest || name < *smallest) smallest = name;
  }
  if (!smallest) return std::nullopt;
  // Starts as all null, so a tree that is exhausted or whose next entry has another name counts as
  // absent.
  std::vector<const TreeValue*> values(trees_.size(), nullptr);
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    const std::vector<TreeEntry>& entries = trees_[t]->entries();
    if (positions_[t] < entries.size() && entries[positions_[t]].name.as_string() == *smallest) {
      values[t] = &entries[positions_[t]++].value;
    }
  }
  TreeValueRefMerge merge = TreeValueRefMerge::from_terms(std::move(values));
  if (const TreeValue* const* resolved = trivial_merge(merge, same_change_)) {
    return std::pair(*smallest, TreeValueRefMerge::resolved(*resolved));
  }
  return std::pair(*smallest, std::move(merge));
}

}  // namespace qv
