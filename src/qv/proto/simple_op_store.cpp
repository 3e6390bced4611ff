// The codec of the operation store's messages, compiled once here.
#include "qv/proto/simple_op_store.h"

namespace qv::proto {

QV_SIMPLE_OP_STORE_MESSAGES(QV_PROTO_INSTANTIATE_CODEC);

}  // namespace qv::proto
