// The operation store of a repository: every operation and every view is one file holding one
// stored message (proto/simple_op_store.h), named by the record's content id.
//
// Layout under the store directory (the repository's `op_store`, whose `type` file holds
// "simple_op_store"):
//   operations/<128 hex digits>   one encoded `Operation` message
//   views/<128 hex digits>        one encoded `View` message
//   <dir>/.tmp??????              a file being written (six random letters and digits)
// The root operation and the root view (ids of 64 zero bytes) have no files.
//
// Files are written once, through a temporary file that is flushed and then moved onto its final
// name without replacing anything; a record written twice has the same name and content, so the
// second writer adopts the first one's file. Readers never see partial files. The store takes no
// lock.
//
// Reading checks that the record read has the file's name as its content id (op_store.h), so that
// a damaged or truncated file, or another record's file under this name, is refused with a
// ReadObject error naming the file rather than read as something else. A file cut at a field
// boundary still decodes (as a shorter record without the current form's marker, the last field
// written), so lacking the marker earns no trust. Only a view that lacks the marker and holds a
// field or target shape that only older writers wrote (which no cut of a current file can show)
// is taken on trust, since its writer named it by the record layout of its time.
//
// Reading converts older stored forms: a single working-copy commit (workspace "default"), plain
// commit-id and legacy-conflict ref targets, legacy Git ref and HEAD ids, remote bookmarks stored
// inside bookmarks, and Git-tracking tags kept only as Git refs (they become tracked tags of the
// remote "git"). Writing always produces the current form; a view is stored, and named, as
// it reads back (a local bookmark with an absent target has no stored form and is left out).
//
// Threading: the store never changes after construction; every operation may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "qv/core/held_error.h"
#include "qv/op/op_store.h"
#include "qv/proto/simple_op_store.h"

namespace qv {

// "Failed to initialize simple operation store", with the PathError of the directory whose
// creation failed as its cause.
class SimpleOpStoreInitError : public Error, public DebugForm {
 public:
  explicit SimpleOpStoreInitError(std::exception_ptr path_error);
  std::string debug_string() const override;
};

enum class RecordConversionErrorKind {
  InvalidHashLength,
  InvalidRemoteRefStateValue,
  EvenNumberOfRefTargetTerms,
  // The stored forms below cannot come from this store's writer.
  MissingRefTargetValue,
  UnbalancedRefConflict,
  EmptyGitTagName,
  GitRemoteTagsBeforeMigration,
};

// A decoded message that cannot become a record.
class RecordConversionError : public VariantError<RecordConversionErrorKind> {
 public:
  using Kind = RecordConversionErrorKind;

  // "Invalid hash length (expected {expected} bytes, got {actual} bytes)".
  static RecordConversionError invalid_hash_length(std::size_t expected, std::size_t actual);
  // "Invalid remote ref state value {value}".
  static RecordConversionError invalid_remote_ref_state_value(std::int32_t value);
  // "Invalid number of ref target terms {count}".
  static RecordConversionError even_number_of_ref_target_terms(std::size_t count);
  // "Ref target has no value": a target message with none of its alternatives set.
  static RecordConversionError missing_ref_target_value();
  // "Invalid ref conflict with {adds} adds and {removes} removes".
  static RecordConversionError unbalanced_ref_conflict(std::size_t adds, std::size_t removes);
  // "Invalid Git tag ref name \"refs/tags/\"": a tag ref without a tag name.
  static RecordConversionError empty_git_tag_name();
  // "Remote \"git\" has tags although Git-tracking tags were not migrated".
  static RecordConversionError git_remote_tags_before_migration();

  std::string debug_string() const override;

 private:
  RecordConversionError(Kind kind, std::string message, std::string debug);
  std::string debug_;
};

// Conversions between records and stored messages. Throw RecordConversionError.
proto::simple_op_store::Operation operation_to_message(const Operation& operation);
Operation operation_from_message(const proto::simple_op_store::Operation& message,
                                 const OperationId& root_operation_id);
proto::simple_op_store::View view_to_message(const View& view);
// The stored bytes of a view, written straight from the record: the same bytes as encoding
// view_to_message(view), without building the message first.
std::string encode_view(const View& view);
// Takes the message's names over.
View view_from_message(proto::simple_op_store::View message);
proto::simple_op_store::RefTarget ref_target_to_message(const RefTarget& target);
// No message is the absent target.
RefTarget ref_target_from_message(const std::optional<proto::simple_op_store::RefTarget>& message);

class SimpleOpStore final : public OpStore {
 public:
  static constexpr std::string_view kName = "simple_op_store";
  // Operation and view ids of this store are 64 bytes.
  static constexpr std::size_t kIdLength = 64;

  // Creates `views` and `operations` in `path` (neither may exist yet). Throws
  // SimpleOpStoreInitError.
  static std::shared_ptr<SimpleOpStore> init(const std::filesystem::path& path,
                                             RootOperationData root_data);
  // Touches nothing on disk.
  static std::shared_ptr<SimpleOpStore> load(const std::filesystem::path& path,
                                             RootOperationData root_data);

  std::string_view name() const override { return kName; }
  const OperationId& root_operation_id() const override { return root_operation_id_; }
  const ViewId& root_view_id() const { return root_view_id_; }
  const std::filesystem::path& path() const { return path_; }
  const RootOperationData& root_data() const { return root_data_; }

  View read_view(const ViewId& id) const override;
  ViewId write_view(const View& view) const override;
  Operation read_operation(const OperationId& id) const override;
  OperationId write_operation(const Operation& operation) const override;
  OpIdPrefixMatch resolve_operation_id_prefix(const HexPrefix& prefix) const override;
  // Also removes the temporary files that writers killed part-way left in both directories
  // (core/leftover_files.h; none newer than `keep_newer`).
  void gc(std::span<const OperationId> head_ids,
          std::chrono::system_clock::time_point keep_newer) const override;

  // SimpleOpStore { path: ..., root_data: ..., root_operation_id: ..., root_view_id: ... }
  std::string debug_string() const override;

  SimpleOpStore(std::filesystem::path path, RootOperationData root_data);

 private:
  std::filesystem::path operations_dir() const { return path_ / "operations"; }
  std::filesystem::path views_dir() const { return path_ / "views"; }

  std::filesystem::path path_;
  RootOperationData root_data_;
  OperationId root_operation_id_;
  ViewId root_view_id_;
};

}  // namespace qv
