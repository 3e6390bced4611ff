// Timestamps of commits and operations: an instant in milliseconds since the epoch and the UTC
// offset, in minutes east, of the local time at which it was taken.
//
// Threading: values and stateless functions; timestamp_now() reads the process's time zone.
#pragma once

#include <cstdint>
#include <string_view>

#include "qv/core/datetime.h"
#include "qv/core/error.h"

namespace qv {

// Signed milliseconds since 1970-01-01T00:00:00 UTC.
using MillisSinceEpoch = std::int64_t;

struct Timestamp {
  MillisSinceEpoch timestamp = 0;
  // Minutes east of UTC: UTC+02:00 is 120, UTC-05:00 is -300.
  std::int32_t tz_offset = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// An instant that no calendar date of the date-time type can show: "Out-of-range date".
class TimestampOutOfRange : public Error {
 public:
  TimestampOutOfRange();
};

// The current time with the local time zone's current offset.
Timestamp timestamp_now();

// Sub-millisecond digits are dropped; the offset becomes whole minutes, truncated toward zero.
Timestamp timestamp_from_datetime(const DateTime& datetime);

// The instant as a date-time at the timestamp's offset; an offset of a day or more either way is
// taken as UTC. Throws TimestampOutOfRange.
DateTime timestamp_to_datetime(Timestamp timestamp);

// An RFC 2822 text, else an RFC 3339 text. Throws the RFC 3339 reader's DateTimeParseError.
Timestamp timestamp_from_text(std::string_view text);

class ContentHasher;
// Content hashing (content_hash.h): milliseconds, then the offset.
void hash_content(ContentHasher& h, const Timestamp& timestamp);

}  // namespace qv
