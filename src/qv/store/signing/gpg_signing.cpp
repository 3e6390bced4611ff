/*
 * Signs data and checks signatures by running an external GnuPG program, with the data on its
 * standard input. Signing accepts the output only after the exit status, the input write and the
 * armor have been checked. Both ways of checking a signature share run_verification and differ in
 * how they read its status lines: verify reports the first verdict it finds, while
 * check_made_signature demands exactly one good one. The two backends differ only in the flavor
 * they hand to their common base.
 */
#include "qv/store/signing/gpg_signing.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "qv/config/settings.h"
#include "qv/core/utf8.h"
#include "qv/store/signing/signing_program.h"

namespace qv {

namespace {

constexpr std::string_view kLogTarget = "qv_lib::gpg_signing";
// A verdict given before the end of the data is no verdict on the data.
constexpr std::string_view kStoppedReading = "stopped reading the signed data before its end";

// Wraps the program error as the cause of a SigningError, so callers handle one exception type and
// can still reach the details.
[[noreturn]] void throw_program_error(const GpgProgramError& e) {
  throw SigningError::backend(std::make_exception_ptr(e));
}

[[noreturn]] void throw_io(std::exception_ptr cause) {
  throw_program_error(GpgProgramError::io(std::move(cause)));
}

// The configured extra arguments come straight after the program, ahead of the operation the
// callers append.
std::vector<std::string> command(const GpgSettings& s) {
  std::vector<std::string> argv{s.program};
  argv.insert(argv.end(), s.extra_args.begin(), s.extra_args.end());
  return argv;
}

std::vector<std::uint8_t> gpg_sign(const GpgSettings& s, const detail::SignatureArmor& armor,
                                   std::span<const std::uint8_t> data,
                                   const std::optional<std::string>& key) {
  std::vector<std::string> argv = command(s);
  // Armored, detached, and with "u" last because that option takes the next argument as its value:
  // the key must be pushed directly after it.
  argv.push_back("-abu");
  argv.push_back(key ? *key : s.default_key);
  detail::SigningRun run;
  try {
    run = detail::run_signing_program(kLogTarget, "GPG", std::move(argv), Stdio::Pipe,
                                      detail::as_text(data));
  } catch (const ProcessError&) {
    throw_io(std::current_exception());
  }
  // The exit status is judged before a failed write, so a program that gives up without reading
  // all its input is reported with its own error text instead of the write error.
  if (!run.output.success()) {
    throw_program_error(GpgProgramError::command(ExitStatus::of(run.output),
                                                 detail::stderr_text(run.output.stderr_data)));
  }
  if (run.write_error) throw_io(run.write_error);
  const std::string& out = run.output.stdout_data;
  // A successful exit is not enough: output that does not fit the flavor's armor is refused rather
  // than returned as a signature.
  if (auto problem = detail::signature_output_problem(out, armor)) {
    throw_program_error(GpgProgramError::not_a_signature(*problem));
  }
  return {out.begin(), out.end()};
}

// Runs the verification of `signature` over `data`; the signature file is gone on return.
detail::SigningRun run_verification(const GpgSettings& s, const GnupgFlavor& flavor,
                                    std::span<const std::uint8_t> data,
                                    std::span<const std::uint8_t> signature, Stdio stderr_mode) {
  // Declared outside the try block so that the file outlives the program run below; the optional
  // lets only its creation be guarded here.
  std::optional<TempFile> sig_file;
  try {
    sig_file.emplace(
        detail::write_private_temp_file(flavor.temp_prefix, detail::as_text(signature)));
  } catch (const IoError&) {
    throw_io(std::current_exception());
  }
  std::vector<std::string> argv = command(s);
  argv.insert(argv.end(), flavor.verify_args.begin(), flavor.verify_args.end());
  // The verify arguments end in "--verify", which is followed by the signature file and then the
  // signed data. "-" names standard input, which is taken by the data, so the signature needs a
  // file.
  argv.push_back(sig_file->path().string());
  argv.push_back("-");
  try {
    return detail::run_signing_program(kLogTarget, "GPG", std::move(argv), stderr_mode,
                                       detail::as_text(data));
  } catch (const ProcessError&) {
    throw_io(std::current_exception());
  }
}

// A missing part and one that is not UTF-8 both give nullopt, so an unreadable user name does not
// spoil the verdict it came with.
std::optional<std::string> trimmed_utf8(std::optional<std::string_view> part) {
  if (!part || !is_valid_utf8(*part)) return std::nullopt;
  return std::string(trim_unicode_white_space(*part));
}

std::string debug_settings(std::string_view type, const GpgSettings& s) {
  std::string args;
  for (const std::string& a : s.extra_args) {
    if (!args.empty()) args += ", ";
    args += debug_text(a);
  }
  return fmt::format(
      "{} {{ program: {}, allow_expired_keys: {}, extra_args: [{}], default_key: {} }}", type,
      debug_text(s.program), s.allow_expired_keys, args, debug_text(s.default_key));
}

}  // namespace

namespace {

// One status line: "[GNUPG:] ", the keyword, then at most two more parts split at the first blank:
// the second part and the remainder with its inner blanks.
struct StatusLine {
  // The three views borrow from the program output, which must outlive them. "[GNUPG:] GOODSIG
  // 0123 Test User" gives the keyword "GOODSIG", second "0123" and rest "Test User".
  std::string_view keyword;
  std::optional<std::string_view> second;
  std::optional<std::string_view> rest;
};

// The status lines of `output` in order; other lines are left out.
std::vector<StatusLine> status_lines(std::string_view output) {
  constexpr std::string_view kTag = "[GNUPG:] ";
  std::vector<StatusLine> lines;
  while (!output.empty()) {
    const std::size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    // A last line without a newline is still read: substr took all of it, and the emptied output
    // ends the loop.
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
    if (!line.starts_with(kTag)) continue;
    line.remove_prefix(kTag.size());
    const std::size_t first_blank = line.find(' ');
    // Without a blank, first_blank is npos and the whole line becomes the keyword, with both other
    // parts absent.
    StatusLine status{line.substr(0, first_blank), std::nullopt, std::nullopt};
    if (first_blank != std::string_view::npos) {
      std::string_view after = line.substr(first_blank + 1);
      const std::size_t blank = after.find(' ');
      status.second = after.substr(0, blank);
      if (blank != std::string_view::npos) status.rest = after.substr(blank + 1);
    }
    lines.push_back(status);
  }
  return lines;
}

}  // namespace

// The first line that decides ends the search, and later ones are ignored. Keywords not listed
// here are passed over, so an ERRSIG line decides nothing by itself and a NO_PUBKEY line after it
// gives Unknown. The second part and the rest of the deciding line go into the result as the key
// and the display text.
SignatureVerification parse_gpg_status(std::string_view output, bool allow_expired_keys) {
  for (const StatusLine& line : status_lines(output)) {
    std::optional<SignatureStatus> status;
    if (line.keyword == "GOODSIG") {
      status = SignatureStatus::Good;
    } else if (line.keyword == "EXPKEYSIG") {
      status = allow_expired_keys ? SignatureStatus::Good : SignatureStatus::Bad;
    } else if (line.keyword == "NO_PUBKEY") {
      status = SignatureStatus::Unknown;
    } else if (line.keyword == "BADSIG") {
      // An absent second part compares unequal, so a bare ERROR line is skipped like an ERROR
      // about something else.
      status = SignatureStatus::Bad;
    } else if (line.keyword == "ERROR" && line.second == "verify.findkey") {
      return SignatureVerification::unknown();
    }
    if (status) {
      return SignatureVerification{trimmed_utf8(line.second), trimmed_utf8(line.rest), *status};
    }
  }
  // Reached when no line decided, including for empty output.
  throw SigningError::invalid_signature_format();
}

bool gpg_status_confirms(std::string_view output, bool allow_expired_keys) {
  // Each signature the program checked ends in one of these; a second one means the signature
  // file held more than the one signature made, and one good signature among others is not the
  // signature meant.
  constexpr std::string_view kVerdicts[] = {"GOODSIG",   "EXPSIG", "EXPKEYSIG",
                                            "REVKEYSIG", "BADSIG", "ERRSIG"};
  std::size_t verdicts = 0;
  bool good = false;
  bool valid = false;
  for (const StatusLine& line : status_lines(output)) {
    if (std::find(std::begin(kVerdicts), std::end(kVerdicts), line.keyword) !=
        std::end(kVerdicts)) {
      ++verdicts;
      // Each verdict overwrites the last one, which does no harm because more than one verdict
      // fails the final test anyway.
      good = line.keyword == "GOODSIG" || (allow_expired_keys && line.keyword == "EXPKEYSIG");
    }
    // VALIDSIG accompanies a verdict and is not counted as one: GOODSIG with VALIDSIG confirms,
    // while GOODSIG, VALIDSIG and BADSIG make two verdicts and do not.
    if (line.keyword == "VALIDSIG") valid = true;
  }
  return verdicts == 1 && good && valid;
}

namespace {

// The second string is the name used in configuration keys. "--status-fd=1" sends the status lines
// to standard output, where the parsers read them, and "--verify" stays last because the file
// operands follow it.
const GnupgFlavor kGpg{"GpgBackend",
                       "gpg",
                       {"-----BEGIN PGP SIGNATURE-----", "-----END PGP SIGNATURE-----"},
                       ".qv-gpg-sig-tmp-",
                       {"--keyid-format=long", "--status-fd=1", "--verify"}};
const GnupgFlavor kGpgsm{"GpgsmBackend",
                         "gpgsm",
                         {"-----BEGIN SIGNED MESSAGE-----", "-----END SIGNED MESSAGE-----"},
                         ".qv-gpgsm-sig-tmp-",
                         {"--status-fd=1", "--verify"}};

}  // namespace

std::string GnupgBackend::debug_string() const {
  return debug_settings(flavor_->type_name, settings_);
}

// Looks only at the opening marker, which must be the very first bytes; the rest is left to the
// program.
bool GnupgBackend::can_read(std::span<const std::uint8_t> signature) const {
  return detail::as_text(signature).starts_with(flavor_->armor.begin);
}

std::vector<std::uint8_t> GnupgBackend::sign(std::span<const std::uint8_t> data,
                                             const std::optional<std::string>& key) const {
  return gpg_sign(settings_, flavor_->armor, data, key);
}

SignatureVerification GnupgBackend::verify(std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> signature) const {
  // Standard error is dropped because the verdict comes from the status lines. The exit status is
  // not consulted either, as the program also exits with failure for a bad signature.
  const detail::SigningRun run =
      run_verification(settings_, *flavor_, data, signature, Stdio::Null);
  // A program that stops reading its input has said all it will; what it wrote is not a verdict
  // on the whole data.
  if (run.broken_pipe) return parse_gpg_status("", settings_.allow_expired_keys);
  if (run.write_error) throw_io(run.write_error);
  return parse_gpg_status(run.output.stdout_data, settings_.allow_expired_keys);
}

SignatureCheck GnupgBackend::check_made_signature(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t> signature) const {
  // Standard error is kept: when the signature is refused, it says why.
  const detail::SigningRun run =
      run_verification(settings_, *flavor_, data, signature, Stdio::Pipe);
  // A broken pipe is an answer from the program and becomes a refusal with a reason below; other
  // write failures say nothing about the signature and are thrown.
  if (run.write_error && !run.broken_pipe) throw_io(run.write_error);
  if (!run.broken_pipe &&
      gpg_status_confirms(run.output.stdout_data, settings_.allow_expired_keys)) {
    return {true, {}};
  }
  return {false, detail::unconfirmed_answer(
                     "GPG", run.broken_pipe ? kStoppedReading : "did not confirm the signature",
                     run.output)};
}

// With the name "gpg" this reads signing.backends.gpg.program and
// signing.backends.gpg.allow-expired-keys. The user's email becomes the key that gpg_sign falls
// back on when the caller names none, and extra_args is not set from the configuration.
GpgSettings GnupgBackend::settings_from(const ConfigSettings& settings, std::string_view name) {
  GpgSettings s;
  s.program =
      config_get_string(settings.config(), fmt::format("signing.backends.{}.program", name));
  s.allow_expired_keys = config_get_bool(
      settings.config(), fmt::format("signing.backends.{}.allow-expired-keys", name));
  s.default_key = settings.user_email();
  return s;
}

GpgBackend::GpgBackend(GpgSettings settings) : GnupgBackend(kGpg, std::move(settings)) {}

GpgBackend GpgBackend::from_settings(const ConfigSettings& settings) {
  return GpgBackend(settings_from(settings, kGpg.name));
}

GpgsmBackend::GpgsmBackend(GpgSettings settings) : GnupgBackend(kGpgsm, std::move(settings)) {}

GpgsmBackend GpgsmBackend::from_settings(const ConfigSettings& settings) {
  return GpgsmBackend(settings_from(settings, kGpgsm.name));
}

}  // namespace qv
