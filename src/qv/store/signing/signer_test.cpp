#include "qv/store/signing/signer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A backend that reads signatures starting with its prefix and answers with a fixed result, or
// throws the given error; it counts its verifications.
class FakeBackend final : public SigningBackend {
 public:
  FakeBackend(std::string name, std::string prefix, SignatureVerification answer)
      : name_(std::move(name)), prefix_(std::move(prefix)), answer_(std::move(answer)) {}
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
    std::vector<std::uint8_t> out = bytes(name_ + ":" + key.value_or("-") + ":");
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  SignatureVerification verify(std::span<const std::uint8_t>,
                               std::span<const std::uint8_t>) const override {
    ++verifies;
    if (error_) throw *error_;
    return answer_;
  }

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
  return CommitId(std::vector<std::uint8_t>(20, static_cast<std::uint8_t>(n)));
}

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
  EXPECT_DEATH(signer.sign(bytes("x"), std::nullopt),
               "tried to sign without checking can_sign first");
}

// The first definite answer wins: Unknown and "not my format" pass to the next backend.
TEST(CommitSignerTest, VerificationOrderAndCaching) {
  // "S" signatures: second says "not mine", third is definite.
  Signers s = make(good("main-key"), SigningError::invalid_signature_format(), good("third-key"));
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
  EXPECT_EQ(s.third->verifies, 2);

  // No backend reads it: the plain unknown, cached.
  EXPECT_EQ(s.signer->verify_cached(commit(4), bytes("d"), bytes("? sig")),
            SignatureVerification::unknown());
}

TEST(CommitSignerTest, UnknownAnswersBecomeThePlainUnknown) {
  SignatureVerification unknown_with_key{"k", "note", SignatureStatus::Unknown};
  Signers s = make(unknown_with_key, SigningError::invalid_signature_format(), unknown_with_key);
  EXPECT_EQ(s.signer->verify_cached(commit(1), bytes("d"), bytes("M")),
            SignatureVerification::unknown());
  EXPECT_EQ(s.signer->verify_cached(commit(2), bytes("d"), bytes("S")),
            SignatureVerification::unknown());
  EXPECT_EQ(s.third->verifies, 1);
  s.signer->verify_cached(commit(2), bytes("d"), bytes("S"));
  EXPECT_EQ(s.third->verifies, 1);
}

TEST(CommitSignerTest, BackendErrorsAreReturnedAndNotCached) {
  Signers s =
      make(good("k"), SigningError::backend(std::make_exception_ptr(Error("gpg died"))), good("t"));
  for (int i = 0; i < 2; ++i) {
    try {
      s.signer->verify_cached(commit(1), bytes("d"), bytes("S"));
      FAIL();
    } catch (const SigningError& e) {
      EXPECT_EQ(e.kind(), SigningError::Kind::Backend);
      EXPECT_EQ(e.message(), "Signing error");
    }
  }
  EXPECT_EQ(s.second->verifies, 2);
  EXPECT_EQ(s.third->verifies, 0);
}

TEST(CommitSignerTest, CacheHoldsAHundredVerifications) {
  Signers s = make(good("k"), SigningError::invalid_signature_format(), good("t"));
  for (int i = 0; i <= 100; ++i) s.signer->verify_cached(commit(i), bytes("d"), bytes("M"));
  EXPECT_EQ(s.main->verifies, 101);
  s.signer->verify_cached(commit(100), bytes("d"), bytes("M"));
  EXPECT_EQ(s.main->verifies, 101);
  s.signer->verify_cached(commit(0), bytes("d"), bytes("M"));  // dropped first
  EXPECT_EQ(s.main->verifies, 102);
}

}  // namespace
}  // namespace qv
