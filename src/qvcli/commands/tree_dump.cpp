/*
 * Turns a command tree into an indented text listing by walking it depth first. One object carries
 * the output buffer: the command step writes a command's own properties, hands its arguments and
 * groups to their own steps, then calls itself for each subcommand one level deeper. Every step
 * appends through the same line writer, so the order of calls is the order of the listing.
 * Changing that order changes any stored listing it is compared with.
 */
#include "qvcli/commands/tree_dump.h"

#include <string_view>
#include <vector>

#include "qvcli/cli/cli_help.h"

namespace qv::cli {

namespace {

// Collects the listing in `out_`. Callers run `command` on the root first and `take` last, because
// `take` moves the buffer out.
class Dumper {
 public:
  void command(const Command& command, std::size_t depth);
  std::string take() { return std::move(out_); }

 private:
  // Each level indents by two spaces, so depth 2 gives four, and every line ends in a newline, the
  // last one included.
  void line(std::size_t depth, std::string_view text) {
    out_.append(depth * 2, ' ');
    out_ += text;
    out_ += '\n';
  }
  // A text of one line follows its key; a longer one goes on lines of its own.
  void text(std::size_t depth, std::string_view key, std::string_view value) {
    // An empty text leaves out its key as well, so an absent help text adds no line.
    if (value.empty()) return;
    if (value.find('\n') == std::string_view::npos) {
      line(depth, std::string(key) + ": " + std::string(value));
      return;
    }
    line(depth, std::string(key) + ":");
    std::size_t start = 0;
    // `<=` keeps a final newline visible. For "a\n", of size 2, the first round writes "| a" and
    // sets start to 2; the second finds an empty piece and writes "|"; start is then 3 and the
    // loop ends. With `<` the last line would be lost.
    while (start <= value.size()) {
      std::size_t end = value.find('\n', start);
      if (end == std::string_view::npos) end = value.size();
      std::string_view piece = value.substr(start, end - start);
      // A blank line becomes a bare bar, which avoids trailing spaces in the listing.
      line(depth + 1, piece.empty() ? "|" : "| " + std::string(piece));
      start = end + 1;
    }
  }
  void arg(const Arg& arg, std::size_t depth);
  void group(const ArgGroup& group, std::size_t depth);

  std::string out_;
};

// These names are part of the listing's format, so rewording one changes every listing that
// contains it. The "?" after the switch is reached only by a value that matches no case.
std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Flag:
      return "flag";
    case ArgKind::Count:
      return "count";
    case ArgKind::One:
      return "one value";
    case ArgKind::Repeatable:
      return "repeatable";
    case ArgKind::Several:
      return "several values";
    case ArgKind::Help:
      return "help";
    case ArgKind::Version:
      return "version";
  }
  return "?";
}

std::string_view hint_name(ValueHint hint) {
  switch (hint) {
    case ValueHint::Unknown:
      // Not printed: `arg` skips the hint line for Unknown.
      return "";
    case ValueHint::AnyPath:
      return "any path";
    case ValueHint::FilePath:
      return "file path";
    case ValueHint::DirPath:
      return "directory path";
    case ValueHint::Url:
      return "URL";
  }
  return "?";
}

std::string_view visibility(bool visible) { return visible ? "(visible)" : "(hidden)"; }

// Aliases, arguments, groups and subcommands are listed in the order the command returns them,
// without sorting, so reordering a declaration can show up as a difference.
void Dumper::command(const Command& command, std::size_t depth) {
  line(depth, "command " + command.name());
  std::size_t in = depth + 1;
  for (const NamedAlias& alias : command.aliases()) {
    line(in, "alias " + alias.name + " " + std::string(visibility(alias.visible)));
  }
  if (command.is_hidden()) line(in, "hidden");
  if (command.is_subcommand_required()) line(in, "subcommand required");
  if (command.is_arg_required_else_help()) line(in, "help when given nothing");
  text(in, "about", command.get_about());
  text(in, "long about", command.get_long_about());
  // `this->` is needed because the loop variable has the same name as the member function and
  // hides it.
  for (const Arg& arg : command.args()) this->arg(arg, in);
  for (const ArgGroup& group : command.groups()) this->group(group, in);
  for (const Command& sub : command.subcommands()) this->command(sub, in);
}

