// The codecs of the tree-state file's messages, compiled once here.
#include "qv/proto/local_working_copy.h"

namespace qv::proto {

QV_LOCAL_WORKING_COPY_MESSAGES(QV_PROTO_INSTANTIATE_CODEC);

}  // namespace qv::proto
