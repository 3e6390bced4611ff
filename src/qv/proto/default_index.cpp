// The codec of the index store's link message, compiled once here.
#include "qv/proto/default_index.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(default_index::SegmentControl);

}  // namespace qv::proto
