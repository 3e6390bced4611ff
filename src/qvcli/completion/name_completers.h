// Completers of names: tags, bookmarks (local, tracked, trackable, all), operations, workspaces,
// Git remotes, template aliases, and revision expressions. All but the template-alias completer
// ask child queries (completion_child.h); the listings they run belong to the version-control
// command set, so a program that does not offer them answers with nothing and they offer nothing.
//
// Candidate lists (no input; the engine keeps the candidates that begin with the typed text) and
// value completers (the typed text; their candidates are offered as they are) are marked below.
// Each has a form over a CompletionEnv and one over the completion request of this process.
//
// Threading: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"
#include "qvcli/completion/completion_child.h"

namespace qv::cli {

// Candidate lists.
std::vector<CompletionCandidate> complete_tags(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_local_bookmarks(const CompletionEnv& env);
// Bookmark names that have a tracked remote bookmark, each once per run of equal names.
std::vector<CompletionCandidate> complete_tracked_bookmarks(const CompletionEnv& env);
// Bookmark names that `bookmark track` can still act on: local bookmarks on each Git remote and
// remote bookmarks, less the pairs already tracked.
std::vector<CompletionCandidate> complete_remote_bookmarks(const CompletionEnv& env);
// Every bookmark name once per run: display order 0 with the help of a local bookmark, else 1.
std::vector<CompletionCandidate> complete_all_bookmarks(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_operations(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_workspaces(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_git_remotes(const CompletionEnv& env);
// The symbol template aliases of the configuration, in byte order, without help.
std::vector<CompletionCandidate> complete_template_aliases(const CompletionEnv& env);

std::vector<CompletionCandidate> complete_tags();
std::vector<CompletionCandidate> complete_local_bookmarks();
std::vector<CompletionCandidate> complete_tracked_bookmarks();
std::vector<CompletionCandidate> complete_remote_bookmarks();
std::vector<CompletionCandidate> complete_all_bookmarks();
std::vector<CompletionCandidate> complete_operations();
std::vector<CompletionCandidate> complete_workspaces();
std::vector<CompletionCandidate> complete_git_remotes();
std::vector<CompletionCandidate> complete_template_aliases();

// Value completers. complete_revisions completes the last operand of a revision expression with
// bookmarks (display order 0 local, 3 remote), tags (1, only without a filter), change ids (2,
// from the filter, else `revsets.short-prefixes`, else `revsets.log`) and symbol revset aliases
// (4), each behind the text typed in front of the operand. complete_named_revision completes the
// REVISION of NAME=REVISION.
std::vector<CompletionCandidate> complete_revisions(const CompletionEnv& env,
                                                    std::string_view typed,
                                                    std::optional<std::string_view> filter);
std::vector<CompletionCandidate> complete_named_revision(const CompletionEnv& env,
                                                         std::string_view typed);

std::vector<CompletionCandidate> complete_revisions(std::string_view typed,
                                                    std::optional<std::string_view> filter);
std::vector<CompletionCandidate> complete_named_revision(std::string_view typed);

// The operand being typed at the end of a revision expression and the text in front of it. When
// the operand is not a run of identifier parts joined by "@", ".", "+" or "-", the whole typed
// text is the operand and nothing stands in front.
struct RevisionOperand {
  std::string prefix;
  std::string word;
  bool operator==(const RevisionOperand&) const = default;
};
RevisionOperand revision_operand(std::string_view typed);

}  // namespace qv::cli
