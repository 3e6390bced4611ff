/*
 * Tests the SSH backend in two ways. With the real ssh-keygen and git it checks that signatures
 * made here verify elsewhere and that the verdicts agree; with a scripted replacement program it
 * pins the exact arguments, the error texts and the treatment of odd answers. The fixture makes a
 * fresh key and points TMPDIR at a directory of its own, so tests can confirm that no temporary
 * signature or key file is left behind. The scripts record each run's arguments, which lets a test
 * see what was asked of the program and in what order.
 */
#include "qv/store/signing/ssh_signing.h"

#include <gtest/gtest.h>

#include "qv/core/log.h"
#include "qv/store/signing/signing_program.h"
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
using qv::testing::make_ssh_key;
using qv::testing::read_file;
using qv::testing::run_ok;
using qv::testing::ScopedEnv;
using qv::testing::signing_temp_files;
using qv::testing::SshKey;
using qv::testing::TempDir;
using qv::testing::text_of;
using qv::testing::write_file;

// Holds a key pair with its allowed-signers file, and an otherwise unused temporary directory.
// Keeping `tmp` apart from `dir` means the key files cannot be mistaken for files the backend left
// behind.
class SshSigningTest : public ::testing::Test {
 protected:
  SshSigningTest() : key(make_ssh_key(dir.path(), "test@example.com")) {
    env.set("TMPDIR", tmp.path().string());
  }

  SshBackend backend(bool with_allowed_signers = true,
                     std::optional<fs::path> revocation = std::nullopt) {
    // The program is named without a path, so these tests use the ssh-keygen found through PATH.
    SshSettings s{"ssh-keygen", std::nullopt, revocation};
    if (with_allowed_signers) s.allowed_signers = key.allowed_signers;
    return SshBackend(std::move(s));
  }

  // `dir` must stay declared before `key`: members are initialized in this order, and the key is
  // made inside that directory.
  TempDir dir;
  TempDir tmp;
  ScopedEnv env;
  SshKey key;
};

// A signature we make verifies with ssh-keygen itself; ours reads its verdicts.
TEST_F(SshSigningTest, SignsAndVerifiesWithSshKeygen) {
  const std::string data = "tree abc\n\nmessage\n";
  const std::vector<std::uint8_t> sig = backend().sign(bytes_of(data), key.private_key.string());
  ASSERT_TRUE(backend().can_read(sig)) << text_of(sig);
  write_file(dir / "data.sig", text_of(sig));
  // The check runs ssh-keygen directly, independent of the backend's verify, so a mistake shared
  // by the backend's sign and verify would still show.
  run_ok(dir.path(),
         {"ssh-keygen", "-Y", "verify", "-f", key.allowed_signers.string(), "-I",
          "test@example.com", "-n", "git", "-s", (dir / "data.sig").string()},
         data);

  struct Case {
    std::string name;
    SshBackend backend;
    std::string data;
    SignatureVerification expected;
  };
  // The revocation list is simply the public key on a line of its own.
  write_file(dir / "revoked", key.public_text + "\n");
  // The expected values are key, display and status. With changed data the principal is still
  // named, because the lookup reads the signature and the allowed-signers file but not the data;
  // the verification after it then fails, so the key is missing.
  const std::vector<Case> cases = {
      {"known signer",
       backend(),
       data,
       {key.fingerprint, "test@example.com", SignatureStatus::Good}},
      {"changed data",
       backend(),
       data + "x",
       {std::nullopt, "test@example.com", SignatureStatus::Bad}},
      {"revoked key",
       backend(true, dir / "revoked"),
       data,
       {std::nullopt, "test@example.com", SignatureStatus::Bad}},
      {"no allowed signers",
       backend(false),
       data,
       {key.fingerprint, "Signature OK. Unknown principal", SignatureStatus::Unknown}},
      {"no allowed signers, changed data",
       backend(false),
       data + "x",
       {std::nullopt, std::nullopt, SignatureStatus::Bad}},
  };
  // One signature serves all the rows; they vary the data and the backend's settings.
  for (const Case& c : cases) {
    EXPECT_EQ(c.backend.verify(bytes_of(c.data), sig), c.expected) << c.name;
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{}) << c.name;
  }

  // A signer the allowed-signers file does not name: nothing is found, so only the signature
  // itself is checked.
  TempDir other_dir;
  SshKey other = make_ssh_key(other_dir.path(), "other@example.com");
  // The backend's own settings do not matter for signing: the key argument alone decides who
  // signs.
  const std::vector<std::uint8_t> other_sig =
      backend().sign(bytes_of(data), other.private_key.string());
  EXPECT_EQ(backend().verify(bytes_of(data), other_sig),
            (SignatureVerification{other.fingerprint, "Signature OK. Unknown principal",
                                   SignatureStatus::Unknown}));
}

