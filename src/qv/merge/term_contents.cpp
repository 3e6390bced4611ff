/*
 * Turns the ids in a path's value into contents. A resolved value keeps its kind, with a file's
 * stream opened but left unread, while a conflict made only of files has the text of its remaining
 * terms read at once. Opening and draining a stream are separate steps throughout, because a
 * failure to open passes on as the store threw it and a failure while draining is wrapped with
 * context.
 */
#include "qv/merge/term_contents.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "qv/core/backend_error.h"
#include "qv/merge/trivial_merge.h"

namespace qv {
namespace {

// An exception from the stream leaves this function and drops the partial text; the callers add
// the path or id.
std::string read_to_end(ByteReader& reader) {
  std::string out;
  copy_async_reader_blocking(reader, [&out](std::string_view chunk) { out.append(chunk); });
  return out;
}

PathContent read_single_term(FileMergeStore& store, const RepoPath& path,
                             const std::optional<TreeValue>& term) {
  if (!term) return {PathContent::Absent{}};
  // The last branch takes whatever the earlier ones don't, so a kind added to the variant needs a
  // branch of its own or it is handled as a tree.
  return std::visit(
      [&](const auto& value) -> PathContent {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, TreeValue::File>) {
          std::unique_ptr<ByteReader> reader = store.read_file(path, value.id);
          return {FileContent{value.id, value.executable, value.copy_id, std::move(reader)}};
        } else if constexpr (std::is_same_v<V, TreeValue::Symlink>) {
          std::string target = store.read_symlink(path, value.id);
          return {PathContent::Symlink{value.id, std::move(target)}};
        } else if constexpr (std::is_same_v<V, TreeValue::GitSubmodule>) {
          return {PathContent::GitSubmodule{value.id}};
        } else {
          return {PathContent::Tree{value.id}};
        }
      },
      term->variant());
}

PathContent read_conflict(FileMergeStore& store, const RepoPath& path, TreeValueMerge value,
                          const TermLabels& labels) {
  std::optional<TermMerge<std::optional<FileId>>> file_ids = tree_value_merge_file_ids(value);
  std::optional<TermMerge<std::optional<bool>>> flags = tree_value_merge_executable_flags(value);
  // This exit comes before any cancelling or reading, so `value` is still whole when it is moved
  // out.
  if (!file_ids || !flags) return {PathContent::OtherConflict{std::move(value), labels}};
  // Cancelling before reading saves store reads: 1 - 1 + 3 shrinks to 3, one read instead of
  // three. The labels go through the same step so that they still match the terms left.
  auto [simplified_labels, ids] = cancel_matching_file_terms_with_labels(labels, *file_ids);
  TermMerge<std::string> contents = read_file_merge_contents(store, path, ids);
  // The executable bit is resolved from the flags of all original terms, not just those left after
  // cancelling.
  return {FileConflictContent{std::move(*file_ids), std::move(ids), std::move(simplified_labels),
                              std::move(contents), resolve_executable_bit(*flags), CopyId()}};
}

}  // namespace

std::string read_file_content_to_end(FileContent& content, const RepoPath& path) {
  try {
    return read_to_end(*content.reader);
  } catch (...) {
    throw BackendError::read_file(path, content.id, std::current_exception());
  }
}

std::string read_term_content(FileMergeStore& store, const RepoPath& path,
                              const std::optional<FileId>& term) {
  if (!term) return {};
  // The file is opened here, outside the try block of read_file_content_to_end, so an open failure
  // keeps its own kind. The flag and copy id are fillers that the read does not use.
  FileContent content{*term, false, CopyId(), store.read_file(path, *term)};
  return read_file_content_to_end(content, path);
}

TermMerge<std::string> read_file_merge_contents(
    FileMergeStore& store, const RepoPath& path,
    const TermMerge<std::optional<FileId>>& file_merge) {
  return file_merge.map(
      [&](const std::optional<FileId>& term) { return read_term_content(store, path, term); });
}

PathContent read_path_value_contents(FileMergeStore& store, const RepoPath& path,
                                     TreeValueMerge value, const TermLabels& labels) {
  try {
    if (value.is_resolved()) return read_single_term(store, path, value.first_term());
    return read_conflict(store, path, std::move(value), labels);
  } catch (const BackendError& e) {
    // A refusal raised by the store call itself has this kind. One raised while a conflict's
    // stream is being drained was already wrapped as ReadFile and is thrown on.
    if (e.kind() != BackendErrorKind::ReadAccessDenied) throw;
    return {PathContent::AccessDenied{e.held_exception()}};
  }
}

std::string tree_merge_read_file_term(FileMergeStore& store, const RepoPath& path,
                                      const FileId& id) {
  // Opened before the try block, so a store error at this point is not renamed to ReadObject.
  std::unique_ptr<ByteReader> reader = store.read_file(path, id);
  try {
    return read_to_end(*reader);
  } catch (...) {
    throw BackendError::read_object("file", id.hex(), std::current_exception());
  }
}

}  // namespace qv
