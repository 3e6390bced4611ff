/*
 * Parses and resolves URLs through curl's URL API, and encodes and splits URL text by hand.
 * parse_url and request_url call curl_library() first and turn its qv::Error into a plain failure;
 * the helpers that take a CURLU handle rely on that call having succeeded. request_url keeps the
 * path as written and resolves dot segments here, while parse_url leaves the path to curl and
 * fills in the default port, so that origins can be compared. path_below builds on parse_url. The
 * encoders and the Link header reader work on bytes and need no curl.
 */
#include "vanto/forge/url.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "qv/core/error.h"
#include "vanto/forge/curl_library.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_library().url_cleanup(u); }
};
// Strings handed out by curl's URL API must go back through curl's own free, not delete.
struct CurlFree {
  void operator()(char* p) const { curl_library().free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  // A part that the URL does not have is reported by curl as an error code, so "absent" and
  // "failed" both come out as nullopt.
  if (curl_library().url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr)
    return std::nullopt;
  // Takes ownership before the copy, so the buffer is released even if building the string throws.
  CurlString owned(out);
  return std::string(owned.get());
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Writes the high half of the byte, then the low half: '/' is 0x2F and becomes "%2F". The
// parameter is unsigned because a negative char would shift to a negative index.
void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Splits at `sep` outside angle brackets and double quotes.
std::vector<std::string_view> split_outside(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  bool in_angle = false;
  bool in_quote = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
    } else if (in_angle) {
      if (c == '>') in_angle = false;
    } else if (c == '"') {
      in_quote = true;
    } else if (c == '<') {
      in_angle = true;
    } else if (c == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last separator is added even when empty, so empty text gives one empty
  // part.
  parts.push_back(text.substr(start));
  return parts;
}

bool rel_has_next(std::string_view value) {
  // The size check keeps a lone quote, which is both front and back, from making size() - 2 wrap
  // round.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // A rel value is a blank-separated list of relation types.
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(' ', pos);
    if (end == std::string_view::npos) end = value.size();
    if (detail::equals_ascii_ignoring_case(value.substr(pos, end - pos), "next")) return true;
    // After the last word, end is size(), so pos becomes size() + 1 and the loop stops.
    pos = end + 1;
  }
  return false;
}

// 1 for a segment that is ".", 2 for "..", with each dot also written "%2e" or "%2E"; 0 for any
// other segment.
int dot_segment(std::string_view segment) {
  // One turn of the loop consumes one dot, in one byte or three, and the loop header counts it:
  // "%2e." takes two turns and gives 2.
  int dots = 0;
  for (std::size_t i = 0; i < segment.size(); ++dots) {
    if (segment[i] == '.') {
      i += 1;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      i += 3;
    } else {
      return 0;
    }
  }
  // "..." is an ordinary name and gives 0. So does an empty segment, which keeps the doubled slash
  // of "a//b".
  return dots <= 2 ? dots : 0;
}

// RFC 3986's remove_dot_segments for an absolute path.
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  // The join below puts a slash before each segment, so the leading one is dropped here.
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    const int dots = dot_segment(segment);
    // ".." removes the segment before it: "/a/b/../c" becomes "/a/c". At the root there is nothing
    // to remove and it simply disappears, so "/../a" becomes "/a".
    if (dots == 2 && !out.empty()) out.pop_back();
    if (dots == 0) {
      out.push_back(segment);
    } else if (last) {
      // "a/.." is the directory "/", not "a".
      out.emplace_back();
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string joined;
  for (std::string_view segment : out) {
    joined += '/';
    joined += segment;
  }
  return joined.empty() ? "/" : joined;
}

// Whether `reference` starts with a scheme ("https:").
bool has_scheme(std::string_view reference) {
  const auto colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(reference[0])) return false;
  // A slash, '?' or '#' before the colon ends the match, so "a/b:c" is a relative path and not a
  // scheme.
  for (char c : reference.substr(1, colon - 1)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// `u` holding `url` with its path as written; false when it does not parse.
bool set_url_as_written(CURLU* u, const std::string& url) {
  // Without CURLU_PATH_AS_IS curl would remove dot segments itself before without_dot_segments saw
  // them.
  return curl_library().url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
}

// scheme://host[:port] of `u`, the port only when it was written.
std::optional<std::string> authority_of(CURLU* u) {
  const auto scheme = url_part(u, CURLUPART_SCHEME);
  const auto host = url_part(u, CURLUPART_HOST);
  // User and password are not read from the handle, so they do not reach the result.
  if (!scheme || !host || host->empty()) return std::nullopt;
  std::string out = detail::lower_ascii(*scheme) + "://" + *host;
  if (const auto port = url_part(u, CURLUPART_PORT)) out += ":" + *port;
  return out;
}

}  // namespace

std::optional<std::string> request_url(std::string_view location, std::string_view base) {
  try {
    curl_library();
  } catch (const qv::Error&) {
    return std::nullopt;
  }
  // The reference made absolute as RFC 3986 merges it with its base, with nothing resolved: the
  // dot segments of both are resolved below, together, the encoded ones included.
  std::string absolute(location);
  if (!has_scheme(location)) {
    std::unique_ptr<CURLU, CurlUrlDeleter> b(curl_library().url());
    // A relative location needs a base that parses; without one there is no address to give.
    if (!b || base.empty() || !set_url_as_written(b.get(), std::string(base))) return std::nullopt;
    const auto authority = authority_of(b.get());
    if (!authority) return std::nullopt;
    const std::string path = url_part(b.get(), CURLUPART_PATH).value_or("/");
    const auto query = url_part(b.get(), CURLUPART_QUERY);
    // Tested before the single slash, which would match too. The scheme can be dereferenced
    // because authority_of has already read it.
    if (location.starts_with("//")) {
      absolute =
          detail::lower_ascii(*url_part(b.get(), CURLUPART_SCHEME)) + ":" + std::string(location);
    } else if (location.starts_with('/')) {
      // An absolute path replaces the base's path and query. The branches below keep more of the
      // base: an empty or fragment-only reference keeps both, and one starting with '?' keeps the
      // path only.
      absolute = *authority + std::string(location);
    } else if (location.empty() || location.starts_with('#')) {
      absolute = *authority + path + (query ? "?" + *query : "");
    } else if (location.starts_with('?')) {
      absolute = *authority + path + std::string(location);
    } else {
      absolute = *authority + path.substr(0, path.rfind('/') + 1) + std::string(location);
    }
  }
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_library().url());
  // The merged text is parsed afresh, so absolute and relative locations pass through the same
  // checks. The result is then put together from its parts, and the fragment is lost because it is
  // not read.
  if (!u || !set_url_as_written(u.get(), absolute)) return std::nullopt;
  std::optional<std::string> out = authority_of(u.get());
  if (!out) return std::nullopt;
  *out += without_dot_segments(url_part(u.get(), CURLUPART_PATH).value_or("/"));
  if (const auto query = url_part(u.get(), CURLUPART_QUERY)) *out += "?" + *query;
  return out;
}

