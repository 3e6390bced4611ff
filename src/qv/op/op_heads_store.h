// The operation heads store: which operations are the current heads of the operation log, that is
// the operations no later recorded operation has replaced.
//
// Committing a transaction records the new operation as a head in place of its parents; loading a
// repository reads the heads. Several heads mean that writers committed concurrently; the store
// keeps them all and leaves their reconciliation to its callers (op_walk.h). Writers in every
// process serialise through the store's lock; readers never take it.
//
// Calls are synchronous; failures are thrown as OpHeadsStoreError. `SimpleOpHeadsStore`
// (simple_op_heads_store.h) is the one implementation.
//
// Threading: a store never changes after construction and may be used from any thread.
#pragma once

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/core/object_id.h"

namespace qv {

enum class OpHeadsStoreErrorKind { Read, Write, Lock };

class OpHeadsStoreError : public VariantError<OpHeadsStoreErrorKind> {
 public:
  using Kind = OpHeadsStoreErrorKind;

  // "Failed to read operation heads".
  static OpHeadsStoreError read(std::exception_ptr source);
  // "Failed to record operation head {new_op_id in hex}".
  static OpHeadsStoreError write(OperationId new_op_id, std::exception_ptr source);
  // "Failed to lock operation heads store".
  static OpHeadsStoreError lock(std::exception_ptr source);

  // Set for Write.
  const OperationId& new_op_id() const noexcept { return new_op_id_; }
  std::string debug_string() const override;

 private:
  OpHeadsStoreError(Kind kind, std::string message, std::exception_ptr source,
                    OperationId new_op_id = {});
  OperationId new_op_id_;
};

// Holds the store's lock while it exists.
class OpHeadsStoreLock {
 public:
  virtual ~OpHeadsStoreLock() = default;
};

class OpHeadsStore {
 public:
  virtual ~OpHeadsStore() = default;

  // The implementation name recorded in the store directory's `type` file.
  virtual std::string_view name() const = 0;

  // Records `new_id` as a head, then removes `old_ids` as heads. `new_id` must not be among
  // `old_ids`. Callers hold the lock.
  virtual void update_op_heads(std::span<const OperationId> old_ids,
                               const OperationId& new_id) const = 0;
  // The heads, neither sorted nor de-duplicated.
  virtual std::vector<OperationId> get_op_heads() const = 0;
  virtual std::unique_ptr<OpHeadsStoreLock> lock() const = 0;

  virtual std::string debug_string() const = 0;
};

}  // namespace qv
