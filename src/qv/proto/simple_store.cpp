// The codec of the native commit store's messages, compiled once here.
#include "qv/proto/simple_store.h"

namespace qv::proto {

QV_SIMPLE_STORE_MESSAGES(QV_PROTO_INSTANTIATE_CODEC);

}  // namespace qv::proto
