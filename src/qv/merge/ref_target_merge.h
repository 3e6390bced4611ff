// Merging a ref target (bookmark, tag or Git ref) that two operations changed concurrently, given
// the value both started from. The commit graph explains away a side that only moved a ref to a
// descendant of where the other side left it.
//
// Threading: pure functions over values; the index is only read.
#pragma once

#include "qv/index/index_queries.h"
#include "qv/op/ref_target.h"

namespace qv {

// `left` and `right` changed `base`. Gives the merged target, which may be conflicted; a failing
// ancestry query ends the merge with its error.
RefTarget three_way_merge_ref_target(const IndexQueries& index, const RefTarget& left,
                                     const RefTarget& base, const RefTarget& right);

// The targets merge as above; the tracking states merge trivially.
RemoteRef three_way_merge_remote_ref(const IndexQueries& index, const RemoteRef& left,
                                     const RemoteRef& base, const RemoteRef& right);

}  // namespace qv
