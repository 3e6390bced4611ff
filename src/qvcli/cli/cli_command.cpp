/*
 * Describes a command line as data: chained setters fill arguments, groups and a tree of commands,
 * and value parsers turn raw text into typed values. `Command::arg` settles position, heading and
 * group membership when an argument is added, so these must be set on it beforehand. `build` then
 * walks the tree once from the root, handing down display names, styles and global arguments and
 * adding the built-in help and version entries; look commands up after it, since it can grow the
 * vectors that the returned pointers refer into. Mistakes in the definition abort the process,
 * while bad user input throws `CliError`.
 */
#include "qvcli/cli/cli_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qv/core/str_util.h"
#include "qv/core/utf8.h"
#include "qvcli/cli/cli_error.h"

namespace qv::cli {

namespace {

// Converts ASCII letters without consulting the locale and leaves other characters alone:
// `log-level` becomes `LOG-LEVEL`.
std::string upper_id(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A group lists each member once, whether the group names it, the argument names the group, or
// both do.
void add_member(ArgGroup& group, std::string id) {
  if (std::find(group.members().begin(), group.members().end(), id) != group.members().end())
    return;
  group.arg(std::move(id));
}

// Turns a raw argument into text, or throws if its bytes are not valid UTF-8.
std::string require_utf8(const Command& command, std::string_view raw) {
  if (!is_valid_utf8(raw)) throw CliError::invalid_utf8(command);
  return std::string(raw);
}

}  // namespace

// Joins the two as summary and body, adding a full stop only where one is missing: `Show it` and
// `Details` give `Show it.`, an empty line, then `Details`.
std::string help_with_details(std::string_view short_text, std::string_view details) {
  std::string text(short_text);
  if (!text.ends_with('.')) text += '.';
  text += "\n\n";
  text += details;
  return text;
}

// Does not return, and lookups such as `mutable_arg` depend on that, as they have nothing to
// return after it. The length is passed to `fprintf` because a string view need not end in a null
// byte.
void definition_error(std::string_view what) {
  std::fprintf(stderr, "command-line definition error: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// Whether the value is hidden plays no part here: hiding removes it from listings, not from what
// is accepted.
bool PossibleValue::matches(std::string_view text, bool ignore_case) const {
  auto same = [&](std::string_view candidate) {
    return ignore_case ? ascii_equal_ignore_case(candidate, text) : candidate == text;
  };
  if (same(name)) return true;
  for (const std::string& alias : aliases) {
    if (same(alias)) return true;
  }
  return false;
}

// Accepts the empty string; `non_empty_text` is the variant that reports it as a missing value.
ValueParser ValueParser::text() {
  return ValueParser([](const Command& command, const Arg*,
                        std::string_view raw) { return std::any(require_utf8(command, raw)); },
                     {}, "text");
}

ValueParser ValueParser::non_empty_text() {
  return ValueParser(
      [](const Command& command, const Arg* arg, std::string_view raw) {
        // A parser can run without an argument definition, in which case the message shows `...`
        // in place of its name.
        if (raw.empty()) throw CliError::missing_value(command, arg ? arg->display() : "...", {});
        return std::any(require_utf8(command, raw));
      },
      {}, "non-empty text");
}

// Unlike the text parsers this makes no UTF-8 check, so file names with other bytes get through
// unchanged.
ValueParser ValueParser::path() {
  return ValueParser(
      [](const Command& command, const Arg* arg, std::string_view raw) {
        if (raw.empty()) throw CliError::missing_value(command, arg ? arg->display() : "...", {});
        return std::any(std::filesystem::path(std::string(raw)));
      },
      {}, "path");
}

ValueParser ValueParser::one_of(std::vector<PossibleValue> values) {
  // Two copies are needed: the callback keeps one for as long as the parser lives, and the other
  // is moved into the parser as its list of possible values.
  auto shared_values = values;
  return ValueParser(
      [shared_values](const Command& command, const Arg* arg, std::string_view raw) {
        // The result is the main name even if an alias was typed, so code reading the value has to
        // compare with one spelling only.
        return std::any(shared_values[match_possible_value(command, arg, raw, shared_values)].name);
      },
      std::move(values), "one of");
}

// Returns the index of the first match, so earlier entries win if two share a spelling. Text that
// is not UTF-8 matches nothing and is reported as an invalid value, along with the names that may
// be shown.
std::size_t match_possible_value(const Command& command, const Arg* arg, std::string_view raw,
                                 const std::vector<PossibleValue>& values) {
  bool ignore_case = arg && arg->is_ignore_case();
  if (is_valid_utf8(raw)) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].matches(raw, ignore_case)) return i;
    }
  }
  throw CliError::invalid_value(command, raw, shown_value_names(values),
                                arg ? arg->display() : "...");
}

