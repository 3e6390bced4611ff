/*
 * Checks how signing failures read to users and developers: exit status wording, message and cause
 * chains, accessors, debug forms and the words for a signature's status. Several exit statuses and
 * the start failures come from real child processes, so the errors wrap what the process runner
 * truly produces; this needs a working `sh`. Tables pair a value, or a way to make one, with its
 * exact expected text, so a change of wording must be made here as well.
 */
#include "qv/store/signing/signing_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

ProcessOutput run_sh(const std::string& script) {
  return run_process({.argv = {"sh", "-c", script}});
}

// The failure is caught and handed on as an exception_ptr because that is the form in which the
// io() errors take their cause.
std::exception_ptr start_failure() {
  try {
    run_process({.argv = {"/nonexistent/qv-no-such-program"}});
  } catch (const ProcessError&) {
    return std::current_exception();
  }
  ADD_FAILURE() << "the program started";
  return nullptr;
}

TEST(SigningErrorTest, ExitStatusWording) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  // Negative codes appear as 32-bit hexadecimal: -1073741819 + 4294967296 = 3221225477, which is
  // 0xc0000005. Zero and positive codes stay decimal, up to the largest 32-bit int.
  const Case cases[] = {
      {ExitStatus::of(run_sh("exit 2")), "exit code: 2"},
      {ExitStatus::of(run_sh("exit 0")), "exit code: 0"},
      {ExitStatus::of(run_sh("kill -9 $$")), "signal: 9 (SIGKILL)"},
      {ExitStatus{-1073741819, 0}, "exit code: 0xc0000005"},
      {ExitStatus{-1, 0}, "exit code: 0xffffffff"},
      {ExitStatus{2147483647, 0}, "exit code: 2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status.to_string(), c.text);
}

// Every variant's message and cause chain, as the program prints them.
TEST(SigningErrorTest, MessagesAndCauses) {
  auto gpg_failed = ExitStatus::of(run_sh("exit 2"));
  struct Case {
    std::function<Error()> make;
    std::vector<std::string> chain;
  };
  // Read from a real failure rather than spelled out, so the table does not depend on how the
  // runner or the system words it.
  const std::string start_text = error_message(*exception_in(start_failure()));
  const Case cases[] = {
      {[] { return SigningError::invalid_signature_format(); }, {"Invalid signature"}},
      {[&] {
         return SigningError::backend(
             std::make_exception_ptr(GpgProgramError::command(gpg_failed, "gpg: no secret key\n")));
       },
       {"Signing error", "GPG failed with exit code: 2:\ngpg: no secret key\n"}},
      {[] { return SigningSetupError::unknown_backend("pgp.v2 \"x\""); },
       {"Unknown signing backend configured: pgp.v2 \"x\""}},
      {[] {
         return SigningSetupError::backend_config(
             std::make_exception_ptr(Error("Expected type string")));
       },
       {"Failed to configure signing backend", "Expected type string"}},
      {[&] { return GpgProgramError::command(gpg_failed, ""); },
       {"GPG failed with exit code: 2:\n"}},
      {[&] { return GpgProgramError::io(start_failure()); }, {"Failed to run GPG", start_text}},
      {[&] { return SshProgramError::command(gpg_failed, "bad key"); },
       {"SSH sign failed with exit code: 2:\nbad key"}},
      {[] { return SshProgramError::bad_result(); }, {"Failed to parse ssh program response"}},
      {[&] { return SshProgramError::io(start_failure()); },
       {"Failed to run ssh-keygen", start_text}},
      {[] { return SshProgramError::missing_key(); }, {"Signing key required"}},
  };
  for (const auto& c : cases) {
    // The result is held as a plain Error, so the message and the causes must survive the loss of
    // the concrete type.
    Error e = c.make();
    EXPECT_EQ(error_chain(e), c.chain) << c.chain.front();
  }
  // The I/O cause is the runner's own error, not a copy of its text.
  auto io = GpgProgramError::io(start_failure());
  EXPECT_NE(dynamic_cast<const ProcessError*>(io.cause()), nullptr);
}

TEST(SigningErrorTest, KindsFieldsAndDebugForms) {
  auto cmd = GpgProgramError::command(ExitStatus{2, 0}, "a\"b\n");
  EXPECT_EQ(cmd.kind(), GpgProgramError::Kind::Command);
  EXPECT_EQ(cmd.exit_status(), (ExitStatus{2, 0}));
  EXPECT_EQ(cmd.stderr_text(), "a\"b\n");
  // The accessor gives the text as it came, while the debug form escapes the quote and the line
  // feed.
  EXPECT_EQ(cmd.debug_string(),
            "Command { exit_status: ExitStatus(exit code: 2), stderr: \"a\\\"b\\n\" }");
  EXPECT_EQ(
      SigningError::backend(std::make_exception_ptr(SshProgramError::missing_key())).debug_string(),
      "Backend(MissingKey)");
  auto unknown = SigningSetupError::unknown_backend("pgp");
  EXPECT_EQ(unknown.kind(), SigningSetupError::Kind::UnknownBackend);
  EXPECT_EQ(unknown.backend_name(), "pgp");
  EXPECT_EQ(unknown.debug_string(), "UnknownBackend(\"pgp\")");
}

TEST(SigningErrorTest, SignatureStatusWords) {
  EXPECT_EQ(to_string(SignatureStatus::Good), "good");
  EXPECT_EQ(to_string(SignatureStatus::Unknown), "unknown");
  EXPECT_EQ(to_string(SignatureStatus::Bad), "bad");
}

}  // namespace
}  // namespace qv
