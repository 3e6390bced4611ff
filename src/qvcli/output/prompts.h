// Questions asked on the terminal: yes or no, a choice among words, a free text. The question goes
// to the output handle's error stream (the terminal, or the pager while one runs), so standard
// output stays clean for the command's result; the answer is one line of standard input. Without
// a terminal a question with a default takes it and says so on one line ("{question}: {default}");
// one without a default fails. Everything a prompt writes, question and echoed answer, is shown
// by the rule for outside text on one line (terminal_text.h): a question may quote a commit's
// title or a forge's text, and no part of it may drive the terminal.
//
// Also the warnings of the revision-set parser, printed when revisions are resolved.
//
// Threading: prompts block the calling thread until a line is read; standard input is read under
// its own lock, and text typed ahead stays for the next prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/revset/revset_parse_error.h"
#include "qvcli/output/ui.h"

namespace qv::cli {

// The two failures of a prompt, as I/O errors with their own texts: kind unsupported, "Cannot
// prompt for input since the output is not connected to a terminal", and kind unexpected end of
// file, "Prompt canceled by EOF".
enum class PromptErrorKind { Unsupported = 1, UnexpectedEof };
const std::error_category& prompt_error_category();

class PromptError : public IoError {
 public:
  explicit PromptError(PromptErrorKind kind);
  PromptErrorKind kind() const { return static_cast<PromptErrorKind>(code().value()); }
};

// Whether the handle's standard error is a terminal, or QV_INTERACTIVE is exactly "1".
bool prompts_allowed(const Ui& ui);

// Writes "{prompt}: " to the error-stream target and reads one line, without its line feed.
// Throws PromptError or the IoError of the write or read.
std::string read_prompt_line(Ui& ui, std::string_view prompt);

// Asks "{prompt} (Yn)", "(yN)" or "(yn)" until the answer is y, yes, n or no (any letter case) or
// empty with a default.
bool ask_yes_no(Ui& ui, std::string_view prompt, std::optional<bool> default_answer);

// Asks `prompt` until the answer equals one of `choices` exactly, or is empty with a default;
// returns the index. `default_index` must lie inside `choices`.
std::size_t ask_choice(Ui& ui, std::string_view prompt, std::span<const std::string_view> choices,
                       std::optional<std::size_t> default_index);
std::size_t ask_choice(Ui& ui, std::string_view prompt, std::span<const std::string> choices,
                       std::optional<std::size_t> default_index);

// With a default: one answer, the default when empty. Without: asks until the answer is not empty.
// The answer is trimmed.
std::string ask_text_with_default(Ui& ui, std::string_view prompt,
                                  const std::optional<std::string>& default_text);

// For each diagnostic: "Warning: In revset expression", then its message and each cause's message
// on lines of their own.
void print_revset_diagnostics(Ui& ui, std::span<const RevsetParseError> diagnostics);

}  // namespace qv::cli