std::vector<std::string> shown_value_names(const std::vector<PossibleValue>& values) {
  std::vector<std::string> names;
  for (const PossibleValue& value : values) {
    if (!value.hidden) names.push_back(value.name);
  }
  return names;
}

// The value name is derived from the member `id_`, because the parameter `id` has been moved from
// by then. This requires `id_` to be declared before `value_name_` in the class.
Arg::Arg(std::string id)
    : id_(std::move(id)), value_name_(upper_id(id_)), value_parser_(ValueParser::text()) {}

Arg& Arg::long_name(std::string name) {
  long_ = std::move(name);
  return *this;
}
Arg& Arg::short_name(char name) {
  short_ = name;
  return *this;
}
// Visibility does not affect parsing: `answers_long` accepts hidden aliases as well.
Arg& Arg::alias(std::string name, bool visible) {
  aliases_.push_back({std::move(name), visible});
  return *this;
}
Arg& Arg::short_alias(char name, bool visible) {
  short_aliases_.push_back({name, visible});
  return *this;
}
Arg& Arg::value_name(std::string name) {
  value_name_ = std::move(name);
  return *this;
}
Arg& Arg::kind(ArgKind kind) {
  kind_ = kind;
  return *this;
}
Arg& Arg::values_per_occurrence(std::size_t min, std::size_t max) {
  min_values_ = min;
  max_values_ = max;
  return *this;
}
Arg& Arg::value_parser(ValueParser parser) {
  value_parser_ = std::move(parser);
  return *this;
}
// Adds to the defaults instead of replacing them, so calling it twice gives the argument two
// default values.
Arg& Arg::default_value(std::string value) {
  default_values_.push_back(std::move(value));
  return *this;
}
Arg& Arg::required(bool required) {
  required_ = required;
  return *this;
}
Arg& Arg::conflicts_with(std::string id) {
  conflicts_.push_back(std::move(id));
  return *this;
}
Arg& Arg::requires_arg(std::string id) {
  requires_.push_back(std::move(id));
  return *this;
}
// Stores just the id. The group itself is found or created when the argument is added to a
// command, so later calls on a copy of the argument do not reach it.
Arg& Arg::group(std::string id) {
  groups_.push_back(std::move(id));
  return *this;
}
Arg& Arg::value_hint(ValueHint hint) {
  value_hint_ = hint;
  return *this;
}
// Shares `completion_name_` with `completer`: if both are called, both callbacks are kept but the
// later name wins.
Arg& Arg::candidates(CandidatesProvider provider, std::string name) {
  candidates_ = std::move(provider);
  completion_name_ = std::move(name);
  return *this;
}
Arg& Arg::completer(ValueCompleter completer, std::string name) {
  completer_ = std::move(completer);
  completion_name_ = std::move(name);
  return *this;
}
Arg& Arg::value_delimiter(char delimiter) {
  value_delimiter_ = delimiter;
  return *this;
}
Arg& Arg::help(std::string text) {
  help_ = std::move(text);
  return *this;
}
Arg& Arg::long_help(std::string text) {
  long_help_ = std::move(text);
  return *this;
}
Arg& Arg::help_heading(std::optional<std::string> heading) {
  heading_ = std::move(heading);
  return *this;
}
Arg& Arg::hidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}
Arg& Arg::ignore_case(bool ignore) {
  ignore_case_ = ignore;
  return *this;
}
Arg& Arg::allow_hyphen_values(bool allow) {
  allow_hyphen_values_ = allow;
  return *this;
}
Arg& Arg::global(bool global) {
  global_ = global;
  return *this;
}

