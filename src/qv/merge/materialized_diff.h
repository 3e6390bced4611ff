// Both sides of every entry of a copy-aware tree diff read into readable contents
// (term_contents.h), for the diff outputs and for absorbing changes into ancestors.
//
// The before side is read at the entry's source path (the copy or rename source, else the path)
// with the before tree's labels, the after side at its target path with the after tree's labels.
// Entries come in the diff's order, one at a time on the calling thread.
//
// Threading: a stream belongs to one thread; the store is shared.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "qv/core/backend_error.h"
#include "qv/core/term_merge.h"
#include "qv/diff/diff_entry_path.h"
#include "qv/merge/term_contents.h"
#include "qv/merge/tree_diff_adaptors.h"
#include "qv/store/store.h"

namespace qv {

struct MaterializedDiffEntry {
  DiffEntryPath path;
  // (before, after), or the error of the entry: the one the diff reported for it, or the first
  // read that failed (before side first).
  std::variant<std::pair<PathContent, PathContent>, BackendError> values;
};

class MaterializedDiffStream {
 public:
  MaterializedDiffStream(std::shared_ptr<Store> store, std::unique_ptr<CopyAwareDiffStream> diff,
                         TermLabels before_labels, TermLabels after_labels);

  // The next entry, or nothing at the end. Never ends early on an error.
  std::optional<MaterializedDiffEntry> next();

 private:
  std::shared_ptr<Store> store_;
  std::unique_ptr<CopyAwareDiffStream> diff_;
  TermLabels before_labels_;
  TermLabels after_labels_;
};

MaterializedDiffStream read_diff_values_stream(std::shared_ptr<Store> store,
                                               std::unique_ptr<CopyAwareDiffStream> diff,
                                               TermLabels before_labels, TermLabels after_labels);

}  // namespace qv
