/*
 * Tests signing, verifying and the check of a signature just made, first on fixed texts of status
 * lines and then on whole program runs. The runs come in two kinds: real `gpg` and `gpgsm` working
 * on throwaway keyrings, whose results are compared with what `gpg`, `gpgsm` and `git` say
 * themselves, and shell scripts posing as `gpg`, which bring about exit codes, output and early
 * exits on demand. Most tests walk a table of cases and name the case in each failure. A
 * `GnupgHome` has to exist before the real programs run, because the backends are given no home
 * directory, and the newest one decides which keys are known.
 */
#include "qv/store/signing/gpg_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qv/config/settings.h"
#include "qv/core/log.h"
#include "qv/store/simple_backend.h"
#include "qv/store/store.h"
#include "support/git_repo_fixture.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::bytes_of;
using qv::testing::commit_headers;
using qv::testing::error_chain_of;
using qv::testing::garbage_in_armour;
using qv::testing::git_verifies_commit;
using qv::testing::GitRepoFixture;
using qv::testing::GnupgHome;
using qv::testing::read_file;
using qv::testing::run_ok;
using qv::testing::ScopedEnv;
using qv::testing::signing_temp_files;
using qv::testing::TempDir;
using qv::testing::text_of;
using qv::testing::write_file;

GpgSettings settings(std::string program, std::string default_key = "test@example.com") {
  return GpgSettings{std::move(program), false, {}, std::move(default_key)};
}

