/*
 * Runs listing commands as child queries, cuts their output into lines and turns the lines into
 * completion candidates with a value, a help text and a display order. Completers with a single
 * listing use run_completion_query; those that need several listings, or the settings, call
 * prepare_completion_query once and work from its result. Revision completion first splits the
 * typed text with revision_operand, matches on the bare operand and puts the text in front of it
 * back at the very end. A failed query gives an empty list, even when earlier queries had already
 * produced candidates.
 */
#include "qvcli/completion/name_completers.h"

#include <algorithm>
#include <set>

#include "qv/config/stacked_config.h"
#include "qv/core/identifier.h"
#include "qv/core/utf8.h"
#include "qvcli/completion/completion_output.h"
#include "qvcli/completion/query_texts.h"
#include "qvcli/services/revset_util.h"
#include "qvcli/template/template_aliases.h"
#include "qvcli/output/ui.h"

namespace qv::cli {

namespace {

using QueryArgs = std::vector<std::string>;
using Candidates = std::vector<CompletionCandidate>;

// Cuts at the first "@", so "a@b@c" gives "a". Without an "@", find returns npos and substr keeps
// the whole value. The result is a view into the argument and must not outlive it.
std::string_view before_at(std::string_view value) { return value.substr(0, value.find('@')); }

// Every line of the query's output through split_candidate_line.
Candidates split_lines(const CompletionEnv& env, const QueryArgs& args) {
  Candidates out;
  std::optional<std::string> output = run_completion_query(env, args);
  if (!output) return out;
  // Empty lines are not skipped here, so they turn into candidates with an empty value.
  OutputLines lines(*output);
  while (auto line = lines.next()) out.push_back(split_candidate_line(*line));
  return out;
}

// The first word of each line of `git remote list`, words separated by Unicode white space.
std::vector<std::string> remote_names(std::string_view output) {
  std::vector<std::string> names;
  OutputLines lines(output);
  while (auto line = lines.next()) {
    std::string_view rest = trim_unicode_white_space(*line);
    // A line of nothing but white space would otherwise add an empty name, which
    // complete_remote_bookmarks would join to each local bookmark as "name@".
    if (rest.empty()) continue;
    std::size_t end = 0;
    while (end < rest.size()) {
      char32_t c = 0;
      std::size_t len = decode_utf8_char(rest, end, c);
      // A length of 0 means no character could be decoded; stopping there also keeps the loop from
      // spinning, since end would no longer advance.
      if (len == 0 || is_unicode_white_space(c)) break;
      end += len;
    }
    names.emplace_back(rest.substr(0, end));
  }
  return names;
}

// A line of the remote-bookmark template: exactly four tab-separated fields, or four empty ones.
struct RemoteBookmarkFields {
  std::string_view local;
  std::string_view remote;
  std::string_view tracked;
  std::string_view help;
};

// Splits at tabs and keeps empty fields: "x", tab, tab, tab, " h" gives local "x", empty remote
// and tracked, and help " h". The fields are views into the line.
RemoteBookmarkFields remote_bookmark_fields(std::string_view line) {
  std::string_view fields[4];
  std::size_t count = 0;
  for (;;) {
    std::size_t tab = line.find('\t');
    // Reaching this point with four fields stored means a fifth follows, so the line is rejected
    // before fields[4] would be written.
    if (count == 4) return {};
    fields[count++] = line.substr(0, tab);
    // The last field has no tab behind it. The loop must end before remove_prefix, because npos +
    // 1 wraps round to 0 and the same text would be read again.
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (count != 4) return {};
  return {fields[0], fields[1], fields[2], fields[3]};
}

bool is_operand_part(char32_t c) { return is_xid_continue(c) || c == '_' || c == '/'; }

// Runs of identifier-continue characters, "_" and "/", each followed by exactly one of "@", ".",
// "+" and "-", then an optional last run. The text is valid UTF-8.
bool is_joined_identifier(std::string_view word) {
  // True while the last character read belongs to a run, which is what a joiner needs in front of
  // it. So "a-" passes, "a--" fails at the second "-", "-a" fails at once, and the empty text
  // passes.
  bool run = false;
  for (std::size_t at = 0; at < word.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8_char(word, at, c);
    if (len == 0) return false;
    at += len;
    if (is_operand_part(c)) {
      run = true;
    } else if ((c == '@' || c == '.' || c == '+' || c == '-') && run) {
      run = false;
    } else {
      return false;
    }
  }
  return true;
}

bool is_ascii_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A missing key and a value of the wrong type both surface as exceptions and are treated alike,
// which lets complete_revisions move on to its next setting.
std::optional<std::string> config_string_or_absent(const StackedConfig& config,
                                                   std::string_view key) {
  try {
    return config_get_string(config, ConfigKeyPath(key));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The line's candidate when its value begins with `word`.
std::optional<CompletionCandidate> candidate_beginning_with(std::string_view line,
                                                            std::string_view word) {
  // The comparison is made on the value alone, after the help has been split off, and byte by
  // byte, so it is case-sensitive. An empty word matches every line.
  CompletionCandidate candidate = split_candidate_line(line);
  if (!std::string_view(candidate.value).starts_with(word)) return std::nullopt;
  return candidate;
}

}  // namespace

// Narrows the tail in three steps: behind the last operator character, behind the last ".." in
// what remains, then past leading ASCII white space. For "foo | ba" the cut leaves " ba", trimming
// leaves "ba", and the prefix is the first 8 - 2 = 6 bytes, "foo | ".
RevisionOperand revision_operand(std::string_view typed) {
  std::string_view tail = typed;
  if (std::size_t cut = typed.find_last_of("(,&:|~"); cut != std::string_view::npos) {
    tail = typed.substr(cut + 1);
  }
  // A single "." may join parts of an identifier, so only two in a row separate operands: "a..b"
  // leaves "b", while "a.b" stays whole.
  if (std::size_t dots = tail.rfind(".."); dots != std::string_view::npos) {
    tail = tail.substr(dots + 2);
  }
  while (!tail.empty() && is_ascii_white_space(tail.front())) tail.remove_prefix(1);
  // An empty tail counts as joined, so "x.." gives the prefix "x.." and an empty word instead of
  // falling back to the whole text.
  if (!is_joined_identifier(tail)) return {"", std::string(typed)};
  // The prefix is measured from the length of the tail, so the white space skipped above stays in
  // it and prefix plus word always equals the typed text.
  return {std::string(typed.substr(0, typed.size() - tail.size())), std::string(tail)};
}

Candidates complete_tags(const CompletionEnv& env) {
  // The newline stands outside the if, so a remote entry still prints an empty line, which
  // split_lines passes on as an empty candidate.
  return split_lines(env, {"tag", "list", "--config", std::string(kTagHelpAlias), "--template",
                           R"(if(!remote, name ++ tag_help()) ++ "\n")"});
}

Candidates complete_local_bookmarks(const CompletionEnv& env) {
  return split_lines(env, {"bookmark", "list", "--config", std::string(kBookmarkHelpAlias),
                           "--template", R"(if(!remote, name ++ bookmark_help()) ++ "\n")"});
}

Candidates complete_tracked_bookmarks(const CompletionEnv& env) {
  Candidates out;
  // Here the newline is inside the if, so entries without a remote print nothing.
  std::optional<std::string> output = run_completion_query(
      env, QueryArgs{"bookmark", "list", "--tracked", "--config", std::string(kBookmarkHelpAlias),
                "--template", R"(if(remote, name ++ '@' ++ remote ++ bookmark_help() ++ "\n"))"});
  if (!output) return out;
  RemoteBookmarkLines lines(*output);
  while (auto entry = lines.next()) {
    // Only neighbours are compared: feature@origin followed by feature@upstream gives one
    // candidate with the help of the first, but a later separate run of feature gives another.
    if (!out.empty() && out.back().value == entry->bookmark) continue;
    out.push_back({std::move(entry->bookmark), entry->help.value_or(""), 0});
  }
  return out;
}

Candidates complete_remote_bookmarks(const CompletionEnv& env) {
  Candidates out;
  // Both child queries below share this one prepared command.
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return out;
  std::optional<std::string> remotes_output =
      run_query_child(env, query->command, QueryArgs{"git", "remote", "list"});
  if (!remotes_output) return out;
  // The remotes have to be known before the bookmark lines are read, since each local bookmark is
  // paired with each of them.
  std::vector<std::string> remotes = remote_names(*remotes_output);
  std::optional<std::string> output = run_query_child(
      env, query->command,
      QueryArgs{"bookmark", "list", "--all-remotes", "--config", std::string(kBookmarkHelpAlias),
           "--template", std::string(kRemoteBookmarkTemplate)});
  if (!output) return out;

  struct Entry {
    std::string name;
    std::string help;
  };
  std::vector<Entry> entries;
  std::set<std::string, std::less<>> tracked;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    RemoteBookmarkFields fields = remote_bookmark_fields(*line);
    if (!fields.local.empty()) {
      // With remotes origin and upstream, the local bookmark feature becomes feature@origin and
      // feature@upstream. Without remotes it adds nothing.
      for (const std::string& remote : remotes) {
        entries.push_back({std::string(fields.local) + "@" + remote, std::string(fields.help)});
      }
    } else if (!fields.tracked.empty()) {
      tracked.emplace(fields.remote);
    } else {
      // Untracked remote bookmarks land here, and so do lines of another shape; the latter carry
      // an empty name, which the "@" test below drops.
      entries.push_back({std::string(fields.remote), std::string(fields.help)});
    }
  }
  // Filtering waits until all lines are read, because the line that marks a pair as tracked may
  // come after the local bookmark that produced the pair.
  for (const Entry& entry : entries) {
    if (tracked.count(entry.name) || entry.name.find('@') == std::string::npos) continue;
    std::string_view name = before_at(entry.name);
    // The pairs of one bookmark stand next to each other, so comparing with the last candidate is
    // enough to offer its name once, with the help of the first untracked pair.
    if (!out.empty() && out.back().value == name) continue;
    out.push_back({std::string(name), entry.help, 0});
  }
  return out;
}

Candidates complete_all_bookmarks(const CompletionEnv& env) {
  Candidates out;
  std::optional<std::string> output = run_completion_query(
      env, QueryArgs{"bookmark", "list", "--all-remotes", "--config", std::string(kBookmarkHelpAlias),
                "--template", R"(name ++ if(remote, "@" ++ remote, bookmark_help()) ++ "\n")"});
  if (!output) return out;
  // The group being gathered: its key, and whether a help was found for it yet.
  bool has_help = false;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    CompletionCandidate candidate = split_candidate_line(*line);
    // A view into candidate.value. Only candidate.help is moved from below, so the key stays valid
    // for the whole turn of the loop.
    std::string_view key = before_at(candidate.value);
    // Tests for the separating space and not for a non-empty help: "main " has an empty help but
    // still counts, and so gets display order 0.
    bool line_has_help = line->find(' ') != std::string_view::npos;
    if (out.empty() || out.back().value != key) {
      // Each group starts at order 1 and moves to 0 when a line with help turns up, wherever it
      // stands in the group.
      out.push_back({std::string(key), {}, 1});
      has_help = false;
    }
    if (line_has_help && !has_help) {
      out.back().help = std::move(candidate.help);
      out.back().display_order = 0;
      has_help = true;
    }
  }
  return out;
}

Candidates complete_operations(const CompletionEnv& env) {
  return split_lines(env, {"operation", "log", "--no-graph", "--limit", "100", "--template",
                           std::string(kOperationTemplate)});
}

Candidates complete_workspaces(const CompletionEnv& env) {
  Candidates out;
  std::optional<std::string> output = run_completion_query(
      env, QueryArgs{"workspace", "list", "--template", std::string(kWorkspaceTemplate)});
  if (!output) return out;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    // A line without a tab gives no candidate; it is reported on the error stream and the
    // remaining lines are still read.
    if (auto candidate = candidate_from_tab_line(*line, env.error_stream())) {
      out.push_back(std::move(*candidate));
    }
  }
  return out;
}

Candidates complete_git_remotes(const CompletionEnv& env) {
  Candidates out;
  std::optional<std::string> output = run_completion_query(env, QueryArgs{"git", "remote", "list"});
  if (!output) return out;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    std::size_t space = line->find(' ');
    // The name ends at the first ASCII space. A line without one is skipped, unlike in
    // remote_names, which takes the whole word.
    if (space == std::string_view::npos) continue;
    out.push_back({std::string(line->substr(0, space)), {}, 0});
  }
  return out;
}

