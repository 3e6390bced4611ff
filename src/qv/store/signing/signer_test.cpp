/*
 * Checks the signer in two halves. The first drives CommitSigner with fake backends whose answers
 * are fixed and whose verify calls are counted, so a count that stays the same shows that the
 * cache answered or that an earlier backend ended the search. The second builds real backends from
 * configuration text and inspects which became main, what they were configured with and which
 * errors come out; it signs and verifies nothing.
 */
#include "qv/store/signing/signer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "qv/config/settings.h"
#include "qv/store/signing/gpg_signing.h"
#include "qv/store/signing/ssh_signing.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

// Copies the characters without a terminating zero, so sizes match the text exactly.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A backend that reads signatures starting with its prefix and answers with a fixed result, or
// throws the given error; it counts its verifications.
class FakeBackend final : public SigningBackend {
 public:
  FakeBackend(std::string name, std::string prefix, SignatureVerification answer)
      : name_(std::move(name)), prefix_(std::move(prefix)), answer_(std::move(answer)) {}
  // Here answer_ keeps its default and is not returned, because verify throws first.
  FakeBackend(std::string name, std::string prefix, SigningError error)
      : name_(std::move(name)), prefix_(std::move(prefix)), error_(std::move(error)) {}

  std::string debug_string() const override { return "FakeBackend"; }
  std::string_view name() const override { return name_; }
  bool can_read(std::span<const std::uint8_t> sig) const override {
    return std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())
        .starts_with(prefix_);
  }
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data,
                                 const std::optional<std::string>& key) const override {
    // The output spells out who signed, with which key and over what: "main:key-1:data", or
    // "main:-:data" when no key was passed. A test can thus see that the key arrived unchanged.
    std::vector<std::uint8_t> out = bytes(name_ + ":" + key.value_or("-") + ":");
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  SignatureVerification verify(std::span<const std::uint8_t>,
                               std::span<const std::uint8_t>) const override {
    // Counted before the throw, so failed verifications are included.
    ++verifies;
    if (error_) throw *error_;
    return answer_;
  }

  // Mutable because verify is const, and public so that tests can read it through the pointers in
  // Signers.
  mutable std::atomic<int> verifies{0};

 private:
  std::string name_, prefix_;
  SignatureVerification answer_;
  std::optional<SigningError> error_;
};

SignatureVerification good(std::string key) {
  return {std::move(key), "someone", SignatureStatus::Good};
}

CommitId commit(int n) {
  // The id is twenty copies of one byte, so ids are distinct only for n from 0 to 255. The cache
  // test needs 0 to 100.
  return CommitId(std::vector<std::uint8_t>(20, static_cast<std::uint8_t>(n)));
}

// The raw pointers look into backends that the signer owns, so they are valid only while it lives.
struct Signers {
  FakeBackend* main;
  FakeBackend* second;
  FakeBackend* third;
  std::unique_ptr<CommitSigner> signer;
};

// main reads "M", second "S" (and "X"), third "S" too.
Signers make(SignatureVerification main_answer, SigningError second_error,
             SignatureVerification third_answer) {
  auto main = std::make_unique<FakeBackend>("main", "M", std::move(main_answer));
  auto second = std::make_unique<FakeBackend>("second", "S", std::move(second_error));
  auto third = std::make_unique<FakeBackend>("third", "S", std::move(third_answer));
  // The pointers must be taken before the moves below, which leave the three unique_ptrs null.
  Signers s{main.get(), second.get(), third.get(), nullptr};
  std::vector<std::unique_ptr<SigningBackend>> others;
  others.push_back(std::move(second));
  others.push_back(std::move(third));
  s.signer = std::make_unique<CommitSigner>(std::move(main), std::move(others));
  return s;
}

TEST(CommitSignerTest, SignsWithTheMainBackendAndTheGivenKey) {
  Signers s = make(good("k"), SigningError::invalid_signature_format(), good("t"));
  EXPECT_TRUE(s.signer->can_sign());
  EXPECT_EQ(s.signer->sign(bytes("data"), "key-1"), bytes("main:key-1:data"));
  EXPECT_EQ(s.signer->sign(bytes("data"), std::nullopt), bytes("main:-:data"));
}

TEST(CommitSignerDeathTest, SigningWithoutAMainBackendStops) {
  CommitSigner signer(nullptr, {});
  EXPECT_FALSE(signer.can_sign());
  // The statement runs in a child process, which must die with this text on its standard error.
  // The test process itself carries on.
  EXPECT_DEATH(signer.sign(bytes("x"), std::nullopt),
               "tried to sign without checking can_sign first");
}

