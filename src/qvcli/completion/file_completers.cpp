/*
 * Suggests file paths while a command line is being completed. The entry points read the revisions
 * already typed from the process arguments, turn them into a revision or a pair, and run a child
 * query limited to paths that start with the typed text. Each path that comes back is turned into
 * a candidate for the typed prefix, and neighbouring duplicates are merged. Typed text that is not
 * valid UTF-8 ends in an empty list before the query runs, and so does a query that cannot be
 * prepared or that fails.
 */
#include "qvcli/completion/file_completers.h"

#include <algorithm>
#include <array>

#include "qv/core/file_util.h"
#include "qv/core/string_escape.h"
#include "qv/core/utf8.h"
#include "qvcli/completion/completion_output.h"
#include "qvcli/completion/query_texts.h"

namespace qv::cli {

namespace {

using Candidates = std::vector<CompletionCandidate>;
using Flags = std::array<std::string_view, 2>;

// The length of each spelling matters: scan_flag takes a two-character entry for a short flag,
// which may have its value attached.
constexpr Flags kRevisionFlags = {"-r", "--revision"};
constexpr Flags kRevisionsFlags = {"-r", "--revisions"};
constexpr Flags kFromFlags = {"-f", "--from"};
constexpr Flags kToFlags = {"-t", "--to"};
constexpr Flags kChangesInFlags = {"-c", "--changes-in"};

// The paths-at-a-revision query is read this far, through a buffer of this size.
constexpr std::size_t kMaxListedPaths = 1000;
constexpr std::size_t kListingBufferSize = 8192;

// Removes one matching outer pair only: 'a b' in quotes becomes a b, while "a' is left as it is.
// The size check keeps a lone quote character from counting as both ends of a pair.
std::string without_shell_quotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '\'' || value.front() == '"')) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// One match of a flag. The scan position skips the value too when that was an argument of its own,
// so a value is not taken for a flag on the next scan.
struct FlagValue {
  std::string value;
  // Where a further scan goes on.
  std::size_t next;
};

// Finds the first use of a flag at or after the given index. The forms understood are -r x,
// --revision x, -r=x, --revision=x and -rx.
std::optional<FlagValue> scan_flag(std::span<const std::string> args,
                                   std::span<const std::string_view> flags, std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      // A flag at the end of the line, or one followed by something that starts with a dash, has
      // no value yet. This ends the whole scan, so later uses of the flag are not looked at.
      if (i + 1 >= args.size() || args[i + 1].starts_with('-')) return std::nullopt;
      return FlagValue{without_shell_quotes(args[i + 1]), i + 2};
    }
    for (std::string_view flag : flags) {
      if (!arg.starts_with(flag)) continue;
      std::string_view rest = arg.substr(flag.size());
      // Tested before the attached form, so that -r=x yields x and not =x.
      if (rest.starts_with('=')) return FlagValue{without_shell_quotes(rest.substr(1)), i + 1};
      // Only short flags take an attached value: -rabc yields abc. For a long flag the leftover
      // text means a different option, as when --revisions is met while looking for --revision,
      // and the scan moves on.
      if (flag.size() == 2) return FlagValue{without_shell_quotes(rest), i + 1};
    }
  }
  return std::nullopt;
}

std::string flag_value_or_working_copy(const CompletionEnv& env, const Flags& flags) {
  return typed_flag_value(env.process_args, flags).value_or("@");
}

// Component by component, as paths compare: "a/b" before "a.b", a trailing "/" not counting.
bool path_less(std::string_view a, std::string_view b) {
  // Skips leading slashes and cuts off the text up to the next one. An empty result therefore
  // means that the path is used up, and a trailing or doubled slash adds no component.
  auto next_component = [](std::string_view& rest) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest.remove_prefix(component.size());
    return component;
  };
  for (;;) {
    std::string_view x = next_component(a);
    std::string_view y = next_component(b);
    // A path that runs out first sorts before the longer one, so a comes before a/b. When both run
    // out together the answer is false, as a sort comparison requires for equal items.
    if (x.empty() || y.empty()) return x.empty() && !y.empty();
    // Whole components are compared, so a/b against a.b is decided by a < a.b. A plain byte
    // comparison would reverse the two, because '.' sorts before '/'.
    if (x != y) return x < y;
  }
}

std::string_view first_word(std::string_view line) {
  std::size_t start = 0;
  char32_t c = 0;
  while (start < line.size()) {
    std::size_t len = decode_utf8_char(line, start, c);
    // A byte that does not decode counts as the start of the word, not as space to skip.
    if (len == 0 || !is_unicode_white_space(c)) break;
    start += len;
  }
  std::size_t end = start;
  while (end < line.size()) {
    std::size_t len = decode_utf8_char(line, end, c);
    // An undecodable byte stays in the word. Stepping over it by one keeps the loop moving, and c
    // is not consulted because nothing was decoded for it.
    if (len == 0) {
      ++end;
      continue;
    }
    if (is_unicode_white_space(c)) break;
    end += len;
  }
  return line.substr(start, end - start);
}

}  // namespace