Candidates complete_template_aliases(const CompletionEnv& env) {
  Candidates out;
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  // No child is run here; the prepared query only supplies the settings whose configuration layers
  // hold the aliases.
  if (!query) return out;
  Ui ui = null_output_ui();
  std::optional<TemplateAliasDefinitions> aliases;
  try {
    aliases.emplace(collect_template_aliases(ui, query->settings.config().layers()));
  } catch (const std::exception&) {
    // An unreadable alias table gives an empty list without a message, whereas complete_revisions
    // reports it.
    return out;
  }
  for (const auto& [name, definition] : aliases->symbol_aliases()) {
    out.push_back({std::string(name), {}, 0});
  }
  // Values compare as unsigned bytes, so upper-case ASCII sorts first: "B", "a", "b".
  std::sort(out.begin(), out.end(), [](const CompletionCandidate& a, const CompletionCandidate& b) {
    return a.value < b.value;
  });
  return out;
}

Candidates complete_revisions(const CompletionEnv& env, std::string_view typed,
                              std::optional<std::string_view> filter) {
  Candidates out;
  // Has to come first: is_joined_identifier decodes the text on the assumption that it is valid
  // UTF-8.
  if (!is_valid_utf8(typed)) return out;
  RevisionOperand operand = revision_operand(typed);
  const std::string& word = operand.word;
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return out;

  QueryArgs bookmarks = {
      "bookmark",
      "list",
      "--all-remotes",
      "--config",
      std::string(kBookmarkHelpAlias),
      "--template",
      R"(if(remote != "git", name ++ if(remote, "@" ++ remote) ++ bookmark_help() ++ "\n"))"};
  if (filter) bookmarks.insert(bookmarks.end(), {"--revisions", std::string(*filter)});
  std::optional<std::string> output = run_query_child(env, query->command, bookmarks);
  // Returns an empty list and not a partial one, as do the other failures further down.
  if (!output) return {};
  OutputLines bookmark_lines(*output);
  while (auto line = bookmark_lines.next()) {
    if (auto candidate = candidate_beginning_with(*line, word)) {
      candidate->display_order = candidate->value.find('@') != std::string::npos ? 3 : 0;
      out.push_back(std::move(*candidate));
    }
  }

  // A filter is a revset handed to the bookmark and log queries; the tag query takes none, so tags
  // are left out when one is given.
  if (!filter) {
    // Tags are narrowed by the child through the pattern, so their lines are not checked against
    // the word again. Escaping keeps glob characters in the word literal; only the final "*" is a
    // wildcard.
    output = run_query_child(
        env, query->command,
        QueryArgs{"tag", "list", "--config", std::string(kBookmarkHelpAlias), "--template",
             R"(name ++ bookmark_help() ++ "\n")", "glob:" + escape_glob(word) + "*"});
    if (!output) return {};
    OutputLines tag_lines(*output);
    while (auto line = tag_lines.next()) {
      out.push_back(split_candidate_line(*line));
      out.back().display_order = 1;
    }
  }

  const StackedConfig& config = query->settings.config();
  std::string revset;
  // An engaged filter wins even when it is empty. If neither setting can be read as a string,
  // revset stays empty and the log query still runs with it.
  if (filter) {
    revset = *filter;
  } else if (auto prefixes = config_string_or_absent(config, "revsets.short-prefixes")) {
    revset = std::move(*prefixes);
  } else if (auto log = config_string_or_absent(config, "revsets.log")) {
    revset = std::move(*log);
  }
  output = run_query_child(env, query->command,
                           QueryArgs{"log", "--no-graph", "--limit", "100", "--revisions", revset,
                                "--template", std::string(kChangeIdTemplate)});
  if (!output) return {};
  OutputLines change_lines(*output);
  while (auto line = change_lines.next()) {
    if (auto candidate = candidate_beginning_with(*line, word)) {
      candidate->display_order = 2;
      out.push_back(std::move(*candidate));
    }
  }

  Ui ui = null_output_ui();
  std::optional<RevsetAliasDefinitions> aliases;
  try {
    aliases.emplace(collect_revset_aliases(ui, config.layers()));
  } catch (const std::exception& error) {
    report_completer_error(env, error.what());
    // Drops the bookmarks, tags and change ids gathered so far as well.
    return {};
  }
  auto symbols = aliases->symbol_aliases();
  // Orders by name, then by definition, so the aliases come out in a stable order.
  std::sort(symbols.begin(), symbols.end());
  for (const auto& [name, definition] : symbols) {
    if (name.starts_with(word)) out.push_back({std::string(name), std::string(definition), 4});
  }

  // Done last, because all matching above is on the bare word. For "heads(ma" the value "main"
  // becomes "heads(main".
  if (!operand.prefix.empty()) {
    for (CompletionCandidate& candidate : out) candidate.value.insert(0, operand.prefix);
  }
  return out;
}

