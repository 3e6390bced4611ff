/*
 * Builds the text printed for a failure in two passes over the same exception. The first works on
 * strings: it turns the chain of messages into terminal form and appends those causes that the
 * text so far doesn't already show. The second walks the exception objects, since hints live on
 * the command errors and not in the message strings.
 */
#include "vanto/cli/error_report.h"

#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qvcli/output/terminal_text.h"
#include "qvcli/services/command_error.h"

namespace vanto {

namespace {

constexpr std::string_view kCausedBy = "\n  caused by: ";

// Whether `text` already shows `message` whole: ending a line, and starting one or following a
// blank.
bool already_shown(std::string_view text, std::string_view message) {
  if (message.empty()) return true;
  // Later matches count too: in "GitHub API error: GitHub" the "GitHub" at 0 fails because a blank
  // follows it, but the one at 18 ends the text after a blank and is accepted.
  for (std::size_t at = text.find(message); at != std::string_view::npos;
       at = text.find(message, at + 1)) {
    const std::size_t end = at + message.size();
    const bool ends_line = end == text.size() || text[end] == '\n';
    const bool starts_word = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ';
    if (ends_line && starts_word) return true;
  }
  return false;
}

std::string hint_text(const qv::cli::ErrorHint& hint) {
  return std::visit(
      [](const auto& value) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
          return value;
        } else {
          std::string text;
          for (const auto& piece : value.pieces) text += piece.text;
          return text;
        }
      },
      hint);
}

}  // namespace

std::string failure_report(const std::exception& error) {
  // Each text by the terminal's rule: a failure's texts quote names and forge answers.
  std::vector<std::string> chain = qv::error_chain(error);
  for (std::string& message : chain) message = qv::cli::terminal_text(message);
  std::string text = chain.empty() ? std::string() : chain.front();
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // Compared with all the text so far, so a cause is also dropped when an earlier cause line
    // shows it.
    if (already_shown(text, chain[i])) continue;
    text += kCausedBy;
    text += chain[i];
  }
  for (const std::exception* e = &error; e; e = qv::cause_of(*e)) {
    const auto* command = dynamic_cast<const qv::cli::CommandError*>(e);
    if (!command) continue;
    for (const qv::cli::ErrorHint& hint : command->hints()) {
      text += "\nHint: ";
      text += qv::cli::terminal_text(hint_text(hint));
    }
  }
  return text;
}

}  // namespace vanto
