// Running a signing program (gpg, gpgsm, ssh-keygen): the run itself with its two log events, the
// private temporary files that hand a signature or key to the program, and the wording of its
// output in errors.
//
// Threading: stateless; every run starts its own process and files.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/file_util.h"
#include "qv/core/process.h"

namespace qv::detail {

struct SigningRun {
  ProcessOutput output;
  // Set when the input could not be written completely (a broken pipe included).
  std::exception_ptr write_error;
  bool broken_pipe = false;
};

// Runs `argv` with `input` on standard input, between the info events "running {what} signing
// command" and "{what} signing command exited" of `target` (fields `command`, `output.status`).
// Throws ProcessError when the program cannot be started or waited for.
SigningRun run_signing_program(std::string_view target, std::string_view what,
                               std::vector<std::string> argv, Stdio stderr_mode,
                               std::string_view input);

// `argv` as the `command` field shows it: each argument quoted.
std::string command_text(const std::vector<std::string>& argv);

// A new file `prefix` + six random letters and digits in the system's temporary directory,
// readable only by us, holding `bytes`; removed when dropped. Throws IoError.
TempFile write_private_temp_file(std::string_view prefix, std::string_view bytes);

// Standard error as error messages show it: invalid UTF-8 replaced, trailing white space removed.
std::string stderr_text(std::string_view bytes);

// At most this many bytes of a program's output are shown when it did not confirm a signature: a
// program may print megabytes, and a failure report is read on a terminal.
inline constexpr std::size_t kAnswerLimit = 2000;

// Why a verifying program did not confirm a signature, as a failure shows it: "{what} {problem}
// ({exit status}):" and a line feed, then its standard error, else its standard output, else "it
// printed nothing", as stderr_text shows it, cut after kAnswerLimit bytes with a last line
// "[{n} more bytes]".
std::string unconfirmed_answer(std::string_view what, std::string_view problem,
                               const ProcessOutput& output);

// The armour a backend's signatures come in: its first line and its last.
struct SignatureArmor {
  std::string_view begin;
  std::string_view end;
};

// More than any signature of the three programs takes (a few kilobytes, certificates included).
// The verifying programs may take minutes over a "signature" of many megabytes (ssh-keygen's time
// grows with the square of its size), so more is refused when it is made.
inline constexpr std::size_t kSignatureLimit = 1 << 20;

// What is wrong with the output of a signing program that exited successfully, for the message
// "... exited successfully but {problem}": "printed nothing"; "printed {n} bytes, more than any
// signature takes (at most {kSignatureLimit})"; "printed no signature (...)" when it does not
// start with `armor.begin`; "printed an incomplete signature (...)" when it does not end with
// `armor.end` (line ends after it aside). nullopt when the output is a signature in that armour.
std::optional<std::string> signature_output_problem(std::string_view output,
                                                    const SignatureArmor& armor);

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qv::detail
