/*
 * Makes keys for tests by running gpg, gpgsm and ssh-keygen, and has git itself judge signed
 * commits. GnupgHome points GNUPGHOME at a directory of its own while it lives, so its keys stay
 * apart from the user's. Its key methods find the ids of what they made in the tools' colon
 * listings, through colon_field. git_verifies_commit puts a signature into an unsigned commit,
 * stores the object and runs verify-commit on it.
 */
#include "support/signing_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qv/core/error.h"
#include "qv/core/process.h"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

// The colon-separated field `index` of the first line of `output` starting with `record`.
std::string colon_field(const std::string& output, const std::string& record, int index) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The colon belongs to the match, so a longer record name with the same beginning is passed
    // over.
    if (!line.starts_with(record + ":")) continue;
    std::istringstream fields(line);
    std::string field;
    // Fields count from 0, the record name being field 0: in "sec:u:255:22:ABCD:" index 4 gives
    // "ABCD".
    for (int i = 0; i <= index && std::getline(fields, field, ':'); ++i) {
    }
    return field;
  }
  // ADD_FAILURE fails the test without stopping it, so the caller goes on with an empty string.
  ADD_FAILURE() << "no " << record << " record in " << output;
  return "";
}

}  // namespace

GnupgHome::GnupgHome() {
  // GnuPG warns about a home directory that others can access.
  fs::permissions(dir_.path(), fs::perms::owner_all);
  env_.set("GNUPGHOME", dir_.path().string());
}

GnupgHome::~GnupgHome() {
  ProcessSpec spec;
  // Ends the daemons, such as the agent, that GnuPG started for this home and that would outlive
  // the test. This body runs before the members are destroyed, so GNUPGHOME still names the
  // directory here.
  spec.argv = {"gpgconf", "--kill", "all"};
  spec.stdout_mode = Stdio::Null;
  spec.stderr_mode = Stdio::Null;
  run_process(spec);
}

