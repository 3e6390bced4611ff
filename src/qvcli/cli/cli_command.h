// The command-line engine's declarations: commands with their arguments, argument groups,
// subcommands and help texts, built by definition functions and then used three ways: to parse a
// command line (cli_parser.h), to render help and usage (cli_help.h) and to answer shell
// completion (cli_completion.h, completion_scripts.h).
//
// A definition function takes a Command, adds to it and returns it. Order matters everywhere:
// arguments, groups and subcommands are kept in the order added, which is the order of help and
// of positional numbering. An argument without a help heading of its own takes the command's
// current heading at the moment it is added.
//
// Argument kinds:
//   Flag        no value; true when given, false when absent; a second occurrence is refused
//   Count       no value; the number of occurrences (0 when absent)
//   One         one value; a second occurrence is refused
//   Repeatable  one value per occurrence, all kept in command-line order
//   Several     per occurrence `min_values` or more values, up to `max_values`; the values of all
//               occurrences kept in order (a positional one takes every remaining positional
//               value)
// An argument with neither a long nor a short form is positional.
//
// `build` finishes a command tree before use: it gives every command its full name for usage
// lines, copies the global arguments into every subcommand below, adds `-h`/`--help` everywhere,
// `-V`/`--version` where a version is set and the `help` subcommand where there are subcommands
// (each unless switched off), and hands the top command's help styles down.
//
// Threading: plain values; completers and value parsers are called on the parsing thread.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/output/styled_text.h"

namespace qv::cli {

class Arg;
class Command;

enum class ArgKind { Flag, Count, One, Repeatable, Several, Help, Version };

// What kind of value an argument takes, for completion when no completer offers candidates.
enum class ValueHint { Unknown, AnyPath, FilePath, DirPath, Url };

struct PossibleValue {
  std::string name;
  // Accepted, never listed.
  std::vector<std::string> aliases;
  std::string help;
  // Accepted, left out of help, error listings and completion.
  bool hidden = false;

  bool matches(std::string_view text, bool ignore_case) const;
};

// One proposal of shell completion.
struct CompletionCandidate {
  std::string value;
  std::string help;
  // Lower comes first; candidates of equal order keep theirs.
  int display_order = 0;

  bool operator==(const CompletionCandidate&) const = default;
};

// Called with nothing; the engine keeps the candidates that begin with the word being completed.
using CandidatesProvider = std::function<std::vector<CompletionCandidate>()>;
// Called with the word being completed; its candidates are offered as they are.
using ValueCompleter = std::function<std::vector<CompletionCandidate>(std::string_view current)>;

// Turns one typed value (bytes as the operating system gave them) into the stored value, or throws
// CliError. `arg` is null when no argument is at hand.
using ValueParseFn =
    std::function<std::any(const Command& command, const Arg* arg, std::string_view raw)>;

class ValueParser {
 public:
  // `name` says what the parser accepts, for listings of declarations; the engine never reads it.
  ValueParser(ValueParseFn parse, std::vector<PossibleValue> possible_values = {},
              std::string name = {})
      : parse_(std::move(parse)),
        possible_values_(std::move(possible_values)),
        name_(std::move(name)) {}

  // Any UTF-8 text, the empty text included, as std::string.
  static ValueParser text();
  // Any non-empty UTF-8 text, as std::string.
  static ValueParser non_empty_text();
  // Any non-empty value, UTF-8 or not, as std::filesystem::path.
  static ValueParser path();
  // One of the values (by name or alias; ignoring ASCII case when the argument says so), stored
  // as the value's name.
  static ValueParser one_of(std::vector<PossibleValue> values);
  // As one_of, storing the value of the same position in `results`.
  template <class T>
  static ValueParser enumerated(std::vector<PossibleValue> values, std::vector<T> results,
                                std::string name = "one of");

  std::any parse(const Command& command, const Arg* arg, std::string_view raw) const {
    return parse_(command, arg, raw);
  }
  const std::vector<PossibleValue>& possible_values() const { return possible_values_; }
  const std::string& name() const { return name_; }