// The first definite answer wins: Unknown and "not my format" pass to the next backend.
TEST(CommitSignerTest, VerificationOrderAndCaching) {
  // "S" signatures: second says "not mine", third is definite.
  Signers s = make(good("main-key"), SigningError::invalid_signature_format(), good("third-key"));
  // The main backend cannot read "S" and is skipped without a verify call. The second can, but
  // throws the format error, so the search moves on and the third answers.
  EXPECT_EQ(s.signer->verify_cached(commit(1), bytes("d"), bytes("S sig")), good("third-key"));
  EXPECT_EQ(s.second->verifies, 1);
  EXPECT_EQ(s.third->verifies, 1);
  // Cached: nothing runs again.
  EXPECT_EQ(s.signer->verify_cached(commit(1), bytes("d"), bytes("S sig")), good("third-key"));
  EXPECT_EQ(s.third->verifies, 1);
  // Cached by commit id: the same signature on another commit runs again.
  s.signer->verify_cached(commit(2), bytes("d"), bytes("S sig"));
  EXPECT_EQ(s.third->verifies, 2);
  // The main backend comes first.
  EXPECT_EQ(s.signer->verify_cached(commit(3), bytes("d"), bytes("M sig")), good("main-key"));
  // Still 2, because the main backend's Good ended the search before the others were reached.
  EXPECT_EQ(s.third->verifies, 2);

  // No backend reads it: the plain unknown, cached.
  EXPECT_EQ(s.signer->verify_cached(commit(4), bytes("d"), bytes("? sig")),
            SignatureVerification::unknown());
}

TEST(CommitSignerTest, UnknownAnswersBecomeThePlainUnknown) {
  // The key and note are there to be lost: the expected result has neither, so passing this answer
  // through as it is would fail the comparison.
  SignatureVerification unknown_with_key{"k", "note", SignatureStatus::Unknown};
  Signers s = make(unknown_with_key, SigningError::invalid_signature_format(), unknown_with_key);
  EXPECT_EQ(s.signer->verify_cached(commit(1), bytes("d"), bytes("M")),
            SignatureVerification::unknown());
  // This goes past a format error from the second backend before it meets the third one's Unknown,
  // whereas "M" above is read by the main backend alone.
  EXPECT_EQ(s.signer->verify_cached(commit(2), bytes("d"), bytes("S")),
            SignatureVerification::unknown());
  EXPECT_EQ(s.third->verifies, 1);
  s.signer->verify_cached(commit(2), bytes("d"), bytes("S"));
  EXPECT_EQ(s.third->verifies, 1);
}

TEST(CommitSignerTest, BackendErrorsAreReturnedAndNotCached) {
  Signers s =
      make(good("k"), SigningError::backend(std::make_exception_ptr(Error("gpg died"))), good("t"));
  // The same commit is asked for twice, so a cached outcome would show up as a missing throw or a
  // lower count in the second round.
  for (int i = 0; i < 2; ++i) {
    try {
      s.signer->verify_cached(commit(1), bytes("d"), bytes("S"));
      FAIL();
    } catch (const SigningError& e) {
      EXPECT_EQ(e.kind(), SigningError::Kind::Backend);
      // The message is the fixed text of the Backend kind; "gpg died" is held only in the cause.
      EXPECT_EQ(e.message(), "Signing error");
    }
  }
  // One call per round shows that the error was not cached. The third backend also reads "S", yet
  // its count of 0 shows that a real failure ends the search.
  EXPECT_EQ(s.second->verifies, 2);
  EXPECT_EQ(s.third->verifies, 0);
}

TEST(CommitSignerTest, CacheHoldsAHundredVerifications) {
  Signers s = make(good("k"), SigningError::invalid_signature_format(), good("t"));
  // The bound is inclusive: commits 0 to 100 make 101 insertions, one more than the capacity,
  // which pushes out commit 0.
  for (int i = 0; i <= 100; ++i) s.signer->verify_cached(commit(i), bytes("d"), bytes("M"));
  EXPECT_EQ(s.main->verifies, 101);
  // Commit 100 is still held, so the count stays at 101. Asking for commit 0 afterwards runs the
  // backend again and makes it 102.
  s.signer->verify_cached(commit(100), bytes("d"), bytes("M"));
  EXPECT_EQ(s.main->verifies, 101);
  s.signer->verify_cached(commit(0), bytes("d"), bytes("M"));  // dropped first
  EXPECT_EQ(s.main->verifies, 102);
}

// The text is laid over the default configuration, so keys it leaves out still have their default
// values. That is why an empty text gives a working signer with signing switched off.
ConfigSettings settings_with(const std::string& user_text) {
  StackedConfig stack = stacked_config_with_defaults();
  add_config_layer(stack, parse_config_layer(ConfigSource::User, user_text));
  return settings_from_config(std::move(stack));
}

std::vector<std::string> names(const CommitSigner& signer) {
  std::vector<std::string> out;
  // Copies each name into a string, so the list does not depend on the signer staying alive. The
  // main backend is not in backends() and so is not listed.
  for (const auto& b : signer.backends()) out.emplace_back(b->name());
  return out;
}

