// Completers of repository file paths: the paths present at a revision, conflicted at a revision,
// or changed by a revision or between two, under what the user has typed, offered one directory
// level at a time. The revisions come from the flags of the command line being completed (the
// process arguments), "@" when none is typed.
//
// Each child query is restricted to paths under the typed text by a file-set argument, so it
// never lists the whole tree. The paths-at-a-revision query is read for at most 1000 lines and
// then killed and reaped.
//
// Typed text that is not valid UTF-8 gives no candidates and runs no child.
//
// Threading: main thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/completion/completion_child.h"

namespace qv::cli {

// Flag scans over the process arguments. `flags` are a short and a long form ("-r", "--revision").
// "-r x", "-r=x", "-rx", "--revision x" and "--revision=x" all give x; a value in single or double
// quotes loses them. A flag followed by nothing or by an argument beginning with "-" ends the scan
// with nothing.
std::optional<std::string> typed_flag_value(std::span<const std::string> args,
                                            std::span<const std::string_view> flags);
std::vector<std::string> typed_flag_values(std::span<const std::string> args,
                                           std::span<const std::string_view> flags);
// "-r"/"--revision", else "@".
std::string typed_revision(std::span<const std::string> args);
// The value of "-f"/"--from" and that of "-t"/"--to" (else "@"); nothing without "--from".
std::optional<std::pair<std::string, std::string>> typed_range(std::span<const std::string> args);

// What a changed-files query asks about: the changes of one revision, or from one to another.
struct OneRevision {
  std::string revision;
};
struct RevisionPair {
  std::string from;
  std::string to;
};
using RevisionSelection = std::variant<OneRevision, RevisionPair>;

// glob:"<typed>*/**" | glob:"<typed>*", the typed text escaped for globs and for string literals.
std::string prefix_fileset(std::string_view typed);

// The typed text as a path: "." and ".." folded, "/" between components; "." for nothing.
std::string normalized_path_prefix(std::string_view typed);

std::vector<CompletionCandidate> complete_files_at_revision(const CompletionEnv& env,
                                                            std::string_view revision,
                                                            std::string_view typed);
std::vector<CompletionCandidate> complete_conflicted_files(const CompletionEnv& env,
                                                           std::string_view typed);
// The candidates from a child built from `query`; nothing when it cannot be started (reported).
std::optional<std::vector<CompletionCandidate>> complete_modified_files(
    const CompletionEnv& env, const RevisionSelection& selection, const QueryCommand& query,
    std::string_view typed);
// Prepares the query command and runs complete_modified_files; reports a failure.
std::vector<CompletionCandidate> complete_modified_files_at(const CompletionEnv& env,
                                                            const RevisionSelection& selection,
                                                            std::string_view typed);

// The value completers the declarations attach.
std::vector<CompletionCandidate> complete_revision_files(const CompletionEnv& env,
                                                         std::string_view typed);
std::vector<CompletionCandidate> complete_log_files(const CompletionEnv& env,
                                                    std::string_view typed);
std::vector<CompletionCandidate> complete_working_copy_modified_files(const CompletionEnv& env,
                                                                      std::string_view typed);
std::vector<CompletionCandidate> complete_modified_revision_files(const CompletionEnv& env,
                                                                  std::string_view typed);
std::vector<CompletionCandidate> complete_modified_from_files(const CompletionEnv& env,
                                                              std::string_view typed);
std::vector<CompletionCandidate> complete_modified_revision_or_from_files(const CompletionEnv& env,
                                                                          std::string_view typed);
std::vector<CompletionCandidate> complete_modified_revision_or_range_files(const CompletionEnv& env,
                                                                           std::string_view typed);
std::vector<CompletionCandidate> complete_modified_changes_in_or_range_files(
    const CompletionEnv& env, std::string_view typed);
std::vector<CompletionCandidate> complete_modified_range_files(const CompletionEnv& env,
                                                               std::string_view typed);
std::vector<CompletionCandidate> complete_interdiff_files(const CompletionEnv& env,
                                                          std::string_view typed);

}  // namespace qv::cli
