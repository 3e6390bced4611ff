/*
 * Turns textual operation expressions into loaded operations, settles which operation is current,
 * walks operation history and moves ranges of it onto another parent. Expressions split into a
 * symbol and trailing "-" and "+" steps; "@" goes through the head logic, while other symbols are
 * looked up as id prefixes. The walks share one set of callbacks, so children come before their
 * parents and, where that leaves a choice, later end times come first; child lookup, ranges and
 * reparenting all lean on this order. Load errors travel inside a walk as items and are thrown
 * when the caller reaches them. The heads store is changed only while its lock is held.
 */
#include "qv/op/op_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "qv/core/hex_prefix.h"
#include "qv/dag/closest_common_node.h"
#include "qv/dag/heads_of_nodes.h"

namespace qv {

namespace {

const OperationId& op_id(const LoadedOperation& op) { return op.id(); }

// A parent that cannot be loaded becomes a failed entry in its own place, so one bad record does
// not hide its siblings. OpWalk::next() rethrows the stored error when the walk yields that entry.
std::vector<dag::NodeResult<LoadedOperation>> parent_ops(const LoadedOperation& op) {
  std::vector<dag::NodeResult<LoadedOperation>> parents;
  parents.reserve(op.parent_ids().size());
  for (const OperationId& id : op.parent_ids()) {
    try {
      parents.emplace_back(load_operation(op.store(), id));
    } catch (...) {
      parents.push_back(dag::NodeResult<LoadedOperation>::failed(std::current_exception()));
    }
  }
  return parents;
}

// Operation ids are digests of records that hold their parents' ids, so a cycle means a store
// that hands out records under other names (damaged or hostile): the walk fails with the error
// rather than ending the program.
std::exception_ptr on_cycle(const LoadedOperation&) {
  return std::make_exception_ptr(dag::GraphCycleError());
}

// The end-time order; walks take the greatest first.
bool ends_before(const LoadedOperation& a, const LoadedOperation& b) {
  const Timestamp& x = a.metadata().time.end;
  const Timestamp& y = b.metadata().time.end;
  return dag::compare_by_end_time(x.timestamp, x.tz_offset, a.id(), y.timestamp, y.tz_offset,
                                  b.id()) < 0;
}

// Head list order: end milliseconds ascending, ties kept in the given order.
void sort_in_head_list_order(std::vector<LoadedOperation>& ops) {
  std::stable_sort(ops.begin(), ops.end(), [](const LoadedOperation& a, const LoadedOperation& b) {
    // Only the milliseconds count here; unlike ends_before(), neither the time zone offset nor the
    // id is consulted. End times 5, 3, 5 come out as 3, then the two 5s in the order they came in.
    return a.metadata().time.end.timestamp < b.metadata().time.end.timestamp;
  });
}

std::vector<OperationId> ids_of(std::span<const LoadedOperation> ops) {
  std::vector<OperationId> ids;
  ids.reserve(ops.size());
  for (const LoadedOperation& op : ops) ids.push_back(op.id());
  return ids;
}

// Both the full walk and the lazy part of a range walk start here, which keeps their order and
// cycle handling the same.
OpWalk::Walk start_walk(std::vector<LoadedOperation> start) {
  return dag::topo_walk_prioritized(std::move(start), op_id, parent_ops, on_cycle, ends_before);
}

// Runs `f`, turning the errors of resolution into OpExpressionErrors.
template <class F>
auto with_expression_errors(F&& f) {
  // The original exception is kept inside the new one, and the kind tells which layer failed. An
  // exception of a type not listed below passes through unchanged.
  try {
    return f();
  } catch (const OpExpressionResolutionError&) {
    throw OpExpressionError(OpExpressionErrorKind::OpsetResolution, std::current_exception());
  } catch (const HeadResolutionError&) {
    throw OpExpressionError(OpExpressionErrorKind::OpHeadResolution, std::current_exception());
  } catch (const OpStoreError&) {
    throw OpExpressionError(OpExpressionErrorKind::OpStore, std::current_exception());
  } catch (const OpHeadsStoreError&) {
    throw OpExpressionError(OpExpressionErrorKind::OpHeadsStore, std::current_exception());
  }
}

LoadedOperation resolve_prefix(const std::shared_ptr<const OpStore>& op_store,
                               std::string_view symbol) {
  // An expression made only of operators, such as "--", arrives here with an empty symbol, as does
  // an empty expression. Both are refused as invalid prefixes before the store is asked.
  if (symbol.empty()) throw OpExpressionResolutionError::invalid_id_prefix("");
  std::optional<HexPrefix> prefix = hex_prefix_decode(symbol);
  if (!prefix) throw OpExpressionResolutionError::invalid_id_prefix(std::string(symbol));
  OpIdPrefixMatch match = op_store->resolve_operation_id_prefix(*prefix);
  switch (match.kind) {
    case OpIdPrefixMatch::Kind::NoMatch:
      throw OpExpressionResolutionError::no_such_operation(std::string(symbol));
    case OpIdPrefixMatch::Kind::Ambiguous:
      throw OpExpressionResolutionError::ambiguous_id_prefix(std::string(symbol));
    case OpIdPrefixMatch::Kind::Unique:
      break;
  }
  // The other two outcomes have thrown by now, so `match.id` holds the one matching id.
  return load_operation(op_store, *match.id);
}

// The operations among the history of `head_ops` that have `op` as a parent, in walk order; the
// walk stops where it reaches `op`.
std::vector<LoadedOperation> child_ops(const std::vector<LoadedOperation>& head_ops,
                                       const LoadedOperation& op) {
  // Stopping at `op` loses no child, because the walk yields an operation's children before the
  // operation itself. When `op` is not in the history of `head_ops`, the walk runs to its end and
  // the result is empty, which resolve_expression() reports as an error.
  std::vector<LoadedOperation> children;
  OpWalk walk = walk_op_ancestors(head_ops);
  while (std::optional<LoadedOperation> candidate = walk.next()) {
    if (candidate->id() == op.id()) break;
    const auto& parents = candidate->parent_ids();
    if (std::find(parents.begin(), parents.end(), op.id()) != parents.end()) {
      children.push_back(std::move(*candidate));
    }
  }
  return children;
}

// The steps shared by both kinds of resolution: `head_ops` gives the heads the "+" operator walks
// from, `resolve_at` the operation "@" stands for.
LoadedOperation resolve_expression(const std::shared_ptr<const OpStore>& op_store,
                                   std::string_view text,
                                   const std::function<std::vector<LoadedOperation>()>& head_ops,
                                   const std::function<LoadedOperation()>& resolve_at) {
  // '-' and '+' are ASCII, so scanning bytes from the end stops at any multi-byte character.
  std::size_t split = text.size();
  while (split > 0 && (text[split - 1] == '-' || text[split - 1] == '+')) --split;
  // For "@--+" the loop leaves split at 1: the symbol is "@" and the operators are "--+", applied
  // from left to right.
  const std::string_view symbol = text.substr(0, split);
  const std::string_view operators = text.substr(split);

  // The heads are fetched once, so each "+" in the expression searches the same history, and an
  // expression without "+" does not ask for them here.
  std::vector<LoadedOperation> heads;
  if (operators.find('+') != std::string_view::npos) heads = head_ops();
  LoadedOperation current = symbol == "@" ? resolve_at() : resolve_prefix(op_store, symbol);
  // The operations of the current run of "-": each lies further back, so meeting one again means
  // a cycle of parents.
  std::set<OperationId> passed{current.id()};
  // Each step must lead to exactly one operation. A merge has several parents, so "-" on it fails
  // rather than picking one, and so does "+" on an operation with several children.
  for (std::size_t i = 0; i < operators.size(); ++i) {
    std::vector<LoadedOperation> neighbours =
        operators[i] == '-' ? current.parents() : child_ops(heads, current);
    if (neighbours.empty()) {
      throw OpExpressionResolutionError::empty_operations(std::string(text));
    }
    // The error names only the part of the expression up to the failing operator: if the second
    // "-" of "@--+" is ambiguous, split is 1 and i is 1, giving "@--". The empty case above names
    // the whole text instead.
    if (neighbours.size() > 1) {
      throw OpExpressionResolutionError::multiple_operations(
          std::string(text.substr(0, split + i + 1)), ids_of(neighbours));
    }
    current = std::move(neighbours.front());
    // A "+" moves forward again, so a later "-" may rightly return to an operation already
    // visited. In "@-+-" the last step can land on the same parent as the first; without this
    // reset it would be taken for a cycle.
    if (operators[i] == '+') {
      passed = {current.id()};
    } else if (!passed.insert(current.id()).second) {
      throw dag::GraphCycleError();
    }
  }
  return current;
}

std::vector<LoadedOperation> read_head_ops(const std::shared_ptr<const OpStore>& op_store,
                                           const OpHeadsStore& op_heads_store) {
  // Takes no lock and keeps each listed head, even one that is an ancestor of another. An empty
  // listing gives an empty vector rather than an error, and one head that fails to load fails the
  // whole call.
  std::vector<LoadedOperation> ops;
  for (const OperationId& id : op_heads_store.get_op_heads()) {
    ops.push_back(load_operation(op_store, id));
  }
  sort_in_head_list_order(ops);
  return ops;
}

}  // namespace

// ---- errors ----

HeadResolutionError::HeadResolutionError() : Error("Operation log has no heads") {}

// `text` is the expression or id prefix the error is about. Among the factories below, only
// multiple_operations() fills `candidates`.
OpExpressionResolutionError::OpExpressionResolutionError(Kind kind, std::string message,
                                                         std::string text,
                                                         std::vector<OperationId> candidates)
    : VariantError(kind, std::move(message)),
      text_(std::move(text)),
      candidates_(std::move(candidates)) {}

OpExpressionResolutionError OpExpressionResolutionError::multiple_operations(
    std::string expr, std::vector<OperationId> candidates) {
  // The message has to be formatted before `expr` is moved into the constructor call; the other
  // factories keep the same order.
  std::string message =
      fmt::format("The \"{}\" expression resolved to more than one operation", expr);
  return OpExpressionResolutionError(Kind::MultipleOperations, std::move(message), std::move(expr),
                                     std::move(candidates));
}

OpExpressionResolutionError OpExpressionResolutionError::empty_operations(std::string expr) {
  std::string message = fmt::format("The \"{}\" expression resolved to no operations", expr);
  return OpExpressionResolutionError(Kind::EmptyOperations, std::move(message), std::move(expr));
}

OpExpressionResolutionError OpExpressionResolutionError::invalid_id_prefix(std::string text) {
  std::string message = fmt::format("Operation ID \"{}\" is not a valid hexadecimal prefix", text);
  return OpExpressionResolutionError(Kind::InvalidIdPrefix, std::move(message), std::move(text));
}

OpExpressionResolutionError OpExpressionResolutionError::no_such_operation(std::string text) {
  std::string message = fmt::format("No operation ID matching \"{}\"", text);
  return OpExpressionResolutionError(Kind::NoSuchOperation, std::move(message), std::move(text));
}

OpExpressionResolutionError OpExpressionResolutionError::ambiguous_id_prefix(std::string text) {
  std::string message = fmt::format("Operation ID prefix \"{}\" is ambiguous", text);
  return OpExpressionResolutionError(Kind::AmbiguousIdPrefix, std::move(message), std::move(text));
}

std::string OpExpressionResolutionError::debug_string() const {
  switch (kind()) {
    case Kind::MultipleOperations: {
      std::string ids;
      for (const OperationId& id : candidates_) {
        if (!ids.empty()) ids += ", ";
        ids += qv::debug_string(id);
      }
      return fmt::format("MultipleOperations {{ expr: {}, candidates: [{}] }}", debug_text(text_),
                         ids);
    }
    case Kind::EmptyOperations:
      return fmt::format("EmptyOperations({})", debug_text(text_));
    case Kind::InvalidIdPrefix:
      return fmt::format("InvalidIdPrefix({})", debug_text(text_));
    case Kind::NoSuchOperation:
      return fmt::format("NoSuchOperation({})", debug_text(text_));
    case Kind::AmbiguousIdPrefix:
      return fmt::format("AmbiguousIdPrefix({})", debug_text(text_));
  }
  return "Unknown";
}

OpExpressionError::OpExpressionError(Kind kind, const std::exception_ptr& held)
    : VariantError(kind, ShowInner{}, held) {}

std::string OpExpressionError::debug_string() const {
  switch (kind()) {
    case Kind::OpsetResolution:
      return debug_variant("OpsetResolution");
    case Kind::OpHeadResolution:
      return debug_variant("OpHeadResolution");
    case Kind::OpStore:
      return debug_variant("OpStore");
    case Kind::OpHeadsStore:
      return debug_variant("OpHeadsStore");
  }
  return debug_variant("Unknown");
}

// ---- expressions ----

LoadedOperation resolve_op_expression_at_heads(const std::shared_ptr<const OpStore>& op_store,
                                               const OpHeadsStore& op_heads_store,
                                               std::string_view expr) {
  // Both lambdas run inside the wrapper and only on demand, so errors from reading the heads are
  // converted too, and a plain id prefix does not touch the heads store.
  return with_expression_errors([&] {
    auto heads = [&] { return read_head_ops(op_store, op_heads_store); };
    auto current = [&] {
      return resolve_current_op_heads(
          op_heads_store, op_store, [](std::vector<LoadedOperation> op_heads) -> LoadedOperation {
            // Refuses to merge: if several heads remain after ancestors are dropped, "@" is
            // ambiguous. The throw comes before the heads are updated, so they stay as they were.
            // Resolving "@" can still write to the heads store when dropping ancestors leaves a
            // single head.
            throw OpExpressionResolutionError::multiple_operations("@", ids_of(op_heads));
          });
    };
    return resolve_expression(op_store, expr, heads, current);
  });
}

LoadedOperation resolve_op_expression_in_repo(const std::shared_ptr<const OpStore>& op_store,
                                              std::span<const LoadedOperation> head_ops,
                                              std::string_view expr) {
  return with_expression_errors([&] {
    auto heads = [&] { return std::vector<LoadedOperation>(head_ops.begin(), head_ops.end()); };
    // Here "@" is judged from the given heads alone, without reading a heads store or dropping
    // ancestors: two entries are ambiguous even if one descends from the other.
    auto current = [&]() -> LoadedOperation {
      if (head_ops.empty()) throw OpExpressionResolutionError::empty_operations("@");
      if (head_ops.size() > 1) {
        throw OpExpressionResolutionError::multiple_operations("@", ids_of(head_ops));
      }
      return head_ops.front();
    };
    return resolve_expression(op_store, expr, heads, current);
  });
}

LoadedOperation resolve_op_id_prefix(const std::shared_ptr<const OpStore>& op_store,
                                     std::string_view symbol) {
  // Operators and "@" have no meaning here; the whole symbol is taken as an id prefix.
  return with_expression_errors([&] { return resolve_prefix(op_store, symbol); });
}

std::vector<LoadedOperation> current_head_ops(const std::shared_ptr<const OpStore>& op_store,
                                              const OpHeadsStore& op_heads_store) {
  return with_expression_errors([&] { return read_head_ops(op_store, op_heads_store); });
}

// ---- the current operation ----

LoadedOperation resolve_current_op_heads(const OpHeadsStore& op_heads_store,
                                         const std::shared_ptr<const OpStore>& op_store,
                                         const ReconcileOpHeads& reconcile) {
  // A single head needs no update, so the common case returns without taking the lock. An empty
  // listing is not yet an error; the second listing, under the lock, decides.
  std::vector<OperationId> ids = op_heads_store.get_op_heads();
  if (ids.size() == 1) return load_operation(op_store, ids.front());

  // Another process may have changed the heads meanwhile: decide under the lock.
  std::unique_ptr<OpHeadsStoreLock> lock = op_heads_store.lock();
  // The lock lives until the function returns, so it also covers the reconcile step and the
  // update. The listing made before it may be stale and is replaced.
  ids = op_heads_store.get_op_heads();
  if (ids.empty()) throw HeadResolutionError();
  if (ids.size() == 1) return load_operation(op_store, ids.front());
  // The listing comes in directory order; sorting it first makes the order the reconcile step
  // sees (end time, then this order) the same on every run.
  std::sort(ids.begin(), ids.end());

  std::vector<LoadedOperation> ops;
  ops.reserve(ids.size());
  for (const OperationId& id : ids) ops.push_back(load_operation(op_store, id));
  // Drops listed heads that are ancestors of other listed heads. With A, B and C listed and A a
  // parent of B, `heads` keeps B and C, and A ends up in `old_ids`.
  std::vector<LoadedOperation> heads = dag::heads_of_nodes(ops, op_id, parent_ops);
  // Some operation is not reached from another unless their parents form a cycle.
  if (heads.empty()) throw dag::GraphCycleError();
  std::set<OperationId> kept;
  for (const LoadedOperation& head : heads) kept.insert(head.id());
  std::vector<OperationId> old_ids;
  for (const OperationId& id : ids) {
    if (!kept.contains(id)) old_ids.push_back(id);
  }

  // The remaining head already contains the others in its history, so there is nothing to merge
  // and only the superseded entries are retired.
  if (heads.size() == 1) {
    op_heads_store.update_op_heads(old_ids, heads.front().id());
    return heads.front();
  }
  sort_in_head_list_order(heads);
  LoadedOperation merged = reconcile(std::move(heads));
  // The merged operation replaces its own parents, not simply whatever was passed to `reconcile`:
  // a head it does not name as a parent stays listed. In the example above, a merge M of B and C
  // retires A, B and C. If `reconcile` throws, the store is left unchanged.
  old_ids.insert(old_ids.end(), merged.parent_ids().begin(), merged.parent_ids().end());
  op_heads_store.update_op_heads(old_ids, merged.id());
  return merged;
}

std::optional<LoadedOperation> closest_common_operation(std::span<const LoadedOperation> ops,
                                                        const LoadedOperation& other) {
  return dag::nearest_common_ancestor_node(std::vector<LoadedOperation>(ops.begin(), ops.end()),
                                           std::vector<LoadedOperation>{other}, op_id, parent_ops);
}

// ---- walks ----

OpWalk::OpWalk(std::deque<LoadedOperation> leading, std::exception_ptr failure,
               std::optional<Walk> walk)
    : leading_(std::move(leading)), failure_(std::move(failure)), walk_(std::move(walk)) {}

// Yields the stored failure first, then the operations gathered in advance, then the lazy walk. An
// error is thrown once; after it, or after the end, further calls return nullopt.
std::optional<LoadedOperation> OpWalk::next() {
  if (done_) return std::nullopt;
  if (failure_) {
    done_ = true;
    std::rethrow_exception(failure_);
  }
  if (!leading_.empty()) {
    LoadedOperation op = std::move(leading_.front());
    leading_.pop_front();
    return op;
  }
  if (!walk_) return std::nullopt;
  std::optional<dag::NodeResult<LoadedOperation>> item = walk_->next();
  if (!item) {
    done_ = true;
    return std::nullopt;
  }
  if (!item->ok()) {
    done_ = true;
    std::rethrow_exception(item->error());
  }
  return std::move(*item).value();
}

// An error partway through is thrown from here, and the operations gathered so far are lost with
// it.
std::vector<LoadedOperation> OpWalk::collect() {
  std::vector<LoadedOperation> out;
  while (std::optional<LoadedOperation> op = next()) out.push_back(std::move(*op));
  return out;
}

OpWalk walk_op_ancestors(std::vector<LoadedOperation> head_ops) {
  return OpWalk({}, nullptr, start_walk(std::move(head_ops)));
}

OpWalk walk_op_ancestors_range(std::vector<LoadedOperation> head_ops,
                               std::vector<LoadedOperation> root_ops) {
  // With no roots nothing has to be excluded, so the eager pass below is skipped.
  if (root_ops.empty()) return walk_op_ancestors(std::move(head_ops));
  std::set<OperationId> unwanted;
  for (const LoadedOperation& root : root_ops) unwanted.insert(root.id());
  std::vector<LoadedOperation> start = std::move(head_ops);
  start.insert(start.end(), std::make_move_iterator(root_ops.begin()),
               std::make_move_iterator(root_ops.end()));

  // Roots are walked together with the heads so that what they reach can be recognised. This first
  // part is done eagerly; the operations left in `start` afterwards seed the lazy walk.
  std::deque<LoadedOperation> leading;
  try {
    std::vector<LoadedOperation> chunk =
        dag::topo_walk_prioritized_incremental(start, op_id, parent_ops, on_cycle, ends_before);
    for (LoadedOperation& op : chunk) {
      // An unwanted operation passes the mark to its parents, which works because parents come
      // later in the chunk. For a chain D, C, B, A from newest to oldest, with head D and root B,
      // D and C are kept, B is dropped and marks A.
      if (unwanted.contains(op.id())) {
        unwanted.insert(op.parent_ids().begin(), op.parent_ids().end());
      } else {
        leading.push_back(std::move(op));
      }
    }
  } catch (...) {
    // The error is held until the first call of next(), so callers handle it in the same place as
    // errors met later in the walk.
    return OpWalk({}, std::current_exception(), std::nullopt);
  }
  std::erase_if(start, [&](const LoadedOperation& op) { return unwanted.contains(op.id()); });
  return OpWalk(std::move(leading), nullptr, start_walk(std::move(start)));
}

ReparentStats reparent_op_range(const OpStore& op_store, std::span<const LoadedOperation> root_ops,
                                std::span<const LoadedOperation> head_ops,
                                const LoadedOperation& dest_op) {
  auto list = [](std::span<const LoadedOperation> ops) {
    return std::vector<LoadedOperation>(ops.begin(), ops.end());
  };
  // The whole range is read before anything is written, so an unreadable record in it fails the
  // call while the store is still untouched. The order is children first.
  std::vector<LoadedOperation> to_rewrite =
      walk_op_ancestors_range(list(head_ops), list(root_ops)).collect();
  ReparentStats stats;
  // Counts the operations reachable from the old roots but not from the destination.
  OpWalk unreachable = walk_op_ancestors_range(list(root_ops), {dest_op});
  while (unreachable.next()) ++stats.unreachable_count;

  // The root operation is an ancestor of the rest, so in this order it can only be last and one
  // comparison is enough. It gets into the range when `root_ops` is empty, for example.
  if (!to_rewrite.empty() && to_rewrite.back().id() == op_store.root_operation_id()) {
    invariant_failed("root operation cannot be rewritten");
  }

  std::map<OperationId, OperationId> rewritten;
  // Rewritten ids stand for their new ids; the first other id becomes the destination and any
  // further ones are dropped.
  auto remap = [&](const std::vector<OperationId>& ids) {
    // With X already rewritten to X2 and destination D, the ids X, R, S become X2, D: R turns into
    // D and S is dropped, so D is not listed twice.
    std::vector<OperationId> out;
    bool dest_placed = false;
    for (const OperationId& id : ids) {
      if (auto it = rewritten.find(id); it != rewritten.end()) {
        out.push_back(it->second);
      } else if (!dest_placed) {
        out.push_back(dest_op.id());
        dest_placed = true;
      }
    }
    return out;
  };
  // Going backwards handles parents before children, so a child finds its parents' new ids in
  // `rewritten`. With A on root R, B on A and destination D, A is written again with parent D,
  // then B with the new id of A. Views and metadata are copied unchanged.
  for (auto it = to_rewrite.rbegin(); it != to_rewrite.rend(); ++it) {
    Operation record = it->record();
    record.parents = remap(record.parents);
    rewritten.emplace(it->id(), op_store.write_operation(record));
  }
  // A head outside the rewritten range maps to the destination. If the only head is also the root,
  // nothing is rewritten and the new head is `dest_op`.
  stats.new_head_ids = remap(ids_of(head_ops));
  stats.rewritten_count = to_rewrite.size();
  return stats;
}

}  // namespace qv