 private:
  ValueParseFn parse_;
  std::vector<PossibleValue> possible_values_;
  std::string name_;
};

// The names of the values that are not hidden, in order: what help, errors and completion list.
std::vector<std::string> shown_value_names(const std::vector<PossibleValue>& values);

// The index of the matching possible value, or the invalid-value CliError (which lists the values
// that are not hidden and may suggest a close one). Invalid UTF-8 is shown with replacement
// characters.
std::size_t match_possible_value(const Command& command, const Arg* arg, std::string_view raw,
                                 const std::vector<PossibleValue>& values);

template <class T>
ValueParser ValueParser::enumerated(std::vector<PossibleValue> values, std::vector<T> results,
                                    std::string name) {
  auto shared_values = values;
  return ValueParser(
      [shared_values, results](const Command& command, const Arg* arg, std::string_view raw) {
        return std::any(results.at(match_possible_value(command, arg, raw, shared_values)));
      },
      std::move(values), std::move(name));
}

struct NamedAlias {
  std::string name;
  bool visible = false;
};
struct ShortAlias {
  char name = 0;
  bool visible = false;
};

// A long help (or long about) that goes on from the short one, built from it so that the two
// cannot drift: the short text, a period unless it ends in one, a blank line, then the details.
std::string help_with_details(std::string_view short_text, std::string_view details);

class Arg {
 public:
  // A flag until a kind is set; the value name defaults to the id in upper case.
  explicit Arg(std::string id);

  Arg& long_name(std::string name);
  Arg& short_name(char name);
  Arg& alias(std::string name, bool visible = false);
  Arg& short_alias(char name, bool visible = false);
  Arg& value_name(std::string name);
  Arg& kind(ArgKind kind);
  // For Several: how many values one occurrence takes.
  Arg& values_per_occurrence(std::size_t min, std::size_t max = kUnbounded);
  Arg& value_parser(ValueParser parser);
  Arg& default_value(std::string value);
  Arg& required(bool required = true);
  // An argument or group id; holds both ways.
  Arg& conflicts_with(std::string id);
  Arg& requires_arg(std::string id);
  Arg& group(std::string id);
  Arg& value_hint(ValueHint hint);
  // `name` says which completion is attached, for listings of declarations. An attachment may
  // carry a name and no function yet: completion then offers nothing for it.
  Arg& candidates(CandidatesProvider provider, std::string name = {});
  Arg& completer(ValueCompleter completer, std::string name = {});
  // One typed value holds several, separated by `delimiter`; each is parsed on its own.
  Arg& value_delimiter(char delimiter);
  Arg& help(std::string text);
  Arg& long_help(std::string text);
  // Overrides the command's current heading; nullopt lists the argument under the default one.
  Arg& help_heading(std::optional<std::string> heading);
  Arg& hidden(bool hidden = true);
  Arg& ignore_case(bool ignore = true);
  Arg& allow_hyphen_values(bool allow = true);
  // Accepted after every subcommand below the command that declares it.
  Arg& global(bool global = true);

  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  const std::string& id() const { return id_; }
  const std::optional<std::string>& get_long() const { return long_; }
  std::optional<char> get_short() const { return short_; }
  const std::vector<NamedAlias>& aliases() const { return aliases_; }
  const std::vector<ShortAlias>& short_aliases() const { return short_aliases_; }
  const std::string& get_value_name() const { return value_name_; }
  ArgKind get_kind() const { return kind_; }
  std::size_t min_values() const { return min_values_; }
  std::size_t max_values() const { return max_values_; }
  const ValueParser& get_value_parser() const { return value_parser_; }
  const std::vector<std::string>& default_values() const { return default_values_; }
  bool is_required() const { return required_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  const std::vector<std::string>& requirements() const { return requires_; }
  const std::vector<std::string>& groups() const { return groups_; }
  ValueHint get_value_hint() const { return value_hint_; }
  const CandidatesProvider& get_candidates() const { return candidates_; }
  const ValueCompleter& get_completer() const { return completer_; }
  // The name of the attached completer or candidate list; empty when none is named.
  const std::string& get_completion_name() const { return completion_name_; }
  std::optional<char> get_value_delimiter() const { return value_delimiter_; }
  const std::string& get_help() const { return help_; }
  const std::string& get_long_help() const { return long_help_; }
  const std::optional<std::optional<std::string>>& get_help_heading() const { return heading_; }
  bool is_hidden() const { return hidden_; }
  bool is_ignore_case() const { return ignore_case_; }
  bool is_allow_hyphen_values() const { return allow_hyphen_values_; }
  bool is_global() const { return global_; }

  bool is_positional() const { return !long_ && !short_; }
  bool takes_value() const;
  // Several values may be collected (Repeatable or Several).
  bool is_multiple() const;
  // 1-based among the command's positional arguments; 0 for options.
  std::size_t position() const { return position_; }
  // Copied into this command from a command above it.
  bool is_propagated() const { return propagated_; }

  // How errors name the argument: "--name <VALUE>", "--name", "-s <VALUE>", "<NAME>",
  // "[NAME]...".
  std::string display() const;
  // The names a long option answers to: the long form and every alias.
  bool answers_long(std::string_view name) const;
  bool answers_short(char name) const;

 private:
  friend class Command;

  std::string id_;
  std::optional<std::string> long_;
  std::optional<char> short_;
  std::vector<NamedAlias> aliases_;
  std::vector<ShortAlias> short_aliases_;
  std::string value_name_;
  ArgKind kind_ = ArgKind::Flag;
  std::size_t min_values_ = 1;
  std::size_t max_values_ = kUnbounded;
  ValueParser value_parser_;
  std::vector<std::string> default_values_;
  bool required_ = false;
  std::vector<std::string> conflicts_;
  std::vector<std::string> requires_;
  std::vector<std::string> groups_;
  ValueHint value_hint_ = ValueHint::Unknown;
  CandidatesProvider candidates_;
  ValueCompleter completer_;
  std::string completion_name_;
  std::optional<char> value_delimiter_;
  std::string help_;
  std::string long_help_;
  std::optional<std::optional<std::string>> heading_;
  bool hidden_ = false;
  bool ignore_case_ = false;
  bool allow_hyphen_values_ = false;
  bool global_ = false;
  std::size_t position_ = 0;
  bool propagated_ = false;
};

class ArgGroup {
 public:
  explicit ArgGroup(std::string id) : id_(std::move(id)) {}

