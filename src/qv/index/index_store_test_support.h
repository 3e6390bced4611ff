// A repository-like set-up for the index store tests: commits in a memory store, an operation log
// on disk whose views name chosen commits, and an index store directory beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/config/settings.h"
#include "qv/core/log.h"
#include "qv/index/default_index_store.h"
#include "qv/index/index_build.h"
#include "qv/op/op_store.h"
#include "qv/op/simple_op_store.h"
#include "support/memory_backend.h"
#include "support/temp_dir.h"

namespace qv::testing {

inline constexpr std::string_view kIndexStoreTarget = "qv_lib::default_index::store";

class IndexStoreFixture : public ::testing::Test {
 protected:
  IndexStoreFixture() {
    std::filesystem::create_directories(dir_.path() / "op_store");
    std::filesystem::create_directories(index_dir());
    ops_ = SimpleOpStore::init(dir_.path() / "op_store",
                               RootOperationData{mem_.store->root_commit_id()});
    index_store_ = init_index_store(index_dir());
    index_store_->set_message_stream(messages_);
  }

  std::filesystem::path index_dir() const { return dir_.path() / "index"; }
  const Store& store() const { return *mem_.store; }
  const CommitId& root_id() const { return mem_.store->root_commit_id(); }

  LoadedOperation root_op() const { return load_operation(ops_, ops_->root_operation_id()); }

  // An operation on `parents` ending at `end_millis` whose view has `heads` as head ids;
  // `predecessors` is recorded as its commit_predecessors when given.
  LoadedOperation add_op(const std::vector<LoadedOperation>& parents,
                         const std::vector<CommitId>& heads, std::int64_t end_millis,
                         std::optional<std::map<CommitId, std::vector<CommitId>>> predecessors =
                             std::map<CommitId, std::vector<CommitId>>{}) {
    View view;
    view.head_ids.insert(heads.begin(), heads.end());
    Operation op;
    op.view_id = ops_->write_view(view);
    for (const LoadedOperation& parent : parents) op.parents.push_back(parent.id());
    op.metadata.time = {Timestamp{end_millis - 1, 0}, Timestamp{end_millis, 0}};
    op.commit_predecessors = std::move(predecessors);
    return load_operation(ops_, ops_->write_operation(op));
  }

  // A commit on `parents` whose committer time is `millis`; `tag` tells commits apart.
  CommitId commit(const std::vector<CommitId>& parents, std::int64_t millis, const std::string& tag,
                  std::vector<CommitId> predecessors = {}) {
    Commit c = test_commit(parents, mem_.store->empty_tree_id(), tag);
    c.committer.timestamp.timestamp = millis;
    c.predecessors = std::move(predecessors);
    return mem_.store->write_commit(std::move(c), CommitSigningSettings{}).id;
  }

  // A chain of `n` commits on `base`, oldest first.
  std::vector<CommitId> chain(const CommitId& base, std::size_t n, const std::string& tag) {
    std::vector<CommitId> ids;
    CommitId parent = base;
    for (std::size_t i = 0; i < n; ++i) {
      parent = commit({parent}, 1000 + static_cast<std::int64_t>(i), tag + std::to_string(i));
      ids.push_back(parent);
    }
    return ids;
  }

  std::unique_ptr<ReadonlyIndex> index_at(const LoadedOperation& op) {
    return index_store_->index_at_operation(op, store());
  }

  static const CompositeIndex& composite(const ReadonlyIndex& index) {
    return dynamic_cast<const DefaultReadonlyIndex&>(index).index();
  }

  // The names of the files in the index directory's subdirectory `sub`, sorted.
  std::vector<std::string> files_in(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(index_dir() / sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The values of `field` of the store's events with `message`, in order.
  std::vector<std::string> event_fields(const std::string& message,
                                        const std::string& field) const {
    std::vector<std::string> out;
    for (const LogRecord& r : capture_->events(kIndexStoreTarget)) {
      if (r.message == message) out.push_back(r.field(field) ? *r.field(field) : "<none>");
    }
    return out;
  }

  TempDir dir_;
  MemoryStore mem_ = make_memory_store();
  std::shared_ptr<SimpleOpStore> ops_;
  std::shared_ptr<DefaultIndexStore> index_store_;
  std::ostringstream messages_;
  std::shared_ptr<LogCapture> capture_ = std::make_shared<LogCapture>();
  ScopedLogSink sink_{capture_};
};

}  // namespace qv::testing