// Each row is a whole output of the program. Parsing must either return exactly the expected
// verdict, key and display, or throw when no line gives a verdict.
TEST(GpgStatusTest, FirstVerdictLineWins) {
  using S = SignatureStatus;
  struct Case {
    std::string name;
    std::string output;
    bool allow_expired;
    std::optional<SignatureVerification> expected;  // nothing: InvalidSignatureFormat
  };
  const std::string tag = "[GNUPG:] ";
  const std::vector<Case> cases = {
      {"good after an unlisted keyword",
       tag + "NEWSIG\n" + tag + "GOODSIG 0123ABCD Test  User <t@e.x>\n", false,
       SignatureVerification{"0123ABCD", "Test  User <t@e.x>", S::Good}},
      {"expired key, not allowed", tag + "EXPKEYSIG K U\n", false,
       SignatureVerification{"K", "U", S::Bad}},
      {"expired key, allowed", tag + "EXPKEYSIG K U\n", true,
       SignatureVerification{"K", "U", S::Good}},
      {"missing key", tag + "NO_PUBKEY 0123ABCD\n", false,
       SignatureVerification{"0123ABCD", std::nullopt, S::Unknown}},
      {"findkey error", tag + "ERROR verify.findkey 9\n" + tag + "GOODSIG K U\n", false,
       SignatureVerification::unknown()},
      {"other error lines are skipped", tag + "ERROR keydb_search 1\n" + tag + "BADSIG K U\n",
       false, SignatureVerification{"K", "U", S::Bad}},
      {"keyword alone", tag + "GOODSIG\n", false,
       SignatureVerification{std::nullopt, std::nullopt, S::Good}},
      {"key that is not UTF-8", tag + "GOODSIG \xff\xfe U\n", false,
       SignatureVerification{std::nullopt, "U", S::Good}},
      {"bad before good", tag + "BADSIG K U\n" + tag + "GOODSIG K U\n", false,
       SignatureVerification{"K", "U", S::Bad}},
      {"no line end", tag + "GOODSIG K", false, SignatureVerification{"K", std::nullopt, S::Good}},
      {"tag without blank", "[GNUPG:]GOODSIG K U\n", false, std::nullopt},
      {"tag in lower case", "[gnupg:] GOODSIG K U\n", false, std::nullopt},
      {"keyword in lower case", tag + "goodsig K U\n", false, std::nullopt},
      {"unrelated lines", "gpg: Signature made today\n" + tag + "NEWSIG\n", false, std::nullopt},
      {"empty", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A row may end in two ways, by return or by throw, and each branch checks that it was the
    // expected one. Without the check in the other branch, a wrong throw or a missing one would
    // pass unnoticed.
    try {
      SignatureVerification v = parse_gpg_status(c.output, c.allow_expired);
      // Has to be an ASSERT: the next line dereferences `expected`, which is empty for the rows
      // that should throw. A failure here ends the whole test, not just this row.
      ASSERT_TRUE(c.expected) << c.name;
      EXPECT_EQ(v, *c.expected) << c.name;
    } catch (const SigningError& e) {
      EXPECT_FALSE(c.expected) << c.name;
      EXPECT_EQ(e.kind(), SigningError::Kind::InvalidSignatureFormat) << c.name;
    }
  }
}

// A signature just made is confirmed only by one good signature whose key gpg names: the first
// verdict alone, which parse_gpg_status reads, would pass a good signature followed by a bad one.
TEST(GpgStatusTest, ConfirmingTakesOneGoodSignatureAndItsKey) {
  const std::string tag = "[GNUPG:] ";
  const std::string good = tag + "NEWSIG\n" + tag + "GOODSIG 0123ABCD T <t@e.x>\n";
  // The long key name ends in the 0123ABCD of the GOODSIG line, but the rows below also pair it
  // with key "K" and still expect confirmation, so the two names are not required to match.
  const std::string valid = tag + "VALIDSIG ABCDEF0123ABCD 2024-01-01 1704067200 0 4 0 22 8 00\n";
  struct Case {
    std::string name;
    std::string output;
    bool allow_expired;
    bool confirmed;
  };
  // Rows are built by joining `good` and `valid`. "two good ones" holds two GOODSIG lines, and two
  // verdicts are one too many even though neither is bad. The flag for expired keys turns only
  // EXPKEYSIG into a pass: EXPSIG and REVKEYSIG are refused with it set as well. Swapping the
  // order of a good and a bad verdict changes nothing, unlike in the parser tested above.
  const std::vector<Case> cases = {
      {"good with its key", good + valid + tag + "TRUST_ULTIMATE 0 pgp\n", false, true},
      {"good without a key", good, false, false},
      {"a key without a verdict", valid, false, false},
      {"good, then bad", good + valid + tag + "NEWSIG\n" + tag + "BADSIG 0123ABCD T\n", false,
       false},
      {"bad, then good", tag + "BADSIG 0123ABCD T\n" + good + valid, false, false},
      {"two good ones", good + valid + good + valid, false, false},
      {"good, then one that cannot be checked",
       good + valid + tag + "ERRSIG 0123ABCD 22 8 00 1704067200 9 -\n", false, false},
      {"expired key, not allowed", tag + "EXPKEYSIG K U\n" + valid, false, false},
      {"expired key, allowed", tag + "EXPKEYSIG K U\n" + valid, true, true},
      {"expired signature", tag + "EXPSIG K U\n" + valid, true, false},
      {"revoked key", tag + "REVKEYSIG K U\n" + valid, true, false},
      {"missing key", tag + "ERRSIG K 22 8 00 1 9 -\n" + tag + "NO_PUBKEY K\n", false, false},
      {"no data", tag + "NODATA 1\n", false, false},
      {"good in lower case", tag + "goodsig K U\n" + valid, false, false},
      {"nothing", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gpg_status_confirms(c.output, c.allow_expired), c.confirmed) << c.name;
  }
}

TEST(GpgBackendTest, RecognisedFormats) {
  GpgBackend gpg(settings("gpg"));
  GpgsmBackend gpgsm(settings("gpgsm"));
  const std::string pgp = "-----BEGIN PGP SIGNATURE-----";
  const std::string smime = "-----BEGIN SIGNED MESSAGE-----";
  struct Case {
    std::string sig;
    bool by_gpg, by_gpgsm;
  };
  // Only the beginning counts: the bare 29-character PGP line is accepted with nothing after it,
  // and so is the S/MIME line with an "x" stuck to it. `substr(0, 28)` cuts off the last dash and
  // must be refused, as must empty input.
  for (const Case& c : {Case{pgp + "\nabc", true, false}, Case{pgp, true, false},
                        Case{pgp.substr(0, 28), false, false}, Case{smime + "x", false, true},
                        Case{"", false, false}}) {
    EXPECT_EQ(gpg.can_read(bytes_of(c.sig)), c.by_gpg) << c.sig;
    EXPECT_EQ(gpgsm.can_read(bytes_of(c.sig)), c.by_gpgsm) << c.sig;
  }
  EXPECT_EQ(gpg.name(), "gpg");
  EXPECT_EQ(gpgsm.name(), "gpgsm");
  EXPECT_EQ(gpg.debug_string(),
            "GpgBackend { program: \"gpg\", allow_expired_keys: false, extra_args: [], "
            "default_key: \"test@example.com\" }");
}

// Signatures made by our backend verify with gpg itself, and ours read gpg's verdicts.
TEST(GpgBackendTest, SignsAndVerifiesWithGnuPG) {
  // Must come before the first signing, since neither the settings nor the calls below tell `gpg`
  // where its keys are.
  GnupgHome home;
  const std::string key_id = home.generate_openpgp_key();
  GpgBackend gpg(settings("gpg"));
  const std::string data = "tree 1234\n\ncommit message\n";
  // No key is given, so the default key from `settings()` selects the signer by e-mail address.
  const std::vector<std::uint8_t> sig = gpg.sign(bytes_of(data), std::nullopt);
  ASSERT_TRUE(gpg.can_read(sig)) << text_of(sig);
  write_file(home.dir() / "data", data);
  write_file(home.dir() / "data.sig", text_of(sig));
  // Asks `gpg` directly, without the backend's own verification, so that a mistake shared by
  // `sign` and `verify` cannot hide.
  run_ok(home.dir(), {"gpg", "--verify", "data.sig", "data"});

  EXPECT_EQ(
      gpg.verify(bytes_of(data), sig),
      (SignatureVerification{key_id, "Test Signer <test@example.com>", SignatureStatus::Good}));
  EXPECT_EQ(gpg.verify(bytes_of(data + "tampered"), sig).status, SignatureStatus::Bad);
  // Signing with a key given by id.
  const std::vector<std::uint8_t> by_id = gpg.sign(bytes_of(data), key_id);
  EXPECT_EQ(gpg.verify(bytes_of(data), by_id).status, SignatureStatus::Good);

  // Someone without the key can only say "unknown", naming the key.
  GnupgHome stranger;
  // Data and signature are the same pair that was good above; only the keyring has changed. The
  // key is still known because the NO_PUBKEY line carries it, while that line has no user ID to
  // show.
  SignatureVerification v = gpg.verify(bytes_of(data), sig);
  EXPECT_EQ(v.status, SignatureStatus::Unknown);
  EXPECT_EQ(v.key, key_id);
  EXPECT_EQ(v.display, std::nullopt);
}

// The same round trip for S/MIME. The signer is again picked by the default e-mail address, but
// the display is the certificate's subject, "/CN=Test Signer", and not a name with an address.
TEST(GpgBackendTest, SignsAndVerifiesWithGpgsm) {
  GnupgHome home;
  home.generate_smime_certificate();
  GpgsmBackend gpgsm(settings("gpgsm"));
  const std::string data = "some commit\n";
  const std::vector<std::uint8_t> sig = gpgsm.sign(bytes_of(data), std::nullopt);
  ASSERT_TRUE(gpgsm.can_read(sig)) << text_of(sig);
  write_file(home.dir() / "data", data);
  write_file(home.dir() / "data.sig", text_of(sig));
  run_ok(home.dir(), {"gpgsm", "--verify", "data.sig", "data"});
  SignatureVerification v = gpgsm.verify(bytes_of(data), sig);
  EXPECT_EQ(v.status, SignatureStatus::Good);
  EXPECT_EQ(v.display, "/CN=Test Signer");
  EXPECT_EQ(gpgsm.verify(bytes_of("other data"), sig).status, SignatureStatus::Bad);
}

// A signature just made counts only when the program that made it confirms it over exactly the
// signed bytes, and it agrees with git: `git verify-commit` of a commit carrying the signature over
// those bytes is the yardstick, for gpg and for gpgsm.
TEST(GpgBackendTest, CheckOfAMadeSignatureAgreesWithGit) {
  GitRepoFixture repo;
  const std::string headers = commit_headers(repo);
  // The empty line parts the headers from the message. `commit` and `other` share their headers
  // and differ in the message alone, so a signature over one is well formed but wrong for the
  // other.
  const std::string commit = headers + "\nsigned\n";
  const std::string other = headers + "\nanother commit\n";

  GpgBackend gpg(settings("gpg"));
  GpgsmBackend gpgsm(settings("gpgsm"));
  // Signatures by a key and a certificate of someone else, whom this home does not know.
  std::string stranger_pgp, stranger_smime;
  {
    // Lives in a block of its own so that it is gone before `home` is set up. The strings declared
    // outside carry the signatures out of it.
    GnupgHome stranger;
    stranger.generate_openpgp_key();
    stranger.generate_smime_certificate();
    // Made over the same bytes as the good signatures below, so that the missing key is the only
    // reason left for refusing them.
    stranger_pgp = text_of(gpg.sign(bytes_of(commit), std::nullopt));
    stranger_smime = text_of(gpgsm.sign(bytes_of(commit), std::nullopt));
  }
  GnupgHome home;
  home.generate_openpgp_key();
  home.generate_smime_certificate();
  const std::string pgp = text_of(gpg.sign(bytes_of(commit), std::nullopt));
  const std::string pgp_other = text_of(gpg.sign(bytes_of(other), std::nullopt));
  const std::string smime = text_of(gpgsm.sign(bytes_of(commit), std::nullopt));
  const std::string smime_other = text_of(gpgsm.sign(bytes_of(other), std::nullopt));
  // The good signature and the one over the other commit, in one armour.
  const std::string both = "-----BEGIN PGP SIGNATURE-----\n\n" +
                           run_ok(home.dir(), {"base64", "-w", "64"},
                                  run_ok(home.dir(), {"gpg", "--dearmor"}, pgp) +
                                      run_ok(home.dir(), {"gpg", "--dearmor"}, pgp_other)) +
                           "-----END PGP SIGNATURE-----\n";
  const std::string pgp_begin = "-----BEGIN PGP SIGNATURE-----";
  const std::string pgp_end = "-----END PGP SIGNATURE-----";
  const std::string smime_begin = "-----BEGIN SIGNED MESSAGE-----";
  const std::string smime_end = "-----END SIGNED MESSAGE-----";

  struct Case {
    std::string name;
    const GnupgBackend* backend;
    std::string signature;
    bool confirmed;
    // A line of what the program said, shown when it did not confirm.
    std::string said;
  };
  // Signatures that are intact but wrong stand beside ones that cannot be read at all. The rows
  // with 16 << 20 = 16777216 bytes of garbage also put the length limit on the answer to the test.
  const std::vector<Case> cases = {
      {"gpg: made over the commit", &gpg, pgp, true, ""},
      {"gpg: made over another commit", &gpg, pgp_other, false, "gpg: BAD signature from"},
      {"gpg: garbage in the armour", &gpg, garbage_in_armour(pgp_begin, pgp_end, 40), false,
       "gpg: no valid OpenPGP data found."},
      {"gpg: 16 MiB of garbage in the armour", &gpg,
       garbage_in_armour(pgp_begin, pgp_end, 16 << 20), false, ""},
      {"gpg: by a key this home lacks", &gpg, stranger_pgp, false, "No public key"},
      {"gpg: a good and a bad one", &gpg, both, false, "gpg: BAD signature from"},
      {"gpgsm: made over the commit", &gpgsm, smime, true, ""},
      {"gpgsm: made over another commit", &gpgsm, smime_other, false, "invalid signature"},
      {"gpgsm: garbage in the armour", &gpgsm, garbage_in_armour(smime_begin, smime_end, 40), false,
       ""},
      {"gpgsm: 16 MiB of garbage in the armour", &gpgsm,
       garbage_in_armour(smime_begin, smime_end, 16 << 20), false, ""},
      {"gpgsm: by a certificate this home lacks", &gpgsm, stranger_smime, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureCheck check =
        c.backend->check_made_signature(bytes_of(commit), bytes_of(c.signature));
    EXPECT_EQ(check.confirmed, c.confirmed) << check.answer;
    // Git judges the same commit and signature and is held to the same expected value, so a row
    // fails when either the backend or git departs from the table. The backend's address tells
    // which format git is told to use.
    EXPECT_EQ(
        git_verifies_commit(repo, commit, c.signature,
                            c.backend == &gpg ? std::vector<std::string>{}
                                              : std::vector<std::string>{"-c", "gpg.format=x509"}),
        c.confirmed);
    if (c.confirmed) {
      EXPECT_EQ(check.answer, "");
      continue;
    }
    // This wording also tells the refusal apart from the one for a program that stopped reading
    // early, which starts differently.
    EXPECT_TRUE(check.answer.starts_with("GPG did not confirm the signature (exit code: "))
        << check.answer;
    // Rows with an empty `said` pass here whatever the answer is, as an empty string is found at
    // position 0. They mark cases where no particular wording is relied on.
    EXPECT_NE(check.answer.find(c.said), std::string::npos) << check.answer;
    // The limit covers only the quoted output; the 100 leaves room for the line before it and the
    // note after it. With "(exit code: 2)" and "[3000 more bytes]" these take 50 and 18
    // characters.
    EXPECT_LT(check.answer.size(), detail::kAnswerLimit + 100) << check.answer;
  }
}

// A stand-in for gpg: records its arguments and input, then behaves as `body` says.
class FakeGpg {
 public:
  // Writes a shell script that stores its arguments one to a line and then runs `body`. Storing
  // comes first, so the arguments can be read even when `body` kills the script. Each run
  // overwrites the file, so `args()` tells about the latest run only. The directory's path is put
  // in single quotes and must not contain one.
  explicit FakeGpg(const std::string& body) {
    program = dir / "fake-gpg";
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n" +
                            body + "\n");
    // The script is started as a program by its path, which needs the execute permission.
    fs::permissions(program, fs::perms::owner_all);
  }
  // Fails to tell an argument with a line end from two arguments, but keeps empty ones: "-abu" and
  // an empty key read back as "-abu\n\n".
  std::string args() const { return read_file(dir / "args"); }
  std::string path() const { return program.string(); }

  // Holds both the script and the stored arguments, so the object must outlive the runs and the
  // calls of `args()`.
  TempDir dir;
  fs::path program;
};

// What a program that signs prints: the armour around what it read.
constexpr std::string_view kArmoredCat =
    "echo '-----BEGIN PGP SIGNATURE-----'; cat; echo; echo '-----END PGP SIGNATURE-----'";
// Signing looks at the opening and closing lines and not at what is between them, so "sig" will do
// as content. The cases below expect this text back unchanged, including its last line end.
constexpr std::string_view kArmoredSig =
    "-----BEGIN PGP SIGNATURE-----\nsig\n-----END PGP SIGNATURE-----\n";

// Checks in one table which arguments a signing run gets and what becomes of its output.
TEST(GpgBackendTest, SigningArgumentsAndFailures) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> key;
    std::string default_key;
    std::string expected_args;
    std::string result;  // the signature, or the error chain
  };
  // Reads its input to the end before printing, and uses `printf '%s'` so that no second line end
  // is added to the signature.
  const std::string armored_sig = "cat >/dev/null; printf '%s' '" + std::string(kArmoredSig) + "'";
  const std::string succeeded = "Signing error | GPG exited successfully but ";
  // The oversized output adds up as 30 bytes for the opening line, 1048577 letters, 1 line end and
  // 28 bytes for the closing line: 1048636, over the limit of 1048576. In the failing program's
  // message the byte \377 is not UTF-8 and becomes U+FFFD, and the blank and line ends at its end
  // are cut. The killed program wrote nothing, so its error stops after the colon and line end.
  const std::vector<Case> cases = {
      {"the given key", std::string(kArmoredCat), "KEY", "me@x", "-abu\nKEY\n",
       "-----BEGIN PGP SIGNATURE-----\ndata\n-----END PGP SIGNATURE-----\n"},
      {"the e-mail without a key", armored_sig, std::nullopt, "me@x", "-abu\nme@x\n",
       std::string(kArmoredSig)},
      {"an empty e-mail", armored_sig, std::nullopt, "", "-abu\n\n", std::string(kArmoredSig)},
      // A program that succeeds must have printed a signature in its armour; nothing else may
      // stand in a commit as its signature.
      {"nothing printed", "cat >/dev/null", "K", "", "-abu\nK\n", succeeded + "printed nothing"},
      {"only a line end", "cat >/dev/null; echo", "K", "", "-abu\nK\n",
       succeeded + "printed nothing"},
      {"not a signature", "cat", "K", "", "-abu\nK\n",
       succeeded + "printed no signature (its output does not start with \"-----BEGIN PGP "
                   "SIGNATURE-----\")"},
      {"another armour", "cat >/dev/null; echo '-----BEGIN SSH SIGNATURE-----'", "K", "",
       "-abu\nK\n",
       succeeded + "printed no signature (its output does not start with \"-----BEGIN PGP "
                   "SIGNATURE-----\")"},
      {"cut short", "cat >/dev/null; printf '%s\\n\\niQ\\n' '-----BEGIN PGP SIGNATURE-----'", "K",
       "", "-abu\nK\n",
       succeeded + "printed an incomplete signature (its output does not end with \"-----END PGP "
                   "SIGNATURE-----\")"},
      {"more than a signature takes",
       "cat >/dev/null; echo '-----BEGIN PGP SIGNATURE-----'; head -c 1048577 /dev/zero | tr "
       "'\\0' A; echo; echo '-----END PGP SIGNATURE-----'",
       "K", "", "-abu\nK\n",
       succeeded + "printed 1048636 bytes, more than any signature takes (at most 1048576)"},
      {"failing program", "cat >/dev/null; printf 'no secret key \\377\\n\\n ' >&2; exit 2", "K",
       "", "-abu\nK\n",
       "Signing error | GPG failed with exit code: 2:\nno secret key \xEF\xBF\xBD"},
      {"killed program", "kill -9 $$", "K", "", "-abu\nK\n",
       "Signing error | GPG failed with signal: 9 (SIGKILL):\n"},
  };
  for (const Case& c : cases) {
    FakeGpg fake(c.body);
    GpgBackend gpg(GpgSettings{fake.path(), false, {}, c.default_key});
    std::string result;
    try {
      result = text_of(gpg.sign(bytes_of("data"), c.key));
    } catch (const Error& e) {
      // Signature and error text go into the same string, so one comparison covers both outcomes:
      // a row expecting an error also fails when signing succeeds.
      result = format_error_chain(e, " | ");
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(fake.args(), c.expected_args) << c.name;
  }
  // Extra arguments come first.
  FakeGpg fake{std::string(kArmoredCat)};
  GpgBackend with_extra(GpgSettings{fake.path(), false, {"--homedir", "h"}, "me"});
  with_extra.sign(bytes_of("x"), std::nullopt);
  EXPECT_EQ(fake.args(), "--homedir\nh\n-abu\nme\n");

  const std::string missing = (fake.dir / "no-such-program").string();
  // Only the beginning is compared, because the last part of the chain is the system's own reason.
  const std::string error =
      error_chain_of([&] { GpgBackend(settings(missing)).sign(bytes_of("x"), "K"); });
  EXPECT_TRUE(error.starts_with("Signing error | Failed to run GPG | ")) << error;

  // gpgsm's signatures come in an armour of their own.
  FakeGpg pgp(armored_sig);
  EXPECT_EQ(error_chain_of([&] { GpgsmBackend(settings(pgp.path())).sign(bytes_of("x"), "K"); }),
            succeeded +
                "printed no signature (its output does not start with \"-----BEGIN SIGNED "
                "MESSAGE-----\")");
}

