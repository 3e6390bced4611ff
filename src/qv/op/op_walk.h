// Walks over operation history, the choice of the current operation from the operation heads, and
// operation expressions.
//
// An operation expression names one operation: an id prefix or "@" (the current operation),
// followed by any number of "-" (parent) and "+" (child) operators, applied left to right; each
// must lead to exactly one operation. It is resolved against the operation heads store before a
// repository is loaded (`--at-operation`), or relative to given head operations.
//
// Walks go children before parents, and otherwise newest first by end time: end milliseconds, then
// end time-zone offset, then id bytes. They read operations only as they advance, so a caller that
// needs the newest few operations of a long linear history reads only those; no walk recurses.
//
// Failures: the expression functions throw OpExpressionError, whose message is the message of the
// error it holds. `resolve_current_op_heads` throws HeadResolutionError, OpHeadsStoreError,
// OpStoreError, or whatever the caller's reconcile step throws. Walks throw OpStoreError from
// `next()`; callers stop at the first failure. Parents that form a cycle (possible only in a store
// that hands out records under other names) fail walks, head resolution and runs of "-" alike with
// dag::GraphCycleError ("graph has cycle"), which passes through the wrappers above unchanged.
//
// Threading: everything runs on the caller's thread; a walk object belongs to one owner.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/dag/prioritized_topo_walk.h"
#include "qv/op/op_heads_store.h"
#include "qv/op/op_store.h"

namespace qv {

// "Operation log has no heads".
class HeadResolutionError : public Error, public DebugForm {
 public:
  HeadResolutionError();
  std::string debug_string() const override { return "NoHeads"; }
};

enum class OpExpressionResolutionErrorKind {
  MultipleOperations,
  EmptyOperations,
  InvalidIdPrefix,
  NoSuchOperation,
  AmbiguousIdPrefix,
};

class OpExpressionResolutionError : public VariantError<OpExpressionResolutionErrorKind> {
 public:
  using Kind = OpExpressionResolutionErrorKind;

  // "The \"{expr}\" expression resolved to more than one operation"; the candidates are not part
  // of the message.
  static OpExpressionResolutionError multiple_operations(std::string expr,
                                                         std::vector<OperationId> candidates);
  // "The \"{}\" expression resolved to no operations".
  static OpExpressionResolutionError empty_operations(std::string expr);
  // "Operation ID \"{}\" is not a valid hexadecimal prefix".
  static OpExpressionResolutionError invalid_id_prefix(std::string text);
  // "No operation ID matching \"{}\"".
  static OpExpressionResolutionError no_such_operation(std::string text);
  // "Operation ID prefix \"{}\" is ambiguous".
  static OpExpressionResolutionError ambiguous_id_prefix(std::string text);

  // The expression or symbol the error is about.
  const std::string& text() const noexcept { return text_; }
  const std::vector<OperationId>& candidates() const noexcept { return candidates_; }
  std::string debug_string() const override;

 private:
  OpExpressionResolutionError(Kind kind, std::string message, std::string text,
                              std::vector<OperationId> candidates = {});
  std::string text_;
  std::vector<OperationId> candidates_;
};

enum class OpExpressionErrorKind { OpsetResolution, OpHeadResolution, OpStore, OpHeadsStore };

// Shows the held error's message and passes its cause on; held() is an
// OpExpressionResolutionError, a HeadResolutionError, an OpStoreError or an OpHeadsStoreError.
class OpExpressionError : public VariantError<OpExpressionErrorKind> {
 public:
  using Kind = OpExpressionErrorKind;

  OpExpressionError(Kind kind, const std::exception_ptr& held);
  std::string debug_string() const override;
};

// Reads the heads and resolves `expr` against them.
LoadedOperation resolve_op_expression_at_heads(const std::shared_ptr<const OpStore>& op_store,
                                               const OpHeadsStore& op_heads_store,
                                               std::string_view expr);
// Resolves `expr` relative to `head_ops` ("@" must be exactly one of them).
LoadedOperation resolve_op_expression_in_repo(const std::shared_ptr<const OpStore>& op_store,
                                              std::span<const LoadedOperation> head_ops,
                                              std::string_view expr);
// An id prefix alone.
LoadedOperation resolve_op_id_prefix(const std::shared_ptr<const OpStore>& op_store,
                                     std::string_view symbol);

// Every listed head, read, in head list order (end time ascending, ties in listing order). Throws
// OpExpressionError.
std::vector<LoadedOperation> current_head_ops(const std::shared_ptr<const OpStore>& op_store,
                                              const OpHeadsStore& op_heads_store);

// Merges two or more divergent head operations (given in head list order) into one operation.
using ReconcileOpHeads = std::function<LoadedOperation(std::vector<LoadedOperation> op_heads)>;

// The current operation. One listed head is read and returned without the lock. Otherwise, under
// the heads store's lock: the heads are listed again; heads that are ancestors of others are
// dropped; several remaining heads go to `reconcile`, whose operation then replaces them (and the
// dropped ones) as the one head.
LoadedOperation resolve_current_op_heads(const OpHeadsStore& op_heads_store,
                                         const std::shared_ptr<const OpStore>& op_store,
                                         const ReconcileOpHeads& reconcile);

// The closest operation that `ops` (followed in list order) and `other` have in common, following
// parent links from both sides one level at a time; nothing only for operations of unrelated logs.
// Throws OpStoreError.
std::optional<LoadedOperation> closest_common_operation(std::span<const LoadedOperation> ops,
                                                        const LoadedOperation& other);

// A lazy sequence of operations: `next()` gives the next one, or nothing at the end; it throws
// the failure of reading an operation (and gives nothing afterwards).
class OpWalk {
 public:
  using Walk = dag::PrioritizedTopoWalk<LoadedOperation, OperationId>;

  OpWalk(std::deque<LoadedOperation> leading, std::exception_ptr failure, std::optional<Walk> walk);

  std::optional<LoadedOperation> next();
  // Everything left, in order.
  std::vector<LoadedOperation> collect();

 private:
  std::deque<LoadedOperation> leading_;
  std::exception_ptr failure_;
  std::optional<Walk> walk_;
  bool done_ = false;
};

// The given operations and all their ancestors, each once, children first, newest first.
OpWalk walk_op_ancestors(std::vector<LoadedOperation> head_ops);
// The operations reachable from `head_ops` but not from `root_ops` (an operation reaches itself).
OpWalk walk_op_ancestors_range(std::vector<LoadedOperation> head_ops,
                               std::vector<LoadedOperation> root_ops);

struct ReparentStats {
  // In the order of the old heads.
  std::vector<OperationId> new_head_ids;
  std::size_t rewritten_count = 0;
  // Operations the rewritten heads no longer reach.
  std::size_t unreachable_count = 0;
};

// Rewrites the operations reachable from `head_ops` but not from `root_ops` onto `dest_op`. Throws
// OpStoreError.
ReparentStats reparent_op_range(const OpStore& op_store, std::span<const LoadedOperation> root_ops,
                                std::span<const LoadedOperation> head_ops,
                                const LoadedOperation& dest_op);

}  // namespace qv
