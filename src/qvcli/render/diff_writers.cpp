/*
 * Writes one changed path in the Git format or the colour-words format, and builds its statistics
 * entry. Each entry point takes both sides by value and hands them to the conversions in
 * diff_sides, so whatever depends on a side's kind must be worked out before that side is moved.
 * The two writers report read and write failures as DiffOutputError, while the statistics function
 * lets a BackendError through unchanged. Denied access ends the Git format with an error but is
 * written as a line of output in the colour-words format.
 */
#include "qvcli/render/diff_writers.h"

#include "qv/core/error.h"
#include "qv/core/file_util.h"

namespace qv::cli {
namespace {

bool is_absent(const PathContent& v) { return std::holds_alternative<PathContent::Absent>(v.value); }
bool is_conflict(const PathContent& v) {
  return std::holds_alternative<FileConflictContent>(v.value) ||
         std::holds_alternative<PathContent::OtherConflict>(v.value);
}
// The pointer refers into v, so use it before v is moved; it is null for the other kinds.
const PathContent::AccessDenied* denial(const PathContent& v) {
  return std::get_if<PathContent::AccessDenied>(&v.value);
}

// Carries no prefix, since the caller has already written "Access denied to" and the path.
std::string denial_message(const PathContent::AccessDenied& denied) {
  const std::exception* cause = exception_in(denied.cause);
  return cause ? error_message(*cause) : std::string();
}

template <class... Args>
void write_labelled(Formatter& formatter, std::string_view label,
                    fmt::format_string<Args...> format, Args&&... args) {
  // Lives until the end of the call, so the label covers just this one piece of text.
  ScopedLabel scoped(formatter, label);
  formatter.write_formatted(format, std::forward<Args>(args)...);
}

// Runs `body`, turning read failures into Backend and write failures into Io.
template <class F>
void as_output_error(F&& body) {
  // The original exception is kept inside the new one through current_exception. Other exception
  // types, including a DiffOutputError, pass through untouched.
  try {
    body();
  } catch (const BackendError&) {
    throw DiffOutputError::backend(std::current_exception());
  } catch (const IoError&) {
    throw DiffOutputError::io(std::current_exception());
  }
}

// Picks the phrase that goes before the path in the header, which is why several end in "in" or
// "at". The order of the tests matters: a conflict on the left is settled first, then pairs of
// files, and the generic "became" form is left for changes between kinds. Neither side may be
// absent.
std::string modified_description(const PathContent& left, const PathContent& right) {
  if (is_conflict(left)) return is_conflict(right) ? "Modified conflict in" : "Resolved conflict in";
  const auto* lf = std::get_if<FileContent>(&left.value);
  const auto* rf = std::get_if<FileContent>(&right.value);
  if (lf && rf) {
    if (lf->executable && rf->executable) return "Modified executable file";
    if (lf->executable) return "Executable file became non-executable at";
    if (rf->executable) return "Non-executable file became executable at";
    return "Modified regular file";
  }
  // The left side is known not to be a conflict here, so the conflict is new.
  if (is_conflict(right)) return "Created conflict in";
  if (std::holds_alternative<PathContent::Symlink>(left.value) &&
      std::holds_alternative<PathContent::Symlink>(right.value)) {
    return "Symlink target changed at";
  }
  std::string from(side_type_name(left));
  // Raises only a lowercase ASCII first letter, so a symlink replaced by a file reads "Symlink
  // became regular file at", while "Git submodule" stays as it is.
  if (!from.empty() && from[0] >= 'a' && from[0] <= 'z') from[0] = static_cast<char>(from[0] - 'a' + 'A');
  return fmt::format("{} became {} at", from, side_type_name(right));
}

bool is_empty_content(const DiffSideTerms& side) {
  // An unresolved conflict is not empty, even if its first term is; resolution is tested before
  // that term is looked at.
  return side.terms.is_resolved() && side.terms.first_term().empty();
}

// The body of an added or removed path: one side against nothing.
void write_one_sided(Formatter& formatter, const DiffSideTerms& side, bool side_is_right,
                     const ColorWordsSettings& settings,
                     const ConflictMaterializeSettings& materialize) {
  // Empty content has no hunks to print, so a word stands in for them.
  if (is_empty_content(side)) {
    write_labelled(formatter, "empty", "    (empty)\n");
  } else if (side.looks_binary) {
    write_labelled(formatter, "binary", "    (binary)\n");
  } else {
    // A default DiffSideTerms is resolved empty text without labels, so the whole of the other
    // side shows as added or removed.
    const DiffSideTerms nothing;
    const DiffSideTerms& left = side_is_right ? nothing : side;
    const DiffSideTerms& right = side_is_right ? side : nothing;
    write_color_words_file_hunks(formatter, left.terms, right.terms, left.labels, right.labels,
                                 settings, materialize);
  }
}

}  // namespace

std::string_view side_type_name(const PathContent& value) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, PathContent::Absent>) {
          // write_color_words_entry names just the present side of an addition or removal, so it
          // gets here only if both sides are absent.
          invariant_failed("absent path in diff");
        } else if constexpr (std::is_same_v<V, PathContent::AccessDenied>) {
          return "access denied";
        } else if constexpr (std::is_same_v<V, FileContent>) {
          return v.executable ? "executable file" : "regular file";
        } else if constexpr (std::is_same_v<V, PathContent::Symlink>) {
          return "symlink";
        } else if constexpr (std::is_same_v<V, PathContent::GitSubmodule>) {
          return "Git submodule";
        } else if constexpr (std::is_same_v<V, PathContent::Tree>) {
          return "tree";
        } else {
          // Covers both file conflicts and the other conflicts.
          return "conflict";
        }
      },
      value.value);
}

