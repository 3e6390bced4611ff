/*
 * Puts questions on the error stream and turns lines of standard input into a bool, an index or a
 * text. A question that has a default but may not be asked is answered at once: its default is
 * written beside it and returned. Otherwise control goes through read_prompt_line, which throws
 * PromptError when asking is not allowed or the input has ended. Yes-or-no and choice questions
 * share one retry loop and differ in the recogniser they hand to it, while free text accepts
 * whatever is not blank. Text is made fit for display only on its way out; returned values stay as
 * they were.
 */
#include "qvcli/output/prompts.h"

#include <cstdlib>

#include "qv/core/utf8.h"
#include "qvcli/output/terminal_text.h"

namespace qv::cli {

namespace {

class PromptErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "prompt"; }
  std::string message(int value) const override {
    // An error_code can carry a number outside the enum; such a value matches no case and gets the
    // generic text after the switch.
    switch (static_cast<PromptErrorKind>(value)) {
      case PromptErrorKind::Unsupported:
        return "Cannot prompt for input since the output is not connected to a terminal";
      case PromptErrorKind::UnexpectedEof:
        return "Prompt canceled by EOF";
    }
    return "prompt error";
  }
};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII capitals move, 'Y' (89) to 'y' (121), so the result does not depend on the locale
    // and the bytes of other characters must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void write_unrecognized(Ui& ui) {
  ui.make_warning_output_no_heading().write_all("unrecognized response\n");
}

// A question and the answers it echoes are one line each, and they often quote outside text (a
// commit's title, a bookmark, a forge's host or change request).
std::string question_text(std::string_view text) {
  return terminal_text(text, TerminalTextForm::Line);
}

// The line "{question}: {answer}" that stands for a question nobody could be asked.
void write_default_taken(Ui& ui, std::string_view question, std::string_view answer) {
  ui.stderr_target().write_formatted("{}: {}\n", question_text(question), question_text(answer));
}

}  // namespace

const std::error_category& prompt_error_category() {
  // Error categories are compared by address, so every code of this kind has to refer to this one
  // object.
  static const PromptErrorCategory category;
  return category;
}

// The enumerator's number becomes the code's value, which kind() casts back. The enum starts at 1
// because an error_code of 0 means success.
PromptError::PromptError(PromptErrorKind kind)
    : IoError(std::error_code(static_cast<int>(kind), prompt_error_category())) {}

bool prompts_allowed(const Ui& ui) {
  if (is_terminal(ui.terminal().err->fd())) return true;
  const char* interactive = std::getenv("QV_INTERACTIVE");
  return interactive != nullptr && std::string_view(interactive) == "1";
}

