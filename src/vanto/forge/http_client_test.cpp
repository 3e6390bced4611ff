// The HTTPS layer against the fake forge: real TLS, redirects kept within one origin.
#include "vanto/forge/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/forge_fixture.h"
#include "vanto/forge/github_rest_client.h"
#include "vanto/forge/url.h"

namespace vanto {
namespace {

using qv::testing::FakeResponse;
using qv::testing::RecordedRequest;

class HttpClientTest : public qv::testing::ForgeTest {
 protected:
  void SetUp() override {
    ForgeTest::SetUp();
    if (IsSkipped()) return;
    forge().set_token("gitlab.com", "t");
    forge().add_gitlab_project("gitlab.com", "g/a");
  }
  HttpClient client_;
};

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheOriginOnly) {
  struct Case {
    const char* name;
    std::string method;
    int status;
    std::string location;
    std::vector<std::string> expected;  // "HOST METHOD TARGET BODY" of each request
    long final_status;
    std::string final_url;
  };
  const std::vector<Case> cases = {
      {"307 keeps method and body",
       "POST",
       307,
       "/two",
       {"gitlab.com POST /one {}", "gitlab.com POST /two {}"},
       200,
       "https://gitlab.com/two"},
      {"308 keeps method and body",
       "PATCH",
       308,
       "https://gitlab.com/two?q=1",
       {"gitlab.com PATCH /one {}", "gitlab.com PATCH /two?q=1 {}"},
       200,
       "https://gitlab.com/two?q=1"},
      // Redirects that would turn a request with a body into a GET are not followed: the GET's
      // answer would pass for the answer to the edit.
      {"303 after PUT is not followed",
       "PUT",
       303,
       "https://gitlab.com/two?q=1",
       {"gitlab.com PUT /one {}"},
       303,
       "https://gitlab.com/one"},
      {"302 after POST is not followed",
       "POST",
       302,
       "/two",
       {"gitlab.com POST /one {}"},
       302,
       "https://gitlab.com/one"},
      {"301 after PATCH is not followed",
       "PATCH",
       301,
       "/two",
       {"gitlab.com PATCH /one {}"},
       301,
       "https://gitlab.com/one"},
      {"GET follows 301",
       "GET",
       301,
       "/two",
       {"gitlab.com GET /one ", "gitlab.com GET /two "},
       200,
       "https://gitlab.com/two"},
      {"GET follows 302",
       "GET",
       302,
       "/two",
       {"gitlab.com GET /one ", "gitlab.com GET /two "},
       200,
       "https://gitlab.com/two"},
      {"GET follows 303",
       "GET",
       303,
       "/two",
       {"gitlab.com GET /one ", "gitlab.com GET /two "},
       200,
       "https://gitlab.com/two"},
      {"another host is not followed",
       "POST",
       308,
       "https://api.github.com/steal",
       {"gitlab.com POST /one {}"},
       308,
       "https://gitlab.com/one"},
      {"another port is not followed",
       "GET",
       301,
       "https://gitlab.com:8443/two",
       {"gitlab.com GET /one "},
       301,
       "https://gitlab.com/one"},
      {"plain http is not followed",
       "GET",
       301,
       "http://gitlab.com/two",
       {"gitlab.com GET /one "},
       301,
       "https://gitlab.com/one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    forge().set_interceptor([&c](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if (r.path == "/one")
        return FakeResponse{c.status, "", "text/plain", {{"Location", c.location}}};
      return FakeResponse{200, "done"};
    });
    HttpRequest request{c.method, "https://gitlab.com/one", {{"PRIVATE-TOKEN", "t"}}};
    if (c.method != "GET") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = "{}";
    }
    HttpResponse response = client_.send(request);
    EXPECT_EQ(response.status, c.final_status);
    EXPECT_EQ(response.url, c.final_url);
    std::vector<std::string> seen;
    for (const auto& r : forge().requests()) {
      seen.push_back(r.host + " " + r.method + " " + r.target + " " + r.body);
      EXPECT_EQ(r.header("PRIVATE-TOKEN"), "t");
      EXPECT_EQ(r.header("User-Agent"), "qv-vanto/0.3.0");
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// A request's own check decides where on the origin it may be repeated: asked with the absolute
// address, it lets the redirect be followed or fails the request before anything is sent there,
// naming where the server redirected it.
TEST_F(HttpClientTest, ARedirectCheckDecidesWhereTheRequestIsRepeated) {
  struct Case {
    const char* name;
    std::string location;
    bool allowed;
    std::vector<std::string> asked;  // the locations the check was asked about
    std::vector<std::string> sent;   // "METHOD TARGET" of each request
    std::string error;               // empty: a response
  };
  const std::vector<Case> cases = {
      {"allowed", "/two", true, {"https://gitlab.com/two"}, {"PUT /one", "PUT /two"}, ""},
      // Both addresses are shown whole: they may differ in their query alone.
      {"refused",
       "https://gitlab.com/tw\xc2\x9bo?secret=1",
       false,
       {"https://gitlab.com/tw\xc2\x9bo?secret=1"},
       {"PUT /one"},
       "refusing to follow the redirect of PUT https://gitlab.com/one to "
       "https://gitlab.com/tw\\u{9b}o?secret=1: not here"},
      // The token never leaves the origin, whatever the check says.
      {"another host", "https://api.github.com/two", true, {}, {"PUT /one"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forge().clear_requests();
    forge().set_interceptor([&c](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if (r.path == "/one") return FakeResponse{307, "", "text/plain", {{"Location", c.location}}};
      return FakeResponse{200, "done"};
    });
    std::vector<std::string> asked;
    HttpRequest request{"PUT", "https://gitlab.com/one", {{"PRIVATE-TOKEN", "t"}}, "{}"};
    request.redirect_check = [&](const std::string& location) -> std::optional<std::string> {
      asked.push_back(location);
      if (c.allowed) return std::nullopt;
      return "not here";
    };
    try {
      const HttpResponse response = client_.send(request);
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(response.status, c.sent.size() == 2 ? 200 : 307);
    } catch (const HttpError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    EXPECT_EQ(asked, c.asked);
    std::vector<std::string> sent;
    for (const auto& r : forge().requests()) sent.push_back(r.method + " " + r.target);
    EXPECT_EQ(sent, c.sent);
  }
}

// The check of where a write may be repeated is only as good as the address it is asked about:
// it is asked about the address the repeated request is then sent to, byte for byte, with the dot
// segments a server would resolve (also those written with %2e) resolved already, and without
// user information or fragment. A Location that climbs out of its project is seen as the other
// project's address.
TEST_F(HttpClientTest, TheRedirectCheckIsAskedAboutWhatIsSent) {
  struct Case {
    std::string location;
    std::string asked;
  };
  const std::string own = "https://gitlab.com/api/v4/projects/g%2Fa/merge_requests/3";
  const std::vector<Case> cases = {
      {"/api/v4/projects/g%2Fa/merge_requests/3", own},
      {"/api/v4/projects/g%2Fa/merge_requests/3/../../../g%2Fb/merge_requests/3",
       "https://gitlab.com/api/v4/projects/g%2Fb/merge_requests/3"},
      {"%2e%2e/%2E%2e/g%2Fb/merge_requests/3",
       "https://gitlab.com/api/v4/projects/g%2Fb/merge_requests/3"},
      {"/api/v4/projects/g%2Fa/./merge_requests/.%2E/%2e/merge_requests/%2e%2E/../g%2Fb/x/.",
       "https://gitlab.com/api/v4/projects/g%2Fb/x/"},
      {"/../../../api/v4/projects/g%2Fb", "https://gitlab.com/api/v4/projects/g%2Fb"},
      // Three dots, and dots beside other characters, are names.
      {"/a/.../..b/%2e%2e%2e/b..", "https://gitlab.com/a/.../..b/%2e%2e%2e/b.."},
      {"https://user:secret@gitlab.com/api/v4/projects/g%2Fa/merge_requests/3#frag", own},
      {"HTTPS://gitlab.com:443/api/v4/projects/g%2Fa/merge_requests/3?x=1",
       "https://gitlab.com:443/api/v4/projects/g%2Fa/merge_requests/3?x=1"},
      {"?x=%2e%2e/..", own + "?x=%2e%2e/.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    forge().clear_requests();
    forge().set_interceptor([&c, &own](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if ("https://gitlab.com" + r.target == own) {
        return FakeResponse{307, "", "text/plain", {{"Location", c.location}}};
      }
      return FakeResponse{200, "done"};
    });
    std::vector<std::string> asked;
    HttpRequest request{"PUT", own, {{"PRIVATE-TOKEN", "t"}}, "{}"};
    request.redirect_check = [&](const std::string& location) -> std::optional<std::string> {
      asked.push_back(location);
      // Followed once, to see what is sent there; a second redirect is refused.
      if (asked.size() == 1) return std::nullopt;
      return "again";
    };
    try {
      const HttpResponse response = client_.send(request);
      EXPECT_EQ(response.url, c.asked);
    } catch (const HttpError& e) {
      // The same place again: where the location leads is the request's own address.
      EXPECT_EQ(c.asked, own);
      EXPECT_EQ(e.message(),
                "refusing to follow the redirect of PUT " + own + " to " + own + ": again");
    }
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked.front(), c.asked);
    const auto requests = forge().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "PUT");
    const auto sent = parse_url(c.asked);
    ASSERT_TRUE(sent);
    EXPECT_EQ(requests[1].target, sent->path + (sent->query.empty() ? "" : "?" + sent->query));
    EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  }
}

TEST_F(HttpClientTest, ResponsesKeepHeadersAndBodies) {
  forge().set_interceptor([](const RecordedRequest&) {
    return FakeResponse{
        404, std::string("a\0b", 3), "text/plain", {{"Link", "<https://x/>; rel=\"next\""}}};
  });
  HttpResponse response = client_.send({"GET", "https://gitlab.com/x", {}});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, std::string("a\0b", 3));
  EXPECT_EQ(response.header("link"), "<https://x/>; rel=\"next\"");
  EXPECT_FALSE(response.success());
}

TEST_F(HttpClientTest, AStalledAnswerFailsTheRequestInsteadOfHangingIt) {
  // The forge takes the request and then says nothing for longer than the client waits for a
  // byte; the client gives up with a transport error, and its next request works again.
  forge().on_request(qv::testing::FakeRequestKind::Other, 1,
                     [] { std::this_thread::sleep_for(std::chrono::seconds(4)); });
  HttpClient impatient(HttpTimeouts{.connect_timeout = std::chrono::seconds(5),
                                    .low_speed_limit = 1,
                                    .low_speed_time = std::chrono::seconds(1)});
  try {
    impatient.send({.url = "https://gitlab.com/one"});
    FAIL() << "the stalled request did not fail";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()), "error sending request for url (https://gitlab.com/one)");
    ASSERT_NE(e.cause(), nullptr);
  }
  EXPECT_EQ(impatient.send({.url = "https://gitlab.com/two"}).status, 401);  // no token
}

// A body is read up to the limit and no further: announced with its length (refused before it is
// read), or compressed by the forge, whose expanded size only the reading tells.
TEST_F(HttpClientTest, ABodyPastTheLimitFailsTheRequest) {
  struct Case {
    const char* content_type;
    std::size_t size;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"application/octet-stream", 1000, true},
      {"application/octet-stream", 1001, false},
      {"application/json", 1000, true},
      {"application/json", 1001, false},
  };
  HttpClient small(HttpTimeouts{}, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + std::to_string(c.size));
    const std::string body = std::string(c.size - 2, ' ') + "[]";
    forge().set_interceptor([&](const RecordedRequest& r) -> std::optional<FakeResponse> {
      if (r.path != "/big") return std::nullopt;
      return FakeResponse{200, body, c.content_type};
    });
    try {
      const HttpResponse response = small.send({.url = "https://gitlab.com/big?page=2"});
      EXPECT_TRUE(c.fits);
      EXPECT_EQ(response.body, body);
      // The forge did compress what it could.
      const bool compressed = std::string_view(c.content_type) == "application/json";
      EXPECT_EQ(response.header("Content-Encoding").has_value(), compressed);
    } catch (const HttpError& e) {
      EXPECT_FALSE(c.fits);
      EXPECT_EQ(e.message(),
                "response body of url (https://gitlab.com/big) is larger than 1000 bytes");
    }
    // The client goes on working.
    EXPECT_EQ(small.send({.url = "https://gitlab.com/small"}).status, 401);  // no token
  }
}

