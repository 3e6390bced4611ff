// The one table from the completion names that declarations use to the functions behind them.
//
// A declaration names its completion (`.complete = {"complete_local_bookmarks"}`); attaching it
// looks the name up here. A candidate list is called with nothing and the engine keeps the
// candidates that begin with the typed text; a value completer receives the typed text (and the
// declared domain: the restricting revision expression of complete_revset_expression, the
// revision whose changed paths complete_modified_files offers) and its candidates are offered as
// they are. A row whose function is not yet supplied still attaches
// the name: completion then offers nothing for the argument, and unresolved_completions lists it.
//
// Threading: the table is immutable.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

enum class CompletionKind { CandidateList, ValueCompleter };

using CandidateListFn = std::vector<CompletionCandidate> (*)();
using ValueCompleterFn = std::vector<CompletionCandidate> (*)(std::string_view typed,
                                                              std::string_view domain);

struct CompleterEntry {
  std::string_view name;
  CompletionKind kind;
  CandidateListFn candidates = nullptr;
  ValueCompleterFn completer = nullptr;
};

std::span<const CompleterEntry> completer_table();

// Null when the name is not in the table.
const CompleterEntry* find_completer(std::string_view name);

// Attaches the named completion to `arg`, under the label `name` or `name("domain")`. A name that
// is not in the table, or a domain for a candidate list, is a definition error (abort).
void attach_completion(Arg& arg, std::string_view name, std::string_view domain,
                       std::span<const CompleterEntry> table = completer_table());

// "command path: label" for every argument in the tree whose named completion has no function.
std::vector<std::string> unresolved_completions(const Command& root);

}  // namespace qv::cli
