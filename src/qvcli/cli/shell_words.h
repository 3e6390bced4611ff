// Splitting a command line into words the way a POSIX shell reads them, without running or
// expanding anything: blanks (space, tab, line feed) separate words; a "#" that begins a word
// starts a comment to the end of the line; single quotes keep everything literally; inside double
// quotes a backslash escapes only "$", "`", '"', "\" and a line feed (an escaped line feed
// disappears) and stays in the word before any other character; outside quotes a backslash takes
// the next character literally, and a backslash before a line feed removes both.
//
// Nothing is expanded: "$HOME", "`cmd`", "~" and "*" stay as written. (The C library's word
// expansion would run command substitutions, so it is not used.)
//
// Completion reads a word while it is being typed, so its quote may still be open, and writes a
// candidate back into such a word: quoted for the context the cursor is in.
//
// Threading: stateless functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The words of `text`, or nullopt when a quote is not closed or the text ends in a backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// One word as typed so far, by the rules above (blanks in it are taken literally), and bash's
// ANSI-C quoting besides: the text between "$'" and "'" with its backslash escapes turned into the
// characters they stand for, as bash does in a UTF-8 locale (a NUL among them ends that text), so
// that a word that completion wrote so reads back.
struct PartialShellWord {
  // Quotes and backslashes removed; a backslash at the very end is dropped.
  std::string text;
  // '\'' or '"' when the word ends inside quotes, '$' inside "$'", else 0.
  char open_quote = 0;
  // Where that quote was opened: its byte offset in the typed word (of the "$" of "$'").
  std::size_t quote_at = 0;
};
PartialShellWord read_partial_shell_word(std::string_view typed);

// `text` as typed inside the quoting context `quote` (0, '\'' or '"'), so that the shell reads it
// back as `text`: outside quotes a backslash before each character the shell would act on (blanks,
// quotes, "\", "$", "`", "|", "&", ";", "(", ")", "<", ">", glob characters, "{", "}", "!", a "#"
// or "~" at `word_start`, and a "~" after "=" or ":", where bash expands it in a word shaped like
// an assignment); inside single quotes a single quote as '\''; inside double quotes a backslash
// before "$", "`", '"' and "\", and a "!" between a closing and an opening quote as \! (bash's
// history expansion would act on it there, and keep a backslash before it). `before` is the
// character of the word that precedes `text` ('\0' for none). A C1 control character is written
// as $'...' with its bytes in octal, between closed and reopened quotes inside quotes, so that
// the line and a listing show it as text.
std::string quote_shell_text(std::string_view text, char quote, bool word_start,
                             char before = '\0');

}  // namespace qv::cli
