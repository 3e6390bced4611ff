// The one rule for text from outside on the terminal. Text the program did not write itself (a
// commit description, a bookmark name, a forge's answer, a token's source) may hold bytes a
// terminal obeys: ESC starts a sequence that recolours, moves the cursor, retitles the window or
// clears the screen; a carriage return overwrites the line; C1 controls do the same on an 8-bit
// terminal. Such text passes through terminal_text() before it is shown: in questions and their
// echoes (prompts.h applies it to everything it writes), in messages, and on the lines of a
// drawing. Error messages get the same treatment when their chain is formatted (qv/core/error.h).
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qv::cli {

// Where the text is shown, which decides the two characters that differ.
enum class TerminalTextForm {
  // In a message: line feeds stay (an explanation may have several lines), and ESC is spelled
  // out like every other control.
  Message,
  // On one line (a question, a row of a drawing): line feeds are spelled out too, and ESC is
  // shown as U+241B, as the terminal formatters show it.
  Line,
};

// `text` fit to be shown on a terminal. Bytes that are not UTF-8 become U+FFFD first: a lone 0x9B
// is CSI to an 8-bit terminal. Then every control character, C0 (but the line feed of a message),
// DEL and C1, is spelled out ("\u{1b}", "\r", "\u{9b}"), so that no outside text can move the
// cursor, overwrite a line, retitle the window or clear the screen. Every other character stays.
// Escaping an escaped text changes nothing.
std::string terminal_text(std::string_view text, TerminalTextForm form = TerminalTextForm::Message);

}  // namespace qv::cli
