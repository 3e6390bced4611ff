// Dynamic shell completion: the program answers for itself. A shell's completion function runs
// the program again with the environment variable (e.g. COMPLETE=bash) set and the arguments
// "--" and the words typed so far, the last of them the word under the cursor up to the cursor
// (possibly empty); the program prints one candidate per line and ends. Run with the variable set
// and no "--", the program prints the shell's registration script instead.
//
// zsh, fish, elvish and PowerShell hand over the words with their quoting removed and quote what
// they put in themselves. bash does neither: it gives the words as typed, and before "--" how
// many bytes of the last one it keeps when it puts a candidate in (it splits words at "=" and
// ":", and replaces only the last piece); the program reads the quotes and writes each candidate
// as the text that replaces the rest, quoted for where the cursor stands, or, for file-system
// paths, unquoted for bash to quote, mark and list as it does its own file names (bash looks
// that piece up from the current directory, so a path that it split is quoted and marked here). zsh
// and fish also give the word under the cursor as typed before "--": only a "~", "~user" or "$HOME"
// that stood unquoted at its start is expanded when paths are listed, and the candidates keep it as
// typed. (elvish hands over the word expanded already.)
//
// Output: bash a first line "filenames" for paths, or "nospace" when every value goes on (a
// directory, a key and its "="), else an empty one, then the replacing texts;
// zsh a first line with what begins the word and stays as typed (a "~/" or "$HOME/" before
// paths; else empty), then the value without it, a NUL and the help; elvish the value, a NUL and
// the help (and for a value with a C1 control character a NUL and the value as it is shown); fish
// and PowerShell the value, a tab and the help (a value with a tab is left out there). A value with
// a line break is left out everywhere; a help is cut at its first line break.
//
// Threading: main thread only (the environment is changed).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

struct CompletionAnswer {
  std::vector<CompletionCandidate> candidates;
  // They are file-system paths: the value's argument has nothing attached but a path hint.
  bool paths = false;
  // The bytes before the path that every candidate begins with: a "--name=" of the word, and
  // the values before the last delimiter.
  std::size_t path_at = 0;
};

// The candidates for the last of `words` (`words[0]` is the program name; the last may be
// empty), against the built command `root`. Value completers and providers are called here.
// With `home`, a leading "~/", "~user/" or "$HOME/" of a path that makes up the whole last word
// is listed where the shell expands it to, and kept as typed in the candidates.
CompletionAnswer answer_completion(const Command& root, const std::vector<std::string>& words,
                                   bool home);
// The candidates of answer_completion without `home`.
std::vector<CompletionCandidate> complete_words(const Command& root,
                                                const std::vector<std::string>& words);

std::string format_candidates(std::string_view shell,
                              const std::vector<CompletionCandidate>& candidates);

// bash's lines for `candidates` of the word `typed` (as typed, quotes included) of which bash keeps
// the first `kept` bytes: for each candidate that begins with what those bytes read as, the text
// after it, quoted for the context at the cursor (inside an open quote, the text goes after that
// quote; where all the texts go on with characters written with a backslash, the first of these
// characters goes in quotes, and where all go on with C1 control characters, the first of these
// goes after an empty "''", so that what the texts have in common never ends in a lone backslash
// or inside "$'...'"), or with `file_names` as it stands, for bash to quote, and without the "/"
// that ends a directory, which bash adds. Nothing inside an unfinished "$'".
// format_candidates("bash", ...) is this with nothing typed.
std::string format_bash_candidates(const std::vector<CompletionCandidate>& candidates,
                                   std::string_view typed, std::size_t kept,
                                   bool file_names = false);

// bash's whole answer for `answer`: a first line "filenames" when bash is to take the lines as
// file names (paths whose text bash replaces is the whole path, none with a C1 control
// character), else "nospace" when every candidate offered goes on (a directory; of values that
// are not paths, one ending in "=" or "/"), else an empty one; then format_bash_candidates.
std::string format_bash_answer(const CompletionAnswer& answer, std::string_view typed,
                               std::size_t kept);

// The script that registers `program` (run as `program_path`) for dynamic completion.
std::string completion_registration_script(std::string_view shell, std::string_view program,
                                           std::string_view program_path, std::string_view var);

// When `var` is set (and not empty) in the environment: removes it, writes the registration
// script or the candidates to `out` and returns the exit status (0; 2 with a message on `err`
// for a shell that is not in `shells`). Returns nullopt when `var` is not set. `args` are the
// process arguments, the program path first. While the request is answered,
// completion_request_args() holds the program path, "--" and the words as completers see them.
std::optional<int> complete_from_env(const std::function<Command()>& factory, const char* var,
                                     std::span<const std::string_view> shells,
                                     const std::vector<std::string>& args,
                                     const std::function<void(std::string_view)>& out,
                                     const std::function<void(std::string_view)>& err);

// The arguments of the completion request being answered (see complete_from_env); empty before.
const std::vector<std::string>& completion_request_args();

// The end of a zsh completion file that defines `fn`: run it when the completion system loads the
// file from its path, register it for `program` when the file is sourced.
std::string zsh_autoload_or_register(std::string_view fn, std::string_view program);

// Quotes `text` for a POSIX shell, fish, elvish and PowerShell alike: single quotes, with each
// single quote inside written as the shell needs it.
std::string shell_single_quote(std::string_view shell, std::string_view text);

}  // namespace qv::cli
