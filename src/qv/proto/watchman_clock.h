// The Watchman clock a working copy records after a snapshot that asked the file-system monitor,
// so that the next snapshot asks only for what changed since.
//
// Field numbers (message WatchmanClock, one oneof watchman_clock):
//   1 StringClock string: the clock text Watchman hands out ("c:...")
//   2 UnixTimestamp int64: a Unix time in seconds
// A message with neither set decodes (nothing writes one).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "qv/proto/message.h"

namespace qv::proto {

struct WatchmanClock {
  static constexpr size_t kStringClock = 1;
  static constexpr size_t kUnixTimestamp = 2;
  std::variant<std::monostate, std::string, std::int64_t> watchman_clock;

  static constexpr auto kSchema = proto::schema(
      "WatchmanClock", proto::oneof("watchman_clock", &WatchmanClock::watchman_clock,
                                    proto::alternative<proto::String>(1, "StringClock"),
                                    proto::alternative<proto::Int64>(2, "UnixTimestamp")));
  bool operator==(const WatchmanClock&) const = default;
};

// Compiled once, in watchman_clock.cpp.
QV_PROTO_EXTERN_CODEC(WatchmanClock);

}  // namespace qv::proto