TEST(SignerFromSettingsTest, ChoosesTheMainBackend) {
  struct Case {
    std::string config;
    std::optional<std::string> main;
    std::vector<std::string> others;
  };
  for (const Case& c : {Case{"", std::nullopt, {"gpg", "gpgsm", "ssh"}},
                        Case{"signing.backend = 'none'", std::nullopt, {"gpg", "gpgsm", "ssh"}},
                        Case{"signing.backend = 'ssh'", "ssh", {"gpg", "gpgsm"}},
                        Case{"signing.backend = 'gpgsm'", "gpgsm", {"gpg", "ssh"}},
                        Case{"signing.backend = 'gpg'", "gpg", {"gpgsm", "ssh"}}}) {
    std::unique_ptr<CommitSigner> signer = signer_from_settings(settings_with(c.config));
    EXPECT_EQ(signer->can_sign(), c.main.has_value()) << c.config;
    // Without a main backend main_backend() is null, so the name may be read only in this branch.
    if (c.main) {
      EXPECT_EQ(signer->main_backend()->name(), *c.main) << c.config;
    }
    EXPECT_EQ(names(*signer), c.others) << c.config;
  }
}

TEST(SignerFromSettingsTest, SetupErrors) {
  struct Case {
    std::string config;
    std::string error;
  };
  for (const Case& c : {
           // The first two cases fail in the name lookup, which is an exact match, and have no
           // cause. The others fail while values are read, so their text goes on with the
           // configuration error after the separator. The last three do not set signing.backend at
           // all: each backend's keys are read whichever one is selected.
           Case{"signing.backend = 'GPG'", "Unknown signing backend configured: GPG"},
           Case{"signing.backend = 'openpgp'", "Unknown signing backend configured: openpgp"},
           Case{"signing.backend = 3",
                "Failed to configure signing backend | Invalid type or value for signing.backend"},
           Case{"signing.backends.gpg.program = 3",
                "Failed to configure signing backend | Invalid type or value for "
                "signing.backends.gpg.program"},
           Case{"signing.backends.gpgsm.allow-expired-keys = 'yes'",
                "Failed to configure signing backend | Invalid type or value for "
                "signing.backends.gpgsm.allow-expired-keys"},
           Case{"signing.backends.ssh.allowed-signers = []",
                "Failed to configure signing backend | Invalid type or value for "
                "signing.backends.ssh.allowed-signers"},
       }) {
    try {
      signer_from_settings(settings_with(c.config));
      // Unlike FAIL, this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << c.config;
    } catch (const SigningSetupError& e) {
      const std::string chain = format_error_chain(e, " | ");
      // Only the start is compared, since the chain may go on with further detail.
      EXPECT_TRUE(chain.starts_with(c.error)) << chain;
    }
  }
}

TEST(SignerFromSettingsTest, BackendSettings) {
  testing::ScopedEnv env;
  // HOME has to be set before the signer is built, because the "~" in allowed-signers is expanded
  // from it.
  env.set("HOME", "/home/me");
  std::unique_ptr<CommitSigner> signer = signer_from_settings(settings_with(R"(
    user.email = "me@example.com"
    signing.backends.gpg.program = "/opt/gpg"
    signing.backends.gpg.allow-expired-keys = true
    signing.backends.ssh.allowed-signers = "~/.ssh/allowed"
    signing.backends.ssh.revocation-list = "/etc/revoked"
  )"));
  // The fixed positions 0, 1 and 2 hold because signing.backend is not set, so none of the three
  // was moved out to be main. A cast to the wrong type would throw std::bad_cast and fail the
  // test.
  const auto& gpg = dynamic_cast<const GpgBackend&>(*signer->backends()[0]);
  EXPECT_EQ(gpg.settings().program, "/opt/gpg");
  EXPECT_TRUE(gpg.settings().allow_expired_keys);
  EXPECT_TRUE(gpg.settings().extra_args.empty());
  // No signing key is configured, so the default comes from user.email.
  EXPECT_EQ(gpg.settings().default_key, "me@example.com");
  const auto& gpgsm = dynamic_cast<const GpgsmBackend&>(*signer->backends()[1]);
  EXPECT_EQ(gpgsm.settings().program, "gpgsm");
  // The expired-keys setting was given for gpg alone and must not carry over to gpgsm.
  EXPECT_FALSE(gpgsm.settings().allow_expired_keys);
  const auto& ssh = dynamic_cast<const SshBackend&>(*signer->backends()[2]);
  EXPECT_EQ(ssh.settings().program, "ssh-keygen");
  EXPECT_EQ(ssh.settings().allowed_signers, std::filesystem::path("/home/me/.ssh/allowed"));
  EXPECT_EQ(ssh.settings().revocation_list, std::filesystem::path("/etc/revoked"));
  std::unique_ptr<CommitSigner> defaults = signer_from_settings(settings_with(""));
  const auto& plain = dynamic_cast<const SshBackend&>(*defaults->backends()[2]);
  EXPECT_EQ(plain.settings().allowed_signers, std::nullopt);
}

}  // namespace
}  // namespace qv