std::string read_prompt_line(Ui& ui, std::string_view prompt) {
  if (!prompts_allowed(ui)) throw PromptError(PromptErrorKind::Unsupported);
  {
    // The inner block ends the writer, and with it the writer's lock on the stream, before
    // read_line starts to wait for input.
    StreamWriter err = ui.stderr_target();
    err.write_formatted("{}: ", question_text(prompt));
    // The question has no line feed, so a buffering stream could hold it back while the user
    // waits. The writer's destructor would flush too, but it swallows the error that this call
    // lets through.
    err.flush();
  }
  std::string line = ui.terminal().in->read_line();
  // read_line keeps the line feed, so a blank answer arrives as "\n" and only the end of input
  // gives an empty string.
  if (line.empty()) throw PromptError(PromptErrorKind::UnexpectedEof);
  // The last line of the input may lack its line feed; "yes" followed by the end of input still
  // counts as an answer.
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

namespace {

// Asks `question` until `recognise` takes the trimmed answer, or the answer is empty and there is
// a default. An answer not recognised gets a warning and the question again.
template <class T, class Recognise>
T ask_until_recognised(Ui& ui, std::string_view question, std::optional<T> default_value,
                       Recognise recognise) {
  while (true) {
    const std::string line = read_prompt_line(ui, question);
    // The trimmed answer is a view into `line`, so a recogniser must not keep it beyond its call.
    const std::string_view answer = trim_unicode_white_space(line);
    if (answer.empty()) {
      if (default_value) return *default_value;
      // A blank answer without a default repeats the question with no warning.
      continue;
    }
    if (std::optional<T> value = recognise(answer)) return *value;
    write_unrecognized(ui);
  }
}

}  // namespace

bool ask_yes_no(Ui& ui, std::string_view prompt, std::optional<bool> default_answer) {
  const std::string_view suffix = !default_answer ? "(yn)" : *default_answer ? "(Yn)" : "(yN)";
  const std::string question = fmt::format("{} {}", prompt, suffix);
  // Without a default this is skipped, and read_prompt_line throws Unsupported from inside the
  // loop.
  if (default_answer && !prompts_allowed(ui)) {
    write_default_taken(ui, question, *default_answer ? "y" : "n");
    return *default_answer;
  }
  return ask_until_recognised(
      ui, question, default_answer, [](std::string_view answer) -> std::optional<bool> {
        if (ascii_equal_ignoring_case(answer, "y") || ascii_equal_ignoring_case(answer, "yes")) {
          return true;
        }
        if (ascii_equal_ignoring_case(answer, "n") || ascii_equal_ignoring_case(answer, "no")) {
          return false;
        }
        return std::nullopt;
      });
}

std::size_t ask_choice(Ui& ui, std::string_view prompt, std::span<const std::string_view> choices,
                       std::optional<std::size_t> default_index) {
  // Checked before anything else because the default is used below as an index into `choices`.
  QV_ASSERT(!default_index || *default_index < choices.size(),
            "default_index should be within range");
  if (default_index && !prompts_allowed(ui)) {
    write_default_taken(ui, prompt, choices[*default_index]);
    return *default_index;
  }
  return ask_until_recognised(ui, prompt, default_index,
                              [&](std::string_view answer) -> std::optional<std::size_t> {
                                for (std::size_t i = 0; i < choices.size(); ++i) {
                                  // If two choices are equal, the index of the first is returned.
                                  if (choices[i] == answer) return i;
                                }
                                return std::nullopt;
                              });
}

std::size_t ask_choice(Ui& ui, std::string_view prompt, std::span<const std::string> choices,
                       std::optional<std::size_t> default_index) {
  // The views point into the caller's strings, which outlive this call; only the index leaves it.
  const std::vector<std::string_view> views(choices.begin(), choices.end());
  return ask_choice(ui, prompt, std::span<const std::string_view>(views), default_index);
}

std::string ask_text_with_default(Ui& ui, std::string_view prompt,
                                  const std::optional<std::string>& default_text) {
  if (default_text) {
    if (!prompts_allowed(ui)) {
      write_default_taken(ui, prompt, *default_text);
      return *default_text;
    }
    // No loop is needed here: a blank line means the default, and all other text is acceptable.
    const std::string line = read_prompt_line(ui, prompt);
    const std::string_view answer = trim_unicode_white_space(line);
    return answer.empty() ? *default_text : std::string(answer);
  }
  while (true) {
    const std::string line = read_prompt_line(ui, prompt);
    const std::string_view answer = trim_unicode_white_space(line);
    if (!answer.empty()) return std::string(answer);
  }
}

void print_revset_diagnostics(Ui& ui, std::span<const RevsetParseError> diagnostics) {
  for (const RevsetParseError& diagnostic : diagnostics) {
    ui.make_warning_output().write_all("In revset expression\n");
    // One writer serves the whole chain, so its lock keeps other threads' output from landing
    // between an error and its causes.
    StreamWriter err = ui.stderr_target();
    for (const std::string& message : error_chain(diagnostic)) {
      err.write_formatted("{}\n", message);
    }
  }
}

}  // namespace qv::cli
