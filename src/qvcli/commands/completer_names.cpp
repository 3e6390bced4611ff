/*
 * Maps the completion names used in argument declarations to table rows, and attaches the matching
 * completion to an argument. attach_completion finds the row, builds a label and installs either a
 * candidate provider or a value completer, according to the row's kind. unresolved_completions
 * later walks a finished command tree and reports the arguments that have a label but no function,
 * which is why the label is attached even when the row has none.
 */
#include "qvcli/commands/completer_names.h"

#include <algorithm>

namespace qv::cli {

namespace {

constexpr auto kList = CompletionKind::CandidateList;
constexpr auto kValue = CompletionKind::ValueCompleter;

// In name order. The completion engine supplies the functions.
const CompleterEntry kCompleters[] = {
    {"complete_all_bookmarks", kList},
    {"complete_changed_files_in_or_between", kValue},
    {"complete_config_names", kList},
    {"complete_conflicted_files", kValue},
    {"complete_diff_editors", kList},
    {"complete_diff_formatters", kList},
    {"complete_files_for_typed_from", kValue},
    {"complete_files_for_typed_revision", kValue},
    {"complete_files_for_typed_revision_or_from", kValue},
    {"complete_files_for_typed_revision_or_working_copy", kValue},
    {"complete_git_remotes", kList},
    {"complete_interdiff_files", kValue},
    {"complete_leaf_config_keys", kList},
    {"complete_local_bookmarks", kList},
    {"complete_log_files", kValue},
    {"complete_merge_tools", kList},
    {"complete_modified_files", kValue},
    {"complete_named_revision", kValue},
    {"complete_operations", kList},
    {"complete_remote_bookmarks", kList},
    {"complete_revision_files", kValue},
    {"complete_revset_expression", kValue},
    {"complete_schema_config_names", kList},
    {"complete_schema_leaf_config_names", kList},
    {"complete_tags", kList},
    {"complete_template_aliases", kList},
    {"complete_tracked_bookmarks", kList},
    {"complete_workspaces", kList},
};

// Scans from the front because a caller's table need not be sorted, so a binary search could miss
// rows. The result points into the table and is valid only as long as the table is.
const CompleterEntry* find_in(std::span<const CompleterEntry> table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CompleterEntry& e) { return e.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// Lists a command's own arguments before those of its subcommands. The path grows by one word per
// level, giving entries such as `qv sub: complete_operations`.
void collect_unresolved(const Command& command, const std::string& path,
                        std::vector<std::string>& out) {
  for (const Arg& arg : command.args()) {
    if (arg.get_completion_name().empty()) continue;
    if (!arg.get_completer() && !arg.get_candidates()) {
      out.push_back(path + ": " + arg.get_completion_name());
    }
  }
  for (const Command& sub : command.subcommands()) {
    collect_unresolved(sub, path + " " + sub.name(), out);
  }
}

}  // namespace

std::span<const CompleterEntry> completer_table() { return kCompleters; }

const CompleterEntry* find_completer(std::string_view name) {
  return find_in(completer_table(), name);
}

void attach_completion(Arg& arg, std::string_view name, std::string_view domain,
                       std::span<const CompleterEntry> table) {
  const CompleterEntry* entry = find_in(table, name);
  if (!entry) {
    // Must not return: the code below dereferences entry without another check.
    definition_error("argument `" + arg.id() + "` names the unknown completer `" +
                     std::string(name) + "`");
  }
  // Becomes, for example, `complete_revset_expression("mutable()")` with a domain, or the bare
  // name without one.
  std::string label(name);
  if (!domain.empty()) {
    if (entry->kind == CompletionKind::CandidateList) {
      definition_error("argument `" + arg.id() + "` gives the candidate list `" +
                       std::string(name) + "` a domain");
    }
    label += "(\"" + std::string(domain) + "\")";
  }
  if (entry->kind == CompletionKind::CandidateList) {
    CandidatesProvider provider;
    if (CandidateListFn fn = entry->candidates) provider = fn;
    arg.candidates(std::move(provider), std::move(label));
    return;
  }
  ValueCompleter completer;
  // The test has to come before the lambda is made. A lambda around a null function would still
  // count as a completer, so the argument would go unreported and completing it would call through
  // null.
  if (ValueCompleterFn fn = entry->completer) {
    // Captures its own copy of the domain, since the completer can run long after the caller's
    // string_view has expired.
    completer = [fn, domain = std::string(domain)](std::string_view typed) {
      return fn(typed, domain);
    };
  }
  arg.completer(std::move(completer), std::move(label));
}

std::vector<std::string> unresolved_completions(const Command& root) {
  std::vector<std::string> out;
  collect_unresolved(root, root.name(), out);
  return out;
}

}  // namespace qv::cli