std::string ParsedUrl::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::optional<ParsedUrl> parse_url(std::string_view url, std::string* error) {
  try {
    curl_library();
  } catch (const qv::Error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_library().url());
  if (!u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  const std::string text(url);
  // With no flags, curl refuses a URL without a scheme instead of guessing one, and resolves dot
  // segments in the path.
  CURLUcode rc = curl_library().url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) {
    if (error) *error = curl_library().url_strerror(rc);
    return std::nullopt;
  }
  ParsedUrl parsed;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) {
    if (error) *error = "URL has no host";
    return std::nullopt;
  }
  parsed.scheme = detail::lower_ascii(*scheme);
  parsed.host = detail::lower_ascii(*host);
  if (port) {
    try {
      parsed.port = std::stoi(*port);
    } catch (const std::exception&) {
      if (error) *error = "bad port number";
      return std::nullopt;
    }
  }
  parsed.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  parsed.query = url_part(u.get(), CURLUPART_QUERY).value_or("");
  return parsed;
}

std::string url_without_query(std::string_view url) {
  // A plain text cut with no parsing, so it also works on an address that curl would refuse. With
  // neither character present, find_first_of gives npos and the whole text is kept.
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string shown_url(std::string_view url) { return terminal_text(url_without_query(url)); }

std::optional<std::vector<std::string>> path_below(std::string_view url, std::string_view base) {
  const auto target = parse_url(url);
  const auto root = parse_url(base);
  if (!target || !root || target->origin() != root->origin()) return std::nullopt;
  // Trailing slashes go, so the base path "/" becomes empty and "/api/v3/" counts the same as
  // "/api/v3".
  std::string_view root_path = root->path;
  while (root_path.ends_with('/')) root_path.remove_suffix(1);
  std::string_view path = target->path;
  if (!path.starts_with(root_path)) return std::nullopt;
  path.remove_prefix(root_path.size());
  // The match must end at a segment boundary: below "/api/v3", "/api/v30/x" leaves "0/x" and is
  // refused. A path equal to the base leaves nothing and is refused as well.
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> segments;
  for (;;) {
    // At the top of each turn path starts with a slash, which the end of the loop leaves in place.
    // A trailing slash yields a last empty segment: "/repos/" gives "repos" and "".
    path.remove_prefix(1);
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash);
  }
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Differs from is_unreserved: '*' stays and '~' is encoded. "a b&c" becomes "a+b%26c".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

std::string encode_query(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    // The first pair leaves at least "=" in out, so the separator is right even when names and
    // values are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  // Dots are encoded only when nothing else is in the segment: ".." becomes "%2E%2E", while "v1.2"
  // is unchanged.
  const bool dots_only = segment.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (is_unreserved(c) && !(dots_only && c == '.')) {
      out += static_cast<char>(c);
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

std::optional<std::string> link_next_url(std::string_view link_header) {
  for (std::string_view link : split_outside(link_header, ',')) {
    link = detail::trim_http_space(link);
    // An entry that does not have the form "<target>" is passed over, and the entries after it are
    // still read.
    if (link.empty() || link.front() != '<') continue;
    const auto close = link.find('>');
    if (close == std::string_view::npos) continue;
    const std::string_view target = link.substr(1, close - 1);
    // The text between '>' and the first ';' comes out as a part too; normally it is empty, has no
    // '=' and is skipped.
    for (std::string_view param : split_outside(link.substr(close + 1), ';')) {
      param = detail::trim_http_space(param);
      const auto eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = detail::trim_http_space(param.substr(0, eq));
      if (detail::equals_ascii_ignoring_case(name, "rel") &&
          rel_has_next(detail::trim_http_space(param.substr(eq + 1)))) {
        // The first entry with the relation wins, and its target is returned as written, so it may
        // be relative.
        return std::string(target);
      }
    }
  }
  return std::nullopt;
}

}  // namespace vanto
