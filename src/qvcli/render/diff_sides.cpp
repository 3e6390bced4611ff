/*
 * Turns one side of a changed path into the form a diff output needs, by visiting the variant
 * inside PathContent and choosing a result per kind. File content is read through its stream, a
 * file conflict is either rendered with markers or has its terms moved out, and the remaining
 * kinds share single_text for the text and terms forms. The Git form handles each kind itself,
 * since modes and hashes differ, and rewraps denials and failed reads as FileDiffPartError, while
 * the other two let BackendError pass. Values are taken by value because the visitors consume the
 * stream and move strings out.
 */
#include "qvcli/render/diff_sides.h"

#include <fmt/format.h>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/overloaded.h"

namespace qv::cli {
namespace {

// Being noreturn lets the tree branch of single_text end without producing a string.
[[noreturn]] void unexpected_tree(const PathContent::Tree& tree, const RepoPath& path) {
  invariant_failed(fmt::format("Unexpected tree with id {} in diff at path {}",
                               debug_string(tree.id), debug_text(path.as_internal_string())));
}

// With a cause whose message is "no entry for you" this gives "Access denied: no entry for you";
// when exception_in finds none, the prefix stands alone.
std::string access_denied_text(const PathContent::AccessDenied& denied) {
  const std::exception* cause = exception_in(denied.cause);
  return "Access denied: " + (cause ? error_message(*cause) : std::string());
}

std::string submodule_text(const PathContent::GitSubmodule& submodule) {
  return "Git submodule checked out at " + submodule.id.hex();
}

// The text of every kind that is shown as one resolved text without reading a file.
template <class Value>
std::string single_text(const RepoPath& path, const Value& value) {
  // An absent side is empty text, so comparing it with "a\nb" counts two added lines and no
  // removed ones.
  if constexpr (std::is_same_v<Value, PathContent::Absent>) {
    return {};
  } else if constexpr (std::is_same_v<Value, PathContent::AccessDenied>) {
    return access_denied_text(value);
  } else if constexpr (std::is_same_v<Value, PathContent::Symlink>) {
    return value.target;
  } else if constexpr (std::is_same_v<Value, PathContent::OtherConflict>) {
    return describe_conflict(value.value, value.labels);
  } else if constexpr (std::is_same_v<Value, PathContent::GitSubmodule>) {
    return submodule_text(value);
  } else {
    // A kind added to the variant later fails to compile here instead of being reported as a tree.
    static_assert(std::is_same_v<Value, PathContent::Tree>);
    unexpected_tree(value, path);
  }
}

}  // namespace

DiffSideText read_file_side_text(const RepoPath& path, FileContent& file) {
  return file_side_text(read_file_content_to_end(file, path));
}

DiffSideText materialize_diff_side(const RepoPath& path, PathContent value,
                                   const ConflictMaterializeSettings& settings) {
  // The two typed lambdas win over the generic one for files and file conflicts, which leaves the
  // generic one the kinds single_text knows. Just file content is probed for zero bytes; the flag
  // is fixed to false for the rest.
  return std::visit(Overloaded{
                        [&](FileContent& file) { return read_file_side_text(path, file); },
                        [&](FileConflictContent& conflict) {
                          return DiffSideText{materialize_file_merge_bytes(
                                                  conflict.contents, conflict.labels, settings),
                                              false};
                        },
                        [&](auto& other) { return DiffSideText{single_text(path, other), false}; },
                    },
                    value.value);
}

DiffSideTerms read_file_side_terms(const RepoPath& path, FileContent& file) {
  DiffSideText text = read_file_side_text(path, file);
  // Moving text.text leaves text.looks_binary intact, so it can still be read afterwards.
  return {TermMerge<std::string>::resolved(std::move(text.text)), no_conflict_labels(),
          text.looks_binary};
}

DiffSideTerms materialize_diff_side_terms(const RepoPath& path, PathContent value) {
  return std::visit(
      Overloaded{
          [&](FileContent& file) { return read_file_side_terms(path, file); },
          [&](FileConflictContent& conflict) {
            // The terms are moved out unmerged, so no marker settings are needed here.
            return DiffSideTerms{std::move(conflict.contents), std::move(conflict.labels), false};
          },
          [&](auto& other) {
            return DiffSideTerms{TermMerge<std::string>::resolved(single_text(path, other)),
                                 no_conflict_labels(), false};
          },
      },
      value.value);
}

FileDiffPart unified_diff_file_part(const RepoPath& path, PathContent value,
                                    const ConflictMaterializeSettings& settings) {
  // Stands in for the hash where a side has no single object id: an absent path and both kinds of
  // conflict.
  const std::string placeholder(kPlaceholderHash);
  return std::visit(
      Overloaded{
          [&](PathContent::Absent&) { return FileDiffPart{std::nullopt, placeholder, {}}; },
          [&](PathContent::AccessDenied& denied) -> FileDiffPart {
            // The lambda spells out its return type because it only throws, and std::visit needs
            // the same type from each alternative.
            throw FileDiffPartError::access_denied(path, denied.cause);
          },
          [&](FileContent& file) {
            std::string bytes;
            // The try block covers the read alone, so a BackendError is translated here; bytes is
            // declared outside it to remain usable below.
            try {
              bytes = read_file_content_to_end(file, path);
            } catch (const BackendError& err) {
              throw FileDiffPartError::backend(err);
            }
            return FileDiffPart{file.executable ? kExecutableFileMode : kFileMode,
                                abbreviated_object_hash(file.id.bytes()),
                                file_diff_content(std::move(bytes))};
          },
          [&](PathContent::Symlink& link) {
            return FileDiffPart{kSymlinkMode, abbreviated_object_hash(link.id.bytes()),
                                {false, std::move(link.target)}};
          },
          [&](FileConflictContent& conflict) {
            // A conflict without a settled executable flag is shown with the regular file mode.
            return FileDiffPart{
                conflict.executable.value_or(false) ? kExecutableFileMode : kFileMode, placeholder,
                {false, materialize_file_merge_bytes(conflict.contents, conflict.labels, settings)}};
          },
          [&](PathContent::OtherConflict& conflict) {
            return FileDiffPart{kFileMode, placeholder,
                                {false, describe_conflict(conflict.value, conflict.labels)}};
          },
          [&](PathContent::GitSubmodule& submodule) {
            // The content stays empty, so a moved submodule shows up in the Git output through its
            // hashes alone.
            return FileDiffPart{kGitSubmoduleGitMode, abbreviated_object_hash(submodule.id.bytes()),
                                {}};
          },
          [&](PathContent::Tree&) -> FileDiffPart {
            invariant_failed(fmt::format("Unexpected tree in diff at path {}",
                                         path.as_internal_string()));
          },
      },
      value.value);
}

}  // namespace qv::cli
