// The operation log's records and the interface of the store that keeps them.
//
// Every change to a repository is recorded as an operation: an immutable record naming the view it
// produced, the operations it was applied on (its parents) and metadata about when, where and by
// whom it ran. A view is an immutable snapshot of the repository's references: visible heads,
// local bookmarks and tags, what each remote was last seen to hold, the backing Git repository's
// refs and HEAD, and each workspace's working-copy commit. Records are stored under content ids
// (the BLAKE2b-512 digest of their content-hash encoding, content_hash.h), so equal records get
// equal ids. The root operation and root view are fixed, built in memory, and never stored.
//
// Calls are synchronous; failures are thrown as OpStoreError. `SimpleOpStore`
// (simple_op_store.h) is the one implementation.
//
// Threading: records are plain values. A store is shared by every user of a loaded repository and
// every operation on it is const and may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/held_error.h"
#include "qv/core/hex_prefix.h"
#include "qv/core/object_id.h"
#include "qv/core/ref_name.h"
#include "qv/core/timestamp.h"
#include "qv/op/ref_target.h"

namespace qv {

class ContentHasher;

// Orders name keys by their bytes and lets maps keyed by owned names be searched with borrowed
// names or plain text.
struct NameLess {
  using is_transparent = void;

  static std::string_view key_text(std::string_view text) { return text; }
  template <class Kind>
  static std::string_view key_text(const NameBuf<Kind>& name) {
    return name.as_str();
  }
  template <class Kind>
  static std::string_view key_text(Name<Kind> name) {
    return name.as_str();
  }

  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return key_text(a) < key_text(b);
  }
};

template <class Key, class Value>
using NameMap = std::map<Key, Value, NameLess>;

// Sets `key` in an ordered map, trying the end of the map first: names usually come in order (a
// stored list being read, refs being imported), which makes each insertion cheap; a name out of
// order or already present costs one more comparison and still lands (or replaces the value)
// where it belongs.
template <class Map, class K, class V>
void insert_or_assign_last(Map& map, K&& key, V&& value) {
  map.insert_or_assign(map.end(), std::forward<K>(key), std::forward<V>(value));
}

using RefTargetMap = NameMap<RefNameBuf, RefTarget>;
using RemoteRefMap = NameMap<RefNameBuf, RemoteRef>;

struct TimestampRange {
  Timestamp start;
  Timestamp end;

  friend bool operator==(const TimestampRange&, const TimestampRange&) = default;
};

struct OperationMetadata {
  TimestampRange time;
  std::string description;
  std::string hostname;
  std::string username;
  // The operation only recorded a snapshot of the working copy.
  bool is_snapshot = false;
  // Free-form tags; kept sorted so that everything derived from them is deterministic.
  std::map<std::string, std::string> tags;

  friend bool operator==(const OperationMetadata&, const OperationMetadata&) = default;
};

struct Operation {
  ViewId view_id;
  // In the writer's order; empty only for the root operation.
  std::vector<OperationId> parents;
  OperationMetadata metadata;
  // The predecessors of each commit the operation recorded; absent when the operation does not
  // record them (present and empty is a different record).
  std::optional<std::map<CommitId, std::vector<CommitId>>> commit_predecessors;

  friend bool operator==(const Operation&, const Operation&) = default;
};

struct RemoteView {
  RemoteRefMap bookmarks;
  RemoteRefMap tags;

  friend bool operator==(const RemoteView&, const RemoteView&) = default;
};

struct View {
  std::set<CommitId> head_ids;
  RefTargetMap local_bookmarks;
  RefTargetMap local_tags;
  // The remote named "git" holds the refs that track the backing Git repository.
  NameMap<RemoteNameBuf, RemoteView> remote_views;
  // Keyed by full ref name; a tag's key is "refs/tags/" followed by the tag name.
  NameMap<GitRefNameBuf, RefTarget> git_refs;
  RefTarget git_head = RefTarget::absent();
  NameMap<WorkspaceNameBuf, CommitId> wc_commit_ids;

  friend bool operator==(const View&, const View&) = default;
};

// What the operation store needs of the commit store: the root commit of the root view.
struct RootOperationData {
  CommitId root_commit_id;
};

// Content hashing (content_hash.h): fields in declaration order.
void hash_content(ContentHasher& h, const TimestampRange& range);
void hash_content(ContentHasher& h, const OperationMetadata& metadata);
void hash_content(ContentHasher& h, const Operation& operation);
void hash_content(ContentHasher& h, const RemoteView& remote_view);
void hash_content(ContentHasher& h, const View& view);

// The content ids under which the records are stored.
OperationId operation_content_id(const Operation& operation);
ViewId view_content_id(const View& view);

