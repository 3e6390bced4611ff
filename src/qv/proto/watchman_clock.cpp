// The codec of the recorded Watchman clock, compiled once here.
#include "qv/proto/watchman_clock.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(WatchmanClock);

}  // namespace qv::proto
