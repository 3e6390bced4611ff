// Throwaway signing identities for tests: a GnuPG home with a passphrase-less key (and, on
// request, an S/MIME certificate that gpgsm trusts), and an ed25519 SSH key with an
// allowed-signers file. Checked with the programs themselves (gpg --verify, gpgsm --verify,
// ssh-keygen -Y verify).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/git_repo_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::testing {

// A new GnuPG home, set as GNUPGHOME while the object lives; its agent is stopped at the end.
class GnupgHome {
 public:
  GnupgHome();
  ~GnupgHome();
  GnupgHome(const GnupgHome&) = delete;
  GnupgHome& operator=(const GnupgHome&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }

  // A passphrase-less signing key for "Test Signer <{email}>"; returns its long key id.
  std::string generate_openpgp_key(const std::string& email = "test@example.com");
  // A passphrase-less key with a self-signed certificate for {email}, trusted by gpgsm.
  void generate_smime_certificate(const std::string& email = "test@example.com");

 private:
  TempDir dir_;
  ScopedEnv env_;
};

struct SshKey {
  std::filesystem::path private_key;
  std::filesystem::path public_key;
  // The public key line ("ssh-ed25519 AAAA... comment").
  std::string public_text;
  // "{principal} {public_text}".
  std::filesystem::path allowed_signers;
  // The key's fingerprint ("SHA256:...").
  std::string fingerprint;
};

// A passphrase-less ed25519 key in `dir`, allowed to sign as `principal`.
SshKey make_ssh_key(const std::filesystem::path& dir, const std::string& principal);

std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string text_of(const std::vector<std::uint8_t>& bytes);

// The error chain of a failing call joined with " | ", or "no error".
std::string error_chain_of(const std::function<void()>& call);

// Garbage framed as a signature: the `begin` line, lines of base64 text of `bytes` bytes in all,
// the `end` line.
std::string garbage_in_armour(std::string_view begin, std::string_view end, std::size_t bytes);

// The headers of a commit as git writes them (an empty tree, written to `repo`; author;
// committer); a blank line and a message after them make a commit's unsigned form.
std::string commit_headers(const GitRepoFixture& repo);

// Whether `git verify-commit`, with `options` before it (for example "-c", "gpg.format=ssh"),
// accepts the commit `unsigned_commit` carrying `signature` in its "gpgsig" header, written to
// `repo`.
bool git_verifies_commit(const GitRepoFixture& repo, std::string_view unsigned_commit,
                         std::string_view signature, std::vector<std::string> options = {});

// The names of the signing programs' temporary files (".qv-..." and "qv-signing-key-...") in
// `dir`: a signing call must leave none behind.
std::vector<std::string> signing_temp_files(const std::filesystem::path& dir);

}  // namespace qv::testing
