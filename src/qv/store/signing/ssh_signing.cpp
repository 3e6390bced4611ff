/*
 * Signs and verifies by running the configured ssh-keygen program and reading its exit status and
 * output. Data goes in on standard input, while signatures, and keys given as text, go through
 * private temporary files that must outlive the runs naming them. Both verify and
 * check_made_signature first look up a principal when an allowed-signers file is set. They differ
 * in the outcome: verify falls back to checking the bare signature and reports a status, while
 * check_made_signature demands the program's explicit confirmation and otherwise returns its
 * answer as text. Failures to run the program or write a file reach callers wrapped as
 * SigningError.
 */
#include "qv/store/signing/ssh_signing.h"

#include <fmt/format.h>

#include "qv/config/config_conversion.h"
#include "qv/config/settings.h"
#include "qv/core/utf8.h"
#include "qv/store/signing/signing_program.h"

namespace qv {

namespace {

constexpr std::string_view kSshLogTarget = "qv_lib::ssh_signing";
// Signing and verification must pass the same namespace, since a signature made for one namespace
// does not verify in another. kGoodSignature spells it out again and has to change with it.
constexpr std::string_view kNamespace = "git";
// How a successful verification's output begins, "git" being the namespace.
constexpr std::string_view kGoodSignature = "Good \"git\" signature";
constexpr detail::SignatureArmor kSshArmor{"-----BEGIN SSH SIGNATURE-----",
                                           "-----END SSH SIGNATURE-----"};

// The wrapping puts "Signing error" at the head of the chain and the program's own error beneath
// it as the cause.
[[noreturn]] void throw_program_error(const SshProgramError& e) {
  throw SigningError::backend(std::make_exception_ptr(e));
}

[[noreturn]] void throw_ssh_io(std::exception_ptr cause) {
  throw_program_error(SshProgramError::io(std::move(cause)));
}

// A program run: its standard output, or Command, or Io (also when the input was not written).
std::string run(const SshSettings& s, std::vector<std::string> args, std::string_view input) {
  std::vector<std::string> argv{s.program};
  argv.insert(argv.end(), args.begin(), args.end());
  detail::SigningRun result;
  try {
    result = detail::run_signing_program(kSshLogTarget, "SSH", std::move(argv), Stdio::Pipe, input);
  } catch (const ProcessError&) {
    throw_ssh_io(std::current_exception());
  }
  // The exit status is judged before the write error: a program that gives up early also breaks
  // the pipe, and its own message says more than the failed write does.
  if (!result.output.success()) {
    throw_program_error(SshProgramError::command(ExitStatus::of(result.output),
                                                 detail::stderr_text(result.output.stderr_data)));
  }
  if (result.write_error) throw_ssh_io(result.write_error);
  return std::move(result.output.stdout_data);
}

// The text after the last blank of a successful output, trimmed.
std::string key_of_output(std::string_view output) {
  // "Good \"git\" signature with ED25519 key SHA256:k\n" gives "SHA256:k". Output without a blank,
  // or not valid UTF-8, is an error rather than an empty key.
  const std::size_t blank = output.rfind(' ');
  if (!is_valid_utf8(output) || blank == std::string_view::npos) {
    throw_program_error(SshProgramError::bad_result());
  }
  return std::string(trim_unicode_white_space(output.substr(blank + 1)));
}

// The output is kept beside the principal so that check_made_signature can quote what the program
// said when it found none.
struct PrincipalLookup {
  std::optional<std::string> principal;
  ProcessOutput output;
};

// The exit status is deliberately not looked at: a principal counts when standard output names
// one, and a failing exit with nothing printed simply means none was found. Going through run()
// would turn that ordinary case into an error. Without an allowed-signers file no program is
// started.
PrincipalLookup find_principal(const SshSettings& s, const std::string& sig_file) {
  if (!s.allowed_signers) return {};
  std::vector<std::string> argv{
      s.program, "-Y", "find-principals", "-f", s.allowed_signers->string(), "-s", sig_file};
  detail::SigningRun result;
  try {
    result = detail::run_signing_program(kSshLogTarget, "SSH", std::move(argv), Stdio::Pipe, "");
  } catch (const ProcessError&) {
    throw_ssh_io(std::current_exception());
  }
  const std::string& out = result.output.stdout_data;
  if (!is_valid_utf8(out)) throw_program_error(SshProgramError::bad_result());
  const std::string_view first_line = std::string_view(out).substr(0, out.find('\n'));
  // Copied into its own string, because the line is a view into the output that is moved away
  // next.
  std::string principal(trim_unicode_white_space(first_line));
  PrincipalLookup lookup{std::nullopt, std::move(result.output)};
  if (!principal.empty()) lookup.principal = std::move(principal);
  return lookup;
}

// The caller must keep the returned object for as long as a program may read the path, since the
// file goes with it.
TempFile signature_file(std::span<const std::uint8_t> signature) {
  try {
    return detail::write_private_temp_file(".qv-ssh-sig-", detail::as_text(signature));
  } catch (const IoError&) {
    throw_ssh_io(std::current_exception());
  }
}

// The arguments of the verification against `principal`.
std::vector<std::string> verify_args(const SshSettings& s, const std::string& sig_path,
                                     const std::string& principal) {
  // Needs allowed_signers to be set, as it is dereferenced here. The program's name is not
  // included: run() and check_made_signature each put it in front.
  std::vector<std::string> args{"-Y", "verify",
                                "-s", sig_path,
                                "-I", principal,
                                "-f", s.allowed_signers->string(),
                                "-n", std::string(kNamespace)};
  if (s.revocation_list) {
    args.push_back("-r");
    args.push_back(s.revocation_list->string());
  }
  return args;
}

std::string debug_path(const std::optional<std::filesystem::path>& p) {
  return p ? "Some(" + debug_text(p->string()) + ")" : "None";
}

std::optional<std::filesystem::path> optional_path(const ConfigSettings& settings,
                                                   std::string_view key) {
  std::optional<std::filesystem::path> path =
      config_get_optional(settings.config(), ConfigKeyPath(key), config_value_to_path);
  // An unset key stays nullopt, which later means no principal lookup, or no "-r" argument.
  if (!path) return std::nullopt;
  return expand_tilde_path(path->string());
}

}  // namespace

SshBackend SshBackend::from_settings(const ConfigSettings& settings) {
  SshSettings s;
  s.program = config_get_string(settings.config(), "signing.backends.ssh.program");
  s.allowed_signers = optional_path(settings, "signing.backends.ssh.allowed-signers");
  s.revocation_list = optional_path(settings, "signing.backends.ssh.revocation-list");
  return SshBackend(std::move(s));
}

std::string SshBackend::debug_string() const {
  return fmt::format("SshBackend {{ program: {}, allowed_signers: {}, revocation_list: {} }}",
                     debug_text(settings_.program), debug_path(settings_.allowed_signers),
                     debug_path(settings_.revocation_list));
}

bool SshBackend::can_read(std::span<const std::uint8_t> signature) const {
  return detail::as_text(signature).starts_with(kSshArmor.begin);
}

std::vector<std::uint8_t> SshBackend::sign(std::span<const std::uint8_t> data,
                                           const std::optional<std::string>& key) const {
  if (!key) throw_program_error(SshProgramError::missing_key());
  std::filesystem::path key_file = expand_tilde_path(*key);
  // Declared outside the branch so that a key file written below still exists while the program
  // runs; it is removed when sign returns or throws.
  std::optional<TempFile> public_key;
  // "~/id" has become absolute by now and counts as a file. A relative name such as "keys/id" does
  // not: its text is written out as if it were the key.
  if (!key_file.is_absolute()) {
    try {
      public_key.emplace(detail::write_private_temp_file("qv-signing-key-", *key));
    } catch (const IoError&) {
      throw_ssh_io(std::current_exception());
    }
    key_file = public_key->path();
  }
  const std::string sig =
      run(settings_, {"-Y", "sign", "-f", key_file.string(), "-n", std::string(kNamespace)},
          detail::as_text(data));
  // An exit status of 0 is not enough, because a program that prints nothing or something else
  // would otherwise have its output stored as the signature.
  if (auto problem = detail::signature_output_problem(sig, kSshArmor)) {
    throw_program_error(SshProgramError::not_a_signature(*problem));
  }
  return {sig.begin(), sig.end()};
}

SignatureVerification SshBackend::verify(std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> signature) const {
  // Held until the end of the function, as both the lookup and the verification read it by path.
  const TempFile sig_file = signature_file(signature);
  const std::string sig_path = sig_file.path().string();
  const std::optional<std::string> principal = find_principal(settings_, sig_path).principal;

  // Whether the run succeeded, and its output; a run that fails in any way is a bad signature.
  auto attempt = [&](std::vector<std::string> args) -> std::optional<std::string> {
    // run() has already wrapped a failure to start, a failing exit and a failed write as
    // SigningError, so this one catch covers all three.
    try {
      return run(settings_, std::move(args), detail::as_text(data));
    } catch (const SigningError&) {
      return std::nullopt;
    }
  };
  if (settings_.allowed_signers && principal) {
    // The output is parsed outside `attempt`, so a run that succeeds with an unreadable answer is
    // thrown as an error and does not count as a bad signature.
    std::optional<std::string> out = attempt(verify_args(settings_, sig_path, *principal));
    // The principal is still reported, so a bad signature can be shown with the name its key
    // belongs to.
    if (!out) return {std::nullopt, *principal, SignatureStatus::Bad};
    return {key_of_output(*out), *principal, SignatureStatus::Good};
  }
  // Reached without an allowed-signers file or when it names nobody for the key. Success here
  // proves that the signature fits the data but not whose it is, hence Unknown and not Good.
  std::optional<std::string> out =
      attempt({"-Y", "check-novalidate", "-s", sig_path, "-n", std::string(kNamespace)});
  if (!out) return {std::nullopt, std::nullopt, SignatureStatus::Bad};
  return {key_of_output(*out), "Signature OK. Unknown principal", SignatureStatus::Unknown};
}

SignatureCheck SshBackend::check_made_signature(std::span<const std::uint8_t> data,
                                                std::span<const std::uint8_t> signature) const {
  const TempFile sig_file = signature_file(signature);
  const std::string sig_path = sig_file.path().string();
  std::vector<std::string> args;
  if (settings_.allowed_signers) {
    PrincipalLookup lookup = find_principal(settings_, sig_path);
    // Unlike verify, there is no fallback to the bare signature: with an allowed-signers file
    // configured, a key it does not name leaves the signature unconfirmed.
    if (!lookup.principal) {
      return {false, detail::unconfirmed_answer(
                         "SSH",
                         fmt::format("found no principal for the signature's key in {}",
                                     settings_.allowed_signers->string()),
                         lookup.output)};
    }
    args = verify_args(settings_, sig_path, *lookup.principal);
  } else {
    args = {"-Y", "check-novalidate", "-s", sig_path, "-n", std::string(kNamespace)};
  }
  args.insert(args.begin(), settings_.program);
  detail::SigningRun result;
  try {
    // Called directly and not through run(), which throws on a failing exit; here the output of
    // such a run is needed for the answer.
    result = detail::run_signing_program(kSshLogTarget, "SSH", std::move(args), Stdio::Pipe,
                                         detail::as_text(data));
  } catch (const ProcessError&) {
    throw_ssh_io(std::current_exception());
  }
  // A broken pipe is left for the verdict below, where it becomes part of the answer; other write
  // failures are errors of the run itself.
  if (result.write_error && !result.broken_pipe) throw_ssh_io(result.write_error);
  // The program says so when the signature is good; an exit status alone is not its answer. A
  // verdict given before the end of the data is no verdict on the data.
  const bool good = std::string_view(result.output.stdout_data).starts_with(kGoodSignature);
  if (result.output.success() && !result.broken_pipe && good) return {true, {}};
  return {false, detail::unconfirmed_answer("SSH",
                                            result.broken_pipe
                                                ? "stopped reading the signed data before its end"
                                                : "did not confirm the signature",
                                            result.output)};
}

}  // namespace qv
