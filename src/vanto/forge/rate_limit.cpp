#include "vanto/forge/rate_limit.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "qv/core/error.h"
#include "vanto/forge/text.h"

namespace vanto {

namespace {

// The longest wait told as it is: a forge's limit resets within the hour, and a longer figure is
// a broken or hostile answer, told as "more than" this.
constexpr std::int64_t kLongestWait = std::int64_t{366} * 24 * 3600;
// Times are kept between the epoch and the last second with a four-digit year (9999-12-31
// 23:59:59 UTC): whatever a forge sends, the arithmetic below cannot overflow.
constexpr std::int64_t kLatestTime = 253402300799;

std::int64_t clamp_time(std::int64_t epoch_seconds) {
  return std::clamp<std::int64_t>(epoch_seconds, 0, kLatestTime);
}

// A decimal header value; one past the range of 64 bits is taken as the nearest end of it.
std::optional<std::int64_t> header_number(const HttpResponse& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value) return std::nullopt;
  const std::string_view text = detail::trim_http_space(*value);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    return text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return number;
}

// "2 h 5 min", "3 min 20 s", "45 s"; "more than 8784 h" past the longest wait. `seconds` is not
// negative.
std::string duration_text(std::int64_t seconds) {
  if (seconds > kLongestWait) return "more than " + duration_text(kLongestWait);
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) {
    return seconds % 60 ? fmt::format("{} min {} s", seconds / 60, seconds % 60)
                        : fmt::format("{} min", seconds / 60);
  }
  const std::int64_t minutes = (seconds + 59) / 60;
  return minutes % 60 ? fmt::format("{} h {} min", minutes / 60, minutes % 60)
                      : fmt::format("{} h", minutes / 60);
}

// `epoch_seconds` is a clamped time.
std::string utc_text(std::int64_t epoch_seconds) {
  const auto t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", tm);
}

// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") as seconds since the epoch.
std::optional<std::int64_t> http_date(std::string_view text) {
  std::tm tm{};
  const std::string copy(detail::trim_http_space(text));
  const char* end = ::strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::string reset_advice(std::int64_t reset, std::int64_t now) {
  reset = clamp_time(reset);
  now = clamp_time(now);
  const std::string at = utc_text(reset);
  if (reset <= now) return fmt::format("the rate limit reset at {}", at);
  return fmt::format("the rate limit resets at {}, in {}", at, duration_text(reset - now));
}

}  // namespace

std::optional<std::string> rate_limit_advice(const HttpResponse& response,
                                             std::chrono::system_clock::time_point now) {
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (auto retry = response.header("Retry-After")) {
    if (auto seconds = header_number(response, "Retry-After"); seconds && *seconds >= 0) {
      return fmt::format("the forge asks to wait {} before the next request",
                         duration_text(*seconds));
    }
    if (auto date = http_date(*retry)) return reset_advice(*date, now_seconds);
  }
  for (const auto& [remaining, reset] : {std::pair{"x-ratelimit-remaining", "x-ratelimit-reset"},
                                         std::pair{"RateLimit-Remaining", "RateLimit-Reset"}}) {
    if (header_number(response, remaining) != 0) continue;
    if (auto at = header_number(response, reset)) return reset_advice(*at, now_seconds);
    return "the rate limit is spent";
  }
  return std::nullopt;
}

std::exception_ptr error_with_rate_limit(std::string message, const HttpResponse& response) {
  if (auto advice = rate_limit_advice(response)) {
    return std::make_exception_ptr(qv::Error(std::move(message), qv::Error(std::move(*advice))));
  }
  return std::make_exception_ptr(qv::Error(std::move(message)));
}

}  // namespace vanto
