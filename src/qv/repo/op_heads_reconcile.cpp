#include "qv/repo/op_heads_reconcile.h"

#include "qv/core/error.h"
#include "qv/repo/readonly_repo.h"

namespace qv {

LoadedOperation merge_operation_heads(const RepoOpener& opener,
                                      std::vector<LoadedOperation> operations,
                                      std::string_view description) {
  if (operations.empty()) return load_root_operation(opener);
  if (operations.size() == 1) return std::move(operations.front());
  // Merging views needs transactions, which this layer does not have yet.
  (void)description;
  throw Error("Cannot reconcile " + std::to_string(operations.size()) +
              " divergent operations: merging operations is not supported yet");
}

}  // namespace qv
