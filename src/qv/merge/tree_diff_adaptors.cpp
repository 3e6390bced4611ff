/*
 * Streams that wrap the raw tree diff and reshape it one entry at a time, pulling from the inner
 * stream only when next() is called. Two of them sit directly on the raw diff: one blanks
 * directory values, the other also delays a file that takes a directory's place. The copy-aware
 * one runs on top of the first and looks each path up in the copy records, reading the source's
 * values from the two trees on a hit. Error entries travel through these streams in line with the
 * others, so a caller has to handle both kinds of value.
 */
#include "qv/merge/tree_diff_adaptors.h"

#include <utility>

#include "qv/merge/merged_tree_ops.h"

namespace qv {
namespace {

// Turns a directory on either side into an absent value and skips an entry left with nothing on
// both sides. So file>tree comes out as file>absent, while tree>tree and tree>absent vanish.
class EntriesAdaptor final : public TreeDiffStream {
 public:
  explicit EntriesAdaptor(std::unique_ptr<TreeDiffStream> raw) : raw_(std::move(raw)) {}

  std::optional<TreeDiffEntry> next() override {
    while (std::optional<TreeDiffEntry> entry = raw_->next()) {
      auto* values = std::get_if<TreeDiffValues>(&entry->values);
      if (values == nullptr) return entry;
      if (tree_value_merge_is_tree(values->before)) values->before = absent_tree_value();
      if (tree_value_merge_is_tree(values->after)) values->after = absent_tree_value();
      if (is_present(values->before) || is_present(values->after)) return entry;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<TreeDiffStream> raw_;
};

// Relies on the raw stream giving a directory before its contents. Raw a:tree>file, a/x:x>-,
// a-b:1>2 comes out as a/x:x>-, a:->file, a-b:1>2: a is held, a/x passes, and a-b is parked in
// next_entry_ while a goes out.
class WorkingCopyAdaptor final : public TreeDiffStream {
 public:
  explicit WorkingCopyAdaptor(std::unique_ptr<TreeDiffStream> raw) : raw_(std::move(raw)) {}

  std::optional<TreeDiffEntry> next() override {
    for (;;) {
      std::optional<TreeDiffEntry> entry = std::exchange(next_entry_, std::nullopt);
      if (!entry) {
        entry = raw_->next();
        // With the raw stream at its end, a held file still has to go out. The call after that
        // asks the ended raw stream again, so it must keep returning nothing.
        if (!entry) return std::exchange(held_file_, std::nullopt);
      }
      auto* values = std::get_if<TreeDiffValues>(&entry->values);
      // Pure directory changes are dropped before the held file is looked at, so they never
      // release it; the next file-like entry, an error or the end does.
      if (values != nullptr && !tree_value_merge_is_file_like(values->before) &&
          !tree_value_merge_is_file_like(values->after)) {
        continue;
      }
      // Error entries are compared as well, so one outside the held path comes after the file. The
      // parked entry runs through this loop again on the next call, when held_file_ is empty.
      if (held_file_ && !repo_path_starts_with(entry->path, held_file_->path)) {
        next_entry_ = std::move(entry);
        return std::exchange(held_file_, std::nullopt);
      }
      if (values == nullptr) return entry;
      if (tree_value_merge_is_tree(values->before)) {
        QV_ASSERT(is_present(values->after), "assertion failed: diff.after.is_present()");
        // The held path is a file in the second tree, so nothing below it has an after side, and
        // no second directory can turn into a file before the first is released.
        QV_ASSERT(!held_file_, "assertion failed: self.held_file.is_none()");
        held_file_ = TreeDiffEntry{std::move(entry->path),
                                   TreeDiffValues{absent_tree_value(), std::move(values->after)}};
        continue;
      }
      // No delay is needed in this direction: the file's removal already comes before the new
      // directory's contents.
      if (tree_value_merge_is_tree(values->after)) {
        QV_ASSERT(is_present(values->before), "assertion failed: diff.before.is_present()");
        values->after = absent_tree_value();
      }
      return entry;
    }
  }

 private:
  std::unique_ptr<TreeDiffStream> raw_;
  // Taken from the raw stream while a held file was given out first.
  std::optional<TreeDiffEntry> next_entry_;
  // A file that replaces a directory, waiting until the directory's old contents have passed.
  std::optional<TreeDiffEntry> held_file_;
};

class CopyAwareAdaptor final : public CopyAwareDiffStream {
 public:
  CopyAwareAdaptor(const MergedTree& before, const MergedTree& after, const Matcher& matcher,
                   const CopyRecordSet& copies)
      : entries_(tree_diff_entries_stream(before, after, matcher)),
        source_tree_(before),
        target_tree_(after),
        matcher_(&matcher),
        copies_(&copies) {}

  std::optional<CopyAwareDiffEntry> next() override {
    while (std::optional<TreeDiffEntry> entry = entries_->next()) {
      // The target lookup comes first, so a path that is both a target and a source is reported
      // with its source.
      if (const CopyRecord* record = record_at(copies_->by_target, entry->path)) {
        return with_source(std::move(*entry), *record);
      }
      auto* values = std::get_if<TreeDiffValues>(&entry->values);
      if (values != nullptr && !is_present(values->after)) {
        const CopyRecord* record = record_at(copies_->by_source, entry->path);
        if (record != nullptr && matcher_->matches_path(record->target)) continue;
      }
      return CopyAwareDiffEntry{DiffEntryPath{std::move(entry->path), std::nullopt},
                                std::move(entry->values)};
    }
    return std::nullopt;
  }

 private:
  const CopyRecord* record_at(const std::map<RepoPath, std::size_t>& index,
                              const RepoPath& path) const {
    auto it = index.find(path);
    if (it == index.end() || it->second >= copies_->records.size()) return nullptr;
    return &copies_->records[it->second];
  }

  // Replaces the target's own before value with the source's. A source that is no longer file-like
  // in the second tree, being gone or a directory, makes the entry a rename.
  CopyAwareDiffEntry with_source(TreeDiffEntry entry, const CopyRecord& record) const {
    DiffEntryPath path{std::move(entry.path), CopySource{record.source, CopyKind::Copied}};
    auto* values = std::get_if<TreeDiffValues>(&entry.values);
    if (values == nullptr) return CopyAwareDiffEntry{std::move(path), std::move(entry.values)};
    // The path is moved only after both reads have succeeded, so the handler can still use it. A
    // failed read leaves the kind at Copied.
    try {
      TreeValueMerge source_before = merged_tree_path_value(source_tree_, record.source);
      const TreeValueMerge source_now = merged_tree_path_value(target_tree_, record.source);
      if (!tree_value_merge_is_file_like(source_now)) path.source->kind = CopyKind::Renamed;
      return CopyAwareDiffEntry{std::move(path),
                                TreeDiffValues{std::move(source_before), std::move(values->after)}};
    } catch (const BackendError& e) {
      return CopyAwareDiffEntry{std::move(path), e};
    }
  }

  std::unique_ptr<TreeDiffStream> entries_;
  MergedTree source_tree_;
  MergedTree target_tree_;
  const Matcher* matcher_;
  const CopyRecordSet* copies_;
};

}  // namespace

// Both indexes are filled before the record is moved into the list. Adding a to b and then a to c
// leaves by_target with b at 0 and c at 1, but by_source with a at 1 only, the later record.
void CopyRecordSet::add(CopyRecord record) {
  const std::size_t position = records.size();
  by_source.insert_or_assign(record.source, position);
  by_target.insert_or_assign(record.target, position);
  records.push_back(std::move(record));
}

std::unique_ptr<TreeDiffStream> tree_diff_entries_adaptor(std::unique_ptr<TreeDiffStream> raw) {
  return std::make_unique<EntriesAdaptor>(std::move(raw));
}

std::unique_ptr<TreeDiffStream> working_copy_diff_adaptor(std::unique_ptr<TreeDiffStream> raw) {
  return std::make_unique<WorkingCopyAdaptor>(std::move(raw));
}

std::unique_ptr<TreeDiffStream> tree_diff_entries_stream(const MergedTree& before,
                                                         const MergedTree& after,
                                                         const Matcher& matcher) {
  return tree_diff_entries_adaptor(new_tree_diff_stream(before, after, matcher));
}

std::unique_ptr<TreeDiffStream> working_copy_tree_diff_stream(const MergedTree& before,
                                                              const MergedTree& after,
                                                              const Matcher& matcher) {
  return working_copy_diff_adaptor(new_tree_diff_stream(before, after, matcher));
}

std::unique_ptr<CopyAwareDiffStream> tree_diff_stream_with_copies(const MergedTree& before,
                                                                  const MergedTree& after,
                                                                  const Matcher& matcher,
                                                                  const CopyRecordSet& copies) {
  return std::make_unique<CopyAwareAdaptor>(before, after, matcher, copies);
}

}  // namespace qv
