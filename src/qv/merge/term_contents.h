// Reading the contents behind the ids of term merges: a file's content stream to its end, every
// term of a file merge, and the value found at a path turned into a readable `PathContent` (what
// checkout, diffs, annotation and content searches consume).
//
// Contents are bytes; an absent term of a file merge reads as empty content. Store failures are
// thrown as they come, except where a content stream fails while being read (wrapped with the
// path or the id) and where access is denied while reading a path's value (the `AccessDenied`
// kind instead of a failure). Terms are read one after another in term order, so the first
// failure in that order ends a read of several terms.
//
// Threading: a call runs on the calling thread; results are plain values owned by the caller.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qv/core/file_util.h"
#include "qv/core/object_id.h"
#include "qv/core/repo_path.h"
#include "qv/core/term_merge.h"
#include "qv/merge/file_merge_store.h"
#include "qv/merge/tree_value_merge.h"

namespace qv {

// A resolved file: its value and its content stream, opened but not read yet.
struct FileContent {
  FileId id;
  bool executable = false;
  CopyId copy_id;
  std::unique_ptr<ByteReader> reader;
};

// A conflict whose terms are all files or absent.
struct FileConflictContent {
  // One id per term of the conflict, positions kept, so edited contents can be written back into
  // the conflict's own shape.
  TermMerge<std::optional<FileId>> unsimplified_ids;
  // The ids with matching adds and removes cancelled, and the labels simplified with them.
  TermMerge<std::optional<FileId>> ids;
  TermLabels labels;
  // The content of each term of `ids` (empty for an absent term).
  TermMerge<std::string> contents;
  std::optional<bool> executable;
  // Always the empty copy id.
  CopyId copy_id;
};

struct PathContent {
  struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
  };
  // A store read was refused; holds the refusal's underlying cause.
  struct AccessDenied {
    std::exception_ptr cause;
  };
  struct Symlink {
    SymlinkId id;
    std::string target;
  };
  // A conflict involving a tree, symlink or submodule: the value and labels as they were.
  struct OtherConflict {
    TreeValueMerge value;
    TermLabels labels;
  };
  struct GitSubmodule {
    CommitId id;
  };
  struct Tree {
    TreeId id;
  };
  // In this order.
  using Variant = std::variant<Absent, AccessDenied, FileContent, Symlink, FileConflictContent,
                               OtherConflict, GitSubmodule, Tree>;
  Variant value;
};

// Reads `content`'s stream to its end. A stream failure throws BackendError ReadFile naming `path`
// and the file's id, with the stream's error as its cause; nothing read so far is kept.
std::string read_file_content_to_end(FileContent& content, const RepoPath& path);

// The content of one term: empty for an absent term (the store is not asked), else the file read
// to its end (ReadFile on a stream failure, the store's error if it cannot open the file).
std::string read_term_content(FileMergeStore& store, const RepoPath& path,
                              const std::optional<FileId>& term);

// The content of every term, positions kept.
TermMerge<std::string> read_file_merge_contents(FileMergeStore& store, const RepoPath& path,
                                                const TermMerge<std::optional<FileId>>& file_merge);

// The readable form of the value at `path` of a tree labelled `labels`. A resolved file's stream
// is opened and not read; a conflict of files only is simplified and every remaining term read.
PathContent read_path_value_contents(FileMergeStore& store, const RepoPath& path,
                                     TreeValueMerge value, const TermLabels& labels);

// The content of one term of a tree merge's file conflict. A stream failure throws BackendError
// ReadObject of object type "file" with the id in hex.
std::string tree_merge_read_file_term(FileMergeStore& store, const RepoPath& path,
                                      const FileId& id);

}  // namespace qv
