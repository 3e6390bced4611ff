// The repository's index store: one directory holding the commit segment files, the changed-path
// segment files, and for every operation a link file naming the files that make up the index of
// the commits visible at that operation.
//
//   dir/op_links/<op hex>     the link: one SegmentControl message (proto/default_index.h)
//   dir/operations/<op hex>   the older form of link: the hex id of the top commit segment only;
//                             written after the op link, read only when there is none
//   dir/segments/<hex>        commit segment files (readonly.h)
//   dir/changed_paths/<hex>   changed-path segment files (changed_path.h)
//   dir/verified_segments     the record of the segment files checked in full and unchanged
//                             since (verified_files.h), which later loads need not check again
//   dir/<128-character name>  segment files of an older layout, removed on re-initialisation
//
// Loading an operation's index reads its link and loads the linked files. An operation without a
// link gets its index built from the operation log (index_build.h); a missing, damaged or
// other-version segment file makes the store print one "Reindexing..." line, empty itself and
// build again. Every other failure is reported, never repaired.
//
// Threading and processes: the store keeps nothing in memory but its path and takes no lock.
// Segment files are content-addressed and placed by a no-replace rename, and a link is replaced
// whole by rename, so processes loading, building and saving at once never see partial files;
// when two build the same operation's index, the last rename wins and either link is complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/core/object_id.h"
#include "qv/index/default_index.h"
#include "qv/proto/default_index.h"

namespace qv {

class LoadedOperation;
class Store;

enum class DefaultIndexStoreFailureKind {
  AssociateIndex,
  LoadAssociation,
  LoadIndex,
  SaveIndex,
  IndexCommits,
  OpStore,
};

class DefaultIndexStoreFailure : public VariantError<DefaultIndexStoreFailureKind> {
 public:
  using Kind = DefaultIndexStoreFailureKind;
  // "Failed to associate index files with an operation {op hex}", caused by the PathError.
  static DefaultIndexStoreFailure associate_index(const OperationId& op_id,
                                                  std::exception_ptr path_error);
  // "Failed to load associated index file names", caused by the PathError.
  static DefaultIndexStoreFailure load_association(std::exception_ptr path_error);
  // The SegmentLoadError's own message and cause.
  static DefaultIndexStoreFailure load_index(std::exception_ptr segment_load_error);
  // "Failed to write index file", caused by the PathError.
  static DefaultIndexStoreFailure save_index(std::exception_ptr path_error);
  // "Failed to index commits at operation {op hex}", caused by the BackendError.
  static DefaultIndexStoreFailure index_commits(const OperationId& op_id,
                                                std::exception_ptr backend_error);
  // The operation store error's own message and cause.
  static DefaultIndexStoreFailure op_store(std::exception_ptr op_store_error);

  // AssociateIndex and IndexCommits only.
  const std::optional<OperationId>& op_id() const noexcept { return op_id_; }
  std::string debug_string() const override;

 private:
  using VariantError::VariantError;
  static DefaultIndexStoreFailure about_operation(Kind kind, std::string_view text,
                                                  const OperationId& op_id,
                                                  std::exception_ptr source);
  std::string debug_with_operation(std::string_view name) const;
  std::optional<OperationId> op_id_;
};

// "Failed to initialize index store", caused by a PathError.
class DefaultIndexStoreInitError : public Error, public DebugForm {
 public:
  explicit DefaultIndexStoreInitError(std::exception_ptr path_error);
  std::string debug_string() const override;

