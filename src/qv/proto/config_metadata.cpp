// The codec of the per-repository configuration metadata, compiled once here.
#include "qv/proto/config_metadata.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(ConfigMetadata);

}  // namespace qv::proto
