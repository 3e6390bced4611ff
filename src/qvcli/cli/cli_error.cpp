/*
 * Builds the errors of the command line parser and turns them into the text shown to the user;
 * help and version output travel the same way, as errors whose body is the whole output. A factory
 * taking a Command composes a styled body, and sometimes notes, in that command's styles and hands
 * them to the constructor, which calls set_command() to work out the usage line. rendered() later
 * joins these pieces in a fixed order. An error made from a bare message has no command behind it,
 * so format() has to run before rendered() can show a usage line for it.
 */
#include "qvcli/cli/cli_error.h"

#include "qv/core/utf8.h"
#include "qv/revset/similar_names.h"
#include "qvcli/cli/cli_command.h"
#include "qvcli/cli/cli_help.h"

namespace qv::cli {

namespace {

// "[<label>: a, b, c]" in the context styles.
StyledText context_list(const HelpStyles& styles, std::string_view label,
                        const std::vector<std::string>& values) {
  StyledText text;
  text.append("[", styles.context);
  text.append(label, styles.context);
  text.append(": ", styles.context);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.append(", ", styles.context);
    text.append(values[i], styles.context_value);
  }
  text.append("]", styles.context);
  return text;
}

// The indent before a tip is not added here: rendered() puts two spaces before each note that has
// text.
StyledText tip(const HelpStyles& styles, const StyledText& content) {
  StyledText text;
  text.append("tip:", styles.valid);
  text.append(" ");
  text.append(content);
  return text;
}

// Accepts null. The fallback is static because a reference to it is returned and must outlive the
// call.
const HelpStyles& styles_of(const Command* command) {
  static const HelpStyles standard = HelpStyles::standard();
  return command ? command->get_help_styles() : standard;
}

}  // namespace

// The text goes unstyled to both Error and body_. No command is known here, so usage_ stays unset
// until format() supplies one.
CliError::CliError(CliErrorKind kind, std::string message)
    : Error(message), kind_(kind), body_(message), styles_(HelpStyles::standard()) {}

// A null command is allowed and gives the standard styles without a usage line. The base class is
// initialized first, so body.plain() reads the text before body_ takes it by move.
CliError::CliError(CliErrorKind kind, StyledText body, std::vector<StyledText> notes,
                   const Command* command)
    : Error(body.plain()),
      kind_(kind),
      body_(std::move(body)),
      notes_(std::move(notes)),
      styles_(styles_of(command)) {
  if (command) set_command(*command);
}

// Calling this again with another command replaces the styles and the usage line, but body_ and
// notes_ stay as they were built. No usage line is computed for the three help and version kinds,
// since rendered() returns their body alone.
void CliError::set_command(const Command& command) {
  styles_ = command.get_help_styles();
  formatted_ = true;
  if (use_stderr() && kind_ != CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) {
    usage_ = usage_line(command);
  }
}

CliError& CliError::format(const Command& command) {
  set_command(command);
  return *this;
}

// Help shown because an argument or subcommand is missing still counts as a failure here and goes
// to stderr, unlike help or a version that was asked for.
bool CliError::use_stderr() const {
  return kind_ != CliErrorKind::DisplayHelp && kind_ != CliErrorKind::DisplayVersion;
}

// Each block after the first begins with its own newline, so absent blocks leave no stray blank
// lines. An unknown "--colr" with a similar "--color" gives "error: unexpected argument '--colr'
// found", a blank line, "  tip: a similar argument exists: '--color'", a blank line, the usage
// line, a blank line, and the pointer to --help.
StyledText CliError::rendered() const {
  if (kind_ == CliErrorKind::DisplayHelp || kind_ == CliErrorKind::DisplayVersion ||
      kind_ == CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) {
    return body_;
  }
  StyledText text;
  text.append("error:", styles_.error);
  text.append(" ");
  text.append(body_);
  text.append("\n");
  if (!notes_.empty()) {
    text.append("\n");
    for (const StyledText& note : notes_) {
      // An empty note is a blank separator line, as invalid_value() uses it; skipping the indent
      // keeps trailing spaces out of it.
      if (!note.empty()) text.append("  ");
      text.append(note);
      text.append("\n");
    }
  }
  if (usage_) {
    text.append("\n");
    text.append(*usage_);
    text.append("\n");
  }
  if (formatted_) {
    text.append("\nFor more information, try '");
    text.append("--help", styles_.literal);
    text.append("'.\n");
  }
  return text;
}

