// The `Timestamp` message, the same in the operation store and in the native commit store.
//
// Field numbers: 1 millis_since_epoch int64, 2 tz_offset int32 (minutes; a negative offset is a
// ten-byte varint).
#pragma once

#include <cstdint>

#include "qv/proto/message.h"

namespace qv::proto {

struct Timestamp {
  int64_t millis_since_epoch = 0;
  int32_t tz_offset = 0;

  static constexpr auto kSchema = proto::schema(
      "Timestamp",
      proto::field<proto::Int64>(1, "millis_since_epoch", &Timestamp::millis_since_epoch),
      proto::field<proto::Int32>(2, "tz_offset", &Timestamp::tz_offset));
  bool operator==(const Timestamp&) const = default;
};

QV_PROTO_EXTERN_CODEC(Timestamp);

}  // namespace qv::proto
