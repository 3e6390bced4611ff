/*
 * Pulls entries one by one from a copy-aware tree diff and turns the two tree values of an entry
 * into readable contents, reading through an adaptor over the shared store. A BackendError,
 * whether it came with the entry or from a read, is put into that entry's result, so the caller
 * can go on to the next one.
 */
#include "qv/merge/materialized_diff.h"

#include "qv/merge/file_merge_store.h"

namespace qv {

MaterializedDiffStream::MaterializedDiffStream(std::shared_ptr<Store> store,
                                               std::unique_ptr<CopyAwareDiffStream> diff,
                                               TermLabels before_labels, TermLabels after_labels)
    : store_(std::move(store)),
      diff_(std::move(diff)),
      before_labels_(std::move(before_labels)),
      after_labels_(std::move(after_labels)) {}

std::optional<MaterializedDiffEntry> MaterializedDiffStream::next() {
  std::optional<CopyAwareDiffEntry> entry = diff_->next();
  if (!entry) return std::nullopt;
  // Null when the diff reported a BackendError for this entry instead of values; there is then
  // nothing to read.
  auto* values = std::get_if<TreeDiffValues>(&entry->values);
  if (values == nullptr) {
    return MaterializedDiffEntry{std::move(entry->path),
                                 std::get<BackendError>(std::move(entry->values))};
  }
  StoreFileMergeStore files(*store_);
  try {
    PathContent before = read_path_value_contents(files, diff_entry_source_path(entry->path),
                                                  std::move(values->before), before_labels_);
    // Both reads use entry->path, so it is moved out only after they have finished; the handler
    // below still needs it when a read fails.
    PathContent after = read_path_value_contents(files, entry->path.target,
                                                 std::move(values->after), after_labels_);
    return MaterializedDiffEntry{std::move(entry->path),
                                 std::pair(std::move(before), std::move(after))};
  } catch (const BackendError& e) {
    return MaterializedDiffEntry{std::move(entry->path), e};
  }
}

MaterializedDiffStream read_diff_values_stream(std::shared_ptr<Store> store,
                                               std::unique_ptr<CopyAwareDiffStream> diff,
                                               TermLabels before_labels, TermLabels after_labels) {
  return MaterializedDiffStream(std::move(store), std::move(diff), std::move(before_labels),
                                std::move(after_labels));
}

}  // namespace qv
