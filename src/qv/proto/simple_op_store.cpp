// The codec of the operation store's messages, compiled once here.
#include "qv/proto/simple_op_store.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(simple_op_store::OperationMetadata);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::CommitPredecessors);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::Operation);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RefConflictLegacy);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RefConflict::Term);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RefConflict);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RefTarget);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RemoteBookmark);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::Bookmark);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::Tag);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RefTargetTerm);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RemoteRef);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::RemoteView);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::GitRef);
QV_PROTO_INSTANTIATE_CODEC(simple_op_store::View);

}  // namespace qv::proto