// Verification reads only status lines: the exit status does not matter, output without a verdict
// is "not my format", and the signature file is gone afterwards.
TEST(GpgBackendTest, VerificationRuns) {
  TempDir tmp;
  ScopedEnv env;
  // Points the system's temporary directory at an empty one of the test's own, so that a signature
  // file left behind can be found by listing it.
  env.set("TMPDIR", tmp.path().string());
  struct Case {
    std::string name;
    std::string body;
    std::optional<SignatureStatus> status;  // nothing: InvalidSignatureFormat
  };
  // The last program closes its input unread, so handing over the data fails midway. For `verify`
  // the verdict printed before still counts; the check of a signature just made refuses the same
  // behaviour further down.
  const std::vector<Case> cases = {
      {"good, then failing", "cat >/dev/null; echo '[GNUPG:] GOODSIG K U'; exit 1",
       SignatureStatus::Good},
      {"garbage", "cat >/dev/null; echo 'garbage'; head -c 3000 /dev/urandom", std::nullopt},
      {"stops reading at once", "echo '[GNUPG:] GOODSIG K U'; exec <&-; exit 0", std::nullopt},
  };
  for (const Case& c : cases) {
    FakeGpg fake(c.body + "\n");
    GpgBackend gpg(settings(fake.path()));
    // Enough data that a program that stops reading cannot have taken it all.
    const std::string data(1 << 20, 'd');
    try {
      SignatureVerification v =
          gpg.verify(bytes_of(data), bytes_of("-----BEGIN PGP SIGNATURE-----"));
      ASSERT_TRUE(c.status) << c.name;
      EXPECT_EQ(v.status, *c.status) << c.name;
    } catch (const SigningError& e) {
      EXPECT_FALSE(c.status) << c.name;
      EXPECT_EQ(e.kind(), SigningError::Kind::InvalidSignatureFormat) << c.name;
    }
    // Read after both branches, so the command line and the removal of the file are checked for
    // runs that threw as well.
    const std::string args = fake.args();
    EXPECT_TRUE(args.starts_with("--keyid-format=long\n--status-fd=1\n--verify\n" +
                                 tmp.path().string() + "/.qv-gpg-sig-tmp-"))
        << args;
    EXPECT_TRUE(args.ends_with("\n-\n")) << args;
    // The garbage row makes `verify` throw, so this also shows that the file is removed on the way
    // out through an exception.
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{}) << c.name;
  }
  FakeGpg fake("cat >/dev/null; echo '[GNUPG:] GOODSIG K U'");
  GpgsmBackend gpgsm(settings(fake.path()));
  // The signature "s" has no armour at all: `verify` hands over what it gets and leaves the
  // judgement to the program.
  gpgsm.verify(bytes_of("d"), bytes_of("s"));
  EXPECT_TRUE(fake.args().starts_with("--status-fd=1\n--verify\n" + tmp.path().string() +
                                      "/.qv-gpgsm-sig-tmp-"));
}

