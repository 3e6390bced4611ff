// What a forge's answer says about its rate limit: when the limit resets, or how long to wait.
//
// GitHub and GitLab both send "Retry-After" (seconds, or an HTTP date) when a client is to wait,
// and the remaining allowance with its reset time as seconds since the epoch: GitHub as
// "x-ratelimit-remaining" and "x-ratelimit-reset", GitLab as "RateLimit-Remaining" and
// "RateLimit-Reset". An exhausted allowance or a wait is worth telling the user: the error
// otherwise reads as a refusal ("403 Forbidden") that no retry would mend.
//
// Threading: pure functions.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "vanto/forge/http_client.h"

namespace vanto {

// "the rate limit resets at 2024-01-02 03:04:05 UTC, in 2 min 5 s" or "the forge asks to wait
// 30 s before the next request"; nullopt when the answer says nothing of a spent limit.
std::optional<std::string> rate_limit_advice(
    const HttpResponse& response,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A qv::Error with `message`, caused by the answer's rate-limit advice when it has one.
std::exception_ptr error_with_rate_limit(std::string message, const HttpResponse& response);

}  // namespace vanto