Candidates complete_named_revision(const CompletionEnv& env, std::string_view typed) {
  if (!is_valid_utf8(typed)) return {};
  std::size_t eq = typed.find('=');
  if (eq == std::string_view::npos) return {};
  // Keeps the "=" with the name. Splitting at the first one leaves any later "=" to the revision:
  // "a=b=c" gives "a=" and "b=c".
  std::string name(typed.substr(0, eq + 1));
  Candidates out = complete_revisions(env, typed.substr(eq + 1), std::nullopt);
  for (CompletionCandidate& candidate : out) candidate.value.insert(0, name);
  return out;
}

// In these overloads the temporary environment lives until the full expression ends, which covers
// the whole call that refers to it.
Candidates complete_tags() { return complete_tags(CompletionEnv::from_process()); }
Candidates complete_local_bookmarks() {
  return complete_local_bookmarks(CompletionEnv::from_process());
}
Candidates complete_tracked_bookmarks() {
  return complete_tracked_bookmarks(CompletionEnv::from_process());
}
Candidates complete_remote_bookmarks() {
  return complete_remote_bookmarks(CompletionEnv::from_process());
}
Candidates complete_all_bookmarks() {
  return complete_all_bookmarks(CompletionEnv::from_process());
}
Candidates complete_operations() { return complete_operations(CompletionEnv::from_process()); }
Candidates complete_workspaces() { return complete_workspaces(CompletionEnv::from_process()); }
Candidates complete_git_remotes() { return complete_git_remotes(CompletionEnv::from_process()); }
Candidates complete_template_aliases() {
  return complete_template_aliases(CompletionEnv::from_process());
}
Candidates complete_revisions(std::string_view typed, std::optional<std::string_view> filter) {
  return complete_revisions(CompletionEnv::from_process(), typed, filter);
}
Candidates complete_named_revision(std::string_view typed) {
  return complete_named_revision(CompletionEnv::from_process(), typed);
}

}  // namespace qv::cli
