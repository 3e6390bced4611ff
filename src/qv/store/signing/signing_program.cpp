/*
 * Runs a signing program and turns what it printed into text for errors. A run starts the child,
 * feeds it the input and then waits; a failed write is recorded in the result instead of thrown,
 * so the caller can weigh it against the exit status and the output. The helpers take raw output
 * that need not be valid UTF-8, and unconfirmed_answer shows its excerpt through stderr_text.
 */
#include "qv/store/signing/signing_program.h"

#include <cerrno>

#include <fmt/format.h>

#include "qv/core/held_error.h"
#include "qv/core/log.h"
#include "qv/core/utf8.h"
#include "qv/store/signing/signing_error.h"

namespace qv::detail {

std::string command_text(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    out += debug_text(arg);
  }
  return out;
}

SigningRun run_signing_program(std::string_view target, std::string_view what,
                               std::vector<std::string> argv, Stdio stderr_mode,
                               std::string_view input) {
  // Built before argv is moved into the spec, because both log events need it.
  const std::string command = command_text(argv);
  QV_LOG_EVENT(LogLevel::Info, target, fmt::format("running {} signing command", what),
               {"command", command});
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stderr_mode = stderr_mode;
  ChildProcess child(spec);
  SigningRun run;
  try {
    if (!child.write_stdin(input)) {
      run.broken_pipe = true;
      run.write_error = std::make_exception_ptr(IoError(EPIPE));
    }
  } catch (const ProcessError&) {
    run.write_error = std::current_exception();
  }
  // Reached after a failed write too: the exit status and standard error may tell why the program
  // stopped reading.
  run.output = child.wait();
  QV_LOG_EVENT(LogLevel::Info, target, fmt::format("{} signing command exited", what),
               {"command", command}, {"output.status", run.output.status_text()});
  return run;
}

TempFile write_private_temp_file(std::string_view prefix, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) throw IoError(ec);
  TempFile file = TempFile::create_in(dir, 0600, prefix);
  write_all(file.file(), bytes);
  return file;
}

std::string stderr_text(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  const std::string_view trimmed = trim_unicode_white_space(text);
  // Only the end is trimmed: keep what precedes the first non-blank character.
  const std::size_t end = trimmed.empty() ? 0 : (trimmed.data() - text.data()) + trimmed.size();
  return text.substr(0, end);
}

std::string unconfirmed_answer(std::string_view what, std::string_view problem,
                               const ProcessOutput& output) {
  std::string_view said = output.stderr_data;
  if (trim_unicode_white_space(said).empty()) said = output.stdout_data;
  std::string text;
  if (trim_unicode_white_space(said).empty()) {
    text = "it printed nothing";
  } else if (said.size() <= kAnswerLimit) {
    text = stderr_text(said);
  } else {
    // The limit counts raw bytes, before invalid UTF-8 is replaced: of 2500 bytes, 2000 are shown,
    // followed by "[500 more bytes]".
    text = fmt::format("{}\n[{} more bytes]", stderr_text(said.substr(0, kAnswerLimit)),
                       said.size() - kAnswerLimit);
  }
  return fmt::format("{} {} ({}):\n{}", what, problem, ExitStatus::of(output).to_string(), text);
}

std::optional<std::string> signature_output_problem(std::string_view output,
                                                    const SignatureArmor& armor) {
  // A program that exits 0 having written nothing, or something else than a signature (a wrapper
  // script, a misconfigured program), must not leave a commit carrying that as its signature:
  // everyone would read the commit as signed while no tool can verify it.
  std::string_view text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (trim_unicode_white_space(text).empty()) return "printed nothing";
  if (output.size() > kSignatureLimit) {
    return fmt::format("printed {} bytes, more than any signature takes (at most {})",
                       output.size(), kSignatureLimit);
  }
  if (!output.starts_with(armor.begin)) {
    return fmt::format("printed no signature (its output does not start with \"{}\")", armor.begin);
  }
  // The length check keeps the two armour lines from sharing their dashes. "-----BEGIN SSH
  // SIGNATURE-----END SSH SIGNATURE-----" has 51 characters and both starts and ends correctly,
  // but the two lines need 29 + 27 = 56.
  if (text.size() < armor.begin.size() + armor.end.size() || !text.ends_with(armor.end)) {
    return fmt::format("printed an incomplete signature (its output does not end with \"{}\")",
                       armor.end);
  }
  return std::nullopt;
}

}  // namespace qv::detail
