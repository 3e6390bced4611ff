// Dates and times as people type them, read against a reference point ("now"): "2 days ago",
// "yesterday 14:00", "last friday", "jan 15, 2023", "2023-01-15T10:30", "1/15/23 3pm UTC".
// Numeric dates read month before day.
//
// A text is a sequence of items in any order, separated by white space or commas, case ignored:
//   dates      2023-01-15 (a "T" may join a time to it), 1/15/2023, 1/15/23, 1/15,
//              jan 15, jan 15 2023, jan 15, 2023, 15 jan, 15 jan 2023 (full month names too)
//   times      10:30, 10:30:15, 10:30pm, 10 pm, 10pm; a zone may follow a time: utc, gmt, ut, z,
//              +0530, -05:00, +05
//   weekdays   monday or mon (the coming one, today included), next monday, last monday
//   relative   [+|-]N unit [ago], unit [ago], next unit, last unit, this unit, with the units
//              year, month, fortnight, week, day, hour, minute (min), second (sec), plurals too;
//              yesterday, tomorrow, today, now
// At most one date, one time, one weekday and one zone. A two-digit year means 1969-2068.
//
// The result is what GNU date -d gives for the same text at the same moment and time zone:
//   - without a time, a date or weekday means midnight; with neither, the time of day is now's;
//   - a weekday moves forward to that day unless a date is given (the weekday must then agree);
//   - years, months and days are added to the calendar fields (Jan 31 + 1 month is Mar 2 or 3),
//     keeping the clock time, or, when the text holds only relative items, now's offset from
//     UTC; hours, minutes and seconds are added to the instant;
//   - a local time that does not exist (skipped by a daylight-saving change) is refused, except
//     when reached by relative days, months or years, where it moves forward.
//
// Threading: the local-zone forms read the process's time zone through the C library.
#pragma once

#include <cstdint>
#include <string_view>

#include "qv/core/datetime.h"
#include "qv/core/timestamp.h"

namespace qv {

// The reference point of relative dates: an instant and the zone its clock time is read in.
struct DateContext {
  enum class Zone { Local, FixedOffset };

  MillisSinceEpoch now = 0;
  Zone zone = Zone::Local;
  // East of UTC (FixedOffset only); strictly within one day either way.
  std::int32_t offset_seconds = 0;

  // The current time in the local time zone.
  static DateContext local_now();
  static DateContext local(MillisSinceEpoch now) { return {now, Zone::Local, 0}; }
  static DateContext fixed(MillisSinceEpoch now, std::int32_t offset_seconds) {
    return {now, Zone::FixedOffset, offset_seconds};
  }
};

// The instant the text names, in milliseconds since the epoch. Throws DateTimeParseError.
MillisSinceEpoch parse_relative_date(const DateContext& context, std::string_view text);

}  // namespace qv
