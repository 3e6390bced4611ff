/*
 * Builds the help, usage and version texts from a command's definition. The command's subcommands
 * and arguments are first sorted into headed sections of entries, a styled left part with its
 * plain help text. The widest left part over the whole page then decides whether help stands
 * beside the entries or below them, and at which column. Help texts and the about text go through
 * one wrapping routine, which measures display columns rather than bytes. The after-help text is
 * appended as it was defined, without wrapping.
 */
#include "qvcli/cli/cli_help.h"

#include <algorithm>

#include "qvcli/output/terminal.h"
#include "qvcli/output/text_width.h"

namespace qv::cli {

namespace {

constexpr std::size_t kMaxWidth = 100;
constexpr std::size_t kLongIndent = 10;

struct Entry {
  StyledText spec;
  std::string help;
};

struct Section {
  std::string heading;
  std::vector<Entry> entries;
};

// Options without a short name get four blanks in place of "-f, ", so the long names line up: "-f,
// --fast" above "    --late". The comma appears only when both names exist. Positional arguments
// are shown by their display text alone, with no such padding.
StyledText option_spec(const Arg& arg, const HelpStyles& s) {
  StyledText spec;
  if (arg.is_positional()) {
    spec.append(arg.display(), s.placeholder);
    return spec;
  }
  if (arg.get_short()) {
    spec.append(std::string("-") + *arg.get_short(), s.literal);
    if (arg.get_long()) spec.append(", ");
  } else {
    spec.append("    ");
  }
  if (arg.get_long()) spec.append("--" + *arg.get_long(), s.literal);
  if (arg.takes_value()) {
    spec.append(" ");
    std::string value = "<" + arg.get_value_name() + ">";
    if (arg.get_kind() == ArgKind::Several) value += "...";
    spec.append(value, s.placeholder);
  }
  return spec;
}

// The bracketed notes after an argument's help: aliases, default, possible values.
std::vector<std::string> arg_notes(const Arg& arg) {
  std::vector<std::string> notes;
  std::vector<std::string> aliases;
  for (const NamedAlias& alias : arg.aliases()) {
    if (alias.visible) aliases.push_back("--" + alias.name);
  }
  for (const ShortAlias& alias : arg.short_aliases()) {
    if (alias.visible) aliases.push_back(std::string("-") + alias.name);
  }
  if (!aliases.empty()) notes.push_back("[aliases: " + join(aliases, ", ") + "]");
  if (arg.takes_value() && !arg.default_values().empty()) {
    notes.push_back("[default: " + join(arg.default_values(), " ") + "]");
  }
  std::vector<std::string> values = shown_value_names(arg.get_value_parser().possible_values());
  if (!values.empty()) notes.push_back("[possible values: " + join(values, ", ") + "]");
  return notes;
}

// Notes follow the help after one blank, as in "How [default: auto]". In the long form, help that
// has a line break gets the notes as a paragraph of their own. Without help the notes stand alone,
// with no blank in front.
std::string with_notes(std::string help, const std::vector<std::string>& notes, bool long_form) {
  if (notes.empty()) return help;
  std::string joined = join(notes, " ");
  if (help.empty()) return joined;
  bool paragraph = long_form && help.find('\n') != std::string::npos;
  return help + (paragraph ? "\n\n" : " ") + joined;
}

std::string help_flag_text(const Command& command, bool long_form) {
  if (!command.has_long_help()) return "Print help";
  return long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
}

// Gathers the visible entries in the order they are printed: subcommands, positional arguments,
// options without a heading, then the headed sections. Empty sections are dropped, so the caller
// prints no bare heading. A positional argument goes under "Arguments:" even if it carries a
// heading.
std::vector<Section> sections_of(const Command& command, bool long_form) {
  const HelpStyles& s = command.get_help_styles();
  std::vector<Section> sections;
  Section commands{"Commands:", {}};
  for (const Command& sub : command.subcommands()) {
    if (sub.is_hidden()) continue;
    std::vector<std::string> aliases;
    for (const NamedAlias& alias : sub.aliases()) {
      if (alias.visible) aliases.push_back(alias.name);
    }
    std::string help = sub.get_about();
    if (!aliases.empty())
      help += (help.empty() ? "" : " ") + ("[aliases: " + join(aliases, ", ") + "]");
    commands.entries.push_back({StyledText().append(sub.name(), s.literal), help});
  }
  if (!commands.entries.empty()) sections.push_back(std::move(commands));

  Section positionals{"Arguments:", {}};
  Section options{"Options:", {}};
  std::vector<Section> headed;
  for (const Arg& arg : command.args()) {
    if (arg.is_hidden()) continue;
    std::string help;
    if (arg.get_kind() == ArgKind::Help) {
      help = help_flag_text(command, long_form);
    } else {
      help = long_form && !arg.get_long_help().empty() ? arg.get_long_help() : arg.get_help();
    }
    Entry entry{option_spec(arg, s), with_notes(help, arg_notes(arg), long_form)};
    if (arg.is_positional()) {
      positionals.entries.push_back(std::move(entry));
      continue;
    }
    // The heading is an optional within an optional: not set at all, or set to "none" on purpose.
    // Both end up under "Options:", so the difference is flattened here.
    const std::optional<std::string> heading =
        arg.get_help_heading() ? *arg.get_help_heading() : std::nullopt;
    if (!heading) {
      options.entries.push_back(std::move(entry));
      continue;
    }
    auto it = std::find_if(headed.begin(), headed.end(),
                           [&](const Section& sec) { return sec.heading == *heading + ":"; });
    if (it == headed.end()) {
      headed.push_back({*heading + ":", {}});
      // The iterator has to be taken anew, since push_back may have moved the vector's elements.
      it = headed.end() - 1;
    }
    it->entries.push_back(std::move(entry));
  }
  if (!positionals.entries.empty()) sections.push_back(std::move(positionals));
  if (!options.entries.empty()) sections.push_back(std::move(options));
  for (Section& section : headed) sections.push_back(std::move(section));
  return sections;
}

}  // namespace

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::size_t help_width() {
  std::optional<std::uint16_t> columns = terminal_columns();
  // A reported width of 0 counts as unknown; taken literally it would leave no room for any
  // layout.
  if (!columns || *columns == 0) return kMaxWidth;
  return std::min<std::size_t>(*columns, kMaxWidth);
}

std::string wrap_text(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::string pad(indent, ' ');
  bool first_line = true;
  std::size_t start = 0;
  // The test is `<=` so that a text ending in a line break still yields its last, empty line and
  // keeps that break.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!first_line) out += "\n";
    if (!line.empty()) {
      if (!first_line) out += pad;
      std::size_t lead = line.find_first_not_of(' ');
      std::string_view leading =
          line.substr(0, lead == std::string_view::npos ? line.size() : lead);
      // 0 means "do not wrap". With 10 columns or fewer left after the indent and the line's own
      // leading blanks, wrapping would give a ladder of single words. For width 20 and indent 4
      // the limit is 16 columns, counted from the indent.
      std::size_t available = width > indent + leading.size() + 10 ? width - indent : 0;
      std::size_t column = leading.size();
      out += leading;
      std::size_t pos = leading.size();
      bool first_word = true;
      while (pos < line.size()) {
        std::size_t word_end = line.find(' ', pos);
        if (word_end == std::string_view::npos) word_end = line.size();
        std::string_view word = line.substr(pos, word_end - pos);
        std::size_t word_width = display_width(word);
        if (!first_word) {
          // A word too wide for the limit is moved to a line of its own but not split, so such a
          // line may run past the width.
          if (available != 0 && column + 1 + word_width > available) {
            // Continuation lines repeat the line's own leading blanks after the indent, which
            // keeps indented examples and list items in shape.
            out += "\n" + pad + std::string(leading);
            column = leading.size();
          } else {
            out += ' ';
            ++column;
          }
        }
        out += word;
        column += word_width;
        first_word = false;
        // Steps over one blank only. A second blank in a row makes an empty word, so doubled
        // blanks inside a line are kept.
        pos = word_end + 1;
      }
    }
    first_line = false;
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

StyledText usage_text(const Command& command) {
  const HelpStyles& s = command.get_help_styles();
  StyledText text;
  text.append(command.display_name(), s.literal);
  bool has_options = std::any_of(command.args().begin(), command.args().end(),
                                 [](const Arg& a) { return !a.is_positional() && !a.is_hidden(); });
  if (has_options) text.append(" [OPTIONS]", s.placeholder);
  for (const Arg& arg : command.args()) {
    if (arg.is_positional() && !arg.is_hidden()) {
      text.append(" ");
      text.append(arg.display(), s.placeholder);
    }
  }
  if (command.has_subcommands()) {
    text.append(command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]", s.placeholder);
  }
  return text;
}

StyledText usage_line(const Command& command) {
  StyledText text;
  text.append("Usage:", command.get_help_styles().usage);
  text.append(" ");
  text.append(usage_text(command));
  return text;
}

StyledText render_help(const Command& command, bool long_form) {
  const HelpStyles& s = command.get_help_styles();
  std::size_t width = help_width();
  StyledText out;
  std::string about = long_form && !command.get_long_about().empty() ? command.get_long_about()
                                                                     : command.get_about();
  if (!about.empty()) {
    out.append(wrap_text(about, 0, width));
    out.append("\n\n");
  }
  out.append(usage_line(command));
  out.append("\n");

  std::vector<Section> sections = sections_of(command, long_form);
  // Measured over all sections together, so that help starts in the same column throughout the
  // page.
  std::size_t spec_width = 0;
  for (const Section& section : sections) {
    for (const Entry& entry : section.entries) {
      spec_width = std::max(spec_width, display_width(entry.spec.plain()));
    }
  }
  // Short help also moves below the entries once its column would lie past half the width. With a
  // widest entry of 17 the column is 2 + 17 + 2 = 21: beside at width 100 (half is 50), below at
  // width 40 (half is 20).
  bool next_line = long_form || 2 + spec_width + 2 > width / 2;
  for (const Section& section : sections) {
    out.append("\n");
    out.append(section.heading, s.header);
    out.append("\n");
    // Subcommands keep one compact list even in the long form. The position is tested as well as
    // the heading, because a custom heading "Commands" further down has the same text but is laid
    // out like options.
    bool is_commands = &section == &sections.front() && section.heading == "Commands:";
    for (std::size_t i = 0; i < section.entries.size(); ++i) {
      const Entry& entry = section.entries[i];
      out.append("  ");
      out.append(entry.spec);
      if (entry.help.empty()) {
        out.append("\n");
      } else if (next_line && !is_commands) {
        out.append("\n");
        out.append(std::string(kLongIndent, ' '));
        out.append(wrap_text(entry.help, kLongIndent, width));
        out.append("\n");
      } else {
        std::size_t column = 2 + spec_width + 2;
        // Cannot wrap below zero: `spec_width` is the maximum over the entries, so at least two
        // blanks remain after the widest one.
        out.append(std::string(column - 2 - display_width(entry.spec.plain()), ' '));
        out.append(wrap_text(entry.help, column, width));
        out.append("\n");
      }
      // The empty line goes between entries only; the next section brings its own, so one after
      // the last entry would double it.
      if (long_form && !is_commands && i + 1 < section.entries.size()) out.append("\n");
    }
  }
  const StyledText& after = long_form && !command.get_after_long_help().empty()
                                ? command.get_after_long_help()
                                : command.get_after_help();
  if (!after.empty()) {
    out.append("\n");
    out.append(after);
    std::string plain = after.plain();
    // Ends the text with a line break without doubling one that the definition already has.
    if (!plain.empty() && plain.back() != '\n') out.append("\n");
  }
  return out;
}

std::string render_version(const Command& command) {
  return command.name() + " " + command.get_version().value_or("") + "\n";
}

}  // namespace qv::cli
