// The operations of the benchmarks' operation logs: a chain of commits, one a second.
#pragma once

#include <string>

#include "qv/op/op_store.h"

namespace qv::bench {

// Operation `n` of a chain: on `parent`, with the view `view_id`, ending n seconds after the
// chain began, with the metadata a command records.
inline Operation chain_operation(const ViewId& view_id, const OperationId& parent, int n) {
  Operation op;
  op.view_id = view_id;
  op.parents = {parent};
  op.metadata.time = {Timestamp{1'700'000'000'000 + n * 1000LL, 60},
                      Timestamp{1'700'000'000'500 + n * 1000LL, 60}};
  op.metadata.description = "commit " + std::to_string(n);
  op.metadata.hostname = "bench-host";
  op.metadata.username = "bench";
  op.metadata.tags = {{"args", "qv commit -m " + std::to_string(n)}};
  op.commit_predecessors.emplace();
  return op;
}

}  // namespace qv::bench
