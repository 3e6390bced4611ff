/*
 * Resolves a conflicted file entry in steps ordered by cost: flags, copy ids and file ids first,
 * by pointers into the caller's values, and texts last. A step that cannot resolve returns
 * nothing, and the store is written only after a successful content merge.
 */
#include "qv/merge/resolve_file_entry.h"

#include "qv/merge/term_contents.h"
#include "qv/merge/text_merge.h"
#include "qv/merge/trivial_merge.h"

namespace qv {

std::optional<TreeValue> resolve_file_entry_by_content(FileMergeStore& store, const RepoPath& path,
                                                       const TermMerge<const TreeValue*>& entry,
                                                       const FileMergeSettings& settings) {
  const TermMerge<const TreeValue*> simplified = cancel_matching_terms(entry);
  // Cancelling comes before the file check, so a symlink that is both added and removed does not
  // block the merge.
  std::optional<TermMerge<const TreeValue::File*>> files = simplified.map_all_or_none(
      [](const TreeValue* value) -> std::optional<const TreeValue::File*> {
        if (value == nullptr || value->as_file() == nullptr) return std::nullopt;
        return value->as_file();
      });
  if (!files) return std::nullopt;

  const TermMerge<const bool*> executable =
      files->map([](const TreeValue::File* file) { return &file->executable; });
  // Terms compare by the value pointed to, not by address: flags true, false, false give true.
  const bool* const* merged_executable = trivial_merge(executable, SameChange::Accept);
  if (merged_executable == nullptr) return std::nullopt;
  const TermMerge<const CopyId*> copy_ids =
      files->map([](const TreeValue::File* file) { return &file->copy_id; });
  const CopyId* const* merged_copy_id = trivial_merge(copy_ids, SameChange::Accept);
  if (merged_copy_id == nullptr) return std::nullopt;

  const TermMerge<const FileId*> ids =
      files->map([](const TreeValue::File* file) { return &file->id; });
  // Under Keep, ids [2, 1, 2] do not resolve here and go on to the content merge.
  if (const FileId* const* id = trivial_merge(ids, settings.same_change)) {
    return TreeValue(TreeValue::File{**id, **merged_executable, **merged_copy_id});
  }

  // Ids can cancel where whole entries differed, say in the flag: [2, 1, 3, 2, 4] becomes [4, 1,
  // 3], saving two reads.
  const TermMerge<const FileId*> to_read = cancel_matching_terms(ids);
  const TermMerge<std::string> contents =
      to_read.map([&](const FileId* id) { return tree_merge_read_file_term(store, path, *id); });
  std::optional<std::string> merged = try_merge_file_contents(contents, settings);
  if (!merged) return std::nullopt;
  FileId new_id = store.write_file(path, *merged);
  return TreeValue(TreeValue::File{std::move(new_id), **merged_executable, **merged_copy_id});
}

}  // namespace qv