bool Arg::takes_value() const {
  return kind_ == ArgKind::One || kind_ == ArgKind::Repeatable || kind_ == ArgKind::Several;
}

bool Arg::is_multiple() const { return kind_ == ArgKind::Repeatable || kind_ == ArgKind::Several; }

// The form used in error messages. A positional reads `<FILE>` if required, `[FILE]` if not, with
// `...` if it takes several; an option reads `--output <FILE>`.
std::string Arg::display() const {
  if (is_positional()) {
    std::string name = "<" + value_name_ + ">";
    if (!required_) name = "[" + value_name_ + "]";
    if (is_multiple()) name += "...";
    return name;
  }
  // The long name is preferred. An option without one must have a short name, which is
  // dereferenced here unchecked.
  std::string out = long_ ? "--" + *long_ : std::string("-") + *short_;
  if (takes_value()) {
    out += " <" + value_name_ + ">";
    // Narrower than for positionals: the dots mean several values after one occurrence, so a
    // merely repeatable option goes without them.
    if (kind_ == ArgKind::Several) out += "...";
  }
  return out;
}

bool Arg::answers_long(std::string_view name) const {
  if (long_ && *long_ == name) return true;
  for (const NamedAlias& alias : aliases_) {
    if (alias.name == name) return true;
  }
  return false;
}

bool Arg::answers_short(char name) const {
  if (short_ && *short_ == name) return true;
  for (const ShortAlias& alias : short_aliases_) {
    if (alias.name == name) return true;
  }
  return false;
}

ArgGroup& ArgGroup::arg(std::string id) {
  members_.push_back(std::move(id));
  return *this;
}
ArgGroup& ArgGroup::multiple(bool multiple) {
  multiple_ = multiple;
  return *this;
}
ArgGroup& ArgGroup::required(bool required) {
  required_ = required;
  return *this;
}
ArgGroup& ArgGroup::conflicts_with(std::string id) {
  conflicts_.push_back(std::move(id));
  return *this;
}

// Until `build` runs, the display name is the bare name without its parents.
Command::Command(std::string name) : name_(std::move(name)), display_name_(name_) {}

Command& Command::version(std::string version) {
  version_ = std::move(version);
  return *this;
}
Command& Command::about(std::string text) {
  about_ = std::move(text);
  return *this;
}
Command& Command::long_about(std::string text) {
  long_about_ = std::move(text);
  return *this;
}
Command& Command::after_help(StyledText text) {
  after_help_ = std::move(text);
  return *this;
}
Command& Command::after_long_help(StyledText text) {
  after_long_help_ = std::move(text);
  return *this;
}
Command& Command::alias(std::string name, bool visible) {
  aliases_.push_back({std::move(name), visible});
  return *this;
}
Command& Command::hidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}
Command& Command::subcommand_required(bool required) {
  subcommand_required_ = required;
  return *this;
}
Command& Command::arg_required_else_help(bool show) {
  arg_required_else_help_ = show;
  return *this;
}
// Works like a running section title: it applies to arguments added after this call that set no
// heading themselves, and an empty value ends the section.
Command& Command::next_help_heading(std::optional<std::string> heading) {
  current_heading_ = std::move(heading);
  return *this;
}

// The order of the steps matters: the argument is completed and entered in its groups first and
// moved into the list last, since its id is still read until then.
Command& Command::arg(Arg arg) {
  if (find_arg(arg.id())) definition_error("argument `" + arg.id() + "` declared twice");
  if (!arg.heading_) arg.heading_ = current_heading_;
  // Positions count from 1 in the order of adding, so changing the order of these calls changes
  // what the user has to type.
  if (arg.is_positional() && !arg.propagated_) arg.position_ = ++positional_count_;
  for (const std::string& group_id : arg.groups_) {
    ArgGroup* group = nullptr;
    for (ArgGroup& g : groups_) {
      if (g.id() == group_id) group = &g;
    }
    if (!group) {
      groups_.push_back(ArgGroup(group_id));
      // The pointer is taken after the insertion, because growing the vector may move the groups
      // already in it.
      group = &groups_.back();
    }
    add_member(*group, arg.id());
  }
  args_.push_back(std::move(arg));
  return *this;
}

