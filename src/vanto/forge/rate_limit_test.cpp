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
      // U+00A0 is no control; a lone lead byte stays as it is.
      {"\xc2\xa0 \xc2", "\xc2\xa0 \xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.text), c.shown) << c.text;
    EXPECT_EQ(terminal_text(c.shown), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace vanto
