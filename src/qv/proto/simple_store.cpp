// The codec of the native commit store's messages, compiled once here.
#include "qv/proto/simple_store.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(simple_store::Signature);
QV_PROTO_INSTANTIATE_CODEC(simple_store::Commit);
QV_PROTO_INSTANTIATE_CODEC(simple_store::TreeValue::File);
QV_PROTO_INSTANTIATE_CODEC(simple_store::TreeValue);
QV_PROTO_INSTANTIATE_CODEC(simple_store::Tree::Entry);
QV_PROTO_INSTANTIATE_CODEC(simple_store::Tree);

}  // namespace qv::proto
