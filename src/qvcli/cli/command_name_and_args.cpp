/*
 * Turns a configured external command from its raw value into a program with arguments, and then
 * into a process description. The shape found in the configuration is kept in a variant, and a
 * string is cut into words when the command is used. Variables are replaced after that cut, one
 * word at a time, so a replacement holding spaces or quotes stays inside its argument. The
 * functions share no state.
 */
#include "qvcli/cli/command_name_and_args.h"

#include <utf8proc.h>

#include <optional>

#include "qv/config/config_conversion.h"
#include "qv/config/stacked_config.h"
#include "qv/core/utf8.h"
#include "qvcli/cli/shell_words.h"

namespace qv::cli {

namespace {

// Refuses the whole list if one element is not a string. An empty list is refused too, which is
// what lets split_list take the first element unchecked.
std::optional<std::vector<std::string>> non_empty_strings(const ConfigValue& value) {
  if (!value.is_array() || value.as_array().values.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const ConfigValue& element : value.as_array().values) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.as_string());
  }
  return out;
}

// Needs both `env` and `command`; other keys in the table are not looked at. An `env` value that
// is not a string rejects the whole table.
std::optional<StructuredCommand> structured(const ConfigValue& value) {
  if (!value.is_inline_table()) return std::nullopt;
  const toml::Item* env = value.as_inline_table().get("env");
  const toml::Item* command = value.as_inline_table().get("command");
  if (env == nullptr || env->is_none() || command == nullptr || command->is_none()) {
    return std::nullopt;
  }
  StructuredCommand out;
  const ConfigValue env_value = config_item_to_value(*env);
  if (!env_value.is_inline_table()) return std::nullopt;
  for (const toml::Entry& entry : env_value.as_inline_table().entries()) {
    if (entry.item.is_none()) continue;
    const ConfigValue* v = entry.item.as_value();
    if (v == nullptr || !v->is_string()) return std::nullopt;
    out.env.emplace(entry.key.get(), v->as_string());
  }
  auto words = non_empty_strings(config_item_to_value(*command));
  if (!words) return std::nullopt;
  out.command = std::move(*words);
  return out;
}

}  // namespace

// An empty list, or a table with a bad entry, matches none of the three shapes and ends in the
// error below.
CommandNameAndArgs command_name_and_args_from_config(const ConfigValue& value) {
  if (value.is_string()) return value.as_string();
  if (auto words = non_empty_strings(value)) return std::move(*words);
  if (auto table = structured(value)) return std::move(*table);
  throw ConfigValueError("data did not match any variant of untagged enum CommandNameAndArgs");
}

namespace {

// A string without quotes is cut at each single space; empty pieces stay.
CommandWords split_at_spaces(std::string_view text) {
  CommandWords words;
  std::size_t space = text.find(' ');
  words.program = std::string(text.substr(0, space));
  // For "vim  -f" the first space is at 3; the search from 4 finds a space at once and gives an
  // empty argument, and the search from 5 finds none, so the rest, "-f", is the last one. A tab
  // does not separate words.
  while (space != std::string_view::npos) {
    const std::size_t start = space + 1;
    space = text.find(' ', start);
    words.args.emplace_back(
        text.substr(start, space == std::string_view::npos ? space : space - start));
  }
  return words;
}

CommandWords split_string(const std::string& text) {
  if (text.find_first_of("\"'") != std::string::npos) {
    // Quotes that do not close give no result here, and the text falls through to the plain split
    // with its quote characters kept.
    if (std::optional<std::vector<std::string>> words = split_shell_words(text)) {
      CommandWords out;
      if (!words->empty()) {
        out.program = std::move(words->front());
        out.args.assign(std::make_move_iterator(words->begin() + 1),
                        std::make_move_iterator(words->end()));
      }
      return out;
    }
  }
  return split_at_spaces(text);
}

// The list must not be empty: both the first element and `begin() + 1` depend on it. Code that
// builds a CommandNameAndArgs by hand has to keep this rule.
CommandWords split_list(const std::vector<std::string>& list) {
  return CommandWords{list.front(), std::vector<std::string>(list.begin() + 1, list.end())};
}

// Letters, marks, decimal digits, connector punctuation and the joiners, as a regular expression's
// Unicode-aware word boundary reads them.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // The zero-width non-joiner and joiner are format characters in Unicode, so the category switch
  // below would miss them.
  if (c == 0x200C || c == 0x200D) return true;
  // Alphabetic symbols: circled and squared Latin letters.
  if ((c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) ||
      (c >= 0x1F150 && c <= 0x1F169) || (c >= 0x1F170 && c <= 0x1F189)) {
    return true;
  }
  // Other number symbols are not listed: after `$left` a superscript two ends the word and the
  // variable is replaced.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Narrower than is_word_char. In `$leftX` the name stops before the capital, which then counts as
// a word character, so there is no boundary and the text stays.
bool is_variable_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

CommandWords split_command_name_and_args(const CommandNameAndArgs& command) {
  if (const auto* text = std::get_if<std::string>(&command)) return split_string(*text);
  if (const auto* list = std::get_if<std::vector<std::string>>(&command)) return split_list(*list);
  return split_list(std::get<StructuredCommand>(command).command);
}

std::string configured_command_program(const CommandNameAndArgs& command) {
  return split_command_name_and_args(command).program;
}

// With an empty map each name is missing, so `$left` reaches the process as written.
ProcessSpec command_from_config(const CommandNameAndArgs& command) {
  return command_with_variables(command, {});
}

ProcessSpec command_with_variables(const CommandNameAndArgs& command,
                                   const CommandVariables& variables) {
  CommandWords words = split_command_name_and_args(command);
  ProcessSpec spec;
  spec.argv.push_back(substitute_command_variables(words.program, variables));
  if (const auto* structured = std::get_if<StructuredCommand>(&command)) {
    for (const auto& [name, value] : structured->env) spec.env[name] = value;
  }
  for (const std::string& arg : words.args) {
    spec.argv.push_back(substitute_command_variables(arg, variables));
  }
  return spec;
}

// `copied` marks the end of the input already accounted for in `out`; text without a replacement
// waits until the next hit or the final append. In "--left=$left" the dollar is at 7 and the name
// ends at 12, so the first 7 characters are copied, then the value, and `copied` becomes 12.
// Replacement text is not scanned again, so a dollar sign inside a value stays.
std::string substitute_command_variables(std::string_view text, const CommandVariables& variables) {
  std::string out;
  std::size_t copied = 0;
  std::size_t dollar = text.find('$');
  while (dollar != std::string_view::npos) {
    std::size_t end = dollar + 1;
    while (end < text.size() && is_variable_char(text[end])) ++end;
    char32_t next = 0;
    // Bytes that do not decode as a character count as a boundary, as does the end of the text.
    const bool boundary =
        end == text.size() || decode_utf8_char(text, end, next) == 0 || !is_word_char(next);
    if (end > dollar + 1 && boundary) {
      if (auto it = variables.find(text.substr(dollar + 1, end - dollar - 1));
          it != variables.end()) {
        out.append(text.substr(copied, dollar - copied));
        out += it->second;
        copied = end;
      }
    }
    // Goes on after the name just read, or after a lone dollar: in `$$left` the first has no name,
    // and the second is found and replaced.
    dollar = text.find('$', end > dollar + 1 ? end : dollar + 1);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qv::cli