// A program that is not gpg at all is not taken at its exit status: what it printed must be gpg's
// word for one good signature over all the data, and what it said shows when it is not.
TEST(GpgBackendTest, CheckOfAMadeSignatureByOtherPrograms) {
  TempDir tmp;
  ScopedEnv env;
  env.set("TMPDIR", tmp.path().string());
  const std::string good =
      "echo '[GNUPG:] GOODSIG K U'; echo '[GNUPG:] VALIDSIG F 2024-01-01 1 0 4 0 22 8 00 F'";
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> answer;  // nothing: confirmed
  };
  // Standard error is what gets quoted if there is any: the long complaint hides the NODATA line.
  // Otherwise standard output is quoted, without its last line end, hence the `size() - 1`. The
  // complaint is 5000 characters, of which the limit keeps 2000 and the note counts the other
  // 3000. Exit code 0 does not help the program that prints a signature, as that is no status
  // line.
  const std::vector<Case> cases = {
      {"says good after reading everything", "cat >/dev/null; " + good, std::nullopt},
      {"prints a signature for everything",
       "cat >/dev/null; printf '%s' '" + std::string(kArmoredSig) + "'",
       "GPG did not confirm the signature (exit code: 0):\n" +
           std::string(kArmoredSig.substr(0, kArmoredSig.size() - 1))},
      {"says good without reading", good + "; exec <&-; exit 0",
       "GPG stopped reading the signed data before its end (exit code: 0):\n[GNUPG:] GOODSIG K "
       "U\n[GNUPG:] "
       "VALIDSIG F 2024-01-01 1 0 4 0 22 8 00 F"},
      {"says nothing", "cat >/dev/null; exit 2",
       "GPG did not confirm the signature (exit code: 2):\nit printed nothing"},
      {"complains at length",
       "cat >/dev/null; echo '[GNUPG:] NODATA 1'; head -c 5000 /dev/zero | tr '\\0' x >&2; exit 2",
       "GPG did not confirm the signature (exit code: 2):\n" +
           std::string(detail::kAnswerLimit, 'x') + "\n[3000 more bytes]"},
  };
  // Enough data that a program that stops reading cannot have taken it all.
  const std::string data(1 << 20, 'd');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGpg fake(c.body + "\n");
    const SignatureCheck check = GpgBackend(settings(fake.path()))
                                     .check_made_signature(bytes_of(data), bytes_of(kArmoredSig));
    // An empty `answer` in the table means both that the signature is confirmed and that nothing
    // is reported.
    EXPECT_EQ(check.confirmed, !c.answer);
    EXPECT_EQ(check.answer, c.answer.value_or(""));
    const std::string args = fake.args();
    EXPECT_TRUE(args.starts_with("--keyid-format=long\n--status-fd=1\n--verify\n" +
                                 tmp.path().string() + "/.qv-gpg-sig-tmp-"))
        << args;
    EXPECT_TRUE(args.ends_with("\n-\n")) << args;
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{});
  }
  // A program that cannot be started says nothing about the signature, so this throws, as signing
  // does, and does not return an unconfirmed check.
  const std::string missing = error_chain_of([&] {
    GpgsmBackend(settings((tmp / "no-such-program").string()))
        .check_made_signature(bytes_of("d"), bytes_of("s"));
  });
  EXPECT_TRUE(missing.starts_with("Signing error | Failed to run GPG | ")) << missing;
}

