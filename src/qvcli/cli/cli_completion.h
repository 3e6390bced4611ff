// Dynamic shell completion: the program answers for itself. A shell's completion function runs
// the program again with the environment variable (e.g. COMPLETE=bash) set and the arguments
// "--" and the words typed so far, the last of them the word under the cursor (possibly empty);
// the program prints one candidate per line and ends. Run with the variable set and no "--", the
// program prints the shell's registration script instead.
//
// Candidate lines: bash the value alone; fish, elvish and powershell the value, a tab and the
// help; zsh the value with ":" escaped, ":" and the help.
//
// Threading: main thread only (the environment is changed).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvcli/cli/cli_command.h"

namespace qv::cli {

// The candidates for the last of `words` (`words[0]` is the program name; the last may be
// empty), against the built command `root`. Value completers and providers are called here.
std::vector<CompletionCandidate> complete_words(const Command& root,
                                                const std::vector<std::string>& words);

std::string format_candidates(std::string_view shell,
                              const std::vector<CompletionCandidate>& candidates);

// The script that registers `program` (run as `program_path`) for dynamic completion.
std::string completion_registration_script(std::string_view shell, std::string_view program,
                                           std::string_view program_path, std::string_view var);

// When `var` is set (and not empty) in the environment: removes it, writes the registration
// script or the candidates to `out` and returns the exit status (0; 2 with a message on `err`
// for a shell that is not in `shells`). Returns nullopt when `var` is not set. `args` are the
// process arguments, the program path first.
std::optional<int> complete_from_env(const std::function<Command()>& factory, const char* var,
                                     std::span<const std::string_view> shells,
                                     const std::vector<std::string>& args,
                                     const std::function<void(std::string_view)>& out,
                                     const std::function<void(std::string_view)>& err);

// The end of a zsh completion file that defines `fn`: run it when the completion system loads the
// file from its path, register it for `program` when the file is sourced.
std::string zsh_autoload_or_register(std::string_view fn, std::string_view program);

// Quotes `text` for a POSIX shell, fish, elvish and PowerShell alike: single quotes, with each
// single quote inside written as the shell needs it.
std::string shell_single_quote(std::string_view shell, std::string_view text);

}  // namespace qv::cli