 private:
  std::exception_ptr held_;
};

// The files an operation's link names, loaded.
struct LinkedIndexFiles {
  ReadonlySegmentPtr commits;
  CompositeChangedPathIndex changed_paths;
};

class IndexStore {
 public:
  virtual ~IndexStore() = default;
  virtual std::string_view name() const = 0;
  // The index of the commits visible at `operation`, loaded, built or rebuilt. Throws
  // IndexPersistError of read kind.
  virtual std::unique_ptr<ReadonlyIndex> index_at_operation(const LoadedOperation& operation,
                                                            const Store& store) const = 0;
  // Saves a transaction's index and links `op_id` to it. Throws IndexPersistError of write kind.
  virtual std::unique_ptr<ReadonlyIndex> store_index(std::unique_ptr<MutableIndex> index,
                                                     const OperationId& op_id) const = 0;
  // Garbage collection of the store's files: removes what its writers that ended part-way left,
  // nothing newer than `keep_newer`. Throws PathError.
  virtual void gc(std::chrono::system_clock::time_point keep_newer) const = 0;
  virtual std::string debug_string() const = 0;
};

class DefaultIndexStore final : public IndexStore {
 public:
  // Remembers `dir`; touches nothing.
  explicit DefaultIndexStore(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path op_links_path() const { return dir_ / "op_links"; }
  std::filesystem::path legacy_links_path() const { return dir_ / "operations"; }
  std::filesystem::path segments_path() const { return dir_ / "segments"; }
  std::filesystem::path changed_paths_path() const { return dir_ / "changed_paths"; }
  std::filesystem::path verified_segments_path() const { return dir_ / VerifiedFiles::kFileName; }

  // Where the "Reindexing..." lines go; standard error unless set (tests set it before use).
  void set_message_stream(std::ostream& out) { messages_ = &out; }

  // Creates the four subdirectories (each may exist already). Throws PathError naming the first
  // that cannot be created.
  void init_index_store_dirs() const;
  // Creates the subdirectories and empties them, and removes the files of the older layout.
  // Throws DefaultIndexStoreInitError.
  void reinit_index_store() const;

  // The files linked to `op_id`. Throws DefaultIndexStoreFailure (LoadAssociation, LoadIndex).
  LinkedIndexFiles load_index_for_operation(const OperationId& op_id, std::size_t commit_id_len,
                                            std::size_t change_id_len) const;
  // Writes the index's new segment files and links `op_id` to the result. Throws
  // DefaultIndexStoreFailure (SaveIndex, AssociateIndex).
  DefaultReadonlyIndex persist_mutable_index(DefaultMutableIndex index,
                                             const OperationId& op_id) const;
  // Writes both link files of `op_id`, replacing existing ones. Throws PathError.
  void link_index_to_operation(const DefaultReadonlyIndex& index, const OperationId& op_id) const;
  // For garbage collection (gc): removes the temporary files (".tmp" and six characters) that
  // our writers killed before they moved them into place left in the store's directory and its
  // four subdirectories: those modified at or before `keep_newer` and an hour ago (kLeftoverAge),
  // marked as a writer's of ours and held by none (core/leftover_files.h). Saves do not look for
  // them: the directories grow with the operation log. Returns how many were removed. Throws
  // PathError.
  std::size_t sweep_leftover_files(std::chrono::system_clock::time_point keep_newer) const;

  std::string_view name() const override { return "default"; }
  std::unique_ptr<ReadonlyIndex> index_at_operation(const LoadedOperation& operation,
                                                    const Store& store) const override;
  std::unique_ptr<ReadonlyIndex> store_index(std::unique_ptr<MutableIndex> index,
                                             const OperationId& op_id) const override;
  // sweep_leftover_files.
  void gc(std::chrono::system_clock::time_point keep_newer) const override;
  // `DefaultIndexStore { dir: "<dir>" }`.
  std::string debug_string() const override;

 private:
  std::filesystem::path dir_;
  std::ostream* messages_;
};

// A store on `dir` with its subdirectories created. Throws DefaultIndexStoreInitError.
std::shared_ptr<DefaultIndexStore> init_index_store(const std::filesystem::path& dir);
// A store on `dir`; touches no file.
std::shared_ptr<DefaultIndexStore> load_index_store(const std::filesystem::path& dir);

// The link message naming `index`'s files.
proto::default_index::SegmentControl segment_control_of(const DefaultReadonlyIndex& index);

}  // namespace qv