TEST_F(HttpClientTest, OnlyVerifiedHttpsIsSpoken) {
  struct Case {
    std::string url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"https://untrusted.example.test/x",
       "error sending request for url (https://untrusted.example.test/x)"},
      {"http://gitlab.com/x", "error sending request for url (http://gitlab.com/x)"},
      {"no scheme", "invalid URL (no scheme)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      client_.send({"GET", c.url, {{"PRIVATE-TOKEN", "t"}}});
      ADD_FAILURE() << "expected an error";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_NE(e.cause(), nullptr);
    }
  }
  EXPECT_TRUE(forge().requests().empty());
}

// A header goes out only when it cannot break its line: a line break in a value (a token read from
// a file of several lines) would add a header of the sender's choosing, or end the head and turn
// the rest into the body. The refusal names the header, never its value.
TEST_F(HttpClientTest, HeadersThatWouldBreakTheirLineAreRefusedBeforeSending) {
  struct Case {
    HttpHeaders headers;
    // The reason after "refusing to send a request to https://gitlab.com/x: "; "" when sent.
    std::string refusal;
  };
  const std::string control = "the value of its header PRIVATE-TOKEN holds a control character";
  const std::vector<Case> cases = {
      {{{"PRIVATE-TOKEN", "secret\r\nX-Injected: yes"}}, control},
      {{{"PRIVATE-TOKEN", "secret\r\n\r\nsmuggled body"}}, control},
      {{{"PRIVATE-TOKEN", "secret\nX-Injected: yes"}}, control},
      {{{"PRIVATE-TOKEN", "secret\x1b"}}, control},
      {{{"PRIVATE-TOKEN", "secret\x7f"}}, control},
      {{{"PRIVATE-TOKEN", std::string("secret\0x", 8)}}, control},
      {{{"Accept", "text/plain"}, {"Authorization", "Bearer secret\r\nX-Injected: yes"}},
       "the value of its header Authorization holds a control character"},
      {{{"X-Injected: yes\r\nPRIVATE-TOKEN", "t"}},
       "the header name X-Injected: yes\\r\\nPRIVATE-TOKEN is not an HTTP token"},
      {{{"PRIVATE TOKEN", "t"}}, "the header name PRIVATE TOKEN is not an HTTP token"},
      {{{"", "t"}}, "the header name  is not an HTTP token"},
      // A tab may stand inside a value, and so may any character that is not a control.
      {{{"PRIVATE-TOKEN", "t"}, {"X-Note", "a\tb \xc3\xbc"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    forge().clear_requests();
    try {
      client_.send({"GET", "https://gitlab.com/x?q=1", c.headers});
      EXPECT_EQ(c.refusal, "");
      EXPECT_EQ(only_request().header("X-Note"), "a\tb \xc3\xbc");
      continue;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.message(), "refusing to send a request to https://gitlab.com/x: " + c.refusal);
      EXPECT_EQ(qv::format_error_chain(e, " | ").find("secret"), std::string::npos);
    }
    EXPECT_TRUE(forge().requests().empty());
  }
}

TEST(UrlTest, EncodingAndParsing) {
  EXPECT_EQ(form_urlencode("a b+c/d:é*-._~"), "a+b%2Bc%2Fd%3A%C3%A9*-._%7E");
  EXPECT_EQ(encode_query({{"state", "all"}, {"head", "o:f/x"}, {"", ""}}),
            "state=all&head=o%3Af%2Fx&=");
  EXPECT_EQ(encode_path_segment("a/b c~d.e"), "a%2Fb%20c~d.e");
  EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(encode_path_segment("."), "%2E");
  EXPECT_EQ(encode_path_segment("..a"), "..a");

  auto parsed = parse_url("HTTPS://Api.GitHub.com/graphql?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "api.github.com");
  EXPECT_EQ(parsed->origin(), "https://api.github.com:443");
  EXPECT_EQ(parsed->path, "/graphql");
  EXPECT_EQ(parsed->query, "x=1");
  EXPECT_EQ(parse_url("https://h:8443/")->origin(), "https://h:8443");
  std::string error;
  EXPECT_FALSE(parse_url("https://", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(url_without_query("https://h/p?body=secret#f"), "https://h/p");
  EXPECT_EQ(request_url("https://h/a/b/../%2E/c/%2e%2e/d?q=../x#f"), "https://h/a/d?q=../x");
  EXPECT_EQ(request_url("https://h"), "https://h/");
  EXPECT_EQ(request_url("https://h/a/.."), "https://h/");
  EXPECT_EQ(request_url("https://h/a/b/%2e"), "https://h/a/b/");
  EXPECT_EQ(request_url("no scheme"), std::nullopt);
  // A relative reference is merged with its base as written, and only then are the dot segments of
  // both resolved, in one pass: the encoded ones climb as the plain ones do.
  EXPECT_EQ(request_url("%2e%2e/../x", "https://h/a/b/c"), "https://h/x");
  EXPECT_EQ(request_url("/p/../q", "https://h/a"), "https://h/q");
  EXPECT_EQ(request_url("//g/p", "https://h/a"), "https://g/p");
  EXPECT_EQ(request_url("?q=1", "https://h/a/b?x=2"), "https://h/a/b?q=1");
  EXPECT_EQ(request_url("#f", "https://h/a/b?x=2"), "https://h/a/b?x=2");
  EXPECT_EQ(request_url("x", "no base"), std::nullopt);
}

TEST(UrlTest, NextPageLinks) {
  struct Case {
    std::string header;
    std::optional<std::string> next;
  };
  const std::vector<Case> cases = {
      {R"(<https://a/x?page=2>; rel="next", <https://a/x?page=9>; rel="last")",
       "https://a/x?page=2"},
      {R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")",
       "https://a/x?page=3"},
      {R"(<https://a/x?page=9>; rel="last")", std::nullopt},
      {R"(<https://a/x,y>; title="a, b"; rel="next")", "https://a/x,y"},
      {R"(<https://a/x>; REL="prefetch NEXT")", "https://a/x"},
      {R"(<https://a/x>; rel=next)", "https://a/x"},
      {R"(<https://a/x>; rel="nextpage")", std::nullopt},
      {"garbage <", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(link_next_url(c.header), c.next) << c.header;
}

}  // namespace
}  // namespace vanto