CliError CliError::display_help(const Command& command, bool long_form) {
  return CliError(CliErrorKind::DisplayHelp, render_help(command, long_form), {}, &command);
}

CliError CliError::display_version(const Command& command) {
  return CliError(CliErrorKind::DisplayVersion, StyledText(render_version(command)), {}, &command);
}

// Takes the short form of the help. The separate kind is what makes use_stderr() answer
// differently than for display_help().
CliError CliError::display_help_on_missing(const Command& command) {
  return CliError(CliErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
                  render_help(command, false), {}, &command);
}

// The token may hold bytes that are not UTF-8, so it is shown through utf8_lossy(). Both tips can
// appear, the similar name first; for the token "-x" the second one reads "to pass '-x' as a
// value, use '-- -x'".
CliError CliError::unknown_argument(const Command& command, std::string_view token,
                                    std::optional<std::string> similar, bool suggest_escape) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body;
  body.append("unexpected argument '");
  body.append(utf8_lossy(token), s.invalid);
  body.append("' found");
  std::vector<StyledText> notes;
  if (similar) {
    StyledText content("a similar argument exists: '");
    content.append(*similar, s.valid);
    content.append("'");
    notes.push_back(tip(s, content));
  }
  if (suggest_escape) {
    StyledText content("to pass '");
    content.append(utf8_lossy(token), s.valid);
    content.append("' as a value, use '");
    content.append("-- " + utf8_lossy(token), s.valid);
    content.append("'");
    notes.push_back(tip(s, content));
  }
  return CliError(CliErrorKind::UnknownArgument, std::move(body), std::move(notes), &command);
}

CliError CliError::invalid_subcommand(const Command& command, std::string_view name,
                                      std::vector<std::string> similar) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("unrecognized subcommand '");
  body.append(utf8_lossy(name), s.invalid);
  body.append("'");
  std::vector<StyledText> notes;
  if (!similar.empty()) {
    StyledText content(similar.size() == 1 ? "a similar subcommand exists: "
                                           : "some similar subcommands exist: ");
    for (std::size_t i = 0; i < similar.size(); ++i) {
      if (i > 0) content.append(", ");
      content.append("'");
      content.append(similar[i], s.valid);
      content.append("'");
    }
    notes.push_back(tip(s, content));
  }
  return CliError(CliErrorKind::InvalidSubcommand, std::move(body), std::move(notes), &command);
}

// Lists the possible values, if there are any, and adds a tip naming the closest one when it is
// close enough.
CliError CliError::invalid_value(const Command& command, std::string_view value,
                                 const std::vector<std::string>& possible,
                                 std::string_view arg_display) {
  const HelpStyles& s = command.get_help_styles();
  std::string shown = utf8_lossy(value);
  StyledText body("invalid value '");
  body.append(shown, s.invalid);
  body.append("' for '");
  body.append(arg_display, s.literal);
  body.append("'");
  std::vector<StyledText> notes;
  if (!possible.empty()) notes.push_back(context_list(s, "possible values", possible));
  std::vector<std::string_view> candidates(possible.begin(), possible.end());
  std::string best;
  // A candidate must score strictly above this, and above the best so far, so the first of equals
  // wins: scores of 0.7, 0.8 and 0.8 pick the second candidate. The comparison uses the lossy
  // text, not the raw bytes.
  double best_score = 0.7;
  for (std::string_view candidate : candidates) {
    double score = jaro_similarity(shown, candidate);
    if (score > best_score) {
      best_score = score;
      best = std::string(candidate);
    }
  }
  if (!best.empty()) {
    // A blank line between the list and the tip. A best match can only come from a non-empty list,
    // so there is always a list above it.
    notes.emplace_back();
    StyledText content("a similar value exists: '");
    content.append(best, s.valid);
    content.append("'");
    notes.push_back(tip(s, content));
  }
  return CliError(CliErrorKind::InvalidValue, std::move(body), std::move(notes), &command);
}