// A signature just made counts only when ssh-keygen says it is good over exactly the signed bytes
// in the namespace "git": against the principal of the allowed-signers file where one is
// configured, as `git verify-commit` checks it (the yardstick here), else by the signature alone.
TEST_F(SshSigningTest, CheckOfAMadeSignatureAgreesWithGit) {
  GitRepoFixture repo;
  const std::string headers = commit_headers(repo);
  // A blank line separates the headers from the message, as in a git commit object. Both the
  // signature and git's check cover exactly these bytes.
  const std::string commit = headers + "\nsigned\n";
  // Signs with ssh-keygen directly because the backend has its namespace fixed to "git", and one
  // case needs a signature made for another.
  const auto sign = [&](const SshKey& by, const std::string& data, const std::string& ns) {
    return run_ok(dir.path(),
                  {"ssh-keygen", "-q", "-Y", "sign", "-f", by.private_key.string(), "-n", ns},
                  data);
  };
  TempDir other_dir;
  const SshKey other = make_ssh_key(other_dir.path(), "other@example.com");
  write_file(dir / "revoked", key.public_text + "\n");
  const std::string begin = "-----BEGIN SSH SIGNATURE-----";
  const std::string end = "-----END SSH SIGNATURE-----";

  struct Case {
    std::string name;
    std::string signature;
    // With the allowed-signers file (as git checks it), and without one.
    bool confirmed;
    // A revoked key still passes here, since the revocation list is handed over only together with
    // a principal.
    bool confirmed_without_signers;
    bool revoked = false;
  };
  const std::vector<Case> cases = {
      {"made over the commit", sign(key, commit, "git"), true, true},
      {"made over another commit", sign(key, headers + "\nother\n", "git"), false, false},
      {"made for another namespace", sign(key, commit, "file"), false, false},
      // Without a list of who may sign, any key's good signature is all that can be told.
      {"made with a key the file does not name", sign(other, commit, "git"), false, true},
      {"made with a revoked key", sign(key, commit, "git"), false, true, true},
      {"garbage in the armour", garbage_in_armour(begin, end, 40), false, false},
      // As much as a signature may take: ssh-keygen's time grows with the square of it.
      {"1 MB of garbage in the armour", garbage_in_armour(begin, end, 1000 * 1000), false, false},
  };
  // Each signature is judged three times: by the backend with allowed signers, by the backend
  // without them, and by git set up like the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<fs::path> revocation =
        c.revoked ? std::optional<fs::path>(dir / "revoked") : std::nullopt;
    const SignatureCheck with_signers =
        backend(true, revocation).check_made_signature(bytes_of(commit), bytes_of(c.signature));
    EXPECT_EQ(with_signers.confirmed, c.confirmed) << with_signers.answer;
    const SignatureCheck without =
        backend(false).check_made_signature(bytes_of(commit), bytes_of(c.signature));
    EXPECT_EQ(without.confirmed, c.confirmed_without_signers) << without.answer;
    // The same signers file and revocation list as in the first backend, passed as git options, so
    // both judge under equal conditions.
    std::vector<std::string> options = {
        "-c", "gpg.format=ssh", "-c", "gpg.ssh.allowedSignersFile=" + key.allowed_signers.string()};
    if (revocation) {
      options.insert(options.end(), {"-c", "gpg.ssh.revocationFile=" + revocation->string()});
    }
    // git is held to the same expected value as the backend, so a wrong expectation in the table
    // fails here even if the backend shares the mistake.
    EXPECT_EQ(git_verifies_commit(repo, commit, c.signature, options), c.confirmed);
    for (const SignatureCheck* check : {&with_signers, &without}) {
      if (check->confirmed) {
        EXPECT_EQ(check->answer, "");
      } else {
        EXPECT_TRUE(check->answer.starts_with("SSH ")) << check->answer;
        // The 200 spare bytes leave room for the heading with the exit status and the closing "[n
        // more bytes]" line around the shown output.
        EXPECT_LT(check->answer.size(), detail::kAnswerLimit + 200) << check->answer;
      }
    }
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{});
  }
}