std::string GnupgHome::generate_openpgp_key(const std::string& email) {
  // Batch mode with an empty passphrase keeps gpg from prompting, which no one would answer;
  // "never" is the expiry.
  run_ok(dir(), {"gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                 "Test Signer <" + email + ">", "ed25519", "sign", "never"});
  const std::string listing =
      run_ok(dir(), {"gpg", "--with-colons", "--keyid-format=long", "--list-secret-keys", email});
  return colon_field(listing, "sec", 4);
}

void GnupgHome::generate_smime_certificate(const std::string& email) {
  // gpgsm makes certificates for keys the agent holds; gpg puts one there without a passphrase.
  run_ok(dir(), {"gpg", "--batch", "--passphrase", "", "--quick-generate-key",
                 "S/MIME <" + email + ">", "rsa2048", "sign", "never"});
  // The keygrip ties the two tools together: given as Key-Grip, it makes gpgsm certify the key gpg
  // has just made instead of generating another.
  const std::string grip =
      colon_field(run_ok(dir(), {"gpg", "--with-colons", "--with-keygrip", "--list-secret-keys",
                                 "S/MIME <" + email + ">"}),
                  "grp", 9);
  const fs::path params = dir() / "smime-params";
  // With a Serial line gpgsm issues a certificate; without one it would write only a request.
  write_file(params,
             "Key-Type: RSA\nKey-Grip: " + grip +
                 "\nKey-Usage: sign\nSerial: random\nName-DN: CN=Test Signer\nName-Email: " +
                 email + "\n");
  const std::string cert = run_ok(dir(), {"gpgsm", "--batch", "--generate-key", params.string()});
  run_ok(dir(), {"gpgsm", "--batch", "--import"}, cert);
  const std::string fpr =
      colon_field(run_ok(dir(), {"gpgsm", "--with-colons", "--list-keys", email}), "fpr", 9);
  // The certificate is its own root, and the agent's trust list decides which roots count; S
  // limits the entry to S/MIME, and relax loosens the checks on the root.
  write_file(dir() / "trustlist.txt", fpr + " S relax\n");
}

SshKey make_ssh_key(const fs::path& dir, const std::string& principal) {
  SshKey key;
  key.private_key = dir / "id_ed25519";
  key.public_key = dir / "id_ed25519.pub";
  run_ok(dir, {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", principal, "-f",
               key.private_key.string()});
  key.public_text = read_file(key.public_key);
  while (!key.public_text.empty() && key.public_text.back() == '\n') key.public_text.pop_back();
  key.allowed_signers = dir / "allowed_signers";
  // An allowed signers entry is one line, the principal and then the key, which is why the newline
  // was taken off the key text.
  write_file(key.allowed_signers, principal + " " + key.public_text + "\n");
  const std::string fp = run_ok(dir, {"ssh-keygen", "-l", "-f", key.public_key.string()});
  // "256 SHA256:... comment (ED25519)"
  const std::size_t start = fp.find(' ') + 1;
  // For "256 SHA256:abc x (ED25519)" start is 4 and the next blank is at 14, so the 10 characters
  // "SHA256:abc" remain.
  key.fingerprint = fp.substr(start, fp.find(' ', start) - start);
  return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string error_chain_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return format_error_chain(e, " | ");
  }
  return "no error";
}

std::string garbage_in_armour(std::string_view begin, std::string_view end, std::size_t bytes) {
  std::string out = std::string(begin) + "\n";
  out.reserve(bytes + begin.size() + end.size() + bytes / 64 + 2);
  for (std::size_t n = 0; n < bytes; n += 64) {
    // For 100 bytes the loop writes a line of 64 and one of 36.
    out.append(std::min<std::size_t>(64, bytes - n), 'A');
    out += '\n';
  }
  return out + std::string(end) + "\n";
}

namespace {

// The commit object git holds for `unsigned_commit` signed with `signature`: a "gpgsig" header
// after the others, each line of the signature after the first indented by one blank.
std::string commit_with_signature(std::string_view unsigned_commit, std::string_view signature) {
  const std::size_t headers_end = unsigned_commit.find("\n\n");
  EXPECT_NE(headers_end, std::string_view::npos) << unsigned_commit;
  std::string_view sig = signature;
  // A final newline left in place would add a header line holding just a blank.
  if (sig.ends_with('\n')) sig.remove_suffix(1);
  std::string header = "gpgsig ";
  for (const char c : sig) {
    header += c;
    // A line that begins with a blank continues the header, so "a\nb" becomes "gpgsig a\n b".
    if (c == '\n') header += ' ';
  }
  // The cut falls between the two newlines: the first ends the last header, and the second, after
  // gpgsig, is the blank line before the message.
  std::string out(unsigned_commit.substr(0, headers_end + 1));
  out += header + "\n";
  out += unsigned_commit.substr(headers_end + 1);
  return out;
}

}  // namespace

// Returns headers alone; the blank line and message must be added before git_verifies_commit can
// use the text. Writing the empty tree makes the tree line name an object the repository has.
std::string commit_headers(const GitRepoFixture& repo) {
  const std::string tree =
      trim_newline(repo.git({"hash-object", "-w", "-t", "tree", "--stdin"}, ""));
  return "tree " + tree + "\nauthor A <a@x> 1 +0000\ncommitter A <a@x> 1 +0000\n";
}

bool git_verifies_commit(const GitRepoFixture& repo, std::string_view unsigned_commit,
                         std::string_view signature, std::vector<std::string> options) {
  // The options stand before the subcommand, so they must be options of git itself, such as -c.
  options.push_back("verify-commit");
  options.push_back(repo.write_object(commit_with_signature(unsigned_commit, signature), "commit"));
  return repo.git_unchecked(options).success();
}

std::vector<std::string> signing_temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  // The iteration order is unspecified, so compare the names as a set or sort them first.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".qv-") || name.starts_with("qv-signing-key-")) out.push_back(name);
  }
  return out;
}

}  // namespace qv::testing
