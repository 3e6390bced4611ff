// For the parse tables of the declaration tests: what a command line parses to, or how it is
// refused, as one line of text that a table of cases can hold.
//
//   "sub path|id=v1,v2;other=v;"  the innermost command's values (typed or defaulted, marked
//                                  "(default)"); flags and counts only when given
//   "error: <message>"            the refusal, without the usage lines that follow it
//
// expect_outcomes checks a table of such cases; candidate_lines gives what completion offers as
// "value - help" lines.
//
// Threading: test helpers.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/config/config_layer.h"
#include "qv/core/ref_name.h"
#include "qv/core/repo_path.h"
#include "qv/core/timestamp.h"
#include "qvcli/cli/cli_completion.h"
#include "qvcli/cli/cli_error.h"
#include "qvcli/cli/cli_parser.h"
#include "qvcli/cli/command_name_and_args.h"
#include "qvcli/commands/value_parsers.h"

namespace qv::cli::testing {

template <class E>
bool describe_enum(const std::any& value, std::string_view name, std::string& out) {
  if (const E* member = std::any_cast<E>(&value)) {
    out = std::string(name) + "#" + std::to_string(static_cast<int>(*member));
    return true;
  }
  return false;
}

inline std::string describe_value(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return "\"" + *text + "\"";
  if (const auto* flag = std::any_cast<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::any_cast<std::uint64_t>(&value)) return std::to_string(*number);
  if (const auto* number = std::any_cast<std::uint32_t>(&value)) {
    return "u32 " + std::to_string(*number);
  }
  if (const auto* author = std::any_cast<std::pair<std::string, std::string>>(&value)) {
    return "author[" + author->first + "][" + author->second + "]";
  }
  if (const auto* key = std::any_cast<ConfigKeyPath>(&value)) {
    return "key[" + std::to_string(key->keys().size()) + "] " + key->to_string();
  }
  if (const auto* config = std::any_cast<ConfigValue>(&value)) {
    return std::string(config->kind_name()) + " " + config->to_toml();
  }
  if (const auto* time = std::any_cast<Timestamp>(&value)) {
    return std::to_string(time->timestamp) + "ms" + (time->tz_offset >= 0 ? "+" : "") +
           std::to_string(time->tz_offset) + "min";
  }
  if (const auto* path = std::any_cast<std::filesystem::path>(&value)) {
    return "path \"" + path->string() + "\"";
  }
  if (const auto* repo_path = std::any_cast<RepoPath>(&value)) {
    return "repo path \"" + std::string(repo_path->as_internal_string()) + "\"";
  }
  if (const auto* workspace = std::any_cast<WorkspaceNameBuf>(&value)) {
    return "workspace \"" + workspace->str() + "\"";
  }
  if (const auto* command = std::any_cast<CommandNameAndArgs>(&value)) {
    if (const auto* one = std::get_if<std::string>(command)) return "command \"" + *one + "\"";
    return "command (not one text)";
  }
  std::string out;
  if (describe_enum<ColorChoice>(value, "ColorChoice", out) ||
      describe_enum<ListSortKey>(value, "ListSortKey", out) ||
      describe_enum<ShellChoice>(value, "ShellChoice", out) ||
      describe_enum<RestoreWhat>(value, "RestoreWhat", out) ||
      describe_enum<ExecutableBitChoice>(value, "ExecutableBitChoice", out) ||
      describe_enum<SparsePatternsChoice>(value, "SparsePatternsChoice", out) ||
      describe_enum<FetchTagsChoice>(value, "FetchTagsChoice", out)) {
    return out;
  }
  return std::string("?") + value.type().name();
}

// `words` without the program name.
inline std::string parse_outcome(const Command& root, std::vector<std::string> words) {
  words.insert(words.begin(), root.name());
  ArgMatches top;
  try {
    top = parse_command_line(root, words);
  } catch (const CliError& error) {
    std::string text = error.render(false);
    if (std::size_t usage = text.find("\n\nUsage:"); usage != std::string::npos) {
      text.resize(usage);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  const ArgMatches* m = &top;
  const Command* command = &root;
  std::string out;
  while (m->subcommand_name()) {
    out += (out.empty() ? "" : " ") + *m->subcommand_name();
    command = command->find_subcommand(*m->subcommand_name());
    m = m->subcommand_matches();
  }
  out += "|";
  for (const auto& [id, arg] : m->entries()) {
    bool defaulted = arg.source == ValueSource::Default;
    const Arg* declared = command->find_arg(id);
    if (defaulted && declared && !declared->takes_value()) continue;
    out += id + "=";
    for (std::size_t i = 0; i < arg.values.size(); ++i) {
      if (i > 0) out += ",";
      out += describe_value(arg.values[i]);
    }
    if (defaulted) out += "(default)";
    out += ";";
  }
  return out;
}

// A row of a parse table: the words after the program name and their outcome.
struct ParseCase {
  std::vector<std::string> words;
  std::string outcome;
};

// Checks every row against `root`, naming the words of a row that differs.
inline void expect_outcomes(const Command& root, std::span<const ParseCase> cases) {
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_outcome(root, c.words), c.outcome) << ::testing::PrintToString(c.words);
  }
}

// `words` with the program name first and the word being completed last.
inline std::vector<std::string> candidate_lines(const Command& root,
                                                const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const CompletionCandidate& c : complete_words(root, words)) {
    out.push_back(c.value + (c.help.empty() ? "" : " - " + c.help));
  }
  return out;
}

}  // namespace qv::cli::testing
