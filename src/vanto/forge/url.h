// URL pieces for forge requests: parsing API addresses with curl's URL API, encoding path
// segments and form-encoded query strings, reading next-page links.
//
// Names that reach a URL (owners, repositories, branches) come from remote URLs and user input,
// so they are always encoded: they can never add a path segment, a query or a fragment.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vanto {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, as curl gives it
  int port = 0;        // explicit or the scheme's default
  std::string path;
  std::string query;  // without '?', empty when absent

  // scheme://host:port: requests may carry a token only to the origin it was issued for.
  std::string origin() const;
};

// Parses an absolute URL. On failure returns nullopt and, when `error` is given, curl's message.
std::optional<ParsedUrl> parse_url(std::string_view url, std::string* error = nullptr);

// The absolute URL a request to `location` is sent to, which is what a check of where a request
// may go is to be asked about. `location` is absolute, or relative to `base` (a redirect's
// Location header and the address redirected). The dot segments of the path are resolved in one
// pass over the path as written ("." and "..", also when written with "%2e", which a server may
// read as a dot); user information and the fragment are left out; the rest stays as written.
// nullopt when it does not parse.
std::optional<std::string> request_url(std::string_view location, std::string_view base = {});

// The URL without its query and fragment, for messages.
std::string url_without_query(std::string_view url);

// The URL without its query, escaped for a terminal: how a message shows an address, which may be
// the forge's own text (where it redirected, a next-page link).
std::string shown_url(std::string_view url);

// The segments of `url`'s path below the path of `base` (both absolute URLs; segments still
// encoded): "https://h/api/v3/repos/o/r" below "https://h/api/v3" is "repos", "o", "r". nullopt
// when either does not parse, the origins differ, or the path is not below the base's.
std::optional<std::vector<std::string>> path_below(std::string_view url, std::string_view base);

// application/x-www-form-urlencoded: alphanumerics and "*-._" stay, a blank becomes "+", every
// other byte is %XX.
std::string form_urlencode(std::string_view text);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2", each name and value form-encoded, in the given order.
std::string encode_query(const QueryParams& params);

// The "next" target of an HTTP Link header, if any.
std::optional<std::string> link_next_url(std::string_view link_header);

// One path segment: unreserved characters stay, everything else (including "/") is %XX; a
// segment of dots only is encoded as well, so that it cannot climb the path.
std::string encode_path_segment(std::string_view segment);

}  // namespace vanto