std::optional<std::string> typed_flag_value(std::span<const std::string> args,
                                            std::span<const std::string_view> flags) {
  std::optional<FlagValue> found = scan_flag(args, flags, 0);
  if (!found) return std::nullopt;
  return std::move(found->value);
}

// Collects the values in the order typed by restarting the scan after each match: -r a
// --revisions=b gives a, then b.
std::vector<std::string> typed_flag_values(std::span<const std::string> args,
                                           std::span<const std::string_view> flags) {
  std::vector<std::string> values;
  std::size_t from = 0;
  while (std::optional<FlagValue> found = scan_flag(args, flags, from)) {
    values.push_back(std::move(found->value));
    from = found->next;
  }
  return values;
}

std::string typed_revision(std::span<const std::string> args) {
  return typed_flag_value(args, kRevisionFlags).value_or("@");
}

// The range hinges on the from flag: without it there is none, even if a to flag was typed. With
// -f a alone the result is a and @.
std::optional<std::pair<std::string, std::string>> typed_range(std::span<const std::string> args) {
  std::optional<std::string> from = typed_flag_value(args, kFromFlags);
  if (!from) return std::nullopt;
  return std::pair{std::move(*from), typed_flag_value(args, kToFlags).value_or("@")};
}

// The typed text is escaped for globs (a backslash included, so that a path holding one
// completes) and then written as a string literal with the escapes the file-set parser reads.
std::string prefix_fileset(std::string_view typed) {
  // Glob escaping has to come before quoting, since the parser undoes the quoting first. The stars
  // are added after it so that they stay wildcards.
  std::string escaped = escape_glob(typed);
  // For src/ma the first pattern covers files below directories whose names begin that way, such
  // as src/main/x, and the second covers direct matches such as src/main.cpp.
  return "glob:" + quote_escaped(escaped + "*/**", EscapeStyle::Revset) +
         " | glob:" + quote_escaped(escaped + "*", EscapeStyle::Revset);
}

std::string normalized_path_prefix(std::string_view typed) {
  return path_to_slash_string(normalize_path_lexically(std::filesystem::path(std::string(typed))));
}

Candidates complete_files_at_revision(const CompletionEnv& env, std::string_view revision,
                                      std::string_view typed) {
  Candidates out;
  if (!is_valid_utf8(typed)) return out;
  std::string prefix = normalized_path_prefix(typed);
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return out;
  std::vector<std::string> args = {"file",
                                   "list",
                                   "--revision",
                                   std::string(revision),
                                   "--template",
                                   std::string(kFileListTemplate),
                                   prefix_fileset(typed)};
  std::optional<std::vector<std::string>> paths =
      read_query_child_lines(env, query->command, args, kMaxListedPaths, kListingBufferSize);
  if (!paths) return out;
  for (const std::string& path : *paths) {
    if (auto candidate = path_candidate_for_prefix(typed, prefix, path, "")) {
      out.push_back(std::move(*candidate));
    }
  }
  // Merging looks at neighbours, so it relies on the order in which the query lists the paths.
  merge_adjacent_duplicates(out);
  return out;
}

Candidates complete_conflicted_files(const CompletionEnv& env, std::string_view typed) {
  Candidates out;
  std::string revision = typed_revision(env.process_args);
  if (!is_valid_utf8(typed)) return out;
  std::string prefix = normalized_path_prefix(typed);
  std::optional<std::string> output = run_completion_query(
      env,
      std::vector<std::string>{"resolve", "--list", "--revision", revision, prefix_fileset(typed)});
  if (!output) return out;
  OutputLines lines(*output);
  while (auto line = lines.next()) {
    // Only the leading word of a line is the path; the text after it is dropped.
    std::string_view path = first_word(*line);
    if (path.empty()) continue;
    if (auto candidate = path_candidate_for_prefix(typed, prefix, path, "")) {
      out.push_back(std::move(*candidate));
    }
  }
  merge_adjacent_duplicates(out);
  return out;
}

// An empty optional means that the query failed, while an empty list means that nothing was found
// or the typed text was not valid UTF-8. The prepared query comes from the caller, so several
// calls can share one preparation.
std::optional<Candidates> complete_modified_files(const CompletionEnv& env,
                                                  const RevisionSelection& selection,
                                                  const QueryCommand& query,
                                                  std::string_view typed) {
  Candidates out;
  if (!is_valid_utf8(typed)) return out;
  std::string prefix = normalized_path_prefix(typed);
  std::vector<std::string> args = {"diff", "--template", std::string(kChangedFilesTemplate),
                                   prefix_fileset(typed)};
  if (const auto* one = std::get_if<OneRevision>(&selection)) {
    args.insert(args.end(), {"--revisions", one->revision});
  } else {
    const auto& pair = std::get<RevisionPair>(selection);
    args.insert(args.end(), {"--from", pair.from, "--to", pair.to});
  }
  std::optional<std::string> output = run_query_child(env, query, args);
  if (!output) return std::nullopt;
  bool rename_source_seen = false;
  ModifiedFileCandidates candidates(*output, rename_source_seen, typed, prefix);
  while (auto candidate = candidates.next()) out.push_back(std::move(*candidate));
  // Checked once the loop has gone through the whole output. A rename source can stand out of path
  // order, which would keep equal candidates apart, so sorting has to come before the merge.
  if (rename_source_seen) {
    std::stable_sort(out.begin(), out.end(),
                     [](const CompletionCandidate& a, const CompletionCandidate& b) {
                       return path_less(a.value, b.value);
                     });
  }
  merge_adjacent_duplicates(out);
  return out;
}

