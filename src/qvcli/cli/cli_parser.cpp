/*
 * Turns the process arguments into nested matches in one pass over the tokens. A stack of levels,
 * one per command on the path, collects values; finding a subcommand pushes a level, and later
 * tokens belong to it. After the last token the values of global arguments are merged across
 * levels, each level is checked, defaults are filled in, and the levels are folded into one result
 * from the innermost outwards. That order matters: a global typed at another level must count in
 * the checks, and defaults must not be merged as if they were typed. Most failures go through one
 * function that either throws or lets parsing go on.
 */
#include "qvcli/cli/cli_parser.h"

#include <algorithm>
#include <set>

#include "qv/core/utf8.h"
#include "qv/revset/similar_names.h"
#include "qvcli/cli/cli_error.h"

namespace qv::cli {

namespace {

struct Level {
  const Command* command = nullptr;
  ArgMatches matches;
  // Tokens consumed while this command was the innermost one.
  std::size_t tokens = 0;
  // Positional arguments filled so far (a multi-valued one stays current).
  std::size_t next_position = 1;
};

// A lone "-" does not count as an option, so it can be a positional argument or an option's value.
bool starts_with_dash(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// The refusal of `name` where `command` has no such subcommand, with the similar names and
// aliases of its subcommands.
CliError unknown_subcommand(const Command& command, std::string_view name) {
  std::vector<std::string_view> names;
  auto add = [&](std::string_view candidate) {
    // The refused name itself is no suggestion.
    if (candidate != name) names.push_back(candidate);
  };
  for (const Command& sub : command.subcommands()) {
    add(sub.name());
    for (const NamedAlias& alias : sub.aliases()) add(alias.name);
  }
  return CliError::invalid_subcommand(command, name, similar_names(utf8_lossy(name), names));
}

class Parser {
 public:
  // Keeps a reference to the arguments and pointers into the command tree; both must outlive the
  // call to `run`.
  Parser(const Command& root, const std::vector<std::string>& args)
      : args_(args), ignore_errors_(root.is_ignore_errors()) {
    levels_.push_back(Level{&root, {}, 0, 1});
  }

  ArgMatches run();

 private:
  // The reference is valid only until a subcommand is pushed, as growing the vector can move the
  // levels.
  Level& level() { return levels_.back(); }
  const Command& command() { return *levels_.back().command; }

  void parse_long(std::string_view token);
  void parse_short(std::string_view token);
  void parse_positional(std::string_view token);
  // Handles an option that has been recognised; `attached` is a value given in the same token.
  void take_option(const Arg& arg, std::optional<std::string_view> attached);
  // Splits at the argument's value delimiter, if it has one.
  void add_value(const Arg& arg, std::string_view raw, std::size_t index);
  void add_one_value(const Arg& arg, std::string_view raw, std::size_t index);
  void add_occurrence(const Arg& arg, std::size_t index);
  [[noreturn]] void show_help_of_path();
  // The unknown subcommand `name` takes every later token as it is.
  void take_external_subcommand(std::string_view name);
  void merge_globals();
  void validate(Level& level, bool innermost);
  void fill_defaults(Level& level);
  // Returns when errors are ignored, so callers must leave or repair their state after the call.
  // Help and version requests are thrown directly and get through in either mode.
  void fail(CliError error) {
    if (!ignore_errors_) throw std::move(error);
  }

  const std::vector<std::string>& args_;
  bool ignore_errors_;
  std::vector<Level> levels_;
  // Starts at 1 because the first process argument is the program's name.
  std::size_t pos_ = 1;
  bool trailing_ = false;
  // Kept aside until the end, since its tokens are not parsed and it has no level of its own.
  std::optional<std::pair<std::string, ArgMatches>> external_;
};

ArgMatches Parser::run() {
  // Each handler must move `pos_` past what it used, or the loop would not end.
  while (pos_ < args_.size()) {
    std::string_view token = args_[pos_];
    // Counted before the handler runs, so a subcommand's name counts for its parent and the new
    // level starts at 0. That is how a subcommand given nothing is recognised below.
    ++level().tokens;
    // Only the first "--" is a separator. A second one arrives with `trailing_` set and is an
    // ordinary positional value.
    if (!trailing_ && token == "--") {
      trailing_ = true;
      ++pos_;
    } else if (!trailing_ && token.starts_with("--")) {
      parse_long(token);
    } else if (!trailing_ && starts_with_dash(token)) {
      parse_short(token);
    } else {
      parse_positional(token);
    }
  }
  merge_globals();
  if (!ignore_errors_) {
    Level& innermost = levels_.back();
    if (innermost.tokens == 0 && innermost.command->is_arg_required_else_help()) {
      throw CliError::display_help_on_missing(*innermost.command);
    }
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      // An external subcommand satisfies a required one, so then no level counts as innermost.
      validate(levels_[i], i + 1 == levels_.size() && !external_);
    }
  }
  for (Level& l : levels_) fill_defaults(l);
  if (external_)
    levels_.back().matches.set_subcommand(external_->first, std::move(external_->second));
  // Runs from the innermost level outwards, because a level must hold its own subcommand before it
  // is moved into its parent. For `tool a b`, b goes into a, then a into tool. The command's name
  // is stored, so a subcommand typed by an alias is reported under its real name.
  for (std::size_t i = levels_.size() - 1; i > 0; --i) {
    levels_[i - 1].matches.set_subcommand(levels_[i].command->name(),
                                          std::move(levels_[i].matches));
  }
  return std::move(levels_.front().matches);
}

}  // namespace

std::vector<std::string> similar_option_names(const Command& command, std::string_view name) {
  std::vector<std::pair<double, std::string>> scored;
  for (const Arg& arg : command.args()) {
    if (arg.is_hidden() || arg.is_positional()) continue;
    std::vector<std::string> names;
    if (arg.get_long()) names.push_back(*arg.get_long());
    for (const NamedAlias& alias : arg.aliases()) {
      if (alias.visible) names.push_back(alias.name);
    }
    for (const std::string& candidate : names) {
      double score = jaro_similarity(name, candidate);
      if (score > 0.7) scored.emplace_back(score, candidate);
    }
  }
  // A stable sort keeps equally similar names in declaration order, so the suggestion does not
  // vary between runs.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [score, candidate] : scored) out.push_back(std::move(candidate));
  return out;
}

namespace {

void Parser::parse_long(std::string_view token) {
  std::string_view body = token.substr(2);
  std::optional<std::string_view> attached;
  // Splits at the first '=' only: "--mode=a=b" gives the name "mode" and the value "a=b".
  // "--mode=" gives an empty value, which differs from no value.
  if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
    attached = body.substr(eq + 1);
    body = body.substr(0, eq);
  }
  const Arg* arg = command().find_long(body);
  if (!arg) {
    ++pos_;
    std::vector<std::string> similar = similar_option_names(command(), body);
    std::optional<std::string> suggestion;
    if (!similar.empty()) suggestion = "--" + similar.front();
    // Advice to pass the token after "--" is given only when nothing similar was found and the
    // command has a positional argument to receive it.
    bool escape = !suggestion && command().find_positional(1) != nullptr;
    fail(CliError::unknown_argument(command(), token, suggestion, escape));
    return;
  }
  take_option(*arg, attached);
}

// Reads a cluster of short names from left to right. With a flag f and a valued option m, "-fm5"
// and "-fm=5" both set f and give m the value "5"; the first option that takes a value uses up the
// rest of the token.
void Parser::parse_short(std::string_view token) {
  for (std::size_t i = 1; i < token.size(); ++i) {
    const Arg* arg = command().find_short(token[i]);
    if (!arg) {
      // A byte that begins a multi-byte character is shown with the rest of that character.
      std::size_t len = 1;
      char32_t c = 0;
      if (std::size_t n = decode_utf8_char(token, i, c); n > 0) len = n;
      if (!ignore_errors_) {
        ++pos_;
        throw CliError::unknown_argument(command(), "-" + std::string(token.substr(i, len)),
                                         std::nullopt, command().find_positional(1) != nullptr);
      }
      // The loop adds the last 1 itself: a three-byte character moves `i` by 2 here and by 1
      // there.
      i += len - 1;
      continue;
    }
    if (arg->takes_value()) {
      std::string_view rest = token.substr(i + 1);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      // Tells "-m" from "-m=". The first has nothing attached and looks at the following tokens;
      // the second attaches an empty value.
      if (rest.empty() && token.size() == i + 1) {
        take_option(*arg, std::nullopt);
      } else {
        take_option(*arg, rest);
      }
      return;
    }
    if (arg->get_kind() == ArgKind::Help) throw CliError::display_help(command(), false);
    if (arg->get_kind() == ArgKind::Version) throw CliError::display_version(command());
    // Flags from the same cluster share the position of their token.
    add_occurrence(*arg, pos_);
  }
  ++pos_;
}

void Parser::take_option(const Arg& arg, std::optional<std::string_view> attached) {
  // Saved before `pos_` moves on, because the occurrence is recorded at the option's own token and
  // not at its value's.
  std::size_t index = pos_;
  ++pos_;
  switch (arg.get_kind()) {
    case ArgKind::Help:
      if (attached) {
        fail(CliError::unexpected_value(command(), *attached, arg.display()));
        return;
      }
      throw CliError::display_help(command(), args_[index] != "-h");
    case ArgKind::Version:
      if (attached) {
        fail(CliError::unexpected_value(command(), *attached, arg.display()));
        return;
      }
      throw CliError::display_version(command());
    case ArgKind::Flag:
    case ArgKind::Count:
      if (attached) {
        fail(CliError::unexpected_value(command(), *attached, arg.display()));
        return;
      }
      add_occurrence(arg, index);
      return;
    case ArgKind::One:
    case ArgKind::Repeatable:
    case ArgKind::Several:
      break;
  }
  // Must come before the values: when a repeated single-value option is tolerated, this call
  // clears the earlier value to make room for the new one.
  add_occurrence(arg, index);
  // A value in the same token completes the option, and the following tokens are left for the main
  // loop.
  if (attached) {
    add_value(arg, *attached, index);
    return;
  }
  std::size_t max = arg.get_kind() == ArgKind::Several ? arg.max_values() : 1;
  std::size_t min = arg.get_kind() == ArgKind::Several ? arg.min_values() : 1;
  std::size_t taken = 0;
  while (taken < max && pos_ < args_.size()) {
    std::string_view next = args_[pos_];
    // "--" ends the values even for an argument that allows leading hyphens. A lone "-" is taken
    // as a value.
    if (next == "--" || (starts_with_dash(next) && !arg.is_allow_hyphen_values())) break;
    add_value(arg, next, pos_);
    ++pos_;
    ++level().tokens;
    ++taken;
  }
  if (ignore_errors_) {
    // A value that could not be read leaves nothing behind, so that the default still applies.
    const MatchedArg* matched = level().matches.find(arg.id());
    if (matched && matched->values.empty()) level().matches.erase(arg.id());
  }
  // `taken` counts tokens, not the values split from them: "a,b" with a comma delimiter counts as
  // 1.
  if (taken < min) {
    if (taken == 0) {
      fail(CliError::missing_value(command(), arg.display(),
                                   shown_value_names(arg.get_value_parser().possible_values())));
    } else {
      fail(CliError::too_few_values(command(), arg.display(), min, taken));
    }
  }
}

// Records that an argument was typed, creating its entry if needed. Flags and counts get their
// value here, as no value token follows them; for the other kinds `add_value` supplies it.
void Parser::add_occurrence(const Arg& arg, std::size_t index) {
  MatchedArg& matched = level().matches.entry(arg.id());
  bool once = arg.get_kind() == ArgKind::Flag || arg.get_kind() == ArgKind::One;
  if (once && matched.occurrences > 0) {
    fail(CliError::used_twice(command(), arg.display()));
    // Reached only when errors are ignored. The last occurrence wins, so the earlier value is
    // dropped.
    if (arg.get_kind() == ArgKind::One) {
      matched.values.clear();
      matched.raw_values.clear();
      matched.indices.clear();
    }
  }
  ++matched.occurrences;
  if (arg.get_kind() == ArgKind::Flag) {
    matched.values = {std::any(true)};
    matched.raw_values = {""};
    matched.indices = {index};
  } else if (arg.get_kind() == ArgKind::Count) {
    // A count keeps a single value, the running total: typed three times it is 3, while the
    // positions grow to three.
    matched.values = {std::any(matched.occurrences)};
    matched.raw_values = {""};
    matched.indices.push_back(index);
  }
}

// Empty pieces are kept: with a comma as delimiter, "a,,b" gives "a", "" and "b", and "a," gives
// "a" and "". The pieces share the position of the one token.
void Parser::add_value(const Arg& arg, std::string_view raw, std::size_t index) {
  if (std::optional<char> delimiter = arg.get_value_delimiter()) {
    std::size_t start = 0;
    for (std::size_t end = raw.find(*delimiter); end != std::string_view::npos;
         end = raw.find(*delimiter, start)) {
      add_one_value(arg, raw.substr(start, end - start), index);
      start = end + 1;
    }
    raw = raw.substr(start);
  }
  add_one_value(arg, raw, index);
}

void Parser::add_one_value(const Arg& arg, std::string_view raw, std::size_t index) {
  std::any value;
  try {
    // Parsed before the entry is touched, so a refused value adds nothing. The three lists below
    // must grow together, since merging the globals reads them by a common index.
    value = arg.get_value_parser().parse(command(), &arg, raw);
  } catch (CliError& error) {
    fail(std::move(error));
    return;
  }
  MatchedArg& matched = level().matches.entry(arg.id());
  matched.values.push_back(std::move(value));
  matched.raw_values.emplace_back(raw);
  matched.indices.push_back(index);
}

void Parser::parse_positional(std::string_view token) {
  Level& current = level();
  // Subcommands are recognised only before the first positional value. The position alone does not
  // show this: a multi-valued argument stays at position 1, so its entry is looked for too. A word
  // that follows its first value is then a further value, even if it names a subcommand.
  bool at_start = current.next_position == 1 &&
                  std::none_of(current.command->args().begin(), current.command->args().end(),
                               [&](const Arg& a) {
                                 return a.is_positional() && current.matches.contains_id(a.id());
                               });
  if (!trailing_ && at_start && current.command->has_subcommands()) {
    // A subcommand's name wins over a positional argument that could also take the token; after
    // "--" the same word is a plain value.
    if (const Command* sub = current.command->find_subcommand(token)) {
      ++pos_;
      // `current` may dangle from here on, as the push can move the levels.
      levels_.push_back(Level{sub, {}, 0, 1});
      if (sub->is_help_subcommand()) show_help_of_path();
      return;
    }
    if (current.command->is_allow_external_subcommands()) {
      take_external_subcommand(token);
      return;
    }
  }
  const Arg* arg = current.command->find_positional(current.next_position);
  if (!arg) {
    ++pos_;
    // The same stray word is reported as an unknown subcommand where one could have been meant,
    // and as an unexpected argument otherwise or after "--".
    if (current.command->has_subcommands() && !trailing_) {
      fail(unknown_subcommand(*current.command, token));
    } else {
      fail(CliError::unknown_argument(*current.command, token, std::nullopt, false));
    }
    return;
  }
  MatchedArg* before = current.matches.find(arg->id());
  // A multi-valued positional counts as one occurrence however many tokens it takes; later tokens
  // only add values.
  if (!before || before->occurrences == 0) add_occurrence(*arg, pos_);
  add_value(*arg, token, pos_);
  ++pos_;
  // A multi-valued argument stays current and also receives the positional tokens that follow.
  if (!arg->is_multiple()) ++current.next_position;
}

void Parser::take_external_subcommand(std::string_view name) {
  ArgMatches matches;
  // Creating the entry up front means it exists, with no values, even if nothing follows the name.
  // Later tokens, options and "--" included, are stored as plain strings.
  MatchedArg& values = matches.entry(kExternalSubcommandArgs);
  for (std::size_t i = pos_ + 1; i < args_.size(); ++i) {
    values.values.emplace_back(args_[i]);
    values.raw_values.push_back(args_[i]);
    values.indices.push_back(i);
    ++values.occurrences;
  }
  level().tokens += args_.size() - pos_ - 1;
  external_.emplace(std::string(name), std::move(matches));
  pos_ = args_.size();
}

void Parser::show_help_of_path() {
  // `help a b` shows the long help of `a b` under the command that holds `help`; `help help` and
  // `help --help` show the help of `help` itself.
  const Command* help = levels_.back().command;
  // There is a parent level, since the caller has just pushed the level of `help`. For `help stack
  // log` the target goes from the parent to stack and then to log; without words it stays at the
  // parent.
  const Command* target = levels_[levels_.size() - 2].command;
  for (; pos_ < args_.size(); ++pos_) {
    std::string_view word = args_[pos_];
    if (word == "--help" || word == "-h") throw CliError::display_help(*help, word == "--help");
    const Command* sub = target->find_subcommand(word);
    if (!sub) throw unknown_subcommand(*target, word);
    target = sub;
  }
  throw CliError::display_help(*target, true);
}

void Parser::merge_globals() {
  if (levels_.size() < 2) return;
  std::set<std::string> ids;
  for (const Level& l : levels_) {
    for (const Arg& arg : l.command->args()) {
      if (arg.is_global() || arg.is_propagated()) ids.insert(arg.id());
    }
  }
  for (const std::string& id : ids) {
    MatchedArg merged;
    const Arg* definition = nullptr;
    const Level* last_with = nullptr;
    // Going from the outer to the inner level gives command-line order, because a subcommand's
    // tokens follow its parent's. A repeatable global typed with a before the subcommand and b
    // after it becomes a, b at both levels.
    for (const Level& l : levels_) {
      const MatchedArg* found = l.matches.find(id);
      if (!found) continue;
      definition = l.command->find_arg(id);
      last_with = &l;
      merged.occurrences += found->occurrences;
      for (std::size_t i = 0; i < found->values.size(); ++i) {
        merged.values.push_back(found->values[i]);
        merged.raw_values.push_back(found->raw_values[i]);
        merged.indices.push_back(found->indices[i]);
      }
    }
    // Not typed at any level: nothing is written, so each level can still get its default.
    if (!definition) continue;
    bool once = definition->get_kind() == ArgKind::Flag || definition->get_kind() == ArgKind::One;
    // Repeats within one level were caught when they were added; this finds one use before and one
    // after a subcommand's name.
    if (once && merged.occurrences > 1) {
      fail(CliError::used_twice(*last_with->command, definition->display()));
      merged.values.resize(std::min<std::size_t>(merged.values.size(), 1));
    }
    // The copied values are subtotals of the levels, so they are replaced by the sum: typed twice
    // outside and once inside gives 3.
    if (definition->get_kind() == ArgKind::Count) {
      merged.values = {std::any(merged.occurrences)};
      merged.raw_values = {""};
    }
    for (Level& l : levels_) {
      if (l.command->find_arg(id)) l.matches.entry(id) = merged;
    }
  }
}

// Checks one level and throws at the first kind of failure: conflicts, then missing arguments,
// then a missing subcommand. Run only when errors are not ignored, hence the direct throws.
void Parser::validate(Level& l, bool innermost) {
  const Command& cmd = *l.command;
  // The given arguments in command-line order, with what they conflict with (groups expanded).
  std::vector<const Arg*> given;
  for (const Arg& arg : cmd.args()) {
    if (l.matches.was_given(arg.id())) given.push_back(&arg);
  }
  // Sorted by first position, so a conflict names the argument typed earlier first, whichever of
  // the two declares it.
  std::sort(given.begin(), given.end(), [&](const Arg* a, const Arg* b) {
    return l.matches.find(a->id())->indices.front() < l.matches.find(b->id())->indices.front();
  });
  auto expand = [&](const std::string& id) {
    std::vector<std::string> ids;
    if (const ArgGroup* group = cmd.find_group(id)) {
      ids = group->members();
    } else {
      ids.push_back(id);
    }
    return ids;
  };
  // Looks from `a` to `b` only: through the conflicts of `a` itself, through those of a group that
  // holds `a`, or because both are in a group that admits one member. The caller asks in both
  // directions, so declaring a conflict on one side is enough.
  auto declares_conflict = [&](const Arg& a, const Arg& b) {
    for (const std::string& id : a.conflicts()) {
      for (const std::string& member : expand(id)) {
        if (member == b.id()) return true;
      }
    }
    for (const ArgGroup& group : cmd.groups()) {
      bool a_in = std::find(group.members().begin(), group.members().end(), a.id()) !=
                  group.members().end();
      if (!a_in) continue;
      for (const std::string& id : group.conflicts()) {
        for (const std::string& member : expand(id)) {
          if (member == b.id()) return true;
        }
      }
      bool b_in = std::find(group.members().begin(), group.members().end(), b.id()) !=
                  group.members().end();
      if (b_in && !group.is_multiple() && a.id() != b.id()) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < given.size(); ++i) {
    for (std::size_t j = i + 1; j < given.size(); ++j) {
      if (declares_conflict(*given[i], *given[j]) || declares_conflict(*given[j], *given[i])) {
        throw CliError::conflict(cmd, given[i]->display(), given[j]->display());
      }
    }
  }
  // Collected over all three checks below, so that one error names everything that is lacking.
  std::vector<std::string> missing;
  for (const Arg& arg : cmd.args()) {
    if (arg.is_required() && !l.matches.was_given(arg.id())) missing.push_back(arg.display());
  }
  for (const ArgGroup& group : cmd.groups()) {
    if (!group.is_required()) continue;
    bool any = std::any_of(group.members().begin(), group.members().end(),
                           [&](const std::string& id) { return l.matches.was_given(id); });
    if (any) continue;
    std::string names;
    for (const std::string& id : group.members()) {
      const Arg* member = cmd.find_arg(id);
      if (!member) continue;
      // The first name opens the bracket and later ones add a bar, so two members read as <A|B>.
      // With no known member the text stays empty and nothing is reported.
      names += names.empty() ? "<" : "|";
      names += member->is_positional() ? member->get_value_name() : member->display();
    }
    if (!names.empty()) missing.push_back(names + ">");
  }
  for (const Arg* arg : given) {
    for (const std::string& id : arg->requirements()) {
      for (const std::string& member : expand(id)) {
        const Arg* needed = cmd.find_arg(member);
        if (needed && !l.matches.was_given(member)) missing.push_back(needed->display());
      }
    }
  }
  if (!missing.empty()) throw CliError::missing_required(cmd, missing);
  // Outer levels already have the next level as their subcommand.
  if (innermost && cmd.is_subcommand_required()) throw CliError::missing_subcommand(cmd);
}

// Gives flags and counts an entry even without a default, while other arguments get one only if
// they have a default. These entries have no positions and no occurrences, so `was_given` stays
// false for them.
void Parser::fill_defaults(Level& l) {
  for (const Arg& arg : l.command->args()) {
    if (l.matches.contains_id(arg.id())) continue;
    switch (arg.get_kind()) {
      case ArgKind::Flag: {
        MatchedArg& matched = l.matches.entry(arg.id());
        matched.source = ValueSource::Default;
        if (arg.default_values().empty()) {
          matched.values = {std::any(false)};
          matched.raw_values = {"false"};
        } else {
          // Only the exact text "true" turns the flag on.
          matched.values = {std::any(arg.default_values().front() == "true")};
          matched.raw_values = {arg.default_values().front()};
        }
        break;
      }
      case ArgKind::Count: {
        MatchedArg& matched = l.matches.entry(arg.id());
        matched.source = ValueSource::Default;
        // The same type as a typed count, which readers need: values are read back by their exact
        // type.
        matched.values = {std::any(std::size_t{0})};
        matched.raw_values = {"0"};
        break;
      }
      case ArgKind::One:
      case ArgKind::Repeatable:
      case ArgKind::Several: {
        if (arg.default_values().empty()) break;
        MatchedArg matched;
        matched.source = ValueSource::Default;
        for (const std::string& raw : arg.default_values()) {
          // Defaults pass through the argument's own parser, so they have the same stored type as
          // typed values. A default it refuses throws even when errors are ignored.
          matched.values.push_back(arg.get_value_parser().parse(*l.command, &arg, raw));
          matched.raw_values.push_back(raw);
        }
        l.matches.entry(arg.id()) = std::move(matched);
        break;
      }
      case ArgKind::Help:
      case ArgKind::Version:
        break;
    }
  }
}

}  // namespace

ArgMatches parse_command_line(const Command& root, const std::vector<std::string>& args) {
  if (!root.is_built()) {
    // Works on a copy because the caller's command is const. The copy has to live until the run is
    // over, as the parser points into it.
    Command built = root;
    built.build();
    return Parser(built, args).run();
  }
  return Parser(root, args).run();
}

}  // namespace qv::cli
