// The codecs of the workspace record store, compiled once here.
#include "qv/proto/workspace_store.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(workspace_store::Workspace);
QV_PROTO_INSTANTIATE_CODEC(workspace_store::Workspaces);

}  // namespace qv::proto