TEST_F(SshSigningTest, KeyFromTheHomeDirectory) {
  // "~/id_ed25519" now expands to the fixture's private key. A Good status shows that it was this
  // key that signed, as the allowed-signers file names it.
  env.set("HOME", dir.path().string());
  const std::vector<std::uint8_t> sig = backend().sign(bytes_of("d"), "~/id_ed25519");
  EXPECT_EQ(backend().verify(bytes_of("d"), sig).status, SignatureStatus::Good);
}

// A stand-in for ssh-keygen: records each run's arguments (one run per line, arguments separated
// by "|"), copies the file after -f to "key-copy" while signing, and answers as `body` says.
class FakeSshKeygen {
 public:
  // In the script "$*" joins the arguments with the first character of IFS, and the subshell keeps
  // that change from affecting `body`. For "-Y sign -f FILE ..." the second argument is "sign" and
  // the fourth is the key file. The copy's errors are discarded because some tests pass a key path
  // that does not exist.
  explicit FakeSshKeygen(const std::string& body) {
    program = dir / "fake-ssh-keygen";
    const std::string log = (dir / "runs").string();
    write_file(program, "#!/bin/sh\n(IFS='|'; echo \"$*\") >> '" + log +
                            "'\n"
                            "if [ \"$2\" = sign ]; then cp \"$4\" '" +
                            (dir / "key-copy").string() + "' 2>/dev/null; fi\n" + body + "\n");
    // The program is started directly by its path, so the script must be executable.
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    // No log file means that the program has not run yet, which gives an empty list and not an
    // error.
    std::istringstream lines(fs::exists(dir / "runs") ? read_file(dir / "runs") : "");
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  TempDir dir;
  fs::path program;
};

// What a program that signs prints: a signature in the SSH armour.
constexpr std::string_view kSshSig =
    "-----BEGIN SSH SIGNATURE-----\nSIG\n-----END SSH SIGNATURE-----\n";
// Standard input is drained first so that the backend's write does not end in a broken pipe;
// printf adds no line end, so the output equals kSshSig exactly.
const std::string kPrintsSig = "cat >/dev/null; printf '%s' '" + std::string(kSshSig) + "'";

TEST_F(SshSigningTest, SigningKeys) {
  FakeSshKeygen fake(kPrintsSig);
  SshBackend ssh(SshSettings{fake.program.string(), std::nullopt, std::nullopt});

  EXPECT_EQ(error_chain_of([&] { ssh.sign(bytes_of("d"), std::nullopt); }),
            "Signing error | Signing key required");
  // The missing key is noticed before any program is started.
  EXPECT_TRUE(fake.runs().empty());

  // An absolute path is the key file itself.
  EXPECT_EQ(text_of(ssh.sign(bytes_of("d"), "/keys/id")), kSshSig);
  // The path is passed on unchanged and the file need not exist, as the backend does not open it.
  EXPECT_EQ(fake.runs().back(), "-Y|sign|-f|/keys/id|-n|git");

  // Anything else is key text, handed over in a temporary file that is gone afterwards; a relative
  // file name counts as key text too.
  for (const std::string& key_text : {key.public_text, std::string("keys/id_ed25519")}) {
    ssh.sign(bytes_of("d"), key_text);
    const std::string run = fake.runs().back();
    EXPECT_TRUE(run.starts_with("-Y|sign|-f|" + tmp.path().string() + "/qv-signing-key-")) << run;
    // The script's copy is read because the temporary file itself is already removed when sign
    // returns.
    EXPECT_EQ(read_file(fake.dir / "key-copy"), key_text);
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{});
  }
}