// Writes the `arg` line at the given depth and the properties one level below it. The form, value
// name and kind lines are always written; the others depend on what the argument has.
void Dumper::arg(const Arg& arg, std::size_t depth) {
  line(depth, "arg " + arg.id());
  std::size_t in = depth + 1;
  if (arg.is_positional()) {
    line(in, "form: positional " + std::to_string(arg.position()));
  } else {
    // The long form comes first when both exist, as in `--revision -r`.
    std::vector<std::string> forms;
    if (arg.get_long()) forms.push_back("--" + *arg.get_long());
    if (arg.get_short()) forms.push_back(std::string("-") + *arg.get_short());
    line(in, "form: " + join(forms, " "));
  }
  for (const NamedAlias& alias : arg.aliases()) {
    line(in, "alias --" + alias.name + " " + std::string(visibility(alias.visible)));
  }
  for (const ShortAlias& alias : arg.short_aliases()) {
    line(in,
         std::string("short alias -") + alias.name + " " + std::string(visibility(alias.visible)));
  }
  line(in, "value name: " + arg.get_value_name());
  std::string kind(kind_name(arg.get_kind()));
  // The range shows an open upper end as nothing after the dots: a minimum of 1 without a limit
  // gives "several values (1..)", and 0 to 3 gives "several values (0..3)".
  if (arg.get_kind() == ArgKind::Several) {
    kind += " (" + std::to_string(arg.min_values()) + "..";
    if (arg.max_values() != Arg::kUnbounded) kind += std::to_string(arg.max_values());
    kind += ")";
  }
  line(in, "kind: " + kind);
  // An argument that takes no value, such as a flag, gets neither a value line nor possible
  // values.
  if (arg.takes_value()) {
    const ValueParser& parser = arg.get_value_parser();
    // A parser without a name shows as "?", so the line still says that a value is taken.
    std::string value = "value: " + (parser.name().empty() ? "?" : parser.name());
    if (arg.get_value_delimiter()) {
      value += " [delimiter \"" + std::string(1, *arg.get_value_delimiter()) + "\"]";
    }
    if (arg.is_allow_hyphen_values()) value += " [hyphen values]";
    line(in, value);
    for (const PossibleValue& possible : parser.possible_values()) {
      std::string entry = "possible value " + possible.name;
      if (!possible.help.empty()) entry += ": " + possible.help;
      if (!possible.aliases.empty()) entry += " [aliases " + join(possible.aliases, ", ") + "]";
      if (possible.hidden) entry += " [hidden]";
      line(in, entry);
    }
  }
  if (!arg.default_values().empty()) {
    std::string defaults = "default:";
    // Quotes keep an empty default visible and show where a default containing spaces ends.
    for (const std::string& value : arg.default_values()) defaults += " \"" + value + "\"";
    line(in, defaults);
  }
  if (arg.is_required()) line(in, "required");
  if (!arg.conflicts().empty()) line(in, "conflicts with: " + join(arg.conflicts(), ", "));
  if (!arg.requirements().empty()) line(in, "requires: " + join(arg.requirements(), ", "));
  if (!arg.get_completion_name().empty()) line(in, "completion: " + arg.get_completion_name());
  if (arg.get_value_hint() != ValueHint::Unknown) {
    line(in, "value hint: " + std::string(hint_name(arg.get_value_hint())));
  }
  // The heading has two levels: the outer one tells whether a heading was set at all, the inner
  // one whether it holds a text. Both are tested before the double dereference, and a heading set
  // to nothing prints no line.
  if (arg.get_help_heading() && *arg.get_help_heading()) {
    line(in, "heading: " + **arg.get_help_heading());
  }
  if (arg.is_hidden()) line(in, "hidden");
  if (arg.is_global()) line(in, "global");
  text(in, "help", arg.get_help());
  text(in, "long help", arg.get_long_help());
}

// Puts the whole group on one line. A group without members says "none", while an empty conflict
// list is left out.
void Dumper::group(const ArgGroup& group, std::size_t depth) {
  std::string entry = "group " + group.id() + ": ";
  entry += group.is_multiple() ? "several" : "one at most";
  entry += group.is_required() ? ", required" : ", not required";
  entry += "; members: " + (group.members().empty() ? "none" : join(group.members(), ", "));
  if (!group.conflicts().empty()) entry += "; conflicts with: " + join(group.conflicts(), ", ");
  line(depth, entry);
}

}  // namespace

// Each call uses its own Dumper, so calls share no buffer. The root starts at depth 0, without
// indentation.
std::string dump_command_tree(const Command& command) {
  Dumper dumper;
  dumper.command(command, 0);
  return dumper.take();
}

}  // namespace qv::cli