  ArgGroup& arg(std::string id);
  // Several members at once (true) or one at most (false, the default).
  ArgGroup& multiple(bool multiple);
  ArgGroup& required(bool required = true);
  ArgGroup& conflicts_with(std::string id);

  const std::string& id() const { return id_; }
  const std::vector<std::string>& members() const { return members_; }
  bool is_multiple() const { return multiple_; }
  bool is_required() const { return required_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  friend class Command;

  std::string id_;
  std::vector<std::string> members_;
  bool multiple_ = false;
  bool required_ = false;
  std::vector<std::string> conflicts_;
};

class Command {
 public:
  explicit Command(std::string name);

  Command& version(std::string version);
  Command& about(std::string text);
  Command& long_about(std::string text);
  // Shown after the arguments in short help (and in long help when there is no long text).
  Command& after_help(StyledText text);
  // Shown after the arguments in long help only.
  Command& after_long_help(StyledText text);
  Command& alias(std::string name, bool visible = false);
  Command& hidden(bool hidden = true);
  Command& subcommand_required(bool required = true);
  // With no argument at all after the command's name, show its help instead of parsing.
  Command& arg_required_else_help(bool show = true);
  // The heading given to arguments added from now on; nullopt for the default heading.
  Command& next_help_heading(std::optional<std::string> heading);
  Command& arg(Arg arg);
  Command& group(ArgGroup group);
  Command& subcommand(Command command);
  Command& help_styles(HelpStyles styles);
  Command& disable_help_flag(bool disable = true);
  Command& disable_version_flag(bool disable = true);
  // Also for every command below, when the tree is built.
  Command& disable_help_subcommand(bool disable = true);
  // Parse what can be parsed: unknown arguments, bad values and missing requirements are passed
  // over instead of refused. For completion.
  Command& ignore_errors(bool ignore = true);
  // A word in the place of a subcommand that names none is taken as an external subcommand: its
  // name and every later token, unparsed, under kExternalSubcommandArgs.
  Command& allow_external_subcommands(bool allow = true);
  // Extra names offered beside the subcommands when completing a subcommand.
  Command& extra_subcommands(CandidatesProvider provider);
  // Looks an argument up by id; aborts when there is none (a definition error).
  Arg& mutable_arg(std::string_view id);
  ArgGroup& mutable_group(std::string_view id);

