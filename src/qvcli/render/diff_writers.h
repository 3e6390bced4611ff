// The per-file part of the Git and colour-words diff formats, and the statistics of a diff, over a
// stream of entries whose two sides were already read (the path with its copy source, and either
// the (left, right) contents or the error of reading them).
//
// A stream is anything with `std::optional<Entry> next()` where Entry has `path` (DiffEntryPath)
// and `values` (std::variant<std::pair<PathContent, PathContent>, BackendError>), so tests feed
// hand-made sides.
//
// The writers throw DiffOutputError: Backend for a read failure, AccessDenied for a denied side of
// the Git format (the colour-words format shows it inline and goes on), Io for a failed write.
// What was written before a failure stays written.
//
// Threading: functions on the caller's thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "qv/core/backend_error.h"
#include "qv/diff/diff_entry_path.h"
#include "qv/merge/term_contents.h"
#include "qvcli/render/diff_conflict_render.h"
#include "qvcli/render/diff_sides.h"
#include "qvcli/render/diff_stats.h"
#include "qvcli/services/diff_tool_errors.h"

namespace qv::cli {

// "regular file", "executable file", "symlink", "conflict", "Git submodule", "tree" or "access
// denied"; an absent side has none and stops the program.
std::string_view side_type_name(const PathContent& value);

void write_git_diff_entry(Formatter& formatter, const DiffEntryPath& path, PathContent left,
                          PathContent right, const UnifiedHunkOptions& options,
                          const ConflictMaterializeSettings& materialize);

// `ui_path` turns a repository path into the user's form.
using UiPathConverter = std::function<std::string(const RepoPath&)>;

void write_color_words_entry(Formatter& formatter, const DiffEntryPath& path, PathContent left,
                             PathContent right, const UiPathConverter& ui_path,
                             const ColorWordsSettings& settings,
                             const ConflictMaterializeSettings& materialize);

// The statistics of one entry: its kind from the copy source and the absent sides, the left side
// read at the source path, the right at the target. Throws the read's BackendError.
DiffStatEntry diff_stat_for_path(DiffEntryPath path, PathContent left, PathContent right,
                                 const ConflictMaterializeSettings& settings,
                                 const StatOptions& options);

// The sides of an entry, or its read error thrown.
template <class Entry>
std::pair<PathContent, PathContent>& entry_sides(Entry& entry) {
  if (auto* error = std::get_if<BackendError>(&entry.values)) throw *error;
  return std::get<0>(entry.values);
}

namespace detail {

// Hands each entry to `write_entry(path, left, right)`; an entry's read error is thrown as
// DiffOutputError (Backend).
template <class Stream, class WriteEntry>
void write_diff_entries(Stream& entries, WriteEntry&& write_entry) {
  while (auto entry = entries.next()) {
    if (auto* error = std::get_if<BackendError>(&entry->values))
      throw DiffOutputError::backend(std::make_exception_ptr(*error));
    auto& [left, right] = std::get<0>(entry->values);
    write_entry(entry->path, std::move(left), std::move(right));
  }
}

}  // namespace detail

template <class Stream>
void write_git_diff(Formatter& formatter, Stream& entries, const UnifiedHunkOptions& options,
                    const ConflictMaterializeSettings& materialize) {
  detail::write_diff_entries(entries, [&](const DiffEntryPath& path, PathContent left,
                                          PathContent right) {
    write_git_diff_entry(formatter, path, std::move(left), std::move(right), options, materialize);
  });
}

template <class Stream>
void write_color_words_diff(Formatter& formatter, Stream& entries, const UiPathConverter& ui_path,
                            const ColorWordsSettings& settings,
                            const ConflictMaterializeSettings& materialize) {
  detail::write_diff_entries(
      entries, [&](const DiffEntryPath& path, PathContent left, PathContent right) {
        write_color_words_entry(formatter, path, std::move(left), std::move(right), ui_path,
                                settings, materialize);
      });
}

// The first error (an entry's or a read's) ends the collection; nothing partial is returned.
template <class Stream>
DiffStats collect_diff_stats(Stream& entries, const ConflictMaterializeSettings& settings,
                             const StatOptions& options) {
  DiffStats stats;
  while (auto entry = entries.next()) {
    auto& [left, right] = entry_sides(*entry);
    stats.push_back(diff_stat_for_path(std::move(entry->path), std::move(left), std::move(right),
                                       settings, options));
  }
  return stats;
}

}  // namespace qv::cli
