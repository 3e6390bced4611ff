// The paths of one entry of a tree diff: where the change arrived and, for a copied or renamed
// file, where its content came from. Diff output names the old side of a change by the source.
//
// Threading: values.
#pragma once

#include <cstdint>
#include <optional>

#include "qv/core/repo_path.h"

namespace qv {

enum class CopyKind : uint8_t { Copied = 0, Renamed = 1 };

struct CopySource {
  RepoPath path;
  CopyKind kind = CopyKind::Copied;

  friend bool operator==(const CopySource&, const CopySource&) = default;
};

struct DiffEntryPath {
  RepoPath target;
  std::optional<CopySource> source;

  friend bool operator==(const DiffEntryPath&, const DiffEntryPath&) = default;
};

// The copy source when there is one, otherwise the target.
inline const RepoPath& diff_entry_source_path(const DiffEntryPath& entry) {
  return entry.source ? entry.source->path : entry.target;
}

}  // namespace qv