TEST(GpgBackendTest, RunsAreLogged) {
  FakeGpg fake{std::string(kArmoredCat)};
  auto capture = std::make_shared<LogCapture>();
  // Has to be in place before the run below, or its events would be missed. The test keeps its own
  // pointer to the capture to read them afterwards.
  ScopedLogSink installed(capture);
  GpgBackend(settings(fake.path())).sign(bytes_of("x"), "K");
  const std::vector<LogRecord> events = capture->events("qv_lib::gpg_signing");
  // An ASSERT, because the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  // The logged command puts the program and each argument in double quotes with a blank between
  // them.
  const std::string command = "\"" + fake.path() + "\" \"-abu\" \"K\"";
  EXPECT_EQ(events[0].message, "running GPG signing command");
  EXPECT_EQ(events[0].fields, (std::vector<LogField>{{"command", command}}));
  EXPECT_EQ(events[1].message, "GPG signing command exited");
  EXPECT_EQ(events[1].fields,
            (std::vector<LogField>{{"command", command}, {"output.status", "exit status 0"}}));
}

// A commit written through a store configured to sign with gpg carries a signature that gpg
// accepts over exactly the signed data, and the store's signer reads it back as good.
TEST(GpgBackendTest, SignedCommitsThroughTheStore) {
  GnupgHome home;
  // The address must equal `user.email` in the configuration below: no signing key is configured
  // there, so the e-mail address selects the key.
  const std::string key_id = home.generate_openpgp_key("me@example.com");
  StackedConfig config = stacked_config_with_defaults();
  add_config_layer(config, parse_config_layer(ConfigSource::User, R"(
    user.email = "me@example.com"
    signing.backend = "gpg"
    signing.behavior = "own"
  )"));
  // This variable hides the helper function `settings()` for the rest of the test; the backend's
  // settings come from the configuration here.
  const ConfigSettings settings = settings_from_config(std::move(config));
  TempDir store_dir;
  auto store = Store::create(SimpleBackend::init(store_dir.path()), signer_from_settings(settings),
                             FileMergeSettings{});
  Commit commit;
  commit.parents = {store->root_commit_id()};
  commit.root_tree = store->empty_merged_tree_id();
  commit.change_id = ChangeId(std::vector<std::uint8_t>(16, 1));
  commit.description = "signed commit\n";
  commit.author = commit.committer = settings.user_signature();
  const StoreCommit written = store->write_commit(commit, settings.sign_settings_from_settings());
  ASSERT_TRUE(written.data->secure_sig);
  // Refers into the data held by `written`, which stays in scope while the caches are cleared and
  // the commit is read again.
  const SecureSig& sig = *written.data->secure_sig;
  write_file(home.dir() / "commit", text_of(sig.data));
  write_file(home.dir() / "commit.sig", text_of(sig.sig));
  run_ok(home.dir(), {"gpg", "--verify", "commit.sig", "commit"});

  // Read back from disk, the signature still verifies.
  store->clear_caches();
  const StoreCommit read = store->read_commit(written.id);
  ASSERT_TRUE(read.data->secure_sig);
  // A signature holds only for the exact bytes, so reading the commit must give back the signed
  // data byte for byte.
  EXPECT_EQ(read.data->secure_sig->data, sig.data);
  const SignatureVerification v = store->signer().verify_cached(
      read.id, read.data->secure_sig->data, read.data->secure_sig->sig);
  EXPECT_EQ(v.status, SignatureStatus::Good);
  // Shows that the signature comes from the key generated for this user, which the good status
  // alone would not.
  EXPECT_EQ(v.key, key_id);
}

}  // namespace
}  // namespace qv