// Runs each faulty program once for signing and once for verifying. Signing reports every one as
// an error, while verifying separates a failing exit, which means a bad signature, from a
// successful exit with an unreadable answer, which is an error.
TEST_F(SshSigningTest, FailingPrograms) {
  struct Case {
    std::string name;
    std::string body;
    std::string sign_result;
    std::string verify_result;
  };
  // Without allowed signers verify goes straight to the check of the bare signature, so each body
  // answers just one run per call. "a \377" does contain a blank, so it is the UTF-8 check that
  // rejects it, while "garbage" fails for want of a blank.
  const std::vector<Case> cases = {
      {"exits 1 with a message", "cat >/dev/null; echo 'agent refused' >&2; exit 1",
       "Signing error | SSH sign failed with exit code: 1:\nagent refused",
       "status bad, key none, display none"},
      // Signing that succeeds must have printed a signature in the SSH armour.
      {"garbage without a blank", "cat >/dev/null; printf 'garbage'",
       "Signing error | SSH sign exited successfully but printed no signature (its output does "
       "not start with \"-----BEGIN SSH SIGNATURE-----\")",
       "Signing error | Failed to parse ssh program response"},
      {"output not UTF-8", "cat >/dev/null; printf 'a \\377'",
       "Signing error | SSH sign exited successfully but printed no signature (its output does "
       "not start with \"-----BEGIN SSH SIGNATURE-----\")",
       "Signing error | Failed to parse ssh program response"},
      {"nothing printed", "cat >/dev/null",
       "Signing error | SSH sign exited successfully but printed nothing",
       "Signing error | Failed to parse ssh program response"},
  };
  for (const Case& c : cases) {
    FakeSshKeygen fake(c.body);
    SshBackend ssh(SshSettings{fake.program.string(), std::nullopt, std::nullopt});
    std::string signed_result;
    // Results and errors are both flattened to text, so one comparison covers a call that returns
    // and one that throws.
    try {
      signed_result = text_of(ssh.sign(bytes_of("d"), "/k"));
    } catch (const Error& e) {
      signed_result = format_error_chain(e, " | ");
    }
    EXPECT_EQ(signed_result, c.sign_result) << c.name;
    std::string verified;
    try {
      SignatureVerification v = ssh.verify(bytes_of("d"), bytes_of("sig"));
      // An absent key or display prints as "none", which keeps it distinct from an empty one.
      verified = "status " + std::string(to_string(v.status)) + ", key " + v.key.value_or("none") +
                 ", display " + v.display.value_or("none");
    } catch (const Error& e) {
      verified = format_error_chain(e, " | ");
    }
    EXPECT_EQ(verified, c.verify_result) << c.name;
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{}) << c.name;
  }
  const std::string missing = error_chain_of([&] {
    SshBackend(SshSettings{(tmp / "missing").string(), std::nullopt, std::nullopt})
        .sign(bytes_of("d"), "/k");
  });
  // Only the beginning is compared, because the rest is the process runner's own description of
  // the failed start.
  EXPECT_TRUE(missing.starts_with("Signing error | Failed to run ssh-keygen | ")) << missing;
  // Verifying with a program that cannot run is a bad signature, not an error.
  EXPECT_EQ(SshBackend(SshSettings{(tmp / "missing").string(), std::nullopt, std::nullopt})
                .verify(bytes_of("d"), bytes_of("s"))
                .status,
            SignatureStatus::Bad);
}

