// The codec of the Timestamp message, compiled once for both stores that use it.
#include "qv/proto/timestamp.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(Timestamp);

}  // namespace qv::proto