  // Finishes the tree (see the header comment). Building twice changes nothing.
  Command& build();

  const std::string& name() const { return name_; }
  // The full name for usage lines ("qv-vanto stack log"); the name until built.
  const std::string& display_name() const { return display_name_; }
  const std::optional<std::string>& get_version() const { return version_; }
  const std::string& get_about() const { return about_; }
  const std::string& get_long_about() const { return long_about_; }
  const StyledText& get_after_help() const { return after_help_; }
  const StyledText& get_after_long_help() const { return after_long_help_; }
  const std::vector<NamedAlias>& aliases() const { return aliases_; }
  bool is_hidden() const { return hidden_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_arg_required_else_help() const { return arg_required_else_help_; }
  const std::optional<std::string>& current_help_heading() const { return current_heading_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<ArgGroup>& groups() const { return groups_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  const HelpStyles& get_help_styles() const { return styles_; }
  bool is_ignore_errors() const { return ignore_errors_; }
  bool is_allow_external_subcommands() const { return allow_external_subcommands_; }
  bool is_built() const { return built_; }
  // The `help` subcommand added by build.
  bool is_help_subcommand() const { return builtin_help_; }
  const CandidatesProvider& get_extra_subcommands() const { return extra_subcommands_; }

  const Arg* find_arg(std::string_view id) const;
  const ArgGroup* find_group(std::string_view id) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char name) const;
  // The positional argument with this 1-based number.
  const Arg* find_positional(std::size_t position) const;
  // By name or alias.
  const Command* find_subcommand(std::string_view name) const;
  bool has_subcommands() const { return !subcommands_.empty(); }
  // Whether a long help would say more than the short one anywhere in this command.
  bool has_long_help() const;

 private:
  void build_below(const std::string& parent_display, const std::vector<Arg>& inherited_globals,
                   const HelpStyles& styles);

  std::string name_;
  std::string display_name_;
  std::optional<std::string> version_;
  std::string about_;
  std::string long_about_;
  StyledText after_help_;
  StyledText after_long_help_;
  std::vector<NamedAlias> aliases_;
  bool hidden_ = false;
  bool subcommand_required_ = false;
  bool arg_required_else_help_ = false;
  std::optional<std::string> current_heading_;
  std::vector<Arg> args_;
  std::vector<ArgGroup> groups_;
  std::vector<Command> subcommands_;
  HelpStyles styles_ = HelpStyles::standard();
  bool styles_set_ = false;
  bool disable_help_flag_ = false;
  bool disable_version_flag_ = false;
  bool disable_help_subcommand_ = false;
  bool ignore_errors_ = false;
  bool allow_external_subcommands_ = false;
  bool built_ = false;
  bool builtin_help_ = false;
  std::size_t positional_count_ = 0;
  CandidatesProvider extra_subcommands_;
};

// A declaration that cannot be right (an id declared twice, a reference to nothing): prints
// "command-line definition error: <what>" and aborts.
[[noreturn]] void definition_error(std::string_view what);

// The id under which an external subcommand's tokens are stored, as std::string.
inline constexpr std::string_view kExternalSubcommandArgs = "";

// The id under which the `help` subcommand stores the names it is given.
inline constexpr std::string_view kHelpSubcommandArg = "subcommand";

}  // namespace qv::cli