// A program that is not ssh-keygen is not taken at its exit status: it must say the signature is
// good, and what it said shows when it does not.
TEST_F(SshSigningTest, CheckOfAMadeSignatureByOtherPrograms) {
  // `last_run` is the final command the program received, which shows how far the check went
  // before its verdict.
  struct Case {
    std::string name;
    std::string body;
    bool with_signers;
    std::optional<std::string> answer;  // nothing: confirmed
    std::string last_run;
  };
  // Begins with the text the backend looks for; the cases vary what surrounds it, such as the exit
  // status, unread input or another namespace.
  const std::string good = "echo 'Good \"git\" signature with ED25519 key SHA256:k'";
  // A program that prints a signature for everything also does so for the principal lookup, so the
  // armour's first line becomes the principal after "-I" in the third case. The expected answers
  // drop the signature's last line feed, as trailing white space is trimmed. When no principal is
  // found, the lookup stays the last run because no verification follows.
  const std::vector<Case> cases = {
      {"says good", "cat >/dev/null; " + good, false, std::nullopt,
       "-Y|check-novalidate|-s|*|-n|git"},
      {"prints a signature for everything", kPrintsSig, false,
       "SSH did not confirm the signature (exit code: 0):\n" +
           std::string(kSshSig.substr(0, kSshSig.size() - 1)),
       "-Y|check-novalidate|-s|*|-n|git"},
      {"prints a signature for everything, with allowed signers", kPrintsSig, true,
       "SSH did not confirm the signature (exit code: 0):\n" +
           std::string(kSshSig.substr(0, kSshSig.size() - 1)),
       "-Y|verify|-s|*|-I|-----BEGIN SSH SIGNATURE-----|-f|/allowed|-n|git"},
      {"says good and fails", "cat >/dev/null; " + good + "; echo 'revoked' >&2; exit 255", false,
       "SSH did not confirm the signature (exit code: 255):\nrevoked",
       "-Y|check-novalidate|-s|*|-n|git"},
      {"says good without reading", good, false,
       "SSH stopped reading the signed data before its end (exit code: 0):\nGood \"git\" "
       "signature with ED25519 key SHA256:k",
       "-Y|check-novalidate|-s|*|-n|git"},
      {"says good of the wrong namespace",
       "cat >/dev/null; echo 'Good \"file\" signature with ED25519 key SHA256:k'", false,
       "SSH did not confirm the signature (exit code: 0):\nGood \"file\" signature with ED25519 "
       "key SHA256:k",
       "-Y|check-novalidate|-s|*|-n|git"},
      {"finds no principal",
       "if [ \"$2\" = find-principals ]; then echo 'No principal matched.' >&2; exit 1; fi; " +
           good,
       true,
       "SSH found no principal for the signature's key in /allowed (exit code: 1):\nNo principal "
       "matched.",
       "-Y|find-principals|-f|/allowed|-s|*"},
  };
  // Enough data that a program that stops reading cannot have taken it all.
  const std::string data(1 << 20, 'd');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSshKeygen fake(c.body);
    SshSettings s{fake.program.string(), std::nullopt, std::nullopt};
    if (c.with_signers) s.allowed_signers = fs::path("/allowed");
    // "/allowed" need not exist, since the backend passes the path on without opening it.
    const SignatureCheck check =
        SshBackend(s).check_made_signature(bytes_of(data), bytes_of(kSshSig));
    // A row without an expected answer stands for a confirmed signature, whose answer must be
    // empty.
    EXPECT_EQ(check.confirmed, !c.answer);
    EXPECT_EQ(check.answer, c.answer.value_or(""));
    const std::vector<std::string> runs = fake.runs();
    ASSERT_FALSE(runs.empty());
    // The signature file's name stands as "*".
    const std::string sig_prefix = tmp.path().string() + "/.qv-ssh-sig-";
    std::string last = runs.back();
    // The file name ends in random characters, so the whole path is replaced: "-s|<path>|-n|git"
    // becomes "-s|*|-n|git". In the principal lookup the path is the last argument with no "|"
    // after it, and the replacement then runs to the end of the line.
    const std::size_t at = last.find(sig_prefix);
    ASSERT_NE(at, std::string::npos) << last;
    last.replace(
        at, last.find('|', at) == std::string::npos ? std::string::npos : last.find('|', at) - at,
        "*");
    EXPECT_EQ(last, c.last_run);
    EXPECT_EQ(signing_temp_files(tmp.path()), std::vector<std::string>{});
  }
}

