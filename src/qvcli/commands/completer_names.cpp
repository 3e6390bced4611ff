#include "qvcli/commands/completer_names.h"

#include <algorithm>

#include "qvcli/completion/config_completers.h"
#include "qvcli/completion/file_completers.h"
#include "qvcli/completion/name_completers.h"

namespace qv::cli {

namespace {

constexpr auto kList = CompletionKind::CandidateList;
constexpr auto kValue = CompletionKind::ValueCompleter;

using Candidates = std::vector<CompletionCandidate>;

// A value completer of the file-path or name kind over this process's completion request; the
// declared domain is not theirs to read.
template <Candidates (*Completer)(const CompletionEnv&, std::string_view)>
Candidates typed_only(std::string_view typed, std::string_view) {
  return Completer(CompletionEnv::from_process(), typed);
}

// The restricting revision expression a declaration gives, none when it gives nothing.
Candidates revisions(std::string_view typed, std::string_view domain) {
  std::optional<std::string_view> filter;
  if (!domain.empty()) filter = domain;
  return complete_revisions(typed, filter);
}

// The declared domain is the one revision whose changed paths are offered ("@" for the
// working-copy commit).
Candidates modified_files(std::string_view typed, std::string_view domain) {
  return complete_modified_files_at(CompletionEnv::from_process(),
                                    OneRevision{domain.empty() ? "@" : std::string(domain)}, typed);
}

Candidates config_key_value(std::string_view typed, std::string_view) {
  return complete_config_key_value(typed);
}

// In name order. The names that declarations use stand beside the names of the completion
// functions themselves where the two differ: complete_revset_expression is complete_revisions;
// complete_schema_config_names is complete_config_keys; complete_schema_leaf_config_names is
// complete_leaf_config_keys; complete_modified_files with the domain "@" is
// complete_working_copy_modified_files; complete_files_for_typed_revision is
// complete_modified_revision_or_range_files; complete_files_for_typed_revision_or_from is
// complete_modified_revision_or_from_files; complete_files_for_typed_revision_or_working_copy is
// complete_modified_revision_files; complete_files_for_typed_from is
// complete_modified_from_files; complete_changed_files_in_or_between is
// complete_modified_changes_in_or_range_files.
const CompleterEntry kCompleters[] = {
    {"complete_all_bookmarks", kList, complete_all_bookmarks},
    {"complete_changed_files_in_or_between", kValue, nullptr,
     typed_only<complete_modified_changes_in_or_range_files>},
    {"complete_config_key_value", kValue, nullptr, config_key_value},
    {"complete_config_keys", kList, complete_config_keys},
    {"complete_config_names", kList, complete_config_names},
    {"complete_conflicted_files", kValue, nullptr, typed_only<complete_conflicted_files>},
    {"complete_diff_editors", kList, complete_diff_editors},
    {"complete_diff_formatters", kList, complete_diff_formatters},
    {"complete_files_for_typed_from", kValue, nullptr, typed_only<complete_modified_from_files>},
    {"complete_files_for_typed_revision", kValue, nullptr,
     typed_only<complete_modified_revision_or_range_files>},
    {"complete_files_for_typed_revision_or_from", kValue, nullptr,
     typed_only<complete_modified_revision_or_from_files>},
    {"complete_files_for_typed_revision_or_working_copy", kValue, nullptr,
     typed_only<complete_modified_revision_files>},
    {"complete_git_remotes", kList, complete_git_remotes},
    {"complete_interdiff_files", kValue, nullptr, typed_only<complete_interdiff_files>},
    {"complete_leaf_config_keys", kList, complete_leaf_config_keys},
    {"complete_local_bookmarks", kList, complete_local_bookmarks},
    {"complete_log_files", kValue, nullptr, typed_only<complete_log_files>},
    {"complete_merge_tools", kList, complete_merge_tools},
    {"complete_modified_changes_in_or_range_files", kValue, nullptr,
     typed_only<complete_modified_changes_in_or_range_files>},
    {"complete_modified_files", kValue, nullptr, modified_files},
    {"complete_modified_from_files", kValue, nullptr, typed_only<complete_modified_from_files>},
    {"complete_modified_range_files", kValue, nullptr, typed_only<complete_modified_range_files>},
    {"complete_modified_revision_files", kValue, nullptr,
     typed_only<complete_modified_revision_files>},
    {"complete_modified_revision_or_from_files", kValue, nullptr,
     typed_only<complete_modified_revision_or_from_files>},
    {"complete_modified_revision_or_range_files", kValue, nullptr,
     typed_only<complete_modified_revision_or_range_files>},
    {"complete_named_revision", kValue, nullptr, typed_only<complete_named_revision>},
    {"complete_operations", kList, complete_operations},
    {"complete_remote_bookmarks", kList, complete_remote_bookmarks},
    {"complete_revision_files", kValue, nullptr, typed_only<complete_revision_files>},
    {"complete_revisions", kValue, nullptr, revisions},
    {"complete_revset_expression", kValue, nullptr, revisions},
    {"complete_schema_config_names", kList, complete_config_keys},
    {"complete_schema_leaf_config_names", kList, complete_leaf_config_keys},
    {"complete_tags", kList, complete_tags},
    {"complete_template_aliases", kList, complete_template_aliases},
    {"complete_tracked_bookmarks", kList, complete_tracked_bookmarks},
    {"complete_working_copy_modified_files", kValue, nullptr,
     typed_only<complete_working_copy_modified_files>},
    {"complete_workspaces", kList, complete_workspaces},
};

const CompleterEntry* find_in(std::span<const CompleterEntry> table, std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CompleterEntry& e) { return e.name == name; });
  return it == table.end() ? nullptr : &*it;
}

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
    definition_error("argument `" + arg.id() + "` names the unknown completer `" +
                     std::string(name) + "`");
  }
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
  if (ValueCompleterFn fn = entry->completer) {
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
