/*
 * Converts between the calendar's date-time type and a timestamp's milliseconds and offset
 * minutes. The clock and both text readers first yield a DateTime and pass it to
 * timestamp_from_datetime, which drops the finer digits and checks for overflow. On the way back,
 * timestamp_to_datetime refuses an instant outside the calendar.
 */
#include "qv/core/timestamp.h"

#include <time.h>

#include "qv/core/content_hash.h"

namespace qv {

TimestampOutOfRange::TimestampOutOfRange() : Error("Out-of-range date") {}

Timestamp timestamp_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  time_t seconds = now.tv_sec;
  std::int32_t offset = 0;
  // Without a local time the offset stays 0, that is UTC.
  if (::localtime_r(&seconds, &local)) offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return timestamp_from_datetime(
      {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec), offset});
}

Timestamp timestamp_from_datetime(const DateTime& datetime) {
  MillisSinceEpoch millis;
  bool overflow =
      __builtin_mul_overflow(datetime.seconds, std::int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, std::int64_t{datetime.nanoseconds / 1'000'000}, &millis);
  QV_ASSERT(!overflow, "date-time must lie within the calendar range");
  return {millis, datetime.offset_seconds / 60};
}

DateTime timestamp_to_datetime(Timestamp timestamp) {
  std::int64_t seconds = timestamp.timestamp / 1000;
  std::int64_t millis = timestamp.timestamp % 1000;
  // Division truncates toward zero, but nanoseconds must count forward: -1 ms splits into 0 s and
  // -1 ms, then becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  // Floors too, so second -1 falls on day -1, not day 0.
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  if (!calendar_holds_day(days)) throw TimestampOutOfRange();
  std::int64_t offset = std::int64_t{timestamp.tz_offset} * 60;
  if (offset < -86399 || offset > 86399) offset = 0;
  return {seconds, static_cast<std::uint32_t>(millis * 1'000'000),
          static_cast<std::int32_t>(offset)};
}

Timestamp timestamp_from_text(std::string_view text) {
  try {
    return timestamp_from_datetime(parse_rfc2822(text));
  } catch (const DateTimeParseError&) {
    return timestamp_from_datetime(parse_rfc3339(text));
  }
}

void hash_content(ContentHasher& h, const Timestamp& timestamp) {
  hash_fields(h, timestamp.timestamp, timestamp.tz_offset);
}

}  // namespace qv