// The root view: the root commit as its only head, nothing else.
View make_root_view(const CommitId& root_commit_id);
// The root operation: no parents, zero times, empty texts, and predecessors present but empty.
Operation make_root_operation(const ViewId& root_view_id);

enum class OpStoreErrorKind { ObjectNotFound, ReadObject, WriteObject, Other };

class OpStoreError : public VariantError<OpStoreErrorKind> {
 public:
  using Kind = OpStoreErrorKind;

  // "Object {hash} of type {object_type} not found".
  static OpStoreError object_not_found(std::string object_type, std::string hash,
                                       std::exception_ptr source);
  // "Error when reading object {hash} of type {object_type}".
  static OpStoreError read_object(std::string object_type, std::string hash,
                                  std::exception_ptr source);
  // "Could not write object of type {object_type}".
  static OpStoreError write_object(std::string object_type, std::exception_ptr source);
  // The source's own message.
  static OpStoreError other(std::exception_ptr source);

  // "operation" or "view"; empty for Other.
  const std::string& object_type() const noexcept { return object_type_; }
  // The id in lowercase hex; empty for WriteObject and Other.
  const std::string& hash() const noexcept { return hash_; }
  std::string debug_string() const override;

 private:
  OpStoreError(Kind kind, std::string message, std::exception_ptr source, std::string object_type,
               std::string hash);
  OpStoreError(Kind kind, ShowInner show, const std::exception_ptr& source);

  std::string object_type_;
  std::string hash_;
};

struct OpIdPrefixMatch {
  enum class Kind { NoMatch, Unique, Ambiguous };

  static OpIdPrefixMatch no_match() { return {Kind::NoMatch, std::nullopt}; }
  static OpIdPrefixMatch unique(OperationId id) { return {Kind::Unique, std::move(id)}; }
  static OpIdPrefixMatch ambiguous() { return {Kind::Ambiguous, std::nullopt}; }

  Kind kind;
  // Set for Unique only.
  std::optional<OperationId> id;

  friend bool operator==(const OpIdPrefixMatch&, const OpIdPrefixMatch&) = default;
};

class OpStore {
 public:
  virtual ~OpStore() = default;

  // The implementation name recorded in the store directory's `type` file.
  virtual std::string_view name() const = 0;
  virtual const OperationId& root_operation_id() const = 0;

  // Throw OpStoreError.
  virtual View read_view(const ViewId& id) const = 0;
  virtual ViewId write_view(const View& view) const = 0;
  virtual Operation read_operation(const OperationId& id) const = 0;
  // The operation must have a parent (only the root has none, and it is never written).
  virtual OperationId write_operation(const Operation& operation) const = 0;
  virtual OpIdPrefixMatch resolve_operation_id_prefix(const HexPrefix& prefix) const = 0;

  // Deletes stored records that no operation of `head_ids` reaches and that were last modified
  // no later than `keep_newer`.
  virtual void gc(std::span<const OperationId> head_ids,
                  std::chrono::system_clock::time_point keep_newer) const = 0;

  virtual std::string debug_string() const = 0;
};

// An operation as the rest of the system passes it around: its id, the store it came from and the
// shared record. Copies share the store and the record.
class LoadedOperation {
 public:
  LoadedOperation(std::shared_ptr<const OpStore> store, OperationId id,
                  std::shared_ptr<const Operation> operation)
      : store_(std::move(store)), id_(std::move(id)), operation_(std::move(operation)) {}

  const OperationId& id() const noexcept { return id_; }
  const std::shared_ptr<const OpStore>& store() const noexcept { return store_; }
  const Operation& record() const noexcept { return *operation_; }
  const std::shared_ptr<const Operation>& shared_record() const noexcept { return operation_; }
  const std::vector<OperationId>& parent_ids() const noexcept { return operation_->parents; }
  const OperationMetadata& metadata() const noexcept { return operation_->metadata; }

  // The parent operations, read from the store in stored order. Throws OpStoreError.
  std::vector<LoadedOperation> parents() const;

  // Handles are equal when their ids are.
  friend bool operator==(const LoadedOperation& a, const LoadedOperation& b) {
    return a.id_ == b.id_;
  }

 private:
  std::shared_ptr<const OpStore> store_;
  OperationId id_;
  std::shared_ptr<const Operation> operation_;
};

// Wraps a record read from `store` under `id`; the id is not checked against the record.
LoadedOperation new_operation(std::shared_ptr<const OpStore> store, OperationId id,
                              Operation operation);

// Reads the operation `id` from `store`. Throws OpStoreError.
LoadedOperation load_operation(const std::shared_ptr<const OpStore>& store, const OperationId& id);

// The view the operation produced. Throws OpStoreError.
View read_operation_view(const LoadedOperation& operation);

}  // namespace qv
