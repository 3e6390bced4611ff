// Completers of configuration names and values and of external tool names. The schema completers
// read the configuration schema the program carries (config_schema.h), parsed anew at each call;
// complete_config_names asks a child `config list` query; the tool completers read the
// `merge-tools` table of the configuration the typed command line loads.
//
// Schema walk: the members of each "properties" object in ascending byte order of their names,
// depth first, a table's own name before its members' names. An entry whose "type" is "object"
// is a table; any other entry is a leaf. Names are written as TOML dotted keys, each component
// bare when it can be and quoted otherwise. A schema that is not an object whose "properties" is
// an object, with object entries whose "description" is a string and "properties" an object, is
// a build fault: the program stops.
//
// Threading: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/config/config_layer.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/completion/completion_child.h"
#include "qvcli/completion/config_schema.h"

namespace qv::cli {

// Every key of the schema (tables too unless `only_leaves`), each leaf followed by `suffix`,
// with its description as help.
std::vector<CompletionCandidate> config_schema_keys(bool only_leaves, std::string_view suffix,
                                                    std::string_view schema = config_schema_text());

// The values the schema allows for `name`: its "enum" strings, "false" and "true" for a boolean,
// none for another type; nothing when the name is unknown, lies below a table without
// "properties", or has a "$ref" that does not resolve within the document.
std::optional<std::vector<std::string>> config_schema_values(
    const ConfigKeyPath& name, std::string_view schema = config_schema_text());

// The candidates whose value begins with `typed` (bytes compared).
std::vector<CompletionCandidate> filter_candidates_by_prefix(
    std::vector<CompletionCandidate> candidates, std::string_view typed);

// ":summary", ":stat", ":types", ":name-only", ":git", ":color-words".
std::vector<std::string> builtin_diff_format_names();

// Candidate lists of schema keys: all of them, and the leaves only.
std::vector<CompletionCandidate> complete_config_keys();
std::vector<CompletionCandidate> complete_leaf_config_keys();

// The value completer of `--config`: without "=", the leaf keys followed by "=" that begin with
// the typed text; with one, NAME=VALUE for each value the schema allows that begins with the text
// after the first "=", the name written in its normal form.
std::vector<CompletionCandidate> complete_config_key_value(
    std::string_view typed, std::string_view schema = config_schema_text());

// Names defined in the user, repository or workspace configuration, with their source and value
// as help; with one of --user, --repo, --workspace typed, only that level (overridden entries
// included); with two or more, nothing.
std::vector<CompletionCandidate> complete_config_names(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_config_names();

// ":builtin" and the tools with edit arguments.
std::vector<CompletionCandidate> complete_diff_editors(const CompletionEnv& env);
// ":builtin", ":ours", ":theirs" and the tools with merge arguments.
std::vector<CompletionCandidate> complete_merge_tools(const CompletionEnv& env);
// The built-in diff format names and the tools with diff arguments.
std::vector<CompletionCandidate> complete_diff_formatters(const CompletionEnv& env);
std::vector<CompletionCandidate> complete_diff_editors();
std::vector<CompletionCandidate> complete_merge_tools();
std::vector<CompletionCandidate> complete_diff_formatters();

}  // namespace qv::cli
