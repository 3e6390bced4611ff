// Git remote URLs: the forms Git accepts for a remote, reduced to the host and the path that forge
// detection needs.
//
//   scheme://[user[:password]@]host[:port]/path   (https, http, ssh, git, ...; IPv6 in brackets)
//   [user@]host:path                              (scp-like: no "/" before the first ":")
//   /local/path, ./relative, file:///path         (local: no host)
//
// The host is lower-cased. The path is kept as written (no percent decoding). In http(s) and
// ftp(s) URLs the authority ends at the first "/", "?" or "#", and the path loses its query and
// fragment.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vanto {

struct GitRemoteUrl {
  // Lower case; empty for the scp-like form and local paths.
  std::string scheme;
  std::optional<std::string> user;
  // Empty for a local path. An IPv6 address keeps its brackets, so that "https://" + host is a URL.
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};

// Nullopt when `url` is not a remote URL at all (empty, "transport::address" forms, a bad port or
// an unterminated IPv6 bracket).
std::optional<GitRemoteUrl> parse_git_remote_url(std::string_view url);

// The owner and repository of a forge path: one leading "/", then one trailing "/" (which Git
// accepts after a repository's address), then a trailing ".git" (on a path longer than three
// bytes) are dropped, and exactly "owner/repo" must remain, neither of them "." or "..".
std::optional<std::pair<std::string, std::string>> parse_owner_repo(std::string_view path);

}  // namespace vanto