// The principal lookup: only the first line counts, white space alone is no principal, and the
// revocation list goes only to the verification against a principal.
TEST_F(SshSigningTest, PrincipalLookup) {
  // `second_run_starts` holds the start and then the end expected of the second command; the
  // random name of the signature file lies between them.
  struct Case {
    std::string name;
    std::string principals;  // what find-principals prints
    std::vector<std::string> second_run_starts;
  };
  const std::vector<Case> cases = {
      {"two principals",
       "first@x\nsecond@x\n",
       {"-Y|verify|-s|", "|-I|first@x|-f|/allowed|-n|git|-r|/revoked"}},
      {"white space", "  \n", {"-Y|check-novalidate|-s|", "|-n|git"}},
      {"nothing", "", {"-Y|check-novalidate|-s|", "|-n|git"}},
  };
  for (const Case& c : cases) {
    // The lookup exits 1 even when it prints principals, which shows that its output decides and
    // not its exit status. The second answer contains a blank before the key, so verify can read
    // it without throwing.
    FakeSshKeygen fake("if [ \"$2\" = find-principals ]; then printf '" + c.principals +
                       "'; exit 1; fi\ncat >/dev/null; echo 'Good signature with key SHA256:k'");
    SshBackend ssh(SshSettings{fake.program.string(), fs::path("/allowed"), fs::path("/revoked")});
    ssh.verify(bytes_of("d"), bytes_of("sig"));
    const std::vector<std::string> runs = fake.runs();
    // Exactly one lookup and one verification: a second principal does not lead to another
    // attempt.
    ASSERT_EQ(runs.size(), 2u) << c.name;
    EXPECT_TRUE(runs[0].starts_with("-Y|find-principals|-f|/allowed|-s|" + tmp.path().string() +
                                    "/.qv-ssh-sig-"))
        << runs[0];
    // "first@x" alone follows "-I" in the first case, and "-r" appears there but not in the two
    // runs without a principal.
    EXPECT_TRUE(runs[1].starts_with(c.second_run_starts[0])) << runs[1];
    EXPECT_TRUE(runs[1].ends_with(c.second_run_starts[1])) << runs[1];
  }
}

TEST_F(SshSigningTest, Basics) {
  SshBackend ssh = backend();
  EXPECT_EQ(ssh.name(), "ssh");
  EXPECT_TRUE(ssh.can_read(bytes_of("-----BEGIN SSH SIGNATURE-----\nx")));
  // One dash short of the full armour line, so a near match is refused.
  EXPECT_FALSE(ssh.can_read(bytes_of("-----BEGIN SSH SIGNATURE----")));
  EXPECT_FALSE(ssh.can_read(bytes_of("-----BEGIN PGP SIGNATURE-----")));
  EXPECT_EQ(SshBackend(SshSettings{"ssh-keygen", std::nullopt, fs::path("/r")}).debug_string(),
            "SshBackend { program: \"ssh-keygen\", allowed_signers: None, revocation_list: "
            "Some(\"/r\") }");

  // The sink is installed before the program runs, as records logged earlier would not reach it.
  auto capture = std::make_shared<LogCapture>();
  ScopedLogSink installed(capture);
  FakeSshKeygen fake(kPrintsSig);
  SshBackend(SshSettings{fake.program.string(), std::nullopt, std::nullopt})
      .sign(bytes_of("d"), "/k");
  // Filtering by target leaves out whatever other parts log, so a single signing run yields
  // exactly two events.
  const std::vector<LogRecord> events = capture->events("qv_lib::ssh_signing");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "running SSH signing command");
  EXPECT_EQ(events[1].message, "SSH signing command exited");
}

}  // namespace
}  // namespace qv