CliError CliError::value_validation(const Command& command, std::string_view value,
                                    std::string_view arg_display, std::string_view reason) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("invalid value '");
  body.append(utf8_lossy(value), s.invalid);
  body.append("' for '");
  body.append(arg_display, s.literal);
  body.append("': ");
  body.append(reason);
  return CliError(CliErrorKind::ValueValidation, std::move(body), {}, &command);
}

// Shares the kind InvalidValue with invalid_value(), so code that checks only the kind cannot tell
// them apart. Nothing was typed to compare, hence no tip.
CliError CliError::missing_value(const Command& command, std::string_view arg_display,
                                 const std::vector<std::string>& possible) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("a value is required for '");
  body.append(arg_display, s.literal);
  body.append("' but none was supplied");
  std::vector<StyledText> notes;
  if (!possible.empty()) notes.push_back(context_list(s, "possible values", possible));
  return CliError(CliErrorKind::InvalidValue, std::move(body), std::move(notes), &command);
}

CliError CliError::unexpected_value(const Command& command, std::string_view value,
                                    std::string_view arg_display) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("unexpected value '");
  body.append(utf8_lossy(value), s.invalid);
  body.append("' for '");
  body.append(arg_display, s.literal);
  body.append("' found; no more were expected");
  return CliError(CliErrorKind::TooManyValues, std::move(body), {}, &command);
}

CliError CliError::too_few_values(const Command& command, std::string_view arg_display,
                                  std::size_t min, std::size_t given) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body;
  body.append(std::to_string(min), s.valid);
  body.append(" values required by '");
  body.append(arg_display, s.literal);
  body.append("'; only ");
  body.append(std::to_string(given), s.invalid);
  // The verb agrees with the count given: "only 1 was provided", but "only 0 were provided".
  body.append(given == 1 ? " was provided" : " were provided");
  return CliError(CliErrorKind::TooFewValues, std::move(body), {}, &command);
}

// Uses the same kind as conflict(): an argument repeated is treated as one in conflict with
// itself.
CliError CliError::used_twice(const Command& command, std::string_view arg_display) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("the argument '");
  body.append(arg_display, s.invalid);
  body.append("' cannot be used multiple times");
  return CliError(CliErrorKind::ArgumentConflict, std::move(body), {}, &command);
}

CliError CliError::conflict(const Command& command, std::string_view first,
                            std::string_view second) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("the argument '");
  body.append(first, s.invalid);
  body.append("' cannot be used with '");
  body.append(second, s.invalid);
  body.append("'");
  return CliError(CliErrorKind::ArgumentConflict, std::move(body), {}, &command);
}

CliError CliError::missing_required(const Command& command, const std::vector<std::string>& args) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("the following required arguments were not provided:");
  // The names are part of the body, not notes, so they follow the heading directly without the
  // blank line that rendered() puts before notes.
  for (const std::string& arg : args) {
    body.append("\n  ");
    body.append(arg, s.valid);
  }
  return CliError(CliErrorKind::MissingRequiredArgument, std::move(body), {}, &command);
}

CliError CliError::missing_subcommand(const Command& command) {
  const HelpStyles& s = command.get_help_styles();
  StyledText body("'");
  body.append(command.display_name(), s.invalid);
  body.append("' requires a subcommand but one was not provided");
  std::vector<std::string> names;
  for (const Command& sub : command.subcommands()) {
    // Hidden subcommands are not revealed. If none is visible, the note is still added, as
    // "[subcommands: ]".
    if (!sub.is_hidden()) names.push_back(sub.name());
  }
  std::vector<StyledText> notes;
  notes.push_back(context_list(s, "subcommands", names));
  return CliError(CliErrorKind::MissingSubcommand, std::move(body), std::move(notes), &command);
}

CliError CliError::invalid_utf8(const Command& command) {
  return CliError(CliErrorKind::InvalidUtf8,
                  StyledText("invalid UTF-8 was detected in one or more arguments"), {}, &command);
}

// Has no Command to draw on, so it uses the message constructor; a caller that knows the command
// can add its styles and usage with format().
CliError CliError::missing_entry(std::string_view id) {
  return CliError(CliErrorKind::MissingRequiredArgument,
                  "the following required argument was not provided: " + std::string(id));
}

}  // namespace qv::cli