void write_git_diff_entry(Formatter& formatter, const DiffEntryPath& path, PathContent left,
                          PathContent right, const UnifiedHunkOptions& options,
                          const ConflictMaterializeSettings& materialize) {
  const RepoPath& left_path = diff_entry_source_path(path);
  const std::string_view lp = left_path.as_internal_string();
  const std::string_view rp = path.target.as_internal_string();
  FileDiffPart l;
  FileDiffPart r;
  // Both sides are read before the first write, so a failed read leaves no partial entry in the
  // output.
  try {
    l = unified_diff_file_part(left_path, std::move(left), materialize);
    r = unified_diff_file_part(path.target, std::move(right), materialize);
  } catch (const FileDiffPartError& err) {
    // A denial keeps the path of the side that was refused, which for a rename may be the source.
    if (err.kind() == FileDiffPartErrorKind::AccessDenied)
      throw DiffOutputError::access_denied(err.path(), err.held_exception());
    throw DiffOutputError::backend(err.held_exception());
  }
  // A missing mode means an absent side. The header code below dereferences the other side's mode,
  // so at least one must be set.
  QV_ASSERT(l.mode || r.mode, "either left or right part should be present");
  as_output_error([&] {
    {
      ScopedLabel header(formatter, "file_header");
      formatter.write_formatted("diff --git a/{} b/{}\n", lp, rp);
      if (!l.mode) {
        // The absent side contributes its placeholder hash, for example "index
        // 0000000000..01abababab".
        formatter.write_formatted("new file mode {}\nindex {}..{}\n", *r.mode, l.hash, r.hash);
      } else if (!r.mode) {
        formatter.write_formatted("deleted file mode {}\nindex {}..{}\n", *l.mode, l.hash, r.hash);
      } else {
        // Copy and rename lines are written only when both sides exist, and come before the mode
        // and index lines.
        if (path.source) {
          const std::string_view word = path.source->kind == CopyKind::Copied ? "copy" : "rename";
          formatter.write_formatted("{} from {}\n{} to {}\n", word, lp, word, rp);
        }
        // Differing modes get lines of their own and the index line then omits the mode. With
        // equal modes it is appended instead, as in "index 01abababab..02abababab 100644". Equal
        // hashes drop the index line, so a pure mode change shows just the two modes.
        if (*l.mode != *r.mode) {
          formatter.write_formatted("old mode {}\nnew mode {}\n", *l.mode, *r.mode);
          if (l.hash != r.hash) formatter.write_formatted("index {}..{}\n", l.hash, r.hash);
        } else if (l.hash != r.hash) {
          formatter.write_formatted("index {}..{} {}\n", l.hash, r.hash, *l.mode);
        }
      }
    }
    // A pure rename, a mode change, a moved submodule or an added empty file is complete after the
    // header, because there is no content to compare.
    if (l.content.bytes == r.content.bytes) return;
    // The absent side is named /dev/null, as Git's patch format expects for created and deleted
    // files.
    const std::string old_name = l.mode ? fmt::format("a/{}", lp) : "/dev/null";
    const std::string new_name = r.mode ? fmt::format("b/{}", rp) : "/dev/null";
    // One binary side is enough to suppress the hunks for both.
    if (l.content.is_binary || r.content.is_binary) {
      formatter.write_formatted("Binary files {} and {} differ\n", old_name, new_name);
      return;
    }
    write_labelled(formatter, "file_header", "--- {}\n", old_name);
    write_labelled(formatter, "file_header", "+++ {}\n", new_name);
    write_unified_hunks(formatter, l.content.bytes, r.content.bytes, options);
  });
}

