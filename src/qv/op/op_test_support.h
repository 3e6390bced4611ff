// Test support for the operation log: a repository's operation store and heads store in a
// temporary directory, an operation store that counts the records it reads, and a quick way to
// add operations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/op/op_store.h"
#include "qv/op/simple_op_heads_store.h"
#include "qv/op/simple_op_store.h"
#include "support/temp_dir.h"

namespace qv::testing {

// The messages of the error `f` throws, outermost first; a test failure when it throws nothing.
inline std::vector<std::string> error_messages(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain(e);
  }
  ADD_FAILURE() << "no error";
  return {};
}

inline CommitId commit_id(std::uint8_t fill, std::size_t length = 20) {
  return CommitId(std::vector<std::uint8_t>(length, fill));
}

// Passes everything to a store and counts the records read.
class CountingOpStore final : public OpStore {
 public:
  explicit CountingOpStore(std::shared_ptr<const OpStore> inner) : inner_(std::move(inner)) {}

  std::size_t operation_reads() const { return operation_reads_; }
  std::size_t view_reads() const { return view_reads_; }
  void reset() { operation_reads_ = view_reads_ = 0; }

  std::string_view name() const override { return inner_->name(); }
  const OperationId& root_operation_id() const override { return inner_->root_operation_id(); }
  View read_view(const ViewId& id) const override {
    ++view_reads_;
    return inner_->read_view(id);
  }
  ViewId write_view(const View& view) const override { return inner_->write_view(view); }
  Operation read_operation(const OperationId& id) const override {
    ++operation_reads_;
    return inner_->read_operation(id);
  }
  OperationId write_operation(const Operation& operation) const override {
    return inner_->write_operation(operation);
  }
  OpIdPrefixMatch resolve_operation_id_prefix(const HexPrefix& prefix) const override {
    return inner_->resolve_operation_id_prefix(prefix);
  }
  void gc(std::span<const OperationId> head_ids,
          std::chrono::system_clock::time_point keep_newer) const override {
    inner_->gc(head_ids, keep_newer);
  }
  std::string debug_string() const override { return inner_->debug_string(); }

 private:
  std::shared_ptr<const OpStore> inner_;
  mutable std::atomic<std::size_t> operation_reads_{0};
  mutable std::atomic<std::size_t> view_reads_{0};
};

// Records kept in memory under their content ids, for histories too long to write as files in a
// test.
class MemoryOpStore final : public OpStore {
 public:
  MemoryOpStore() : root_operation_id_(std::vector<std::uint8_t>(64, 0)) {}

  std::string_view name() const override { return "memory"; }
  const OperationId& root_operation_id() const override { return root_operation_id_; }
  View read_view(const ViewId& id) const override {
    auto it = views_.find(id);
    if (it == views_.end()) throw not_found("view", id.hex());
    return it->second;
  }
  ViewId write_view(const View& view) const override {
    ViewId id = view_content_id(view);
    views_.emplace(id, view);
    return id;
  }
  Operation read_operation(const OperationId& id) const override {
    if (id == root_operation_id_) return make_root_operation(ViewId(id.bytes()));
    auto it = operations_.find(id);
    if (it == operations_.end()) throw not_found("operation", id.hex());
    return it->second;
  }
  OperationId write_operation(const Operation& operation) const override {
    OperationId id = operation_content_id(operation);
    operations_.emplace(id, operation);
    return id;
  }
  // Keeps `operation` under `id`, which need not be its content id: what a damaged or hostile
  // store may hand out (parents that form a cycle, say).
  void put_operation(const OperationId& id, Operation operation) const {
    operations_.insert_or_assign(id, std::move(operation));
  }
  OpIdPrefixMatch resolve_operation_id_prefix(const HexPrefix& prefix) const override {
    std::optional<OperationId> found;
    if (hex_prefix_matches(prefix, root_operation_id_.bytes())) found = root_operation_id_;
    for (const auto& [id, op] : operations_) {
      if (!hex_prefix_matches(prefix, id.bytes())) continue;
      if (found) return OpIdPrefixMatch::ambiguous();
      found = id;
    }
    return found ? OpIdPrefixMatch::unique(*found) : OpIdPrefixMatch::no_match();
  }
  void gc(std::span<const OperationId>, std::chrono::system_clock::time_point) const override {}
  std::string debug_string() const override { return "MemoryOpStore"; }

