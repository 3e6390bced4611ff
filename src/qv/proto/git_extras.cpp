// The codec of the Git-backed store's extras message, compiled once here.
#include "qv/proto/git_extras.h"

namespace qv::proto {

QV_PROTO_INSTANTIATE_CODEC(git_extras::Commit);

}  // namespace qv::proto