Candidates complete_modified_files_at(const CompletionEnv& env, const RevisionSelection& selection,
                                      std::string_view typed) {
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return {};
  // Here a failed query and an empty result become the same thing: no candidates.
  return complete_modified_files(env, selection, query->command, typed).value_or(Candidates{});
}

Candidates complete_revision_files(const CompletionEnv& env, std::string_view typed) {
  return complete_files_at_revision(env, typed_revision(env.process_args), typed);
}

Candidates complete_log_files(const CompletionEnv& env, std::string_view typed) {
  std::vector<std::string> values = typed_flag_values(env.process_args, kRevisionsFlags);
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ")|(";
    joined += values[i];
  }
  // Each value gets its own parentheses, so its operators cannot mix with those of its neighbours:
  // a and b become latest(heads((a)|(b))). The union is narrowed this way because the file listing
  // is given a single revision argument.
  std::string revision = joined.empty() ? "@" : "latest(heads((" + joined + ")))";
  return complete_files_at_revision(env, revision, typed);
}

Candidates complete_working_copy_modified_files(const CompletionEnv& env, std::string_view typed) {
  return complete_modified_files_at(env, OneRevision{"@"}, typed);
}

Candidates complete_modified_revision_files(const CompletionEnv& env, std::string_view typed) {
  return complete_modified_files_at(env, OneRevision{typed_revision(env.process_args)}, typed);
}

// Looks at the changes of the from revision itself, not at a range starting there.
Candidates complete_modified_from_files(const CompletionEnv& env, std::string_view typed) {
  return complete_modified_files_at(env, OneRevision{flag_value_or_working_copy(env, kFromFlags)},
                                    typed);
}

// The revision flag wins over the from flag, and @ is used when neither has a value.
Candidates complete_modified_revision_or_from_files(const CompletionEnv& env,
                                                    std::string_view typed) {
  std::optional<std::string> revision = typed_flag_value(env.process_args, kRevisionFlags);
  if (!revision) revision = typed_flag_value(env.process_args, kFromFlags);
  return complete_modified_files_at(env, OneRevision{revision.value_or("@")}, typed);
}

Candidates complete_modified_revision_or_range_files(const CompletionEnv& env,
                                                     std::string_view typed) {
  if (auto revision = typed_flag_value(env.process_args, kRevisionFlags)) {
    return complete_modified_files_at(env, OneRevision{std::move(*revision)}, typed);
  }
  return complete_modified_range_files(env, typed);
}

Candidates complete_modified_changes_in_or_range_files(const CompletionEnv& env,
                                                       std::string_view typed) {
  if (auto revision = typed_flag_value(env.process_args, kChangesInFlags)) {
    return complete_modified_files_at(env, OneRevision{std::move(*revision)}, typed);
  }
  return complete_modified_range_files(env, typed);
}

Candidates complete_modified_range_files(const CompletionEnv& env, std::string_view typed) {
  if (auto range = typed_range(env.process_args)) {
    return complete_modified_files_at(
        env, RevisionPair{std::move(range->first), std::move(range->second)}, typed);
  }
  return complete_modified_files_at(env, OneRevision{"@"}, typed);
}

// Offers the files changed in either end of the range, by querying each as a single revision.
// Without a from value there is nothing to compare, so no fallback to @ takes place.
Candidates complete_interdiff_files(const CompletionEnv& env, std::string_view typed) {
  std::optional<std::pair<std::string, std::string>> range = typed_range(env.process_args);
  if (!range) return {};
  std::optional<CompletionQuery> query = prepare_completion_query(env);
  if (!query) return {};
  std::optional<Candidates> first =
      complete_modified_files(env, OneRevision{range->first}, query->command, typed);
  // A failure of either query drops the whole result, so half a list is not offered; if the first
  // fails, the second is not run.
  if (!first) return {};
  std::optional<Candidates> second =
      complete_modified_files(env, OneRevision{range->second}, query->command, typed);
  if (!second) return {};
  first->insert(first->end(), std::make_move_iterator(second->begin()),
                std::make_move_iterator(second->end()));
  return std::move(*first);
}

}  // namespace qv::cli