 private:
  static OpStoreError not_found(std::string type, std::string hex) {
    return OpStoreError::object_not_found(std::move(type), std::move(hex),
                                          std::make_exception_ptr(Error("not in memory")));
  }

  OperationId root_operation_id_;
  mutable std::map<OperationId, Operation> operations_;
  mutable std::map<ViewId, View> views_;
};

// An operation log laid out as in a repository: `op_store` and `op_heads` under a temporary
// directory, the root operation as the only head.
class TestOpLog {
 public:
  TestOpLog() : dir_holder_(std::make_unique<TempDir>()) { open(dir_holder_->path()); }

  // Opens (creating when missing) the log under `root`.
  explicit TestOpLog(const std::filesystem::path& root) { open(root); }

  const std::filesystem::path& root() const { return root_; }
  const std::shared_ptr<SimpleOpStore>& simple() const { return simple_; }
  const std::shared_ptr<CountingOpStore>& store() const { return store_; }
  const std::shared_ptr<SimpleOpHeadsStore>& heads() const { return heads_; }
  const ViewId& view_id() const { return view_id_; }

  LoadedOperation root_op() const { return load_operation(store_, simple_->root_operation_id()); }

  // Writes an operation on `parents` that ended at `end_millis`; heads are not touched.
  LoadedOperation add(const std::vector<LoadedOperation>& parents, std::int64_t end_millis,
                      std::string description = {}) const {
    Operation op;
    op.view_id = view_id_;
    for (const LoadedOperation& parent : parents) op.parents.push_back(parent.id());
    op.metadata.time = {Timestamp{end_millis - 1, 0}, Timestamp{end_millis, 0}};
    op.metadata.description = std::move(description);
    OperationId id = simple_->write_operation(op);
    return new_operation(store_, std::move(id), std::move(op));
  }

  // add() followed by recording the new operation as a head in place of its parents.
  LoadedOperation commit(const std::vector<LoadedOperation>& parents, std::int64_t end_millis) {
    LoadedOperation op = add(parents, end_millis);
    std::vector<OperationId> old;
    for (const LoadedOperation& parent : parents) old.push_back(parent.id());
    heads_->update_op_heads(old, op.id());
    return op;
  }

 private:
  void open(const std::filesystem::path& root) {
    root_ = root;
    const auto op_store_dir = root / "op_store";
    const auto op_heads_dir = root / "op_heads";
    if (!std::filesystem::exists(op_store_dir)) {
      std::filesystem::create_directories(op_store_dir);
      std::filesystem::create_directories(op_heads_dir);
      simple_ = SimpleOpStore::init(op_store_dir, RootOperationData{commit_id(0)});
      heads_ = SimpleOpHeadsStore::init(op_heads_dir);
      heads_->update_op_heads({}, simple_->root_operation_id());
    } else {
      simple_ = SimpleOpStore::load(op_store_dir, RootOperationData{commit_id(0)});
      heads_ = SimpleOpHeadsStore::load(op_heads_dir);
    }
    store_ = std::make_shared<CountingOpStore>(simple_);
    View view;
    view.head_ids.insert(commit_id(1));
    view_id_ = simple_->write_view(view);
  }

  std::unique_ptr<TempDir> dir_holder_;
  std::filesystem::path root_;
  std::shared_ptr<SimpleOpStore> simple_;
  std::shared_ptr<CountingOpStore> store_;
  std::shared_ptr<SimpleOpHeadsStore> heads_;
  ViewId view_id_;
};

}  // namespace qv::testing
