#include "vanto/forge/rate_limit.h"

#include <gtest/gtest.h>

#include "vanto/forge/text.h"

namespace vanto {
namespace {

TEST(RateLimitAdviceTest, WhatEachForgeSaysOfASpentLimit) {
  // 2024-01-02 03:04:05 UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645));
  struct Case {
    const char* name;
    HttpHeaders headers;
    std::optional<std::string> advice;
  };
  const std::vector<Case> cases = {
      {"Retry-After in seconds",
       {{"Retry-After", " 90 "}},
       "the forge asks to wait 1 min 30 s before the next request"},
      {"Retry-After as an HTTP date",
       {{"Retry-After", "Tue, 02 Jan 2024 05:04:05 GMT"}},
       "the rate limit resets at 2024-01-02 05:04:05 UTC, in 2 h"},
      {"GitHub's spent allowance",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1704164690"}},
       "the rate limit resets at 2024-01-02 03:04:50 UTC, in 45 s"},
      {"GitLab's spent allowance",
       {{"RateLimit-Remaining", "0"}, {"RateLimit-Reset", "1704168245"}},
       "the rate limit resets at 2024-01-02 04:04:05 UTC, in 1 h"},
      {"a reset already past",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1704164000"}},
       "the rate limit reset at 2024-01-02 02:53:20 UTC"},
      {"spent, no reset given", {{"x-ratelimit-remaining", "0"}}, "the rate limit is spent"},
      {"allowance left: a refusal of another kind",
       {{"x-ratelimit-remaining", "4999"}, {"x-ratelimit-reset", "1704164690"}},
       std::nullopt},
      {"a Retry-After that reads as neither", {{"Retry-After", "soon"}}, std::nullopt},
      {"nothing said", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.status = 403;
    response.headers = c.headers;
    EXPECT_EQ(rate_limit_advice(response, now), c.advice) << c.name;
  }
}

// Whatever numbers a forge sends, the advice is bounded and computed without overflow (the tests
// run under UBSan, which stops at signed overflow): a wait past the longest one told as it is
// says "more than", and a reset time is kept between the epoch and the year 9999.
TEST(RateLimitAdviceTest, ExtremeValuesAreClamped) {
  // 2024-01-02 03:04:05 UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645));
  const std::string longest = "more than 8784 h";
  const std::string far = "the rate limit resets at 9999-12-31 23:59:59 UTC, in " + longest;
  const std::string epoch = "the rate limit reset at 1970-01-01 00:00:00 UTC";
  struct Case {
    std::string retry_after;  // empty: none sent
    std::string reset;        // x-ratelimit-reset with x-ratelimit-remaining 0; empty: none
    std::optional<std::string> advice;
  };
  const auto wait = [](const std::string& duration) {
    return "the forge asks to wait " + duration + " before the next request";
  };
  const std::vector<Case> cases = {
      {"9223372036854775807", "", wait(longest)},
      {"9223372036854775808", "", wait(longest)},
      {"99999999999999999999999999", "", wait(longest)},
      {"31622400", "", wait("8784 h")},
      {"31622401", "", wait(longest)},
      {"-1", "", std::nullopt},
      {"-9223372036854775808", "", std::nullopt},
      {"-99999999999999999999999999", "", std::nullopt},
      // A Retry-After that is not a wait leaves the allowance headers to speak.
      {"-1", "9223372036854775807", far},
      {"", "9223372036854775807", far},
      {"", "99999999999999999999999999", far},
      {"", "253402300799", far},
      {"", "-9223372036854775808", epoch},
      {"", "-99999999999999999999999999", epoch},
      {"", "-1", epoch},
      {"", "0", epoch},
      // The most an HTTP date can say, and the least.
      {"Fri, 31 Dec 9999 23:59:59 GMT", "", far},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "", epoch},
      {"Mon, 01 Jan 0001 00:00:00 GMT", "", epoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after + " / " + c.reset);
    HttpResponse response;
    response.status = 429;
    if (!c.retry_after.empty()) response.headers.emplace_back("Retry-After", c.retry_after);
    if (!c.reset.empty()) {
      response.headers.emplace_back("x-ratelimit-remaining", "0");
      response.headers.emplace_back("x-ratelimit-reset", c.reset);
    }
    EXPECT_EQ(rate_limit_advice(response, now), c.advice);
  }
  // The clock itself at the ends of its range.
  HttpResponse spent;
  spent.headers = {{"RateLimit-Remaining", "0"}, {"RateLimit-Reset", "1704164690"}};
  for (const auto at : {std::chrono::system_clock::time_point::min(),
                        std::chrono::system_clock::time_point::max()}) {
    EXPECT_TRUE(rate_limit_advice(spent, at).has_value());
  }
}

TEST(TerminalTextTest, ControlCharactersAreSpelledOut) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text, ünïcödé and a\nline break", "plain text, ünïcödé and a\nline break"},
      {"\x1b]0;title\x07\x1b[2J", "\\u{1b}]0;title\\u{7}\\u{1b}[2J"},
      {"tab\tcarriage\rdel\x7f", "tab\\tcarriage\\rdel\\u{7f}"},
      // C1 controls in UTF-8: the 8-bit CSI and OSC.
      {"\xc2\x9b"
       "2J \xc2\x9d"
       "0;x",
       "\\u{9b}2J \\u{9d}0;x"},
      // U+00A0 is no control.
      {"\xc2\xa0", "\xc2\xa0"},
      // Not UTF-8: each bad sequence is U+FFFD first, so a lone 0x9B (CSI to an 8-bit terminal)
      // or 0x9D (OSC) never reaches the terminal, nor does a lone lead byte.
      {"x\x9b"
       "2J \x9d"
       "0;x \xc2",
       "x\xef\xbf\xbd"
       "2J \xef\xbf\xbd"
       "0;x \xef\xbf\xbd"},
      {"\xff\xfe\x1b", "\xef\xbf\xbd\xef\xbf\xbd\\u{1b}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.text), c.shown) << c.text;
    EXPECT_EQ(terminal_text(c.shown), c.shown) << c.text;
  }
}

// On a line of a drawing, a line feed is spelled out too, and ESC is shown as U+241B; every other
// control is spelled as in a message.
TEST(TerminalTextTest, OnALineEveryControlIsShownAndNoneObeyed) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"x\r>>> FORGED LINE <<<", "x\\r>>> FORGED LINE <<<"},
      {"title\b\b\b\b\b\b\b\bforged",
       "title\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}\\u{8}forged"},
      {"one\ntwo\tthree\x7f", "one\\ntwo\\tthree\\u{7f}"},
      {"\x1b]0;owned\x07\x1b[2J", "\xe2\x90\x9b]0;owned\\u{7}\xe2\x90\x9b[2J"},
      {"\xc2\x9b"
       "2J \xc2\x9d"
       "0;x \x9c",
       "\\u{9b}2J \\u{9d}0;x \xef\xbf\xbd"},
      {"plain ünïcödé", "plain ünïcödé"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.text, TerminalTextForm::Line), c.shown) << c.text;
    EXPECT_EQ(terminal_text(c.shown, TerminalTextForm::Line), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace vanto
