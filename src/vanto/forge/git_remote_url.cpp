/*
 * Turns the text of a Git remote into scheme, user, host, port and path, and turns a path into an
 * owner/repo pair. parse_git_remote_url tries the forms in a fixed order: a valid scheme before
 * "://", a remote helper with "::", the scp-like form, then a local path. The order matters, since
 * a later form would also accept text that belongs to an earlier one. The URL form keeps the
 * leading "/" of its path and the scp-like form usually has none, so parse_owner_repo accepts
 * both. Nothing is shared between calls.
 */
#include "vanto/forge/git_remote_url.h"

#include <charconv>

#include "vanto/forge/text.h"

namespace vanto {

namespace {

// Refuses the empty string, so text that starts with "://" or "::" is not read as having a scheme.
// The first character must be a letter: "git+ssh" passes, "1git" and "user@host" do not.
bool is_scheme(std::string_view s) {
  if (s.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Splits "host[:port]" (host possibly a bracketed IPv6 address) into its parts.
bool split_host_port(std::string_view hostport, GitRemoteUrl& out) {
  std::string_view host = hostport;
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    host = hostport.substr(0, close + 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the bracket: "[::1]:2222" gives host "[::1]" and port "2222", while
      // "[::1]x" is refused.
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  // An empty port, as in "host:", is accepted and leaves out.port unset.
  if (!port.empty()) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Both checks are needed: 99999 overflows 16 bits and sets ec, while "22x" parses as 22 and
    // shows only in `end` stopping early.
    if (ec != std::errc() || end != port.data() + port.size()) return false;
    out.port = value;
  }
  out.host = detail::lower_ascii(host);
  return true;
}

std::optional<GitRemoteUrl> parse_url_form(std::string_view scheme, std::string_view rest) {
  GitRemoteUrl out;
  out.scheme = detail::lower_ascii(scheme);
  // Git hands these to its HTTP transport, whose authority also ends at a query or a fragment:
  // in "https://a.example#@b.example/o/r" the host contacted is a.example.
  const bool web =
      out.scheme == "http" || out.scheme == "https" || out.scheme == "ftp" || out.scheme == "ftps";
  const auto end = rest.find_first_of(web ? "/?#" : "/");
  std::string_view authority = rest.substr(0, end);
  // The path keeps the character that ended the authority, so for a web URL it may start with "?"
  // or "#".
  out.path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  if (out.scheme == "file") {
    // A file URL names a local path whatever its (ignored) host.
    return out;
  }
  // The last "@" splits, so "u:p@q@h" gives user "u" and host "h". The password is dropped.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    out.user = std::string(userinfo.substr(0, userinfo.find(':')));
    authority = authority.substr(at + 1);
  }
  if (!split_host_port(authority, out)) return std::nullopt;
  // A path that starts with "?" or "#" becomes empty here. Other schemes keep both characters.
  if (web) out.path = out.path.substr(0, out.path.find_first_of("?#"));
  return out;
}

std::optional<GitRemoteUrl> parse_scp_form(std::string_view url, std::size_t colon) {
  GitRemoteUrl out;
  std::string_view host = url.substr(0, colon);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) {
    out.user = std::string(host.substr(0, at));
    host = host.substr(at + 1);
  }
  if (!host.empty() && host.front() == '[') {
    // "[::1]x:o/r" gets this far with host "[::1]x" and is refused.
    if (host.back() != ']') return std::nullopt;
  }
  out.host = detail::lower_ascii(host);
  out.path = std::string(url.substr(colon + 1));
  return out;
}

}  // namespace

std::optional<GitRemoteUrl> parse_git_remote_url(std::string_view url) {
  if (url.empty()) return std::nullopt;
  if (const auto sep = url.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = url.substr(0, sep);
    if (is_scheme(scheme)) return parse_url_form(scheme, url.substr(sep + 3));
  }
  // "transport::address" asks Git for a remote helper; there is no host to read.
  if (const auto helper = url.find("::");
      helper != std::string_view::npos && is_scheme(url.substr(0, helper))) {
    // Without this return, "ext::cmd" would be read as host "ext" with path ":cmd".
    return std::nullopt;
  }
  // scp-like when a ":" comes before any "/" (a bracketed IPv6 host may hold colons).
  std::size_t colon = std::string_view::npos;
  std::size_t search_from = 0;
  if (const auto open = url.find('['); open != std::string_view::npos && open < url.find('/')) {
    const auto close = url.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    // Starting at the "]" skips the colons of the address, so "git@[::1]:o/r" splits before "o/r".
    search_from = close;
  }
  colon = url.find(':', search_from);
  const auto slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    return parse_scp_form(url, colon);
  }
  GitRemoteUrl local;
  local.path = std::string(url);
  return local;
}

std::optional<std::pair<std::string, std::string>> parse_owner_repo(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Git takes "https://github.com/owner/repo/" for the repository itself.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Removed once: "r.git.git" leaves "r.git", and "owner/.git" leaves an empty repository, which
  // is refused below.
  if (path.size() > 3 && path.ends_with(".git")) path.remove_suffix(4);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash);
  std::string_view repo = path.substr(slash + 1);
  // "." and ".." would name another path once put into an address.
  const auto names_a_directory = [](std::string_view name) {
    return name.empty() || name == "." || name == "..";
  };
  if (names_a_directory(owner) || names_a_directory(repo) ||
      repo.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::make_pair(std::string(owner), std::string(repo));
}

}  // namespace vanto
