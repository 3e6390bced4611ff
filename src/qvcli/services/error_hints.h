// Hints for failures: given an error, its direct cause is looked at, and when that cause is a
// parse error of one of the expression languages, a refused configuration read or a string
// pattern with an unknown kind, one hint text is found for it. The texts point to the help topics
// of the command set and to pages of the online documentation.
//
// The finder goes through the kinds of cause in a fixed order (bookmark-name argument,
// configuration read, file pattern, file-set parse, revision-set parse, symbol resolution,
// revision argument, string pattern, template parse); the error types of tag names join that list
// where those types are defined.
//
// Threading: stateless functions.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/docs_address.h"
#include "qv/core/object_id.h"
#include "qvcli/services/command_error.h"

namespace qv {
class SymbolResolutionError;
}  // namespace qv

namespace qv::cli {

// The online documentation of the two expression languages.
inline constexpr std::string_view kRevsetsDocUrl = joined<kDocsAddress, "latest/revsets/">;
inline constexpr std::string_view kFilesetsPatternsDocUrl =
    joined<kDocsAddress, "latest/filesets/#file-patterns">;

// The hint for the direct cause of `error`; none when it has no cause or the cause gives none.
std::optional<std::string> hint_for_error_cause(const std::exception& error);

// "Did you mean `a`, `b`?", or none for no candidates.
std::optional<std::string> similar_names_hint(std::span<const std::string> candidates);

// A Cli error holding `error`, with the hint for its cause when there is one.
CommandError cli_error_with_cause_hint(std::exception_ptr error);
template <class E>
requires std::is_base_of_v<std::exception, E> CommandError
cli_error_with_cause_hint(const E& error) {
  return cli_error_with_cause_hint(std::make_exception_ptr(error));
}

// The hints of a change id that names several visible commits, given the change offset of each.
std::vector<std::string> divergent_change_hints(std::string_view symbol,
                                                std::span<const std::size_t> offsets);
// The hints of a symbol that names no single commit: names like it, the ways to pick one commit of
// a divergent change or a conflicted ref; none for the other kinds.
std::vector<std::string> symbol_resolution_hints(const SymbolResolutionError& error);
// The hints of a conflicted ref of `kind` ("bookmark", "tag", ...): the commit ids to choose
// from, and for a bookmark how to select all of them and how to resolve the conflict.
std::vector<std::string> conflicted_ref_hints(std::string_view kind, std::string_view symbol,
                                              std::span<const CommitId> targets);

}  // namespace qv::cli
