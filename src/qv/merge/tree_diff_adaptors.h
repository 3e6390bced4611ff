// Three shapes of the raw tree diff (tree_diff.h) for its callers:
// - the entries stream: directory values removed, so only changes of files, symlinks, submodules
//   and conflicts remain (a file replaced by a directory is the removal of the file, and the
//   directory's contents follow as their own entries);
// - the working-copy stream: the same changes, except that a file taking a directory's place comes
//   after every entry at or below the directory's path, so a checkout removes the old contents
//   before it writes the file;
// - the copy-aware stream: the entries stream with copy and rename records applied, so a copied or
//   renamed file is reported once, at its target, with its source.
//
// No adaptor ends early on an error entry; errors pass on at their place.
//
// Threading: a stream belongs to one thread; it borrows its matcher and copy records.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "qv/core/matchers.h"
#include "qv/diff/diff_entry_path.h"
#include "qv/merge/tree_diff.h"
#include "qv/store/backend.h"
#include "qv/store/merged_tree.h"

namespace qv {

// The copy records between two trees: the list, and where each source and each target path's
// record sits in it. A position at or past the end of the list counts as no record.
struct CopyRecordSet {
  std::vector<CopyRecord> records;
  std::map<RepoPath, std::size_t> by_source;
  std::map<RepoPath, std::size_t> by_target;

  // Appends `record`; its paths now lead to it.
  void add(CopyRecord record);
};

struct CopyAwareDiffEntry {
  // The target, and for a copy or rename its source with the kind.
  DiffEntryPath path;
  // For an entry with a source, `before` is the source's value in the first tree.
  std::variant<TreeDiffValues, BackendError> values;
};

class CopyAwareDiffStream {
 public:
  virtual ~CopyAwareDiffStream() = default;
  virtual std::optional<CopyAwareDiffEntry> next() = 0;
};

// Each stream must not outlive `matcher` (nor `copies`).
std::unique_ptr<TreeDiffStream> tree_diff_entries_stream(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher);
std::unique_ptr<TreeDiffStream> working_copy_tree_diff_stream(const MergedTree& before,
                                                              const MergedTree& after,
                                                              const Matcher& matcher);
// A deleted copy source is not reported on its own when its record's target is one the matcher
// accepts (the change is reported through the target).
std::unique_ptr<CopyAwareDiffStream> tree_diff_stream_with_copies(const MergedTree& before,
                                                                  const MergedTree& after,
                                                                  const Matcher& matcher,
                                                                  const CopyRecordSet& copies);

// The adaptors over a given raw stream.
std::unique_ptr<TreeDiffStream> tree_diff_entries_adaptor(std::unique_ptr<TreeDiffStream> raw);
std::unique_ptr<TreeDiffStream> working_copy_diff_adaptor(std::unique_ptr<TreeDiffStream> raw);

}  // namespace qv