void write_color_words_entry(Formatter& formatter, const DiffEntryPath& path, PathContent left,
                             PathContent right, const UiPathConverter& ui_path,
                             const ColorWordsSettings& settings,
                             const ConflictMaterializeSettings& materialize) {
  const RepoPath& left_path = diff_entry_source_path(path);
  as_output_error([&] {
    const std::string left_ui = ui_path(left_path);
    const std::string right_ui = ui_path(path.target);
    // Denials are handled before the absent checks, and the left one first, so if both sides are
    // denied only the left is reported.
    if (const auto* denied = denial(left)) {
      write_labelled(formatter, "access-denied", "Access denied to {}:", left_ui);
      formatter.write_formatted(" {}\n", denial_message(*denied));
      return;
    }
    if (const auto* denied = denial(right)) {
      write_labelled(formatter, "access-denied", "Access denied to {}:", right_ui);
      formatter.write_formatted(" {}\n", denial_message(*denied));
      return;
    }
    if (is_absent(left)) {
      // The header names the kind of the right side, so it must be written before that value is
      // moved on the next line.
      write_labelled(formatter, "header", "Added {} {}:\n", side_type_name(right), right_ui);
      const DiffSideTerms side = materialize_diff_side_terms(path.target, std::move(right));
      write_one_sided(formatter, side, true, settings, materialize);
      return;
    }
    if (is_absent(right)) {
      write_labelled(formatter, "header", "Removed {} {}:\n", side_type_name(left), right_ui);
      const DiffSideTerms side = materialize_diff_side_terms(left_path, std::move(left));
      write_one_sided(formatter, side, false, settings, materialize);
      return;
    }
    // Needs both values intact, because it looks at their kinds and executable flags; the two
    // lines below move them away.
    const std::string description = modified_description(left, right);
    // Both sides are materialized before the header is written, so a read failure here leaves
    // nothing printed for this entry.
    const DiffSideTerms l = materialize_diff_side_terms(left_path, std::move(left));
    const DiffSideTerms r = materialize_diff_side_terms(path.target, std::move(right));
    // The paths differ for a rename or copy, and the header then shows both, as in "Modified
    // regular file b (a => b):".
    if (left_path == path.target) {
      write_labelled(formatter, "header", "{} {}:\n", description, right_ui);
    } else {
      write_labelled(formatter, "header", "{} {} ({} => {}):\n", description, right_ui, left_ui,
                     right_ui);
    }
    if (l.looks_binary || r.looks_binary) {
      write_labelled(formatter, "binary", "    (binary)\n");
    } else if (l.terms != r.terms || l.labels != r.labels) {
      write_color_words_file_hunks(formatter, l.terms, r.terms, l.labels, r.labels, settings,
                                   materialize);
    }
  });
}

DiffStatEntry diff_stat_for_path(DiffEntryPath path, PathContent left, PathContent right,
                                 const ConflictMaterializeSettings& settings,
                                 const StatOptions& options) {
  PathChangeKind kind = PathChangeKind::Modified;
  // A recorded source decides the kind before absence is looked at, so the assertion against two
  // absent sides applies only to paths without one.
  if (path.source) {
    kind = path.source->kind == CopyKind::Copied ? PathChangeKind::Copied : PathChangeKind::Renamed;
  } else if (is_absent(left)) {
    QV_ASSERT(!is_absent(right), "values pair must differ");
    kind = PathChangeKind::Added;
  } else if (is_absent(right)) {
    kind = PathChangeKind::Removed;
  }
  // Both conversions need path, the first for its source and the second for its target, so it is
  // moved into the entry only after they finish.
  const DiffSideText l = materialize_diff_side(diff_entry_source_path(path), std::move(left), settings);
  const DiffSideText r = materialize_diff_side(path.target, std::move(right), settings);
  return count_line_changes(std::move(path), kind, l, r, options);
}

}  // namespace qv::cli