// Lets a group be declared after arguments have already named it. Members are united and the
// settings replaced: with `a` and `b` already in the group, adding one with member `c` and
// `required(true)` leaves `a`, `b`, `c`, now required.
Command& Command::group(ArgGroup group) {
  for (ArgGroup& existing : groups_) {
    if (existing.id() == group.id()) {
      for (std::string& member : group.members_) add_member(existing, std::move(member));
      existing.multiple_ = group.multiple_;
      existing.required_ = group.required_;
      existing.conflicts_ = std::move(group.conflicts_);
      return *this;
    }
  }
  groups_.push_back(std::move(group));
  return *this;
}

Command& Command::subcommand(Command command) {
  subcommands_.push_back(std::move(command));
  return *this;
}
Command& Command::help_styles(HelpStyles styles) {
  styles_ = styles;
  styles_set_ = true;
  return *this;
}
// Also drops help arguments already present, so it works on a built command too. It reaches the
// subcommands present now; those added later receive the setting in `build_below`.
Command& Command::disable_help_flag(bool disable) {
  disable_help_flag_ = disable;
  if (disable) std::erase_if(args_, [](const Arg& a) { return a.get_kind() == ArgKind::Help; });
  for (Command& sub : subcommands_) sub.disable_help_flag(disable);
  return *this;
}
Command& Command::disable_version_flag(bool disable) {
  disable_version_flag_ = disable;
  if (disable) std::erase_if(args_, [](const Arg& a) { return a.get_kind() == ArgKind::Version; });
  for (Command& sub : subcommands_) sub.disable_version_flag(disable);
  return *this;
}
// Set on this command alone; `build_below` passes it on to the subcommands.
Command& Command::disable_help_subcommand(bool disable) {
  disable_help_subcommand_ = disable;
  return *this;
}
// Copied to the subcommands present at the time of the call. `build_below` does not pass it on, so
// call this once the subcommands have been added.
Command& Command::ignore_errors(bool ignore) {
  ignore_errors_ = ignore;
  for (Command& sub : subcommands_) sub.ignore_errors(ignore);
  return *this;
}
Command& Command::allow_external_subcommands(bool allow) {
  allow_external_subcommands_ = allow;
  return *this;
}
Command& Command::extra_subcommands(CandidatesProvider provider) {
  extra_subcommands_ = std::move(provider);
  return *this;
}

// Aborts on an unknown id, so the reference is valid on return; adding another argument may move
// the list and invalidate it. Group names set through it come too late, as `arg` has already dealt
// with them.
Arg& Command::mutable_arg(std::string_view id) {
  for (Arg& arg : args_) {
    if (arg.id() == id) return arg;
  }
  definition_error("no argument `" + std::string(id) + "` in `" + name_ + "`");
}

ArgGroup& Command::mutable_group(std::string_view id) {
  for (ArgGroup& group : groups_) {
    if (group.id() == id) return group;
  }
  definition_error("no group `" + std::string(id) + "` in `" + name_ + "`");
}

// Safe to repeat: the second call returns at once, so the built-in entries are not added twice.
Command& Command::build() {
  if (built_) return *this;
  build_below("", {}, styles_);
  return *this;
}

