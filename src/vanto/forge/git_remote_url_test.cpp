/*
 * Table-driven tests for the remote URL parser and the owner/repo splitter. The first test
 * compares the parsed fields for each accepted form and then checks inputs that must give nullopt.
 * The second feeds paths straight to parse_owner_repo, then chains both functions to show that
 * different spellings of one repository lead to the same pair.
 */
#include "vanto/forge/git_remote_url.h"

#include <gtest/gtest.h>

namespace vanto {
namespace {

// Covers the accepted forms field by field, then the refused ones. An absent user or port is
// expected as nullopt, which differs from an empty string or zero.
TEST(GitRemoteUrlTest, FormsGiveHostAndPath) {
  // One input and the value expected in each field of GitRemoteUrl.
  struct Case {
    std::string url;
    std::string scheme;
    std::optional<std::string> user;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://github.com/owner/repo.git", "https", std::nullopt, "github.com", std::nullopt,
       "/owner/repo.git"},
      {"https://user:pw@GitHub.COM:8443/owner/repo?x=1#f", "https", "user", "github.com", 8443,
       "/owner/repo"},
      {"ssh://git@github.com:22/owner/repo.git", "ssh", "git", "github.com", 22, "/owner/repo.git"},
      {"ssh://github.com/~alice/repo", "ssh", std::nullopt, "github.com", std::nullopt,
       "/~alice/repo"},
      {"git://host.xz/path/to/repo.git/", "git", std::nullopt, "host.xz", std::nullopt,
       "/path/to/repo.git/"},
      {"ssh://[::1]:2222/o/r", "ssh", std::nullopt, "[::1]", 2222, "/o/r"},
      {"git@github.com:owner/repo.git", "", "git", "github.com", std::nullopt, "owner/repo.git"},
      {"github.com:owner/repo", "", std::nullopt, "github.com", std::nullopt, "owner/repo"},
      {"git@[::1]:o/r", "", "git", "[::1]", std::nullopt, "o/r"},
      {"host:/abs/path", "", std::nullopt, "host", std::nullopt, "/abs/path"},
      {"/srv/git/repo.git", "", std::nullopt, "", std::nullopt, "/srv/git/repo.git"},
      {"./dir:with/colon", "", std::nullopt, "", std::nullopt, "./dir:with/colon"},
      {"../sibling", "", std::nullopt, "", std::nullopt, "../sibling"},
      {"file:///srv/repo", "file", std::nullopt, "", std::nullopt, "/srv/repo"},
      {"user@host", "", std::nullopt, "", std::nullopt, "user@host"},
      // The authority of a web URL ends at a query or a fragment, as for the transport that
      // contacts the host: what follows is no user and no host.
      {"https://github.com#@gitlab.com/o/r", "https", std::nullopt, "github.com", std::nullopt, ""},
      {"https://u@github.com?@gitlab.com/o/r", "https", "u", "github.com", std::nullopt, ""},
      {"https://github.com:443?/o/r", "https", std::nullopt, "github.com", 443, ""},
      {"ssh://git@host.xz#x/o/r", "ssh", "git", "host.xz#x", std::nullopt, "/o/r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_git_remote_url(c.url);
    // Stops the test before the fields are read through an empty optional.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
  // Each input reaches a different nullopt return: empty text, a port above 65535, an unclosed
  // bracket in a URL, a remote helper, and an unclosed bracket outside the URL form.
  for (const char* bad :
       {"", "https://h:99999/x", "https://[::1/x", "persistent-https::https://h/o/r", "[::1:o/r"}) {
    EXPECT_EQ(parse_git_remote_url(bad), std::nullopt) << bad;
  }
}

// Checks the order of trimming: a leading "/", a trailing "/", then ".git". "/owner/repo.git/"
// needs all three steps, and "owner/..git" is refused because trimming leaves "..", or rather its
// shorter form ".", as the repository.
TEST(GitRemoteUrlTest, OwnerAndRepository) {
  using Pair = std::pair<std::string, std::string>;
  // "owner/repo//" loses one slash and keeps the other in the repository part, so it is refused.
  // "//repo" fails on an empty owner instead.
  const std::vector<std::pair<std::string, std::optional<Pair>>> cases = {
      {"/owner/repo.git", Pair{"owner", "repo"}},
      {"owner/repo", Pair{"owner", "repo"}},
      {"owner/repo.git", Pair{"owner", "repo"}},
      {"owner/.git", std::nullopt},
      {"o/r.git.git", Pair{"o", "r.git"}},
      {"group/sub/repo", std::nullopt},
      {"owner/repo/", Pair{"owner", "repo"}},
      {"/owner/repo.git/", Pair{"owner", "repo"}},
      {"owner/repo//", std::nullopt},
      {"group/sub/repo/", std::nullopt},
      {"repo.git", std::nullopt},
      {"//repo", std::nullopt},
      {"owner/", std::nullopt},
      {"./repo", std::nullopt},
      {"../repo", std::nullopt},
      {"owner/.", std::nullopt},
      {"owner/..", std::nullopt},
      {"owner/..git", std::nullopt},
      {"owner/...", Pair{"owner", "..."}},
      {".o/r.", Pair{".o", "r."}},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(parse_owner_repo(path), expected) << path;

  // The HTTPS, SSH and scp-like forms of one repository agree.
  for (const char* url : {"https://github.com/owner/repo.git", "ssh://git@github.com:22/owner/repo",
                          "git@github.com:owner/repo.git", "https://github.com/owner/repo/"}) {
    // The path goes on exactly as parsed: "/owner/repo.git" from the HTTPS form, "owner/repo.git"
    // from the scp-like one.
    auto parsed = parse_git_remote_url(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->host, "github.com");
    EXPECT_EQ(parse_owner_repo(parsed->path), (Pair{"owner", "repo"})) << url;
  }
}

}  // namespace
}  // namespace vanto
