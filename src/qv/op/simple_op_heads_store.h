// The operation heads store of a repository: one empty file per head in `op_heads/heads`, named by
// the operation id in lowercase hex; the lock file `op_heads/heads/lock` while a writer holds the
// store. The `type` file of `op_heads` ("simple_op_heads_store") is written by the repository.
//
// Recording a head creates its file and flushes the directory before any old head is removed, so
// a reader (or a crash) never sees fewer heads than the log has; an interruption leaves extra
// heads, which the next load reconciles. The listing ignores names that are not an even number of
// hex digits (the lock file among them); a name that is not UTF-8 fails the listing.
//
// Threading: immutable; any thread. Writers of all processes serialise through the lock file.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/held_error.h"
#include "qv/core/lock/fallback.h"
#include "qv/op/op_heads_store.h"

namespace qv {

// "Failed to initialize simple operation heads store", with the PathError of `heads` as its cause.
class SimpleOpHeadsStoreInitError : public Error, public DebugForm {
 public:
  explicit SimpleOpHeadsStoreInitError(std::exception_ptr path_error);
  std::string debug_string() const override;
};

class SimpleOpHeadsStoreLock final : public OpHeadsStoreLock {
 public:
  explicit SimpleOpHeadsStoreLock(FileLock lock) : lock_(std::move(lock)) {}

 private:
  FileLock lock_;
};

class SimpleOpHeadsStore final : public OpHeadsStore {
 public:
  static constexpr std::string_view kName = "simple_op_heads_store";

  // Creates `path/heads` (which must not exist). Throws SimpleOpHeadsStoreInitError.
  static std::shared_ptr<SimpleOpHeadsStore> init(const std::filesystem::path& path);
  // Touches nothing on disk; a missing directory shows up as a Read error later.
  static std::shared_ptr<SimpleOpHeadsStore> load(const std::filesystem::path& path);

  explicit SimpleOpHeadsStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  std::string_view name() const override { return kName; }
  void update_op_heads(std::span<const OperationId> old_ids,
                       const OperationId& new_id) const override;
  std::vector<OperationId> get_op_heads() const override;
  std::unique_ptr<OpHeadsStoreLock> lock() const override;
  // SimpleOpHeadsStore { dir: "..." }
  std::string debug_string() const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace qv
