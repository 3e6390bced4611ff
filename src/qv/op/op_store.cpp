/*
 * Gives operation log records their content ids, builds the two root records, and turns stored
 * operations into handles. The hash_content() overloads nest: an operation feeds in its metadata,
 * which feeds in its time range, and the digest of the whole becomes the id. Loading runs the
 * other way: load_operation() reads a record by id and wraps it with its store, so parents() and
 * read_operation_view() can follow the ids in the record back to that store.
 */
#include "qv/op/op_store.h"

#include <fmt/format.h>

#include "qv/core/content_hash.h"

namespace qv {

// The argument order is part of the id: swapping start and end here would change the id of
// operations whose two times differ, because the range is hashed as part of their metadata.
void hash_content(ContentHasher& h, const TimestampRange& range) {
  hash_fields(h, range.start, range.end);
}

void hash_content(ContentHasher& h, const OperationMetadata& metadata) {
  hash_fields(h, metadata.time, metadata.description, metadata.hostname, metadata.username,
              metadata.is_snapshot, metadata.tags);
}

void hash_content(ContentHasher& h, const Operation& operation) {
  hash_fields(h, operation.view_id, operation.parents, operation.metadata,
              operation.commit_predecessors);
}

void hash_content(ContentHasher& h, const RemoteView& remote_view) {
  hash_fields(h, remote_view.bookmarks, remote_view.tags);
}

// Sets and maps are hashed in key order, so the order in which heads or refs were added has no
// effect on the id. A new field here changes the bytes hashed for existing views, and with them
// their ids.
void hash_content(ContentHasher& h, const View& view) {
  hash_fields(h, view.head_ids, view.local_bookmarks, view.local_tags, view.remote_views,
              view.git_refs, view.git_head, view.wc_commit_ids);
}

OperationId operation_content_id(const Operation& operation) {
  return OperationId(ByteView(content_hash_digest(operation)));
}

ViewId view_content_id(const View& view) { return ViewId(ByteView(content_hash_digest(view))); }

View make_root_view(const CommitId& root_commit_id) {
  View view;
  view.head_ids.insert(root_commit_id);
  return view;
}

Operation make_root_operation(const ViewId& root_view_id) {
  Operation operation;
  operation.view_id = root_view_id;
  // Makes the predecessors present but empty. That hashes as a presence tag of 1 and a count of 0,
  // where an absent value is a lone tag of 0, so dropping this line would give the root operation
  // another id.
  operation.commit_predecessors.emplace();
  return operation;
}

OpStoreError::OpStoreError(Kind kind, std::string message, std::exception_ptr source,
                           std::string object_type, std::string hash)
    : VariantError(kind, std::move(message), std::move(source)),
      object_type_(std::move(object_type)),
      hash_(std::move(hash)) {}

// For Other: ShowInner stands in for a message of its own, and object_type_ and hash_ stay empty.
OpStoreError::OpStoreError(Kind kind, ShowInner show, const std::exception_ptr& source)
    : VariantError(kind, show, source) {}

OpStoreError OpStoreError::object_not_found(std::string object_type, std::string hash,
                                            std::exception_ptr source) {
  // Built first because the return below moves both strings into the error.
  std::string message = fmt::format("Object {} of type {} not found", hash, object_type);
  return OpStoreError(Kind::ObjectNotFound, std::move(message), std::move(source),
                      std::move(object_type), std::move(hash));
}

OpStoreError OpStoreError::read_object(std::string object_type, std::string hash,
                                       std::exception_ptr source) {
  std::string message = fmt::format("Error when reading object {} of type {}", hash, object_type);
  return OpStoreError(Kind::ReadObject, std::move(message), std::move(source),
                      std::move(object_type), std::move(hash));
}

OpStoreError OpStoreError::write_object(std::string object_type, std::exception_ptr source) {
  std::string message = fmt::format("Could not write object of type {}", object_type);
  // The last argument leaves hash() empty, as the caller passes no id for a failed write.
  return OpStoreError(Kind::WriteObject, std::move(message), std::move(source),
                      std::move(object_type), {});
}

OpStoreError OpStoreError::other(std::exception_ptr source) {
  return OpStoreError(Kind::Other, ShowInner{}, source);
}

std::string OpStoreError::debug_string() const {
  switch (kind()) {
    case Kind::ObjectNotFound:
    case Kind::ReadObject:
      // Both kinds carry the same fields, so they share one format and differ only in the leading
      // name.
      return fmt::format("{} {{ object_type: {}, hash: {}, source: {} }}",
                         kind() == Kind::ObjectNotFound ? "ObjectNotFound" : "ReadObject",
                         debug_text(object_type_), debug_text(hash_), debug_of(held_exception()));
    case Kind::WriteObject:
      return fmt::format("WriteObject {{ object_type: {}, source: {} }}", debug_text(object_type_),
                         debug_of(held_exception()));
    case Kind::Other:
      return debug_variant("Other");
  }
  return debug_variant("Unknown");
}

std::vector<LoadedOperation> LoadedOperation::parents() const {
  std::vector<LoadedOperation> out;
  out.reserve(operation_->parents.size());
  // One store read per parent id, so a repeated id is read again. If a read throws, the handles
  // gathered so far are discarded and the caller gets no partial list. An operation without
  // parents gives an empty list.
  for (const OperationId& parent : operation_->parents)
    out.push_back(load_operation(store_, parent));
  return out;
}

LoadedOperation new_operation(std::shared_ptr<const OpStore> store, OperationId id,
                              Operation operation) {
  // The record moves into a shared const object, which lets copies of the handle refer to one
  // record instead of duplicating it.
  return LoadedOperation(std::move(store), std::move(id),
                         std::make_shared<const Operation>(std::move(operation)));
}

LoadedOperation load_operation(const std::shared_ptr<const OpStore>& store, const OperationId& id) {
  return new_operation(store, id, store->read_operation(id));
}

View read_operation_view(const LoadedOperation& operation) {
  // The view is not kept in the handle: each call asks the store again, so callers that need it
  // repeatedly should hold on to the result.
  return operation.store()->read_view(operation.record().view_id);
}

}  // namespace qv