// Handles one command and then recurses. Inherited arguments are copied in before the help and
// version checks, so that a global option using `-h` or `-V` is seen by them.
void Command::build_below(const std::string& parent_display,
                          const std::vector<Arg>& inherited_globals, const HelpStyles& styles) {
  // Builds the full path as typed: `app`, then `app remote`, then `app remote add`.
  display_name_ = parent_display.empty() ? name_ : parent_display + " " + name_;
  if (!styles_set_) styles_ = styles;
  for (Command& sub : subcommands_) {
    // Only a disabling is handed down; a parent that allows the flag does not override a
    // subcommand that turned it off.
    if (disable_help_flag_) sub.disable_help_flag_ = true;
    if (disable_version_flag_) sub.disable_version_flag_ = true;
    if (disable_help_subcommand_) sub.disable_help_subcommand_ = true;
  }
  for (const Arg& global : inherited_globals) {
    // A subcommand's own argument with the same id takes precedence over the global one.
    if (find_arg(global.id())) continue;
    Arg copy = global;
    // The mark separates the copy from the command's own arguments, so it is not collected as a
    // new global further down.
    copy.propagated_ = true;
    args_.push_back(std::move(copy));
  }
  // If either spelling is taken, even by an alias, the whole built-in flag is left out. It goes
  // directly into the list, bypassing `arg`, so the current help heading is not applied to it.
  if (!disable_help_flag_ && !find_long("help") && !find_short('h')) {
    args_.push_back(Arg("help")
                        .long_name("help")
                        .short_name('h')
                        .kind(ArgKind::Help)
                        .help("Print help")
                        .help_heading(std::nullopt));
  }
  // Depends on this command's own version text, which is not inherited: a subcommand without one
  // gets no version flag.
  if (version_ && !disable_version_flag_ && !find_long("version") && !find_short('V')) {
    args_.push_back(Arg("version")
                        .long_name("version")
                        .short_name('V')
                        .kind(ArgKind::Version)
                        .help("Print version")
                        .help_heading(std::nullopt));
  }
  // Added only where there is something to list, and not if a subcommand already answers to
  // `help`, by name or alias.
  if (!subcommands_.empty() && !disable_help_subcommand_ && !find_subcommand("help")) {
    Command help("help");
    help.about("Print this message or the help of the given subcommand(s)");
    help.arg(Arg(std::string(kHelpSubcommandArg))
                 .value_name("COMMAND")
                 .kind(ArgKind::Several)
                 .help("Print help for the subcommand(s)"));
    help.disable_help_flag_ = true;
    help.disable_version_flag_ = true;
    help.builtin_help_ = true;
    subcommands_.push_back(std::move(help));
  }
  // What the children receive: everything inherited so far plus the globals this command declares
  // itself.
  std::vector<Arg> globals = inherited_globals;
  for (const Arg& arg : args_) {
    if (arg.is_global() && !arg.propagated_) globals.push_back(arg);
  }
  for (Command& sub : subcommands_) {
    // The built-in help command is completed by hand and skipped by the recursion, so it gets
    // neither global arguments nor flags of its own.
    if (sub.builtin_help_) {
      sub.display_name_ = display_name_ + " help";
      sub.styles_ = styles_;
      sub.built_ = true;
      continue;
    }
    sub.build_below(display_name_, globals, styles_);
  }
  built_ = true;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args_) {
    if (arg.id() == id) return &arg;
  }
  return nullptr;
}

const ArgGroup* Command::find_group(std::string_view id) const {
  for (const ArgGroup& group : groups_) {
    if (group.id() == id) return &group;
  }
  return nullptr;
}

// The first match in list order wins. The command's own arguments come before the inherited
// copies, which `build_below` appends.
const Arg* Command::find_long(std::string_view name) const {
  for (const Arg& arg : args_) {
    if (arg.answers_long(name)) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char name) const {
  for (const Arg& arg : args_) {
    if (arg.answers_short(name)) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_positional(std::size_t position) const {
  for (const Arg& arg : args_) {
    if (arg.is_positional() && arg.position() == position) return &arg;
  }
  return nullptr;
}

// Goes command by command, comparing name and aliases together, so an earlier command's alias wins
// over a later command's name. Hidden aliases match too.
const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& sub : subcommands_) {
    if (sub.name() == name) return &sub;
    for (const NamedAlias& alias : sub.aliases()) {
      if (alias.name == name) return &sub;
    }
  }
  return nullptr;
}

// Tells whether a long help would show more than the short one: through a long description, a
// closing text, or a visible argument with long help or with an explained visible value. Hidden
// arguments and values do not count.
bool Command::has_long_help() const {
  if (!long_about_.empty() || !after_long_help_.empty()) return true;
  for (const Arg& arg : args_) {
    if (!arg.is_hidden() && !arg.get_long_help().empty()) return true;
    if (!arg.is_hidden()) {
      for (const PossibleValue& value : arg.get_value_parser().possible_values()) {
        if (!value.hidden && !value.help.empty()) return true;
      }
    }
  }
  return false;
}

}  // namespace qv::cli
