/*
 * Builds text as a list of styled spans and writes it out with or without terminal sequences.
 * Everything added passes through one append, which keeps the list free of empty spans and of
 * neighbours with equal style.
 */
#include "qvcli/output/styled_text.h"

namespace qv::cli {

HelpStyles HelpStyles::standard() {
  // Roles not assigned below, `placeholder` and `context`, stay plain.
  HelpStyles styles;
  styles.header = {.bold = true, .underline = true};
  styles.error = {.bold = true, .foreground = AnsiColor::Red};
  styles.usage = {.bold = true, .underline = true};
  styles.literal = {.bold = true};
  styles.valid = {.foreground = AnsiColor::Green};
  styles.invalid = {.foreground = AnsiColor::Yellow};
  styles.context_value = {.foreground = AnsiColor::Green};
  return styles;
}

StyledText& StyledText::append(std::string_view text, const TextStyle& style) {
  if (text.empty()) return *this;
  if (!spans_.empty() && spans_.back().style == style) {
    spans_.back().text.append(text);
  } else {
    spans_.push_back({style, std::string(text)});
  }
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  // Going through the other overload merges the spans where the two texts meet.
  for (const Span& span : other.spans_) append(span.text, span.style);
  return *this;
}

std::string StyledText::plain() const {
  std::string out;
  for (const Span& span : spans_) out += span.text;
  return out;
}

std::string StyledText::ansi() const {
  std::string out;
  for (const Span& span : spans_) {
    if (span.style.is_plain()) {
      out += span.text;
      continue;
    }
    if (span.style.bold) out += "\x1b[1m";
    if (span.style.underline) out += "\x1b[4m";
    if (span.style.foreground) {
      out += "\x1b[3";
      // The enumerators run from 0 to 7 in the terminal's order, so Red (1) gives ESC [31m.
      out += static_cast<char>('0' + static_cast<int>(*span.style.foreground));
      out += 'm';
    }
    out += span.text;
    // The reset ends every attribute, so each styled span sets all of its own again.
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace qv::cli
